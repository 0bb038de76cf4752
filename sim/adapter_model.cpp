#include "sim/adapter_model.h"

#include <cerrno>

#include "core/clock.h"

namespace kavro::sim {

namespace {

// Costs from the Linux drivers' behaviour: one USB control transfer per line
// change or status read (about 250 us on a full-speed adapter), the
// interrupt-endpoint refresh of the cached adapters about every 1 ms.
constexpr std::uint32_t kTransferUs = 250;
constexpr std::uint32_t kInterruptRefreshUs = 1000;
constexpr std::uint32_t kLateUs = 200;

constexpr TNamedAdapterProfile kProfiles[] = {
    {"ideal", {0, 0, false, false, 0}},
    {"ftdi", {kTransferUs, 0, false, false, 0}},
    {"cp210x", {kTransferUs, 0, false, false, 0}},
    {"ch341", {kTransferUs, kInterruptRefreshUs, false, false, 0}},
    {"pl2303", {kTransferUs, kInterruptRefreshUs, false, false, 0}},
    {"nobreak", {0, 0, true, false, 0}},
    {"cdcacm", {0, 0, false, true, 0}},
    {"late", {0, 0, false, false, kLateUs}},
};

} // namespace

std::span<const TNamedAdapterProfile> AdapterProfiles()
{
    return kProfiles;
}

const TAdapterProfile* FindAdapterProfile(std::string_view name)
{
    for (const TNamedAdapterProfile& entry : kProfiles)
        if (entry.name == name)
            return &entry.profile;
    return nullptr;
}

std::unique_ptr<ISerialLines> BehindAdapter(std::unique_ptr<ISerialLines> lines, const TAdapterProfile* profile,
                                            IClock& clock)
{
    if (profile == nullptr)
        return lines;
    return std::make_unique<TAdapterLines>(std::move(lines), *profile, clock);
}

TAdapterLines::TAdapterLines(std::unique_ptr<ISerialLines> inner, const TAdapterProfile& profile, IClock& clock)
    : FInner(std::move(inner)), FProfile(profile), FClock(clock), FFrequency(clock.Frequency())
{
    FRefreshCounts = Counts(profile.ctsRefreshUs);
    FLateCounts = Counts(profile.lateUs);
    FCostCounts = Counts(profile.opCostUs);
    if (FRefreshCounts > 0) {
        FSnapshot = FInner->GetModemStatus();
        FLastChange = FClock.Counter();
    }
}

TAdapterLines::~TAdapterLines() = default;

std::int64_t TAdapterLines::Counts(std::uint32_t us) const
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(us) * static_cast<std::uint64_t>(FFrequency) /
                                     1'000'000u);
}

// Every operation: the transfer's time, then the driver's view brought up to
// date. The clock is read only by profiles that deal in time, so the ideal
// profile leaves a virtual clock exactly as the bare lines would.
std::int64_t TAdapterLines::Begin()
{
    ++FOperations;
    if (FCostCounts == 0 && FRefreshCounts == 0 && FLateCounts == 0)
        return 0;
    if (FCostCounts > 0)
        FClock.SleepUntil(FClock.Counter() + FCostCounts);
    const std::int64_t now = FClock.Counter();
    // The latest refresh saw the level that has held since the last change,
    // when it came after that change.
    if (FRefreshCounts > 0 && now - now % FRefreshCounts > FLastChange)
        FSnapshot = FInner->GetModemStatus();
    bool changed = false;
    while (!FPending.empty() && FPending.front().due <= now) {
        Forward(FPending.front().line, FPending.front().on);
        FPending.pop_front();
        changed = true;
    }
    if (changed)
        FLastChange = now;
    return now;
}

void TAdapterLines::Forward(TLine line, bool on)
{
    if (line == TLine::Dtr)
        FInner->SetDTR(on);
    else
        FInner->SetRTS(on);
    FLastError = FInner->LastError();
}

void TAdapterLines::SetLine(TLine line, bool on)
{
    const std::int64_t now = Begin();
    if (FLateCounts > 0) {
        FPending.push_back({line, on, now + FLateCounts});
        FLastError = 0;
        return;
    }
    Forward(line, on);
    FLastChange = now;
}

void TAdapterLines::SetDTR(bool on)
{
    SetLine(TLine::Dtr, on);
}

void TAdapterLines::SetRTS(bool on)
{
    SetLine(TLine::Rts, on);
}

void TAdapterLines::SetBreak(bool on)
{
    const std::int64_t now = Begin();
    if (FProfile.noBreak) {
        FLastError = kNoBreakError;
        return;
    }
    FInner->SetBreak(on);
    FLastError = FInner->LastError();
    FLastChange = now;
}

std::uint32_t TAdapterLines::GetModemStatus()
{
    Begin();
    if (FProfile.ctsStuck) {
        FLastError = 0;
        return kModemStatusCtsOn;
    }
    if (FRefreshCounts > 0) {
        FLastError = 0;
        return FSnapshot;
    }
    const std::uint32_t status = FInner->GetModemStatus();
    FLastError = FInner->LastError();
    return status;
}

} // namespace kavro::sim
