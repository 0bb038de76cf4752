// The USB-serial adapter models: each knob on its own against a loopback
// line, then the whole kit behind each profile on the simulated chip, all on
// the virtual clock.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "core/clock.h"
#include "sim/adapter_model.h"
#include "sim/sim_kit.h"
#include "support/sim_rig.h"

namespace kavro {
namespace {

using sim::TAdapterLines;
using sim::TAdapterProfile;
using testing_support::KitOn;

constexpr std::int64_t kCountsPerUs = 10; // TVirtualClock's default 10 MHz

// Data out wired back to data in: CTS on exactly while DTR is on.
class TLoopback final : public ISerialLines {
public:
    void SetDTR(bool on) override { dtr = on; }
    void SetRTS(bool on) override { rts = on; }
    void SetBreak(bool on) override { brk = on; }
    std::uint32_t GetModemStatus() override { return dtr ? kModemStatusCtsOn : 0; }

    bool dtr = false;
    bool rts = false;
    bool brk = false;
};

// An adapter in front of a loopback, with direct access to both ends. The adapter owns the
// loopback, so loop is valid only as long as lines; clock is declared first so that it outlives
// the adapter using it.
struct TLoopbackRig {
    explicit TLoopbackRig(const TAdapterProfile& profile)
    {
        auto inner = std::make_unique<TLoopback>();
        loop = inner.get();
        lines = std::make_unique<TAdapterLines>(std::move(inner), profile, clock);
    }
    bool Cts() { return (lines->GetModemStatus() & kModemStatusCtsOn) != 0; }
    // Takes an absolute time, not a step, so time already spent by operations is absorbed: from
    // 1500 us, AdvanceTo(1900) moves 4000 counts. Calls must go forward in time.
    void AdvanceTo(std::int64_t us) { clock.Advance(us * kCountsPerUs - clock.Peek()); }

