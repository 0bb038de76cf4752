// kavro_fake_tty: an LD_PRELOAD library that makes one device path behave as
// a serial port with the programming kit and a simulated chip behind it.
// Linux pseudo-terminals carry no modem lines, so this is how the real
// binaries are driven through the real POSIX port code in tests.
//
// Environment (the chip and the vanishing point are read when the port is
// first opened, the rest whenever they are needed):
//   KAVRO_FAKE_TTY               the path that becomes the port (it need not
//                                exist); every other path is left alone
//   KAVRO_FAKE_CHIP              what is behind the kit, as after "sim:"
//                                ("AT89S52", "AT89S8253,flash=/tmp/f.bin",
//                                "none", ...); default "AT89S52"
//   KAVRO_FAKE_TTY_VANISH_AFTER  N: after N ioctls on the port every ioctl
//                                (and tcgetattr/tcsetattr) fails with EIO,
//                                as when a USB adapter is pulled out
//   KAVRO_FAKE_TTY_LOG           a file to which one line is appended per
//                                open, refusal and last close
//   KAVRO_FAKE_TTY_SNAPSHOT      a file that receives the simulated flash
//                                (raw, the chip's size) each time RTS rises,
//                                i.e. the processor is let run: for watching
//                                a program that never closes the port
//   KAVRO_FAKE_TTY_EXCL_FILE     a file that carries the exclusive mode, so
//                                that it outlives the process that set it as
//                                it does on a real tty: TIOCEXCL creates the
//                                file, TIOCNXCL removes it, and every open
//                                fails with EBUSY while it exists. A program
//                                that dies without TIOCNXCL (killed by a
//                                signal, say) leaves the port locked
//
// The USB-serial adapter in front of the kit (read when the port is first
// opened; sim/adapter_model.h models them):
//   KAVRO_FAKE_TTY_PROFILE       a named adapter profile: "ideal" (default),
//                                "ftdi", "cp210x", "ch341", "pl2303",
//                                "nobreak", "cdcacm", "late"
//   KAVRO_FAKE_TTY_OP_COST_US    N: every line ioctl takes N us
//   KAVRO_FAKE_TTY_CTS_REFRESH_US  N: TIOCMGET answers CTS as it was at the
//                                latest refresh, one every N us (0: fresh)
//   KAVRO_FAKE_TTY_NO_BREAK      1: TIOCSBRK and TIOCCBRK fail with ENOTTY
//                                and leave the clock line alone
//   KAVRO_FAKE_TTY_CTS_STUCK     1: TIOCMGET always reports CTS on
//   KAVRO_FAKE_TTY_LATE_US       N: DTR and RTS changes reach the kit N us
//                                after the ioctl, at the next line ioctl
//   KAVRO_FAKE_TTY_CLOCK         "virtual": the process runs on a virtual
//                                monotonic clock (below); "real" or unset:
//                                the host's clock. Read once, at the first
//                                clock call of the process
// The single knobs override the profile's value; a profile name or a value
// that cannot be read makes the open fail with ENOENT (and a log line).
//
// Behaviour as a Linux tty:
//   - the first open raises DTR and RTS; the last close drops them when
//     the termios flags hold HUPCL (as they do at the first open) and
//     leaves them as they are when it was cleared; then the simulated kit is
//     closed (a flash= file is saved then);
//   - TIOCEXCL makes every further open fail with EBUSY until TIOCNXCL (the
//     rule for unprivileged callers), in this process and in every other
//     process using the library on the same path. As on current Linux
//     kernels, the last close does not end it: a program that leaves a port
//     exclusive locks everyone else out of it afterwards;
//   - flock(LOCK_EX | LOCK_NB) fails with EWOULDBLOCK while another open
//     holds the lock, again across processes;
//   - the modem lines: TIOCMBIS, TIOCMBIC, TIOCMSET, TIOCMGET (DTR, RTS and
//     CTS from the kit), TIOCSBRK, TIOCCBRK; TIOCGEXCL; tcgetattr/tcsetattr
//     succeed and keep what was set; isatty() is true; other ioctls fail
//     with ENOTTY.
// The state shared between processes lives in abstract Unix socket names, so
// it disappears with the processes and leaves no files behind (an exclusive
// mode thus lasts as long as the process that set it, unless
// KAVRO_FAKE_TTY_EXCL_FILE keeps it). Each last close is logged with the
// ioctl count, the RTS level just before the close, whether HUPCL was on,
// and the chip's reset line as the close left it, which is what it stays at
// once the program has ended ("closed ioctls=N rts=1 hupcl=0 rst=low": the
// processor was let run and keeps running). Only the plain
// open/openat entry points are taken over: fopen() of the path is not.
//
// The clock. On the host's clock an adapter's costs, its cached CTS and its
// late lines are judged by how much real time passed between two calls, so
// a machine under load (a preempted wait lasting ten times its length) lets
// a too short wait pass and a test's result depends on what else runs. With
// KAVRO_FAKE_TTY_CLOCK=virtual the library answers the process's
// CLOCK_MONOTONIC (and _RAW, BOOTTIME) itself: every clock_gettime advances
// it by kVirtualReadNs, clock_nanosleep and nanosleep advance it by what they
// were asked to sleep and return at once, and the simulated kit and the
// adapter model run on the same count. A run then takes the time its waits
// and line operations ask for, however busy the machine is, and the same
// steps give the same result on every run. CLOCK_REALTIME (the time of day)
// stays the host's. Only for programs whose waits all go through these
// calls (kavro-cli): a toolkit's event loop also waits in poll() for a real
// timeout and would stall.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/exception.h"
#include "core/serial_lines.h"
#include "link/timing.h"
#include "sim/adapter_model.h"
#include "sim/sim_kit.h"

