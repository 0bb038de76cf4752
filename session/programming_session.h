#pragma once
// The programming session: every command a front end offers, run on the kit
// interface and reported through an observer, free of any toolkit. The
// window, its Win32 twin and kavro-cli only present it.
//
// Run (the Write button): programming enable, chip erase, every byte that is
// not 0xFF written, a settle wait and the processor released; then, when
// asked, programming enable again, the same bytes read back, the processor
// released and the two images compared up to the first difference.
//
// Run, Erase and Read refuse to send anything when no chip answered at
// start-up (RequireChip). Any of them that ends early (an interrupt, an
// observer that fails) releases the reset line before the exception leaves.

#include <cstdint>
#include <memory>

#include "core/exception.h"
#include "link/kit_interface.h"
#include "session/session_observer.h"
#include "session/status_texts.h"

namespace kavro {

class IClock;
class TMemoryStream;
class TSettingsStore;

enum class TRunOutcome : unsigned char {
    Ok,          // verified, equal
    Mismatch,    // verified, a byte differs
    NotVerified, // written without verification
};

struct TRunResult {
    TRunOutcome outcome = TRunOutcome::NotVerified;
    // The first differing address and both bytes, for a mismatch.
    std::int64_t mismatchAddress = -1;
    std::uint8_t expected = 0;
    std::uint8_t actual = 0;
};

// The status label's text for an outcome.
TStatus OutcomeStatus(TRunOutcome outcome);

// What answered at start-up.
enum class TChipAnswer : unsigned char {
    Signature,       // a signature other than 0xFFFFFF and 0x000000, known or not
    HiddenSignature, // Programming Enable answered 0x69 but the signature read all
                     // ones or all zeros: a chip locked in mode 3 or 4 may hide
                     // it, and it must stay erasable
    None,            // nothing: no chip, no supply, no crystal, a dead cable or
                     // an adapter whose lines do not work
};

TChipAnswer ChipAnswerOf(bool enableAnswered, std::uint32_t signature);

// The refusal of Run, Erase and Read (and of kavro-cli identify) when no
// chip answers.
inline constexpr char kNoChipMessage[] =
    "Procesor neodpovídá: zkontrolujte kabel, napájení procesoru a krystal";

// Raised by Run when a chip whose lock hid its name turns out, after its
// erase, to be too small for the image: nothing was written, the chip is
// erased (its lock with it).
class TImageDoesNotFitErased : public Exception {
public:
    using Exception::Exception;
};

class TProgrammingSession {
public:
    // Wait after the flash operations before the processor is let go.
    static constexpr std::uint32_t kSettleMs = 100;

    explicit TProgrammingSession(TLORMAKITInterface& kit);

    TProgrammingSession(const TProgrammingSession&) = delete;
    TProgrammingSession& operator=(const TProgrammingSession&) = delete;

    // Refuses an image that cannot be programmed into the identified chip
    // (raises the Exception to show); called when a file is loaded.
    void CheckImage(const TMemoryStream& image) const;

    // What answered at the kit's start-up, and whether it counts as a chip.
    TChipAnswer ChipAnswer() const;
    bool ChipAnswers() const { return ChipAnswer() != TChipAnswer::None; }
    // Raises Exception(kNoChipMessage) when no chip answers.
    void RequireChip() const;

    // Erase, write, optionally verify. The image is read from position 0
    // and left at position 0. A locked chip is known only after its erase;
    // an image too large for it raises TImageDoesNotFitErased before a byte
    // is written.
    TRunResult Run(TMemoryStream& image, bool verify, ISessionObserver& observer);
    // The erase button: programming enable, chip erase, settle, release.
    void Erase(ISessionObserver& observer);
    // The reset button: a 200 ms reset pulse, the processor running after it.
    void Reset(ISessionObserver& observer);
    // Reads count bytes from address 0 (nothing skipped) into destination.
    void Read(TMemoryStream& destination, std::int32_t count, ISessionObserver& observer);

    TLORMAKITInterface& Kit() { return FKit; }

private:
    void Release();
    // Runs a step; an exception leaving it releases the reset line first.
    template <typename TStep>
    void Releasing(TStep&& step);
    // True when the chip had to be identified again after the erase.
    bool EraseAndIdentify();

    TLORMAKITInterface& FKit;
};

// Opens the kit the settings (or options) name, with every kind of device
// path the programs know (the simulated kit included), and identifies the
// chip. Raises the port's or the settings' Exception.
std::unique_ptr<TLORMAKITInterface> OpenKit(TSettingsStore& settings, IClock& clock, TKitOptions options = {});

} // namespace kavro
