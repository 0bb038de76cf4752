// The serial backend for POSIX hosts. The port is used only for its control
// lines: it is opened without becoming the controlling terminal and taken for
// exclusive use, and of its termios settings only HUPCL is ever touched (see
// the close). Every line operation is a single ioctl.
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/port_error.h"
#include "link/serial_port.h"

namespace kavro {

namespace {

class TPosixSerialLines final : public ISerialLines {
public:
    explicit TPosixSerialLines(int fd) : FFd(fd) {}
    ~TPosixSerialLines() override
    {
        KeepLinesAfterClose();
        // Linux keeps a tty in exclusive mode after its last close: left on,
        // every later open but root's fails with EBUSY, the next run of
        // KAVRO included.
        ioctl(FFd, TIOCNXCL);
        close(FFd);
    }

    TPosixSerialLines(const TPosixSerialLines&) = delete;
    TPosixSerialLines& operator=(const TPosixSerialLines&) = delete;

    void SetDTR(bool on) override { SetModemBit(TIOCM_DTR, on); }
    void SetRTS(bool on) override { SetModemBit(TIOCM_RTS, on); }
    void SetBreak(bool on) override { Note(ioctl(FFd, on ? TIOCSBRK : TIOCCBRK)); }

    std::uint32_t GetModemStatus() override
    {
        int bits = 0;
        // An unreadable status (a device unplugged, say) reads as every input
        // line off: CTS off is data 1, so reads come back as 0xFF and a
        // verification cannot pass on a dead port.
        if (Note(ioctl(FFd, TIOCMGET, &bits)) != 0)
            return 0;
        return (bits & TIOCM_CTS) != 0 ? kModemStatusCtsOn : 0;
    }

    int LastError() const override { return FLastError; }

private:
    // With HUPCL (on by default) the last close drops DTR and RTS, and RTS
    // off holds the processor in reset: the lines are to stay as the
    // program left them (the processor let run, or held with --hold-reset),
    // so HUPCL is cleared and left cleared. Putting it back would drop the
    // lines at the next program's close instead, so nothing is restored.
    void KeepLinesAfterClose()
    {
        termios attributes{};
        if (tcgetattr(FFd, &attributes) != 0 || (attributes.c_cflag & HUPCL) == 0)
            return;
        attributes.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        tcsetattr(FFd, TCSANOW, &attributes);
    }
    void SetModemBit(int bit, bool on) { Note(ioctl(FFd, on ? TIOCMBIS : TIOCMBIC, &bit)); }
    int Note(int result)
    {
        FLastError = result == 0 ? 0 : errno;
        return result;
    }

    int FFd;
    int FLastError = 0;
};

// A device node without its device answers ENXIO, ENODEV or EIO to open();
// the same codes from a port in use mean it went away. EWOULDBLOCK comes
// from the lock another program holds, EBUSY from its exclusive mode, ENOTTY
// from a path that is no terminal.
constexpr TOsErrorKinds kErrnoKinds[] = {
    {ENOENT, TPortError::Missing, TPortError::Vanished},
    {ENOTDIR, TPortError::Missing, TPortError::Other},
    {ENXIO, TPortError::Missing, TPortError::Vanished},
    {ENODEV, TPortError::Missing, TPortError::Vanished},
    {EIO, TPortError::Missing, TPortError::Vanished},
    {EACCES, TPortError::Denied, TPortError::Denied},
    {EPERM, TPortError::Denied, TPortError::Denied},
    {EBUSY, TPortError::Busy, TPortError::Busy},
    {EWOULDBLOCK, TPortError::Busy, TPortError::Other},
    {ENOTTY, TPortError::NotSerial, TPortError::NotSerial},
    {EINVAL, TPortError::NotSerial, TPortError::NotSerial},
    {EISDIR, TPortError::NotSerial, TPortError::Other},
};

// The name of the group that owns the device when the process is not in
// it; empty when the process is, or when that cannot be told.
std::string GroupNotJoined(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return {};
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    if (count < 0 || getgroups(count, groups.data()) != count)
        return {};
    if (info.st_gid == getegid() || std::find(groups.begin(), groups.end(), info.st_gid) != groups.end())
        return {};
    std::vector<char> buffer(4096);
    struct group entry {};
    struct group* found = nullptr;
    if (getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::to_string(info.st_gid);
    return found->gr_name;
}

} // namespace

TPortFailure TranslatePortError(int osError, TPortStep step, const std::string& path)
{
    TPortFailure failure = FailureFromTable(kErrnoKinds, osError, step);
    if (failure.kind == TPortError::Denied)
        failure.group = GroupNotJoined(path);
    return failure;
}

std::unique_ptr<ISerialLines> OpenOsSerialLines(const std::string& path, TPortFailure* failure)
{
    const auto fail = [&](int error) -> std::unique_ptr<ISerialLines> {
        if (failure != nullptr)
            *failure = TranslatePortError(error, TPortStep::Open, path);
        return nullptr;
    };
    // O_NONBLOCK keeps open() from waiting for carrier on a port without
    // CLOCAL; no data is ever read or written, so it changes nothing else.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    // The lock first: a port that another program holds must be left as it
    // was, and an exclusive mode set on it would outlive our close.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        const int error = errno;
        close(fd);
        return fail(error);
    }
    return std::make_unique<TPosixSerialLines>(fd);
}

std::string DefaultDevicePath(std::int32_t portNumber)
{
    if (portNumber < 1)
        return {};
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

} // namespace kavro
