#pragma once
// How the start-up finds out which chip is in the socket, from the chip
// table alone: the phases it tries and in what order, where it reads the
// signature in each, and when a reading stands.

#include <cstdint>
#include <functional>
#include <vector>

#include "link/chip_table.h"

namespace kavro {

class TIspBus;

// The sampling phases of the table's rows, each once, in the order they
// first appear: the start-up's passes.
std::vector<TSamplePhase> SamplePhases(TChipTable table);
// The places where the rows of a phase keep their signature, each once, in
// table order.
std::vector<TSignaturePlace> SignaturePlaces(TChipTable table, TSamplePhase phase);
// Whether a reading in this phase that names no row goes on to the next
// phase: when any row of the phase says so.
bool GoesToNextPhase(TChipTable table, TSamplePhase phase, std::uint32_t signature);

struct TSignatureReading {
    std::uint32_t signature = kIdleLineSignature;
    const TChipDescriptor* chip = nullptr; // nullptr: names no row
};

// Reads the signature in the bus's phase at each place the rows of that
// phase keep theirs, until a reading names a row of that phase and place. A
// read already made is not sent again. The signature is that row's, or the
// first place's reading when none names one.
TSignatureReading ReadSignature(TIspBus& bus, TChipTable table);

struct TIdentification {
    TSignatureReading reading;
    // A Programming Enable answered 0x69 in some pass.
    bool enableAnswered = false;
};

// The start-up's identification. Each phase in turn: the bus is set to it,
// `enable` enters programming mode (its argument is the row the previous
// pass found, its result the fourth answer) and the signature is read; a
// reading that names a row, or that the phase's rows do not send on,
// stands. When the reading stood with nothing read (all ones or zeros: a
// locked chip may hide its signature) and this pass's enable was not
// answered, the bus goes back to the first phase whose enable was: every
// later read depends on the phase.
TIdentification IdentifyChip(TIspBus& bus, TChipTable table,
                             const std::function<std::uint8_t(const TChipDescriptor*)>& enable);

} // namespace kavro
