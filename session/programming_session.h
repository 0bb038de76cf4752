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
// The chip commands beyond the window's buttons live here too: compare
// only, the blank check, the lock bits and the data EEPROM.
//
// Every command but Reset refuses to send anything when no chip answered at
// start-up (RequireChip). Every command holds the reset line through a
// TProgrammingMode, so one that ends early (an interrupt, a chip error, an
// observer that fails) lets the processor run before the exception leaves.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/exception.h"
#include "link/kit_interface.h"
#include "session/session_observer.h"
#include "session/status_texts.h"

namespace kavro {

class TMemoryStream;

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
// Where a mismatch is: "Obsah se liší na adrese 0x0012: soubor 0x12,
// procesor 0xFF".
std::string MismatchText(const TRunResult& result);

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
    explicit TProgrammingSession(TLORMAKITInterface& kit);

    TProgrammingSession(const TProgrammingSession&) = delete;
    TProgrammingSession& operator=(const TProgrammingSession&) = delete;

    // Refuses an image that cannot be programmed into the identified chip
    // (raises the Exception to show); called when a file is loaded.
    void CheckImage(const TMemoryStream& image) const;

    // What answered at the kit's start-up, and whether it counts as a chip
    // (anything but silence does: a hidden signature must stay erasable).
    TChipPresence Presence() const { return FKit.Presence(); }
    bool ChipAnswers() const { return Presence() != TChipPresence::Absent; }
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

    // Compares the image's bytes that are not 0xFF with the chip (the bytes
    // a write programs and its verification reads); nothing is erased or
    // written.
    TRunResult Verify(TMemoryStream& image, ISessionObserver& observer);
    // The first address below count whose byte is not 0xFF; nothing when
    // the flash is blank. Raises Exception when the lock bits forbid reading
    // (a locked chip reads as 0xFF and would pass for blank).
    std::optional<std::int32_t> FirstProgrammedAddress(std::int32_t count, ISessionObserver& observer);

    // Sets lock mode 2..4 and checks it (raises Exception when the chip
    // does not report it). A chip whose lock cannot be read back is locked
    // only when acceptUnchecked says the caller tells the user that nothing
    // was checked (then Unchecked); otherwise it is refused before anything
    // is sent.
    TLockWriteResult Lock(int mode, bool acceptUnchecked = false);
    // The lock mode the chip reports.
    int LockMode();

    // The whole data EEPROM into destination; raises Exception on a chip
    // without one.
    void ReadEeprom(TMemoryStream& destination, ISessionObserver& observer);
    // Writes every byte of data (at most the EEPROM's size) from address 0,
    // then reads them all back and compares; 0xFF is written like any other
    // byte. With defined (one flag a byte of data), only the bytes it flags
    // are written and compared: the others keep what the EEPROM holds.
    TRunResult WriteEeprom(TMemoryStream& data, ISessionObserver& observer,
                           const std::vector<bool>* defined = nullptr);

    TLORMAKITInterface& Kit() { return FKit; }

private:
    // True when the chip had to be identified again after the erase.
    bool EraseAndIdentify();
    // Programming enable, the image's bytes that are not 0xFF read back
    // into readBack, the processor released; a Verify step to the observer.
    void ReadBackStep(TMemoryStream& image, TMemoryStream& readBack, ISessionObserver& observer);
    void RequireEeprom() const;
    // Reads the EEPROM bytes below count into destination (count bytes
    // long), only those defined names when it is given.
    void ReadEepromBytes(TMemoryStream& destination, std::int32_t count, ISessionObserver& observer,
                         const std::vector<bool>* defined = nullptr);

    TLORMAKITInterface& FKit;
};

} // namespace kavro
