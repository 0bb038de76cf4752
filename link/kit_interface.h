#pragma once
// TLORMAKITInterface: the programming kit on a serial port. Signal layer
// (bit-banged ISP over DTR/CTS/break/RTS), start-up with chip identification,
// and the flash operations.
//
// Kit wiring, seen from the port (the kit's RS-232 drivers invert):
//   clock     break state of TXD   idle = break set; a pulse clears then sets it
//   data out  DTR                  bit 1 = DTR off, bit 0 = DTR on
//   data in   CTS                  bit 1 = CTS off, bit 0 = CTS on
//   reset     RTS                  RTS on lets the processor run, off holds it
//                                  in reset (programming mode)

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/serial_port.h"

namespace kavro {

class IClock;
class TMemoryStream;
class TSettingsStore;

// Progress callback: the zero-based index of the byte just handled. May be
// empty; callers test it before every call.
using TProgressEvent = std::function<void(std::int32_t)>;

// Largest accepted "Prodleva" (bit phase) in microseconds.
inline constexpr std::int64_t kMaxDelayUs = 100'000;

// What kavro-cli may put in place of the settings. Nothing is written back.
struct TKitOptions {
    std::optional<std::int32_t> port;    // instead of "Port"
    std::optional<std::string> device;   // a path instead of COM<port>
    std::optional<std::int32_t> delay;   // instead of "Prodleva"
};

class TLORMAKITInterface {
public:
    // Reads "Port" and "Prodleva" (section "SETUP"), opens the port, enters
    // programming mode, identifies the chip and releases it from reset.
    TLORMAKITInterface(TSettingsStore& settings, IClock& clock, const TKitOptions& options = {});
    // For tests: an open port and a delay, then the same start-up.
    TLORMAKITInterface(std::unique_ptr<TSPort> port, std::uint32_t delayUs, IClock& clock);
    ~TLORMAKITInterface();

    TLORMAKITInterface(const TLORMAKITInterface&) = delete;
    TLORMAKITInterface& operator=(const TLORMAKITInterface&) = delete;

    // Signal layer.
    void DelayMicroseconds(std::uint32_t us);
    std::uint8_t TransferByte(std::uint8_t out);
    void SetResetLine(bool level);
    void ProgrammingEnable();

    // Identification: returns the 24-bit signature and names the chip.
    std::uint32_t Identify();

    // Flash operations; each needs ProgrammingEnable() first.
    void ChipErase();
    void WriteImage(TMemoryStream& image, const TProgressEvent& progress);
    void ReadBack(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                  const TProgressEvent& progress);
    // Reads every address from 0 to count - 1 (nothing skipped).
    void ReadFlash(TMemoryStream& destination, std::int32_t count, const TProgressEvent& progress);

    const std::string& ProcessorName() const { return FProcessorName; }
    bool SampleEarly() const { return FSampleEarly; }
    std::uint32_t Delay() const { return FDelay; }
    // Flash size of the identified chip in bytes; 0 when it is not recognised.
    std::int32_t FlashSize() const;
    IClock& Clock() { return FClock; }
    TSPort& Port() { return *FPort; }

    // Sends FTx[0..count-1], storing each answer in FRx[k].
    void SendInstruction(int count);
    std::uint8_t FTx[128] = {};
    std::uint8_t FRx[128] = {};

private:
    void StartUp();

    bool FSampleEarly = true;
    std::unique_ptr<TSPort> FPort;
    std::uint32_t FDelay = 1000;
    std::string FProcessorName;
    IClock& FClock;
};

// Name for a signature: the chip's name, or "0x" and six upper-case
// hexadecimal digits.
std::string ProcessorNameFor(std::uint32_t signature);
// Flash size in bytes for a chip name; 0 when unknown.
std::int32_t FlashSizeFor(const std::string& processorName);

// Validates a "Prodleva" value; raises "Neplatná hodnota Prodleva: <value>".
std::uint32_t CheckedDelay(std::int64_t value);

} // namespace kavro
