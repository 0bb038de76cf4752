// Port failures in the user's words: the OS error of an open or a line
// operation becomes one of a few reasons after the port's open message.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/exception.h"
#include "link/port_error.h"
#include "link/serial_port.h"
#include "tests/support/scratch_dir.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#endif

namespace kavro {
namespace {

using testing_support::TScratchDir;

// The message TSPort raises for a path, or "" when it opened.
std::string OpenMessage(const std::string& path)
{
    // The port exists just inside the try block, so after a successful open it is destroyed again
    // before the caller sees "". An exception of another type is not caught here and fails the
    // calling test.
    TVirtualClock clock;
    try {
        TSPort port(path, clock);
        return "";
    } catch (const Exception& e) {
        return e.Message();
    }
}

#if !defined(_WIN32)

// A pseudo-terminal: a real tty whose other end the test holds.
struct TPty {
    // A constructor cannot use ASSERT, so a failed openpty is recorded and the test runs on with
    // an empty path.
    TPty()
    {
        char name[256] = {};
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0) << std::strerror(errno);
        path = name;
    }
    ~TPty()
    {
        // -1 marks an end that is not open. A test that closes one end early must set it to -1, or
        // a second close could hit a descriptor number reused by something else.
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
    }
    int master = -1;
    int slave = -1;
    std::string path;
};

TEST(PortErrors, OpenFailuresSayWhatWentWrong)
{
    TScratchDir scratch("kavro-port-errors");
    const std::string file = scratch.Write("plain-file", std::string("x"));
    TPty held;
    // flock belongs to the open file description, so a separate open of the same path conflicts
    // with it even within this process. LOCK_NB makes a failure return at once instead of
    // blocking.
    ASSERT_EQ(flock(held.slave, LOCK_EX | LOCK_NB), 0) << "another program's lock";
    TPty gone;
    close(gone.master);
    gone.master = -1;
    TPty free;

    struct TCase {
        std::string path;
        const char* reason; // after ": "; nullptr: the port opens
    };
    // The paths are copied here, so the three terminals must be in their final state before the
    // table is built.
    const TCase cases[] = {
        {"/nonexistent/ttyUSB9", "takový port v systému není"},
        {gone.path, "takový port v systému není"}, // the other end closed: EIO
        {scratch.Path(""), "zařízení není sériový port"},
        {file, "zařízení není sériový port"},
        {"/dev/null", "zařízení není sériový port"},
        {held.path, "port používá jiný program"},
        {free.path, nullptr},
    };
    for (const TCase& c : cases) {
        const std::string message = OpenMessage(c.path);
        if (c.reason == nullptr) {
            EXPECT_EQ(message, "") << c.path;
        } else {
            // The whole text is compared, so the path must appear as given: "Sériový port
            // /dev/null nelze otevřít: zařízení není sériový port".
            EXPECT_EQ(message, "Sériový port " + c.path + " nelze otevřít: " + c.reason);
        }
    }
}

// A group the process is not in, or none.
std::optional<gid_t> ForeignGroup()
{
    // The first call just counts the groups. The max turns a failure's -1 into 0, which the cast
    // would otherwise make an enormous size.
    std::vector<gid_t> mine(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    getgroups(static_cast<int>(mine.size()), mine.data());
    // The supplementary list need not contain the effective group, so it is added by hand.
    mine.push_back(getegid());
    // The group must exist in the system's database, because the caller looks up its name.
    for (gid_t gid = 1; gid < 1000; ++gid)
        if (std::find(mine.begin(), mine.end(), gid) == mine.end() && getgrgid(gid) != nullptr)
            return gid;
    return std::nullopt;
}

TEST(PortErrors, PermissionDeniedNamesTheGroupThatOwnsThePort)
{
    // The OS is not asked to refuse (root is never refused): the errno is
    // given, the device's group is real.
    TScratchDir scratch("kavro-port-denied");
    const std::string device = scratch.Write("ttyUSB0", std::string("x"));
    EXPECT_EQ(PortFailureText(TranslatePortError(EACCES, TPortStep::Open, device)), "přístup odepřen")
        << "a device of the user's own group";

    const auto foreign = ForeignGroup();
    // The uid -1 leaves the owner as it is. Giving a file to a foreign group normally takes
    // privileges, so an ordinary user ends in the skip. The empty optional is tested first, before
    // it is dereferenced.
    if (!foreign || chown(device.c_str(), static_cast<uid_t>(-1), *foreign) != 0)
        GTEST_SKIP() << "the device cannot be given to a group the user is not in";
    // Copied at once, since getgrgid returns static storage that a later call may overwrite.
    const std::string group = getgrgid(*foreign)->gr_name;
    for (const int error : {EACCES, EPERM}) {
        const TPortFailure failure = TranslatePortError(error, TPortStep::Open, device);
        EXPECT_EQ(failure.kind, TPortError::Denied);
        EXPECT_EQ(PortFailureText(failure),
                  "přístup odepřen, uživatel není ve skupině " + group + ", která port vlastní");
    }
}

TEST(PortErrors, LineOperationFailuresOfAnOpenPort)
{
    struct TCase {
        int error;
        const char* text;
    };
    // An errno without a reason of its own, here 4242, keeps its number in the text.
    const TCase cases[] = {
        {EIO, "zařízení bylo odpojeno"},
        {ENXIO, "zařízení bylo odpojeno"},
        {ENOTTY, "zařízení tuto operaci neumí"},
        {EINVAL, "zařízení tuto operaci neumí"},
        {4242, "chyba systému 4242"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(PortFailureText(TranslatePortError(c.error, TPortStep::LineOperation, "/dev/ttyUSB0")), c.text)
            << c.error;
}

#else

TEST(PortErrors, OpenFailuresSayWhatWentWrong)
{
    EXPECT_EQ(OpenMessage("\\\\.\\NO-SUCH-KAVRO-PORT"),
              "Sériový port \\\\.\\NO-SUCH-KAVRO-PORT nelze otevřít: takový port v systému není");
    // Both spaces around the empty path remain, and no ": reason" follows.
    EXPECT_EQ(OpenMessage(""), "Sériový port  nelze otevřít") << "no path, no OS error";
}

TEST(PortErrors, WindowsErrorsInTheUsersWords)
{
    struct TCase {
        DWORD error;
        TPortStep step;
        const char* text;
    };
    // A refused open means a port in use here, while EACCES on the other systems means missing
    // rights.
    const TCase cases[] = {
        {ERROR_FILE_NOT_FOUND, TPortStep::Open, "takový port v systému není"},
        {ERROR_ACCESS_DENIED, TPortStep::Open, "port používá jiný program"},
        {ERROR_INVALID_FUNCTION, TPortStep::Open, "zařízení není sériový port"},
        {ERROR_GEN_FAILURE, TPortStep::LineOperation, "zařízení bylo odpojeno"},
        {ERROR_NOT_SUPPORTED, TPortStep::LineOperation, "zařízení tuto operaci neumí"},
        {4242, TPortStep::LineOperation, "chyba systému 4242"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(PortFailureText(TranslatePortError(static_cast<int>(c.error), c.step, "COM1")), c.text)
            << c.error;
}

#endif

} // namespace
} // namespace kavro