namespace {

using TOpenFn = int (*)(const char*, int, ...);
using TOpenatFn = int (*)(int, const char*, int, ...);
using TCloseFn = int (*)(int);
using TFlockFn = int (*)(int, int);
using TIoctlFn = int (*)(int, unsigned long, ...);
using TTcgetattrFn = int (*)(int, struct termios*);
using TTcsetattrFn = int (*)(int, int, const struct termios*);
using TIsattyFn = int (*)(int);
using TClockGettimeFn = int (*)(clockid_t, struct timespec*);
using TClockNanosleepFn = int (*)(clockid_t, int, const struct timespec*, struct timespec*);
using TNanosleepFn = int (*)(const struct timespec*, struct timespec*);

template <typename T>
T RealFunction(const char* name)
{
    return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

// The real functions, looked up once when the library is loaded.
struct TRealFunctions {
    TOpenFn open = RealFunction<TOpenFn>("open");
    TOpenFn open64 = RealFunction<TOpenFn>("open64");
    TOpenatFn openat = RealFunction<TOpenatFn>("openat");
    TOpenatFn openat64 = RealFunction<TOpenatFn>("openat64");
    TCloseFn close = RealFunction<TCloseFn>("close");
    TFlockFn flock = RealFunction<TFlockFn>("flock");
    TIoctlFn ioctl = RealFunction<TIoctlFn>("ioctl");
    TTcgetattrFn tcgetattr = RealFunction<TTcgetattrFn>("tcgetattr");
    TTcsetattrFn tcsetattr = RealFunction<TTcsetattrFn>("tcsetattr");
    TIsattyFn isatty = RealFunction<TIsattyFn>("isatty");
};

std::optional<std::string> Env(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

// An unsigned decimal environment value, or nullopt when it is set but is no
// such number; `fallback` when it is not set.
std::optional<std::uint32_t> EnvNumber(const char* name, std::uint32_t fallback)
{
    const auto text = Env(name);
    if (!text) {
        return fallback;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> EnvFlag(const char* name, bool fallback)
{
    const auto value = EnvNumber(name, fallback ? 1 : 0);
    if (!value || *value > 1) {
        return std::nullopt;
    }
    return *value == 1;
}

// --- the process's monotonic clock (see the top of the file) ---------------

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// What one clock read costs on the virtual clock: about a vDSO read's time,
// so that a loop that spins on the clock ends.
constexpr std::int64_t kVirtualReadNs = 20;

std::int64_t NsOf(const struct timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * kNsPerSecond + time.tv_nsec;
}

struct timespec TimespecOf(std::int64_t ns)
{
    struct timespec time {};
    time.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    time.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return time;
}

// The clock's state: constant-initialised, so it exists before any code of
// the process runs, and set up without taking a lock or allocating memory,
// since the allocator itself reads the clock (ASan's does) and may do so
// while the setup's dlsym allocates. A call that comes while the setup is
// under way (that nested call, or another thread's at the very start) is
// answered by the kernel's clock.
struct TClockState {
    std::atomic<int> phase{0}; // 0: not set up, 1: being set up, 2: ready
    bool isVirtual = false;
    TClockGettimeFn gettime = nullptr;
    TClockNanosleepFn nanosleep = nullptr;
    TNanosleepFn sleep = nullptr;
    std::atomic<std::int64_t> now{0}; // the virtual clock's count, in ns
};

constinit TClockState gClock;

int KernelGettime(clockid_t id, struct timespec* time)
{
    return static_cast<int>(syscall(SYS_clock_gettime, id, time));
}

bool ClockReady()
{
    int phase = gClock.phase.load(std::memory_order_acquire);
    if (phase == 2) {
        return true;
    }
    if (phase != 0 || !gClock.phase.compare_exchange_strong(phase, 1)) {
        return false;
    }
    const char* mode = std::getenv("KAVRO_FAKE_TTY_CLOCK");
    gClock.isVirtual = mode != nullptr && std::strcmp(mode, "virtual") == 0;
    struct timespec start {};
    KernelGettime(CLOCK_MONOTONIC, &start);
    gClock.now.store(NsOf(start));
    gClock.gettime = reinterpret_cast<TClockGettimeFn>(dlsym(RTLD_NEXT, "clock_gettime"));
    gClock.nanosleep = reinterpret_cast<TClockNanosleepFn>(dlsym(RTLD_NEXT, "clock_nanosleep"));
    gClock.sleep = reinterpret_cast<TNanosleepFn>(dlsym(RTLD_NEXT, "nanosleep"));
    gClock.phase.store(2, std::memory_order_release);
    return true;
}

bool VirtualClock()
{
    return ClockReady() && gClock.isVirtual;
}

bool CoversClock(clockid_t id)
{
    return VirtualClock() && (id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_BOOTTIME);
}

std::int64_t ReadVirtual()
{
    return gClock.now.fetch_add(kVirtualReadNs);
}

void AdvanceVirtualTo(std::int64_t ns)
{
    std::int64_t now = gClock.now.load();
    while (now < ns && !gClock.now.compare_exchange_weak(now, ns)) {
    }
    sched_yield(); // a sleep lets the process's other threads on
}

void AdvanceVirtual(std::int64_t ns)
{
    AdvanceVirtualTo(gClock.now.load() + std::max<std::int64_t>(ns, 0));
}

int RealGettime(clockid_t id, struct timespec* time)
{
    if (ClockReady() && gClock.gettime != nullptr) {
        return gClock.gettime(id, time);
    }
    return KernelGettime(id, time);
}

int RealNanosleep(clockid_t id, int flags, const struct timespec* request, struct timespec* remain)
{
    if (ClockReady() && gClock.nanosleep != nullptr) {
        return gClock.nanosleep(id, flags, request, remain);
    }
    return syscall(SYS_clock_nanosleep, id, flags, request, remain) == 0 ? 0 : errno;
}

int RealSleep(const struct timespec* request, struct timespec* remain)
{
    if (ClockReady() && gClock.sleep != nullptr) {
        return gClock.sleep(request, remain);
    }
    return static_cast<int>(syscall(SYS_nanosleep, request, remain));
}

// The adapter in front of the kit: the named profile with the single knobs
// on top; nullopt when something cannot be read.
std::optional<kavro::sim::TAdapterProfile> AdapterFromEnvironment()
{
    const std::string name = Env("KAVRO_FAKE_TTY_PROFILE").value_or("ideal");
    const kavro::sim::TAdapterProfile* named = kavro::sim::FindAdapterProfile(name);
    if (named == nullptr) {
        return std::nullopt;
    }
    const auto cost = EnvNumber("KAVRO_FAKE_TTY_OP_COST_US", named->opCostUs);
    const auto refresh = EnvNumber("KAVRO_FAKE_TTY_CTS_REFRESH_US", named->ctsRefreshUs);
    const auto noBreak = EnvFlag("KAVRO_FAKE_TTY_NO_BREAK", named->noBreak);
    const auto stuck = EnvFlag("KAVRO_FAKE_TTY_CTS_STUCK", named->ctsStuck);
    const auto late = EnvNumber("KAVRO_FAKE_TTY_LATE_US", named->lateUs);
    if (!cost || !refresh || !noBreak || !stuck || !late) {
        return std::nullopt;
    }
    return kavro::sim::TAdapterProfile{*cost, *refresh, *noBreak, *stuck, *late};
}

// The simulated chip behind the adapter (and behind any adapter= option of
// the kit text), or nullptr for a kit without one.
const kavro::sim::TSimKit* SimulatedChip(kavro::ISerialLines* lines)
{
    while (auto* adapter = dynamic_cast<kavro::sim::TAdapterLines*>(lines)) {
        lines = &adapter->Inner();
    }
    return dynamic_cast<const kavro::sim::TSimKit*>(lines);
}

// Name of a cross-process marker for the device: an abstract socket address
// built from a hash of the path (paths may be longer than sun_path).
std::string MarkerName(const std::string& kind, const std::string& path)
{
    std::uint64_t hash = 1469598103934665603ULL;   // FNV-1a
    for (const unsigned char c : path) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return "kavro-fake-tty/" + kind + "/" + hex;
}

// Binds the abstract socket name; returns the socket, or -1 with errno set
// (EADDRINUSE when some process holds the name).
int TakeMarker(const std::string& name, const TRealFunctions& real)
{
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays 0: the abstract namespace.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(sock, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int error = errno;
        real.close(sock);
        errno = error;
        return -1;
    }
    return sock;
}

void DropMarker(int& sock, const TRealFunctions& real)
{
    if (sock >= 0) {
        real.close(sock);
        sock = -1;
    }
}

class TFakePort {
public:
    TFakePort()
    {
        std::memset(&FTermios, 0, sizeof FTermios);
        FTermios.c_cflag = B9600 | CS8 | CREAD | HUPCL | CLOCAL;
    }

    bool IsPath(const char* path) const
    {
        const auto fake = Env("KAVRO_FAKE_TTY");
        return path != nullptr && fake && *fake == path;
    }
    bool IsOurs(int fd) const { return FFds.count(fd) != 0; }

    int Open(const char* path, int flags)
    {
        const std::string device = path;
        if (FFds.empty() && device != FDevice) {
            // Another device than before (tests move on to a new path).
            FExclusive = false;
            DropMarker(FExclusiveMarker, FReal);
        }
        if (FExclusive || MarkerHeldElsewhere(MarkerName("excl", device)) || ExclusiveFileExists()) {
            Log("open refused: EBUSY");
            errno = EBUSY;
            return -1;
        }
        const bool first = FFds.empty();
        if (first && !StartKit(device)) {
            Log("open refused: ENOENT (no such simulated kit)");
            errno = ENOENT;
            return -1;
        }
        const int fd = memfd_create("kavro-fake-tty", (flags & O_CLOEXEC) != 0 ? MFD_CLOEXEC : 0);
        if (fd < 0) {
            if (first) {
                StopKit();
            }
            return -1;
        }
        FFds.insert(fd);
        Log("open fd=" + std::to_string(fd));
        return fd;
    }

    int Close(int fd)
    {
        FFds.erase(fd);
        if (FLockOwner == fd) {
            FLockOwner = -1;
            DropMarker(FLockMarker, FReal);
        }
        if (FFds.empty()) {
            StopKit();
        }
        return FReal.close(fd);
    }

    int Flock(int fd, int operation)
    {
        if ((operation & LOCK_UN) != 0) {
            if (FLockOwner == fd) {
                FLockOwner = -1;
                DropMarker(FLockMarker, FReal);
            }
            return 0;
        }
        if (FLockOwner == fd) {
            return 0;
        }
        // Shared and exclusive locks are treated alike: KAVRO only ever asks
        // for an exclusive one.
        const int sock = FLockOwner >= 0 ? -1 : TakeMarker(MarkerName("flock", FDevice), FReal);
        if (sock < 0) {
            Log("flock refused");
            errno = EWOULDBLOCK;
            return -1;
        }
        FLockMarker = sock;
        FLockOwner = fd;
        return 0;
    }

    int Ioctl(unsigned long request, void* argument)
    {
        ++FIoctls;
        if (FVanishAfter && FIoctls > *FVanishAfter) {
            errno = EIO;
            return -1;
        }
        auto* bits = static_cast<int*>(argument);
        switch (request) {
        case TIOCMBIS:
        case TIOCMBIC:
        case TIOCMSET: {
            if (bits == nullptr) {
                errno = EFAULT;
                return -1;
            }
            const bool set = request != TIOCMBIC;
            int error = 0;
            if (request == TIOCMSET || (*bits & TIOCM_DTR) != 0) {
                SetDTR(request == TIOCMSET ? (*bits & TIOCM_DTR) != 0 : set);
                error = FKit->LastError();
            }
            if (error == 0 && (request == TIOCMSET || (*bits & TIOCM_RTS) != 0)) {
                SetRTS(request == TIOCMSET ? (*bits & TIOCM_RTS) != 0 : set);
                error = FKit->LastError();
            }
            return Result(error);
        }
        case TIOCMGET: {
            if (bits == nullptr) {
                errno = EFAULT;
                return -1;
            }
            int value = 0;
            value |= FDTR ? TIOCM_DTR : 0;
            value |= FRTS ? TIOCM_RTS : 0;
            value |= (FKit->GetModemStatus() & kavro::kModemStatusCtsOn) != 0 ? TIOCM_CTS : 0;
            if (FKit->LastError() != 0) {
                return Result(FKit->LastError());
            }
            *bits = value;
            return 0;
        }
        case TIOCSBRK:
        case TIOCCBRK:
            FKit->SetBreak(request == TIOCSBRK);
            return Result(FKit->LastError());
        case TIOCEXCL:
            if (!FExclusive) {
                FExclusiveMarker = TakeMarker(MarkerName("excl", FDevice), FReal);
                FExclusive = true;
            }
            SetExclusiveFile(true);
            return 0;
        case TIOCNXCL:
            FExclusive = false;
            DropMarker(FExclusiveMarker, FReal);
            SetExclusiveFile(false);
            return 0;
        case TIOCGEXCL:
            if (bits == nullptr) {
                errno = EFAULT;
                return -1;
            }
            *bits = FExclusive ? 1 : 0;
            return 0;
        default:
            errno = ENOTTY;
            return -1;
        }
    }

    int GetAttributes(struct termios* attributes)
    {
        if (Vanished()) {
            errno = EIO;
            return -1;
        }
        *attributes = FTermios;
        return 0;
    }

    int SetAttributes(const struct termios* attributes)
    {
        if (Vanished()) {
            errno = EIO;
            return -1;
        }
        FTermios = *attributes;
        return 0;
    }

    const TRealFunctions& Real() const { return FReal; }

private:
    // An ioctl's return value for a line operation's error (0: it worked).
    static int Result(int error)
    {
        if (error == 0) {
            return 0;
        }
        errno = error;
        return -1;
    }

    bool Vanished() const { return FVanishAfter && FIoctls >= *FVanishAfter; }

    bool ExclusiveFileExists() const
    {
        const auto path = Env("KAVRO_FAKE_TTY_EXCL_FILE");
        return path && access(path->c_str(), F_OK) == 0;
    }

    void SetExclusiveFile(bool exclusive)
    {
        const auto path = Env("KAVRO_FAKE_TTY_EXCL_FILE");
        if (!path) {
            return;
        }
        if (!exclusive) {
            unlink(path->c_str());
            return;
        }
        const int fd = FReal.open(path->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            FReal.close(fd);
        }
    }

    bool MarkerHeldElsewhere(const std::string& name)
    {
        const int sock = TakeMarker(name, FReal);
        if (sock < 0) {
            return errno == EADDRINUSE;
        }
        FReal.close(sock);
        return false;
    }

    bool StartKit(const std::string& device)
    {
        const std::string spec = Env("KAVRO_FAKE_CHIP").value_or("AT89S52");
        const auto adapter = AdapterFromEnvironment();
        if (!adapter) {
            Log("adapter profile: cannot read KAVRO_FAKE_TTY_PROFILE or its knobs");
            return false;
        }
        std::unique_ptr<kavro::ISerialLines> kit;
        try {
            kit = kavro::sim::OpenSimulatedKit(spec, FClock);
        } catch (const kavro::Exception& error) {
            Log("simulated kit " + spec + ": " + error.Message());
            kit.reset();
        }
        if (!kit) {
            return false;
        }
        FKit = std::make_unique<kavro::sim::TAdapterLines>(std::move(kit), *adapter, FClock);
        FDevice = device;
        FTermios.c_cflag |= HUPCL; // a tty's default, until a program clears it
        FIoctls = 0;
        FVanishAfter.reset();
        if (const auto text = Env("KAVRO_FAKE_TTY_VANISH_AFTER")) {
            FVanishAfter = std::strtoull(text->c_str(), nullptr, 10);
        }
        // Opening a tty raises DTR and RTS.
        FKit->SetBreak(false);
        SetDTR(true);
        SetRTS(true);
        return true;
    }

    void StopKit()
    {
        if (!FKit) {
            return;
        }
        const bool rts = FRTS;
        const bool hangUp = (FTermios.c_cflag & HUPCL) != 0;
        if (hangUp) {
            SetDTR(false);
            SetRTS(false);
        }
        FKit.reset();
        // RTS on lets the processor run: its reset line is low.
        Log("closed ioctls=" + std::to_string(FIoctls) + " rts=" + (rts ? "1" : "0") + " hupcl=" +
            (hangUp ? "1" : "0") + " rst=" + (FRTS ? "low" : "high"));
    }

    void SetDTR(bool on)
    {
        FDTR = on;
        FKit->SetDTR(on);
    }
    void SetRTS(bool on)
    {
        const bool rising = on && !FRTS;
        FRTS = on;
        FKit->SetRTS(on);
        if (rising) {
            SaveSnapshot();
        }
    }

    // Written next to the target and renamed into place, so a reader never
    // sees half a file.
    void SaveSnapshot()
    {
        const auto path = Env("KAVRO_FAKE_TTY_SNAPSHOT");
        const auto* chip = SimulatedChip(FKit.get());
        if (!path || chip == nullptr) {
            return;
        }
        const std::string partial = *path + ".partial";
        try {
            chip->SaveFlashFile(partial);
        } catch (const kavro::Exception& error) {
            Log("snapshot: " + error.Message());
            return;
        }
        if (std::rename(partial.c_str(), path->c_str()) != 0) {
            Log("snapshot: cannot rename " + partial);
        }
    }

    void Log(const std::string& line)
    {
        const auto path = Env("KAVRO_FAKE_TTY_LOG");
        if (!path) {
            return;
        }
        const int fd = FReal.open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) {
            return;
        }
        const std::string text = std::to_string(getpid()) + " " + line + "\n";
        const ssize_t written = write(fd, text.data(), text.size());
        static_cast<void>(written);   // the log is best effort
        FReal.close(fd);
    }

    TRealFunctions FReal;
    kavro::TSystemClock FClock;
    std::unique_ptr<kavro::sim::TAdapterLines> FKit;
    std::string FDevice;
    std::set<int> FFds;
    bool FDTR = false;
    bool FRTS = false;
    bool FExclusive = false;
    int FExclusiveMarker = -1;
    int FLockMarker = -1;
    int FLockOwner = -1;
    std::uint64_t FIoctls = 0;
    std::optional<std::uint64_t> FVanishAfter;
    struct termios FTermios;
};

// The one port of the process. An interposing library has no owner to hand
// its state to, so this is the library's single global: made on first use and
// never destroyed, so that calls made while the process exits (after static
// destructors) still find it; a port left open at exit is not closed.
struct TProcessState {
    // Recursive: closing the kit saves its flash file, and that close comes
    // back through close() below.
    std::recursive_mutex mutex;
    TFakePort port;
};

TProcessState& State()
{
    static TProcessState* const state = new TProcessState;
    return *state;
}

int OpenPath(const char* path, int flags, mode_t mode, TOpenFn real)
{
    auto& state = State();
    if (state.port.IsPath(path)) {
        const std::lock_guard<std::recursive_mutex> lock(state.mutex);
        return state.port.Open(path, flags);
    }
    return real(path, flags, mode);
}

int OpenPathAt(int dirfd, const char* path, int flags, mode_t mode, TOpenatFn real)
{
    auto& state = State();
    if (state.port.IsPath(path)) {
        const std::lock_guard<std::recursive_mutex> lock(state.mutex);
        return state.port.Open(path, flags);
    }
    return real(dirfd, path, flags, mode);
}

mode_t ModeArgument(int flags, va_list arguments)
{
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        return static_cast<mode_t>(va_arg(arguments, unsigned int));
    }
    return 0;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return OpenPath(path, flags, mode, State().port.Real().open);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return OpenPath(path, flags, mode, State().port.Real().open64);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return OpenPathAt(dirfd, path, flags, mode, State().port.Real().openat);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return OpenPathAt(dirfd, path, flags, mode, State().port.Real().openat64);
}

// _FORTIFY_SOURCE builds call these for open() with non-constant flags.
__attribute__((visibility("default"))) int __open_2(const char* path, int flags)
{
    return OpenPath(path, flags, 0, State().port.Real().open);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags)
{
    return OpenPath(path, flags, 0, State().port.Real().open64);
}

__attribute__((visibility("default"))) int close(int fd)
{
    auto& state = State();
    const std::lock_guard<std::recursive_mutex> lock(state.mutex);
    if (state.port.IsOurs(fd)) {
        return state.port.Close(fd);
    }
    return state.port.Real().close(fd);
}

__attribute__((visibility("default"))) int flock(int fd, int operation)
{
    auto& state = State();
    const std::lock_guard<std::recursive_mutex> lock(state.mutex);
    if (state.port.IsOurs(fd)) {
        return state.port.Flock(fd, operation);
    }
    return state.port.Real().flock(fd, operation);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    auto& state = State();
    const std::lock_guard<std::recursive_mutex> lock(state.mutex);
    if (state.port.IsOurs(fd)) {
        return state.port.Ioctl(request, argument);
    }
    return state.port.Real().ioctl(fd, request, argument);
}

__attribute__((visibility("default"))) int tcgetattr(int fd, struct termios* attributes)
{
    auto& state = State();
    const std::lock_guard<std::recursive_mutex> lock(state.mutex);
    if (state.port.IsOurs(fd)) {
        return state.port.GetAttributes(attributes);
    }
    return state.port.Real().tcgetattr(fd, attributes);
}

__attribute__((visibility("default"))) int tcsetattr(int fd, int action, const struct termios* attributes)
{
    auto& state = State();
    const std::lock_guard<std::recursive_mutex> lock(state.mutex);
    if (state.port.IsOurs(fd)) {
        return state.port.SetAttributes(attributes);
    }
    return state.port.Real().tcsetattr(fd, action, attributes);
}

__attribute__((visibility("default"))) int isatty(int fd)
{
    auto& state = State();
    const std::lock_guard<std::recursive_mutex> lock(state.mutex);
    if (state.port.IsOurs(fd)) {
        return 1;
    }
    return state.port.Real().isatty(fd);
}

// The monotonic clock, virtual when KAVRO_FAKE_TTY_CLOCK asks for it. The
// kit's own TSystemClock in this library reads and sleeps through these
// too, so the kit and the program share one count.
__attribute__((visibility("default"))) int clock_gettime(clockid_t id, struct timespec* time)
{
    if (!CoversClock(id)) {
        return RealGettime(id, time);
    }
    *time = TimespecOf(ReadVirtual());
    return 0;
}

__attribute__((visibility("default"))) int clock_nanosleep(clockid_t id, int flags, const struct timespec* request,
                                                           struct timespec* remain)
{
    if (!CoversClock(id)) {
        return RealNanosleep(id, flags, request, remain);
    }
    if ((flags & TIMER_ABSTIME) != 0) {
        AdvanceVirtualTo(NsOf(*request));
    } else {
        AdvanceVirtual(NsOf(*request));
    }
    return 0;
}

__attribute__((visibility("default"))) int nanosleep(const struct timespec* request, struct timespec* remain)
{
    if (!VirtualClock()) {
        return RealSleep(request, remain);
    }
    AdvanceVirtual(NsOf(*request));
    return 0;
}

} // extern "C"
