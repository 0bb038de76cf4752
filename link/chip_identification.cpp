#include "link/chip_identification.h"

#include <algorithm>
#include <optional>

#include "link/isp_bus.h"

namespace kavro {

std::vector<TSamplePhase> SamplePhases(TChipTable table)
{
    std::vector<TSamplePhase> phases;
    for (const TChipDescriptor& chip : table)
        if (std::find(phases.begin(), phases.end(), chip.phase) == phases.end())
            phases.push_back(chip.phase);
    return phases;
}

std::vector<TSignaturePlace> SignaturePlaces(TChipTable table, TSamplePhase phase)
{
    std::vector<TSignaturePlace> places;
    for (const TChipDescriptor& chip : table)
        if (chip.phase == phase && std::find(places.begin(), places.end(), chip.signaturePlace) == places.end())
            places.push_back(chip.signaturePlace);
    return places;
}

std::uint8_t NextPhaseBits(TChipTable table, TSamplePhase phase)
{
    std::uint8_t bits = 0;
    for (const TChipDescriptor& chip : table)
        if (chip.phase == phase)
            bits |= chip.nextPhaseBits;
    return bits;
}

TSamplePhase PhaseOf(const TIspBus& bus)
{
    return bus.SampleEarly() ? TSamplePhase::BeforePulse : TSamplePhase::AfterPulse;
}

void SetPhase(TIspBus& bus, TSamplePhase phase)
{
    bus.SetSampleEarly(phase == TSamplePhase::BeforePulse);
}

TSignatureReading ReadSignature(TIspBus& bus, TChipTable table)
{
    struct TRead {
        TSignatureAddress address;
        std::uint8_t value;
    };
    std::vector<TRead> reads;
    const auto byteAt = [&](TSignatureAddress address) {
        const auto known = std::find_if(reads.begin(), reads.end(), [&](const TRead& r) { return r.address == address; });
        if (known != reads.end())
            return known->value;
        const std::uint8_t value = bus.Send(TIspInstruction::ReadSignature(address.high, address.low));
        reads.push_back({address, value});
        return value;
    };
    const TSamplePhase phase = PhaseOf(bus);
    std::optional<std::uint32_t> first;
    for (const TSignaturePlace& place : SignaturePlaces(table, phase)) {
        std::uint32_t signature = 0;
        for (const TSignatureAddress address : place)
            signature = signature << 8 | byteAt(address);
        if (!first)
            first = signature;
        const TChipDescriptor* chip = FindChip(signature, table);
        if (chip != nullptr && chip->phase == phase && chip->signaturePlace == place)
            return {signature, chip};
    }
    return {first.value_or(kIdleLineSignature), nullptr};
}

TIdentification IdentifyChip(TIspBus& bus, TChipTable table,
                             const std::function<std::uint8_t(const TChipDescriptor*)>& enable)
{
    TIdentification result;
    std::optional<TSamplePhase> lastAnswered;
    bool answeredNow = false;
    for (const TSamplePhase phase : SamplePhases(table)) {
        SetPhase(bus, phase);
        answeredNow = enable(result.reading.chip) == kEnableAnswer;
        if (answeredNow)
            lastAnswered = phase;
        result.enableAnswered = result.enableAnswered || answeredNow;
        result.reading = ReadSignature(bus, table);
        if (result.reading.chip != nullptr || (result.reading.signature & NextPhaseBits(table, phase)) == 0)
            break;
    }
    if (SignatureReadsNothing(result.reading.signature) && !answeredNow && lastAnswered)
        SetPhase(bus, *lastAnswered);
    return result;
}

} // namespace kavro
