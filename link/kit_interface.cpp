#include "link/kit_interface.h"

#include <algorithm>
#include <array>

#include "core/exception.h"
#include "core/interrupt.h"
#include "core/memory_stream.h"
#include "link/timing.h"

namespace kavro {

namespace {

struct TChipInfo {
    std::uint32_t signature;
    const char* name;
    std::int32_t flashSize;
    bool fastMode; // data polling and the 0x30 page read as the S51 family has them
};

constexpr std::array<TChipInfo, 5> kChips{{
    {0x1E5106, "AT89S51", 4 * 1024, true},
    {0x1E5206, "AT89S52", 8 * 1024, true},
    {0x1E6106, "AT89LS51", 4 * 1024, true},
    {0x1E6206, "AT89LS52", 8 * 1024, true},
    {0x1E73FF, "AT89S8253", 12 * 1024, false},
}};

// Instruction bytes.
constexpr std::uint8_t kProgrammingEnable[] = {0xAC, 0x53, 0x00, 0x00};
constexpr std::uint8_t kChipErase[] = {0xAC, 0x80, 0x00, 0x00};
constexpr std::uint8_t kReadSignature = 0x28;
constexpr std::uint8_t kWriteByte = 0x40;
constexpr std::uint8_t kReadByte = 0x20;
constexpr std::uint8_t kReadPage = 0x30;
constexpr std::int32_t kPageSize = 256;
constexpr std::uint8_t kErased = 0xFF;

// Waits, in milliseconds.
constexpr std::uint32_t kLineSettleMs = 100;   // after the clock goes idle and after every reset change
constexpr std::uint32_t kEraseMs = 500;        // chip erase cycle
constexpr std::uint32_t kByteWriteMs = 5;      // byte write cycle, with a wide margin
constexpr std::uint32_t kReleaseMs = 100;      // before the processor is released

constexpr char kHexDigits[] = "0123456789ABCDEF";

} // namespace

std::string ProcessorNameFor(std::uint32_t signature)
{
    for (const TChipInfo& chip : kChips)
        if (chip.signature == signature)
            return chip.name;
    std::string name = "0x";
    for (int shift = 20; shift >= 0; shift -= 4)
        name += kHexDigits[(signature >> shift) & 0xF];
    return name;
}

std::int32_t FlashSizeFor(const std::string& processorName)
{
    for (const TChipInfo& chip : kChips)
        if (processorName == chip.name)
            return chip.flashSize;
    return 0;
}

bool FastModeFor(const std::string& processorName)
{
    for (const TChipInfo& chip : kChips)
        if (processorName == chip.name)
            return chip.fastMode;
    return false;
}

std::uint32_t CheckedDelay(std::int64_t value)
{
    if (value < 0 || value > kMaxDelayUs)
        throw Exception("Neplatná hodnota Prodleva: " + std::to_string(value));
    return static_cast<std::uint32_t>(value);
}

TLORMAKITInterface::TLORMAKITInterface(std::unique_ptr<TSPort> port, std::uint32_t delayUs, IClock& clock,
                                       bool fast, const TInterruptFlag* interrupt)
    : FPort(std::move(port)), FDelay(CheckedDelay(delayUs)), FClock(clock), FFastRequested(fast),
      FInterrupt(interrupt)
{
    StartUp();
}

TLORMAKITInterface::~TLORMAKITInterface() = default;

void TLORMAKITInterface::SetDelay(std::uint32_t us)
{
    FDelay = CheckedDelay(us);
}

void TLORMAKITInterface::StartUp()
{
    FLines = TKitLines(*FPort);
    try {
        Identification();
    } catch (const TInterrupted&) {
        SetResetLine(true);
        throw;
    }
    FClock.SleepMs(kReleaseMs);
    SetResetLine(true);
}

void TLORMAKITInterface::Identification()
{
    // A chip that answers in the early phase ends its signature in 0x06; an
    // odd last byte (0xFF from an idle line, or the AT89S8253's own 0xFF)
    // asks for a second pass sampling after the clock pulse, whose answer
    // stands. Programming Enable counts as answered when either pass saw
    // its 0x69.
    FSampleEarly = true;
    ProgrammingEnable();
    FEnableAnswered = FLastEnableAnswer == kEnableAnswer;
    FSignature = Identify();
    if ((FSignature & 1) != 0) {
        const bool earlyEnableAnswered = FEnableAnswered;
        FSampleEarly = false;
        ProgrammingEnable();
        const bool lateEnableAnswered = FLastEnableAnswer == kEnableAnswer;
        FEnableAnswered = earlyEnableAnswered || lateEnableAnswered;
        FSignature = Identify();
        // A locked chip may hide its signature in both passes; then only
        // Programming Enable's 0x69 tells the phase, and without it every
        // later read (the verification after an erase) would be misread.
        if (SignatureReadsNothing(FSignature) && earlyEnableAnswered && !lateEnableAnswered)
            FSampleEarly = true;
    }
}

void TLORMAKITInterface::DelayMicroseconds(std::uint32_t us)
{
    kavro::DelayMicroseconds(FClock, us);
}

// One bit is three phases of FDelay: data set up with the clock low, clock
// high, clock low again. The AT89S5x shifts its output after the falling
// edge and samples ours on the rising one (SPI mode 0), so the early phase
// reads a bit before its pulse; the AT89S8253 shifts on the rising edge and
// samples on the falling one (mode 1), which the late phase reads after the
// pulse. Every phase is far longer than the 8 oscillator periods the chips
// ask for as long as FDelay >= 1 us.
std::uint8_t TLORMAKITInterface::TransferByte(std::uint8_t out)
{
    if (FFastActive)
        return TransferByteFast(out, true);
    std::uint8_t result = 0;
    for (std::uint8_t bit = 0x80; bit != 0; bit >>= 1) {
        if (FSampleEarly && FLines.GetMISO())
            result |= bit;
        FLines.SetMOSI((out & bit) != 0);
        FMosiLevel = (out & bit) != 0;
        DelayMicroseconds(FDelay);
        FLines.SetSCK(true);
        DelayMicroseconds(FDelay);
        FLines.SetSCK(false);
        DelayMicroseconds(FDelay);
        if (!FSampleEarly && FLines.GetMISO())
            result |= bit;
    }
    return result;
}

// level true lets the processor run (RST low), false holds it in reset.
void TLORMAKITInterface::SetResetLine(bool level)
{
    FLines.SetRST(!level);
    FRstLevel = !level;
    // Fast mode does not wait after letting the processor run: the next
    // programming enable waits for the chip's own answer instead.
    if (!(FFastActive && level))
        FClock.SleepMs(kLineSettleMs);
}

void TLORMAKITInterface::ProgrammingEnable()
{
    if (FFastActive && FastProgrammingEnable())
        return;
    FLines.SetSCK(false);
    FClock.SleepMs(kLineSettleMs);
    SetResetLine(false);
    SetResetLine(true);
    SetResetLine(false);
    // The chip's answer (0x69 in the fourth byte) is kept for the callers
    // to judge; the instruction itself goes on regardless.
    CheckInterrupt();
    for (const std::uint8_t byte : kProgrammingEnable)
        FLastEnableAnswer = TransferByte(byte);
}

void TLORMAKITInterface::CheckInterrupt() const
{
    if (FInterrupt != nullptr && FInterrupt->Raised())
        throw TInterrupted(FInterrupt->Signal());
}

void TLORMAKITInterface::SendInstruction(int count)
{
    CheckInterrupt();
    if (FFastActive) {
        SendInstructionFast(count);
        return;
    }
    for (int k = 0; k < count; ++k)
        FRx[k] = TransferByte(FTx[k]);
}

std::uint32_t TLORMAKITInterface::Identify()
{
    for (int n = 0; n < 3; ++n) {
        FTx[4 * n + 0] = kReadSignature;
        FTx[4 * n + 1] = static_cast<std::uint8_t>(n);
        FTx[4 * n + 2] = 0x00;
        FTx[4 * n + 3] = 0x00;
    }
    if (!FSampleEarly) {
        // The AT89S8253 keeps its signature at 0x30 and 0x31.
        FTx[2] = 0x30;
        FTx[6] = 0x31;
    }
    SendInstruction(12);
    const std::uint32_t signature =
        static_cast<std::uint32_t>(FRx[3]) << 16 | static_cast<std::uint32_t>(FRx[7]) << 8 | FRx[11];
    FProcessorName = ProcessorNameFor(signature);
    FFastActive = Fast();
    return signature;
}

std::int32_t TLORMAKITInterface::FlashSize() const
{
    return FlashSizeFor(FProcessorName);
}

bool TLORMAKITInterface::Fast() const
{
    return FFastRequested && FastModeFor(FProcessorName);
}

void TLORMAKITInterface::CheckImageFits(const TMemoryStream& image) const
{
    const std::int32_t flashSize = FlashSize();
    if (flashSize <= 0 || image.Size() <= flashSize)
        return;
    const auto& bytes = image.Bytes();
    if (std::any_of(bytes.begin() + flashSize, bytes.end(), [](std::uint8_t b) { return b != kErased; }))
        throw Exception("Soubor se nevejde do paměti Flash procesoru " + FProcessorName + " o velikosti " +
                        std::to_string(flashSize) + " B");
}

void TLORMAKITInterface::ChipErase()
{
    for (int k = 0; k < 4; ++k)
        FTx[k] = kChipErase[k];
    SendInstruction(4);
    FClock.SleepMs(kEraseMs);
}

void TLORMAKITInterface::WriteImage(TMemoryStream& image, const TProgressEvent& progress)
{
    image.SetPosition(0);
    const std::int64_t size = image.Size();
    const bool fast = Fast();
    for (std::int64_t i = 0; i < size; ++i) {
        const std::int64_t address = image.Position();
        FTx[0] = kWriteByte;
        FTx[1] = static_cast<std::uint8_t>(address >> 8);
        FTx[2] = static_cast<std::uint8_t>(address);
        FTx[3] = kErased;
        image.Read(&FTx[3], 1);
        if (FTx[3] == kErased)
            continue;
        SendInstruction(4);
        if (fast)
            PollWrittenByte();
        else
            FClock.SleepMs(kByteWriteMs);
        if (progress)
            progress(static_cast<std::int32_t>(i));
    }
    image.SetPosition(0);
}

void TLORMAKITInterface::ReadBack(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                                  const TProgressEvent& progress)
{
    if (Fast()) {
        destination.SetPosition(0);
        source.SetPosition(0);
        ReadBackPages(destination, source, count, progress);
        destination.SetPosition(0);
        source.SetPosition(0);
        return;
    }
    destination.SetPosition(0);
    source.SetPosition(0);
    std::uint32_t address = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        FTx[0] = kReadByte;
        FTx[1] = static_cast<std::uint8_t>(address >> 8);
        FTx[2] = static_cast<std::uint8_t>(address);
        // A source shorter than count reads as erased there: nothing to check.
        FTx[3] = kErased;
        source.Read(&FTx[3], 1);
        ++address;
        if (FTx[3] == kErased) {
            destination.Write(&kErased, 1);
            continue;
        }
        SendInstruction(4);
        destination.Write(&FRx[3], 1);
        if (progress)
            progress(i);
    }
    destination.SetPosition(0);
    source.SetPosition(0);
}

void TLORMAKITInterface::ReadFlash(TMemoryStream& destination, std::int32_t count, const TProgressEvent& progress)
{
    destination.SetSize(0);
    destination.SetPosition(0);
    for (std::int32_t address = 0; address < count; ++address) {
        FTx[0] = kReadByte;
        FTx[1] = static_cast<std::uint8_t>(address >> 8);
        FTx[2] = static_cast<std::uint8_t>(address);
        FTx[3] = 0x00;
        SendInstruction(4);
        destination.Write(&FRx[3], 1);
        if (progress)
            progress(address);
    }
    destination.SetPosition(0);
}

} // namespace kavro