    TVirtualClock clock;
    TLoopback* loop = nullptr;
    std::unique_ptr<TAdapterLines> lines;
};

TEST(AdapterProfiles, EveryNameIsFoundAndNoOther)
{
    for (const char* name : {"ideal", "ftdi", "cp210x", "ch341", "pl2303", "nobreak", "cdcacm", "late"})
        EXPECT_NE(sim::FindAdapterProfile(name), nullptr) << name;
    EXPECT_EQ(sim::FindAdapterProfile("usb"), nullptr);
    EXPECT_EQ(sim::FindAdapterProfile(""), nullptr);
    // Together with the eight names above, the count makes a newly added profile fail here until
    // it is listed.
    EXPECT_EQ(sim::AdapterProfiles().size(), 8u);
}

TEST(AdapterLines, EveryOperationSpendsItsCost)
{
    // The profile's values in order: cost of an operation in us, CTS refresh period in us, break
    // unsupported, CTS stuck on, delay of line changes in us. Each test here sets just one of
    // them.
    TLoopbackRig rig({250, 0, false, false, 0});
    const std::int64_t start = rig.clock.Peek();
    rig.lines->SetDTR(true);
    rig.lines->SetRTS(true);
    rig.lines->SetBreak(true);
    EXPECT_TRUE(rig.Cts());
    const std::int64_t elapsed = rig.clock.Peek() - start;
    EXPECT_GE(elapsed, 4 * 250 * kCountsPerUs);
    // Four operations at 250 us are 10000 counts; the upper bound of 10040 leaves less than 1 us
    // of slack for each.
    EXPECT_LT(elapsed, 4 * 251 * kCountsPerUs);
    EXPECT_EQ(rig.lines->Operations(), 4u);
    EXPECT_TRUE(rig.loop->dtr && rig.loop->rts && rig.loop->brk);
}

TEST(AdapterLines, CachedCtsAnswersTheLevelAtTheLastRefresh)
{
    TLoopbackRig rig({0, 1000, false, false, 0});
    rig.AdvanceTo(1500);
    rig.lines->SetDTR(true); // the loopback's CTS comes on at 1500 us
    rig.AdvanceTo(1900);
    EXPECT_FALSE(rig.Cts()) << "the refresh at 1000 us saw CTS off";
    rig.AdvanceTo(2000);
    EXPECT_TRUE(rig.Cts()) << "the refresh at 2000 us";
    rig.lines->SetDTR(false);
    // DTR went off just after 2000 us, but the cached level holds until the refresh at 3000 us, so
    // 2999 and 3001 bracket it.
    rig.AdvanceTo(2999);
    EXPECT_TRUE(rig.Cts());
    rig.AdvanceTo(3001);
    EXPECT_FALSE(rig.Cts());
}

TEST(AdapterLines, NoBreakFailsWithEnottyAndLeavesTheLine)
{
    TLoopbackRig rig({0, 0, true, false, 0});
    rig.lines->SetBreak(true);
    EXPECT_EQ(rig.lines->LastError(), sim::kNoBreakError);
    EXPECT_FALSE(rig.loop->brk);
    rig.lines->SetDTR(true);
    // A later operation that succeeds clears the error, so LastError must be read right after the
    // call in question.
    EXPECT_EQ(rig.lines->LastError(), 0);
    EXPECT_TRUE(rig.loop->dtr);
}

TEST(AdapterLines, StuckCtsIsAlwaysOn)
{
    TLoopbackRig rig({0, 0, false, true, 0});
    // With DTR off the loopback itself would answer CTS off, so the level read below can only come
    // from the adapter.
    rig.lines->SetDTR(false);
    EXPECT_TRUE(rig.Cts());
    EXPECT_EQ(rig.lines->LastError(), 0);
}

TEST(AdapterLines, LateChangesArriveInOrderAtTheFirstOperationPastDue)
{
    TLoopbackRig rig({0, 0, false, false, 200});
    rig.AdvanceTo(100);
    rig.lines->SetDTR(true);
    rig.lines->SetRTS(true);
    rig.AdvanceTo(150);
    rig.lines->SetDTR(false);
    // The loopback is looked at directly: the first two changes are due at 300 us and the third at
    // 350 us, so nothing has arrived by 150 us.
    EXPECT_FALSE(rig.loop->dtr);
    EXPECT_FALSE(rig.loop->rts);
    rig.AdvanceTo(301);
    // The status read is itself the operation that delivers what is due, so it must come before
    // the check of RTS.
    EXPECT_TRUE(rig.Cts()) << "DTR on arrived, its later change not yet";
    EXPECT_TRUE(rig.loop->rts);
    rig.AdvanceTo(351);
    EXPECT_FALSE(rig.Cts());
}

// The whole kit behind an adapter: what a user of each profile sees.
struct TKitCase {
    const char* profile;
    std::uint32_t delayUs;
    const char* name;  // the name the kit gives the AT89S52 behind it
    bool right;        // false: any name but `name`
};

TEST(AdapterKit, IdentificationBehindEachProfile)
{
    // For nobreak and cdcacm, true means that the expected useless signature is read, not that the
    // chip is recognised. Break drives the ISP clock, so without it no bits are shifted.
    const TKitCase cases[] = {
        {"ideal", 1, "AT89S52", true},
        {"ftdi", 1, "AT89S52", true},
        {"ch341", 1500, "AT89S52", true}, // a refresh between each change and its read
        {"ch341", 300, "AT89S52", false}, // reads answered from a stale cache
        {"ch341", 10, "AT89S52", false},
        {"pl2303", 10, "AT89S52", false},
        {"late", 300, "AT89S52", true},   // data settles before the clock edge
        {"late", 10, "AT89S52", false},
        {"nobreak", 10, "0xFFFFFF", true},
        {"cdcacm", 10, "0x000000", true},
    };
    for (const TKitCase& c : cases) {
        // A new clock for each case starts the adapter's timing from the same point, which keeps
        // the results independent of the table's order.
        TVirtualClock clock;
        auto lines = std::make_unique<TAdapterLines>(
            std::make_unique<sim::TSimKit>(*sim::FindChipModel("AT89S52"), clock), *sim::FindAdapterProfile(c.profile),
            clock);
        // Identification runs while the kit is constructed, so the name is ready without a further
        // call.
        auto kit = KitOn(std::move(lines), c.delayUs, clock);
        const std::string what = std::string(c.profile) + " at " + std::to_string(c.delayUs) + " us";
        if (c.right)
            EXPECT_EQ(kit->ProcessorName(), c.name) << what;
        else
            EXPECT_NE(kit->ProcessorName(), c.name) << what;
    }
}

TEST(AdapterKit, NoBreakReportsEnottyThroughThePort)
{
    TVirtualClock clock;
    auto lines = sim::OpenSimulatedKit("AT89S52,adapter=nobreak", clock);
    ASSERT_NE(lines, nullptr);
    lines->SetBreak(true);
    // Read through the line interface, without a cast to the adapter, since that is how the port
    // layer gets to see the error.
    EXPECT_EQ(lines->LastError(), sim::kNoBreakError);
}

TEST(AdapterKit, SimOptionPutsTheAdapterInFrontOfAnyKit)
{
    TVirtualClock clock;
    auto chip = sim::OpenSimulatedKit("AT89S52,osc=6000000,adapter=ch341", clock);
    auto* adapter = dynamic_cast<TAdapterLines*>(chip.get());
    ASSERT_NE(adapter, nullptr);
    // The adapter wraps the simulated chip rather than replacing it, so the other options still go
    // to the kit inside.
    EXPECT_NE(dynamic_cast<sim::TSimKit*>(&adapter->Inner()), nullptr);
    EXPECT_EQ(adapter->Profile().ctsRefreshUs, sim::FindAdapterProfile("ch341")->ctsRefreshUs);

    auto none = sim::OpenSimulatedKit("none0,adapter=cdcacm", clock);
    ASSERT_NE(dynamic_cast<TAdapterLines*>(none.get()), nullptr);
    // Without the option there is no adapter layer at all, not even an ideal one.
    auto bare = sim::OpenSimulatedKit("AT89S52", clock);
    EXPECT_EQ(dynamic_cast<TAdapterLines*>(bare.get()), nullptr);
    // An empty, unknown or wrongly cased adapter name refuses the whole kit instead of falling
    // back to one without an adapter.
    for (const char* text : {"AT89S52,adapter=", "AT89S52,adapter=usb", "none,adapter=FTDI"})
        EXPECT_EQ(sim::OpenSimulatedKit(text, clock), nullptr) << text;
}

} // namespace
} // namespace kavro
