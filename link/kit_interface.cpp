#include "link/kit_interface.h"

#include <algorithm>
#include <exception>

#include "core/clock.h"
#include "core/exception.h"
#include "core/interrupt.h"
#include "core/memory_stream.h"
#include "link/bitbang_flash_writer.h"
#include "link/data_eeprom.h"
#include "link/lock_bits.h"
#include "link/timing.h"

namespace kavro {

namespace {

constexpr std::uint8_t kErased = 0xFF;
constexpr std::uint32_t kReleaseMs = 100; // before the processor is released

std::uint32_t CheckedWait(const char* name, std::int64_t value)
{
    if (value < 0 || value > kMaxDelayUs)
        throw Exception(std::string("Neplatná hodnota ") + name + ": " + std::to_string(value));
    return static_cast<std::uint32_t>(value);
}

} // namespace

// The names are those of the settings the values come from.
std::uint32_t CheckedDelay(std::int64_t value)
{
    return CheckedWait("Prodleva", value);
}

std::uint32_t CheckedReadDelay(std::int64_t value)
{
    return CheckedWait("ProdlevaCteni", value);
}

TLORMAKITInterface::TLORMAKITInterface(std::unique_ptr<TSPort> port, std::uint32_t delayUs, IClock& clock,
                                       bool fast, std::uint32_t readDelayUs, const TInterruptFlag* interrupt,
                                       const TChipDescriptor* named)
    : FPort(std::move(port)), FClock(clock), FFastRequested(fast), FNamed(named)
{
    Attach(CheckedDelay(delayUs), CheckedReadDelay(readDelayUs));
    FBus->SetInterruptFlag(interrupt);
    StartUp();
}

TLORMAKITInterface::~TLORMAKITInterface()
{
    if (!FHoldResetAtClose || !FBus)
        return;
    try {
        FBus->DriveResetLine(false); // RST high: held in reset
        FBus->Flush();
    } catch (const std::exception&) {
        // The adapter is gone; there is no line left to hold.
    }
}

void TLORMAKITInterface::Attach(std::uint32_t delayUs, std::uint32_t readDelayUs)
{
    // The device brings its transport: plain serial lines one line
    // operation at a time, an adapter with a stream of its own whole
    // instructions.
    FTransport = &FPort->Transport(FClock);
    FTransport->SetReadWait(readDelayUs);
    FBus = std::make_unique<TIspBus>(*FTransport);
    FBus->SetBitPhase(delayUs);
    // No chip is known yet (FChip is null).
    PickFlash();
    // Until the chip is known, a fast request shortens the settle waits only.
    FBus->SetShortSettle(FFastRequested);
}

void TLORMAKITInterface::PickFlash()
{
    FFlash = PickFlashStrategy(*FBus, FClock, FChip, FFastRequested);
}

void TLORMAKITInterface::SetReadDelay(std::uint32_t us)
{
    FTransport->SetReadWait(CheckedReadDelay(us));
}

// A named chip's shortest bit phase holds whatever the delay.
void TLORMAKITInterface::SetDelay(std::uint32_t us)
{
    const std::uint32_t least = FNamed != nullptr ? FNamed->minBitPhaseUs : 0;
    FBus->SetBitPhase(std::max(CheckedDelay(us), least));
}

void TLORMAKITInterface::StartUp()
{
    try {
        if (ChipNamed())
            TakeNamedChip();
        else
            Identification();
        if (FNamed != nullptr && FChip != FNamed) {
            SetResetLine(true);
            throw Exception("Zvolený procesor " + std::string(FNamed->name) + " v sadě není (procesor: " +
                            FProcessorName + ")");
        }
    } catch (const TInterrupted&) {
        SetResetLine(true);
        throw;
    }
    // Fast mode releases the processor at once.
    if (!Fast())
        FClock.SleepMs(kReleaseMs);
    SetResetLine(true);
}

// The passes of link/chip_identification.h. Programming Enable counts as
// answered when any pass saw its 0x69.
void TLORMAKITInterface::Identification()
{
    const TIdentification found = IdentifyChip(*FBus, ChipTable(), [this](const TChipDescriptor* chip) {
        FChip = chip;
        PickFlash();
        ProgrammingEnable();
        return FLastEnableAnswer;
    });
    FEnableAnswered = found.enableAnswered;
    Found(found.reading);
}

void TLORMAKITInterface::DelayMicroseconds(std::uint32_t us)
{
    kavro::DelayMicroseconds(FClock, us);
}

std::uint8_t TLORMAKITInterface::TransferByte(std::uint8_t out)
{
    const std::uint8_t in = FBus->TransferByte(out);
    FBus->Flush();
    return in;
}

void TLORMAKITInterface::SetResetLine(bool run)
{
    FBus->SetResetLine(run);
    FBus->Flush();
}

void TLORMAKITInterface::ProgrammingEnable()
{
    FLastEnableAnswer = FFlash->ProgrammingEnable();
    FBus->Flush();
}

// The signature, read where the chips of the current sampling phase keep
// theirs; the row found picks the flash strategy.
std::uint32_t TLORMAKITInterface::Identify()
{
    Found(ReadSignature(*FBus, ChipTable()));
    return FSignature;
}

void TLORMAKITInterface::Found(const TSignatureReading& reading)
{
    FSignature = reading.signature;
    FChip = reading.chip;
    FProcessorName = ProcessorNameFor(reading.signature);
    PickFlash();
}

std::int32_t TLORMAKITInterface::FlashSize() const
{
    return FChip != nullptr ? FChip->flashSize : 0;
}

bool TLORMAKITInterface::Fast() const
{
    return FFlash->Fast();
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
    FFlash->ChipErase();
    FBus->Flush();
}

void TLORMAKITInterface::WriteImage(TMemoryStream& image, const TProgressEvent& progress)
{
    FFlash->WriteImage(image, progress);
    FBus->Flush();
}

bool TLORMAKITInterface::ConfirmWritten(TMemoryStream& image, TMemoryStream& readBack)
{
    const bool read = FFlash->ConfirmWritten(image, readBack);
    FBus->Flush();
    return read;
}

void TLORMAKITInterface::ReadBack(TMemoryStream& destination, TMemoryStream& source, std::int32_t count,
                                  const TProgressEvent& progress)
{
    FFlash->ReadBack(destination, source, count, progress);
    FBus->Flush();
}

void TLORMAKITInterface::ReadFlash(TMemoryStream& destination, std::int32_t count, const TProgressEvent& progress)
{
    FFlash->ReadFlash(destination, count, progress);
    FBus->Flush();
}

bool TLORMAKITInterface::HasLockBits() const
{
    return LockWritable() && FChip->lock->read != TLockRead::NotReadable;
}

bool TLORMAKITInterface::LockWritable() const
{
    return FChip != nullptr && FChip->lock.has_value();
}

bool TLORMAKITInterface::LockUncertain() const
{
    return LockWritable() && FChip->lock->certainty == TCertainty::Uncertain;
}

const TLockScheme& TLORMAKITInterface::LockScheme(const char* what) const
{
    if (!LockWritable())
        throw Exception("Zámek procesoru " + FProcessorName + " nelze " + what + LockRefusalReason(FChip));
    return *FChip->lock;
}

int TLORMAKITInterface::ReadLockMode()
{
    return TLockBits(*FBus, LockScheme("číst"), FProcessorName).ReadMode();
}

TLockWriteResult TLORMAKITInterface::WriteLockMode(int mode)
{
    const TLockWriteResult result =
        TLockBits(*FBus, LockScheme("nastavit"), FProcessorName).WriteMode(mode, FLastEnableAnswer);
    FBus->Flush();
    return result;
}

// Nothing can be read from it: its row is taken, with its instruction set,
// sampling phase and shortest bit phase, and programming is entered.
void TLORMAKITInterface::TakeNamedChip()
{
    FBus->SetEncoding(EncodingOf(FNamed->instructions));
    FBus->SetPhase(FNamed->phase);
    SetDelay(FBus->BitPhase());
    FChip = FNamed;
    FProcessorName = std::string(FNamed->name);
    PickFlash();
    ProgrammingEnable();
}

void TLORMAKITInterface::Reidentify()
{
    StartUp();
}

std::int32_t TLORMAKITInterface::EepromSize() const
{
    return FChip != nullptr ? FChip->eepromSize : 0;
}

std::uint8_t TLORMAKITInterface::ReadEepromByte(std::uint16_t address)
{
    return TDataEeprom(*FBus, FClock, EepromSize()).ReadByte(address);
}

void TLORMAKITInterface::WriteEepromByte(std::uint16_t address, std::uint8_t value)
{
    TDataEeprom(*FBus, FClock, EepromSize()).WriteByte(address, value);
    FBus->Flush();
}

TLineCost SummariseLineCost(std::vector<double> samplesUs)
{
    TLineCost cost;
    if (samplesUs.empty())
        return cost;
    std::sort(samplesUs.begin(), samplesUs.end());
    const std::size_t n = samplesUs.size();
    cost.medianUs = n % 2 == 1 ? samplesUs[n / 2] : (samplesUs[n / 2 - 1] + samplesUs[n / 2]) / 2;
    cost.p90Us = samplesUs[std::min(n - 1, (n * 9 + 9) / 10 - 1)];
    return cost;
}

} // namespace kavro
