#pragma once
// Models of the USB-serial adapter between the port code and the kit. Real
// adapters differ from a built-in port in ways that decide whether the kit
// works through them (Linux drivers):
// - every line operation is a USB control transfer, roughly 0.1-1 ms
//   (ftdi_sio, cp210x, ch341, pl2303);
// - ch341 and pl2303 answer the modem status from a cache that only the
//   interrupt endpoint refreshes, so CTS can be stale;
// - some adapters cannot send break (pl2303 clones, a CP2105's second port):
//   the request fails with ENOTTY;
// - cdc_acm reports CTS asserted whatever the line does;
// - a line change may reach the wire some time after the call returned.
//
// TAdapterLines puts one such behaviour set in front of any line interface
// (normally the simulated kit), on any clock: on a TVirtualClock the costs
// are virtual time, so tests and benchmarks stay fast and deterministic.

#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string_view>

#include "core/serial_lines.h"

namespace kavro {
class IClock;
}

namespace kavro::sim {

struct TAdapterProfile {
    std::uint32_t opCostUs;     // time each line operation takes
    std::uint32_t ctsRefreshUs; // 0: CTS read fresh; else a snapshot refreshed every this many us
    bool noBreak;               // break requests fail with ENOTTY
    bool ctsStuck;              // CTS reported on whatever the line does
    std::uint32_t lateUs;       // DTR and RTS changes reach the lines this much later
};

struct TNamedAdapterProfile {
    std::string_view name;
    TAdapterProfile profile;
};

// Every named profile: "ideal", "ftdi", "cp210x", "ch341", "pl2303",
// "nobreak", "cdcacm", "late". FindAdapterProfile looks one up by exact name
// and answers nullptr for any other.
std::span<const TNamedAdapterProfile> AdapterProfiles();
const TAdapterProfile* FindAdapterProfile(std::string_view name);

// `lines` behind an adapter with the profile; `lines` itself when there is
// no profile.
std::unique_ptr<ISerialLines> BehindAdapter(std::unique_ptr<ISerialLines> lines, const TAdapterProfile* profile,
                                            IClock& clock);

// The inner lines as seen through an adapter with the given profile.
// - Every operation first spends opCostUs on the clock (IClock::SleepUntil).
// - ctsRefreshUs > 0: the modem status answers the inner status as it was at
//   the latest multiple of ctsRefreshUs on the clock's counter (the driver's
//   periodic refresh), so a change newer than that is not seen yet.
// - noBreak: SetBreak leaves the inner lines alone and LastError() is
//   kNoBreakError.
// - ctsStuck: the modem status always has CTS on.
// - lateUs > 0: a DTR or RTS change is queued and reaches the inner lines at
//   the first operation that starts at least lateUs after it was asked for
//   (changes keep their order); changes still queued when the object goes
//   are dropped.
// What the host's serial driver answers a break on a device without one:
// ENOTTY from the ioctl on POSIX, ERROR_NOT_SUPPORTED on Windows.
#if defined(_WIN32)
inline constexpr int kNoBreakError = 50;
#else
inline constexpr int kNoBreakError = ENOTTY;
#endif

class TAdapterLines final : public ISerialLines {
public:
    TAdapterLines(std::unique_ptr<ISerialLines> inner, const TAdapterProfile& profile, IClock& clock);
    ~TAdapterLines() override;
    TAdapterLines(const TAdapterLines&) = delete;
    TAdapterLines& operator=(const TAdapterLines&) = delete;

    void SetDTR(bool on) override;
    void SetRTS(bool on) override;
    void SetBreak(bool on) override;
    std::uint32_t GetModemStatus() override;
    int LastError() const override { return FLastError; }

    ISerialLines& Inner() { return *FInner; }
    const TAdapterProfile& Profile() const { return FProfile; }
    // Line operations asked for so far (failed ones included).
    std::uint64_t Operations() const { return FOperations; }

private:
    enum class TLine : std::uint8_t { Dtr, Rts };
    struct TPending {
        TLine line;
        bool on;
        std::int64_t due;
    };

    std::int64_t Begin();
    void SetLine(TLine line, bool on);
    void Forward(TLine line, bool on);
    std::int64_t Counts(std::uint32_t us) const;

    std::unique_ptr<ISerialLines> FInner;
    TAdapterProfile FProfile;
    IClock& FClock;
    std::int64_t FFrequency;
    std::int64_t FRefreshCounts;
    std::int64_t FLateCounts;
    std::int64_t FCostCounts;

    std::deque<TPending> FPending;
    std::uint32_t FSnapshot = 0;
    std::int64_t FLastChange = 0; // when the inner lines were last acted on
    int FLastError = 0;
    std::uint64_t FOperations = 0;
};

} // namespace kavro::sim
