// The serial backend for POSIX hosts. The port is used only for its control
// lines: it is opened without becoming the controlling terminal and taken for
// exclusive use, and its termios settings are never touched. Every line
// operation is a single ioctl.
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "link/serial_port.h"

namespace kavro {

namespace {

class TPosixSerialLines final : public ISerialLines {
public:
    explicit TPosixSerialLines(int fd) : FFd(fd) {}
    ~TPosixSerialLines() override
    {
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
    void SetModemBit(int bit, bool on) { Note(ioctl(FFd, on ? TIOCMBIS : TIOCMBIC, &bit)); }
    int Note(int result)
    {
        FLastError = result == 0 ? 0 : errno;
        return result;
    }

    int FFd;
    int FLastError = 0;
};

} // namespace

std::unique_ptr<ISerialLines> OpenOsSerialLines(const std::string& path)
{
    // O_NONBLOCK keeps open() from waiting for carrier on a port without
    // CLOCAL; no data is ever read or written, so it changes nothing else.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // The lock first: a port that another program holds must be left as it
    // was, and an exclusive mode set on it would outlive our close.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        close(fd);
        return nullptr;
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
