#pragma once
// The shared test rig: a kit interface on a simulated chip or on any line
// interface, on a virtual clock, and image streams from byte lists.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "core/memory_stream.h"
#include "link/kit_interface.h"
#include "link/serial_port.h"
#include "sim/sim_kit.h"

namespace kavro::testing_support {

inline std::unique_ptr<TLORMAKITInterface> KitOn(std::unique_ptr<ISerialLines> lines, std::uint32_t delay,
                                                 IClock& clock, bool fast = false,
                                                 const TChipDescriptor* named = nullptr)
{
    return std::make_unique<TLORMAKITInterface>(std::make_unique<TSPort>(std::move(lines), "test"), delay, clock,
                                                fast, 0, nullptr, named);
}

// The chip's row when the user has to name it (it has no signature), else
// nullptr: what a kit for it is opened with.
inline const TChipDescriptor* NamedIfNeeded(const char* chipName)
{
    const TChipDescriptor* row = FindChipNamed(chipName);
    return row != nullptr && row->identifiedBy == TIdentifiedBy::UserNaming ? row : nullptr;
}

// A kit interface on a simulated chip, with a 1 us bit phase by default; a
// chip without a signature is named.
struct TSimFixture {
    explicit TSimFixture(const char* chipName, std::uint32_t delay = 1, bool fast = false)
    {
        auto lines = std::make_unique<sim::TSimKit>(*sim::FindChipModel(chipName), clock);
        chip = lines.get();
        kit = KitOn(std::move(lines), delay, clock, fast, NamedIfNeeded(chipName));
    }

    TVirtualClock clock;
    sim::TSimKit* chip = nullptr;
    std::unique_ptr<TLORMAKITInterface> kit;
};

inline TMemoryStream StreamOf(const std::vector<std::uint8_t>& bytes)
{
    TMemoryStream stream;
    stream.Write(bytes.data(), bytes.size());
    stream.SetPosition(0);
    return stream;
}

} // namespace kavro::testing_support
