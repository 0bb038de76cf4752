/*
 * Works out which chip of the table is on the ISP bus by trying sample phases until a signature
 * matches. For each phase IdentifyChip sets the bus, runs the caller's enable and calls
 * ReadSignature; without a match, GoesToNextPhase decides whether another phase is tried.
 * ReadSignature takes the phase from the bus, so SetPhase has to come first.
 */
#include "link/chip_identification.h"

#include <algorithm>
#include <optional>

#include "link/isp_bus.h"

namespace kavro {

// Table order decides the order in which phases are tried; duplicates keep their first position.
std::vector<TSamplePhase> SamplePhases(TChipTable table)
{
    std::vector<TSamplePhase> phases;
    for (const TChipDescriptor& chip : table)
        if (chip.identifiedBy == TIdentifiedBy::Signature &&
            std::find(phases.begin(), phases.end(), chip.phase) == phases.end())
            phases.push_back(chip.phase);
    return phases;
}

std::vector<TSignaturePlace> SignaturePlaces(TChipTable table, TSamplePhase phase)
{
    std::vector<TSignaturePlace> places;
    for (const TChipDescriptor& chip : table)
        if (chip.identifiedBy == TIdentifiedBy::Signature && chip.phase == phase &&
            std::find(places.begin(), places.end(), chip.signaturePlace) == places.end())
            places.push_back(chip.signaturePlace);
    return places;
}

bool GoesToNextPhase(TChipTable table, TSamplePhase phase, std::uint32_t signature)
{
    const auto goesOn = [signature](TNextPhase rule) {
        switch (rule) {
        case TNextPhase::Never:
            return false;
        case TNextPhase::OnOddLastByte:
            return (signature & 1) != 0;
        case TNextPhase::OnUnknownAnswer:
            return !SignatureReadsNothing(signature);
        }
        return false;
    };
    // One chip of this phase whose rule says go on is enough, whatever the others say.
    return std::any_of(table.begin(), table.end(),
                       [&](const TChipDescriptor& chip) {
            return chip.identifiedBy == TIdentifiedBy::Signature && chip.phase == phase && goesOn(chip.nextPhase);
        });
}

TSignatureReading ReadSignature(TIspBus& bus, TChipTable table)
{
    struct TRead {
        TSignatureAddress address;
        std::uint8_t value;
    };
    std::vector<TRead> reads;
    // Places may share addresses; each address is sent over the bus once per call and then
    // answered from reads.
    const auto byteAt = [&](TSignatureAddress address) {
        const auto known = std::find_if(reads.begin(), reads.end(), [&](const TRead& r) { return r.address == address; });
        if (known != reads.end())
            return known->value;
        const std::uint8_t value = bus.Send(TIspInstruction::ReadSignature(address.high, address.low));
        reads.push_back({address, value});
        return value;
    };
    const TSamplePhase phase = bus.Phase();
    std::optional<std::uint32_t> first;
    for (const TSignaturePlace& place : SignaturePlaces(table, phase)) {
        std::uint32_t signature = 0;
        // The first byte ends up highest: 0x1E, 0x51, 0x06 give 0x1E5106.
        for (const TSignatureAddress address : place)
            signature = signature << 8 | byteAt(address);
        if (!first)
            first = signature;
        const TChipDescriptor* chip = FindChip(signature, table);
        // FindChip is given no phase or place, so a chip counts only if it belongs to the ones
        // just read.
        if (chip != nullptr && chip->phase == phase && chip->signaturePlace == place)
            return {signature, chip};
    }
    // Without a match the first place's signature is reported, or the idle value when the phase
    // has no places.
    return {first.value_or(kIdleLineSignature), nullptr};
}

TIdentification IdentifyChip(TIspBus& bus, TChipTable table,
                             const std::function<std::uint8_t(const TChipDescriptor*)>& enable)
{
    TIdentification result;
    std::optional<TSamplePhase> firstAnswered;
    bool answeredNow = false;
    for (const TSamplePhase phase : SamplePhases(table)) {
        bus.SetPhase(phase);
        answeredNow = enable(result.reading.chip) == kEnableAnswer;
        if (answeredNow && !firstAnswered)
            firstAnswered = phase;
        result.enableAnswered = result.enableAnswered || answeredNow;
        // Each pass replaces the reading, while enableAnswered stays true once any phase has
        // answered.
        result.reading = ReadSignature(bus, table);
        if (result.reading.chip != nullptr || !GoesToNextPhase(table, phase, result.reading.signature))
            break;
    }
    // The last phase was silent but an earlier one answered, so the bus is left at that earlier
    // phase; the reading itself is not repeated.
    if (SignatureReadsNothing(result.reading.signature) && !answeredNow && firstAnswered)
        bus.SetPhase(*firstAnswered);
    return result;
}

} // namespace kavro
