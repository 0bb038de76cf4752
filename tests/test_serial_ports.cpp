// The ports present, from a small Linux device tree: every tty with a
// device behind it, its driver and adapter, and `kavro-cli ports`.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/cli_main.h"
#include "core/clock.h"
#include "link/ftdi_libftdi.h"
#include "link/serial_ports.h"
#include "settings/settings_store.h"
#include "tests/support/scratch_dir.h"

namespace kavro {
namespace {

#ifndef _WIN32
namespace fs = std::filesystem;

// /sys/class/tty/<tty>/device leads to the port's device, its driver link
// names the driver; a USB adapter's device is a parent of the interface.
class PortTree : public ::testing::Test {
protected:
    // The whole tree is built from symbolic links, so a trial link decides whether a test can run.
    // The error_code overload turns a refusal into a skip instead of an exception, and a skip
    // raised here keeps the test body from running.
    void SetUp() override
    {
        std::error_code error;
        fs::create_directories(FScratch.Dir() / "probe");
        fs::create_symlink(FScratch.Dir() / "probe", FScratch.Dir() / "probe-link", error);
        if (error)
            GTEST_SKIP() << "no symbolic links here: " << error.message();
    }

    // A tty whose device is devices/<dir>; uart: the serial-core type file.
    void AddTty(const std::string& tty, const std::string& dir, const std::string& driver, const char* uart = nullptr)
    {
        const fs::path device = Sys() / "devices" / dir;
        fs::create_directories(device);
        // Several ttys share one driver folder (serial8250 serves three of them), which works
        // because create_directories accepts a folder that is already there. create_symlink
        // doesn't: a second tty on the same device folder would throw at its driver link.
        fs::create_directories(Sys() / "bus" / "drivers" / driver);
        fs::create_symlink(Sys() / "bus" / "drivers" / driver, device / "driver");
        const fs::path ttyDir = Sys() / "class" / "tty" / tty;
        fs::create_directories(ttyDir);
        fs::create_symlink(device, ttyDir / "device");
        // Without a uart value no type file exists, as for the USB ttys. With one, "0" marks a
        // port without a UART, which the listing drops, and "4" one that stays.
        if (uart)
            std::ofstream(ttyDir / "type") << uart << "\n";
        // The stream creates the file but not its folder, so Dev() has to exist by now; AddMachine
        // makes it before the first tty.
        std::ofstream(Dev() / tty).put('\n');
    }
    // As newer kernels show a UART: the tty's device is the serial core's
    // port, below its controller, below the UART's own device.
    void AddSerialBaseTty(const std::string& tty, const std::string& uartDir, const std::string& driver)
    {
        const fs::path uart = Sys() / "devices" / uartDir;
        const fs::path port = uart / "ctrl.0" / "port.0";
        fs::create_directories(port);
        // Each of the three levels gets a driver link of its own: port.0 leads to port, ctrl.0 to
        // ctrl, and the UART to the given driver. The expected driver of ttyS4 is "serial", so the
        // lookup has to climb past both serial-base levels instead of taking the first link it
        // meets.
        for (const auto& [dir, bus, name] : {std::tuple{uart, std::string("platform"), driver},
                                             std::tuple{uart / "ctrl.0", std::string("serial-base"), std::string("ctrl")},
                                             std::tuple{port, std::string("serial-base"), std::string("port")}}) {
            fs::create_directories(Sys() / "bus" / bus / "drivers" / name);
            fs::create_symlink(Sys() / "bus" / bus / "drivers" / name, dir / "driver");
        }
        const fs::path ttyDir = Sys() / "class" / "tty" / tty;
        fs::create_directories(ttyDir);
        fs::create_symlink(port, ttyDir / "device");
        std::ofstream(ttyDir / "type") << "4\n";
    }
    // The folder has to be an ancestor of the tty's device: usb1/1-1 lies above
    // usb1/1-1/1-1:1.0/ttyUSB0. A null name leaves out the product file, and the expected adapter
    // is then built from the two ids, as in "USB 1a86:7523". Each value ends in a newline that
    // must not show up in a caption.
    void AddUsb(const std::string& dir, const char* vendor, const char* product, const char* release,
                const char* name)
    {
        const fs::path usb = Sys() / "devices" / dir;
        fs::create_directories(usb);
        std::ofstream(usb / "idVendor") << vendor << "\n";
        std::ofstream(usb / "idProduct") << product << "\n";
        std::ofstream(usb / "bcdDevice") << release << "\n";
        if (name)
            std::ofstream(usb / "product") << name << "\n";
    }
    void AddByIdLink(const std::string& name, const std::string& tty)
    {
        fs::create_directories(ById());
        // A link's target need not exist, which is how AddMachine gets a by-id link to ttyUSB9
        // without adding that tty.
        fs::create_symlink(Dev() / tty, ById() / name);
    }

    // A console, a reserved ttyS without a UART, a real one, the tenth, an
    // FTDI adapter with its by-id link, a CH341 without a product string and
    // a CDC ACM board; a by-id link of an adapter pulled out.
    void AddMachine()
    {
        fs::create_directories(Dev());
        // tty0 gets its class folder but no device link, and that alone keeps it out of the list.
        fs::create_directories(Sys() / "class" / "tty" / "tty0");
        AddTty("ttyS0", "platform/serial8250/tty/ttyS0", "serial8250", "4");
        AddTty("ttyS1", "platform/serial8250/tty/ttyS1", "serial8250", "0");
        AddTty("ttyS10", "platform/serial8250/tty/ttyS10", "serial8250", "4");
        AddSerialBaseTty("ttyS4", "pnp0/00:04", "serial");
        AddUsb("usb1/1-1", "0403", "6001", "0600", "FT232R USB UART");
        AddTty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio");
        AddUsb("usb1/1-2", "1a86", "7523", "0254", nullptr);
        AddTty("ttyUSB1", "usb1/1-2/1-2:1.0/ttyUSB1", "ch341-uart");
        AddUsb("usb1/1-3", "2341", "0043", "0001", "Arduino Uno");
        // Here the tty's device is the USB interface itself, one level below the adapter; the
        // ttyUSB devices lie two levels below theirs. The adapter must be found from either depth.
        AddTty("ttyACM0", "usb1/1-3/1-3:1.0", "cdc_acm");
        AddByIdLink("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
        AddByIdLink("usb-pulled-out-if00-port0", "ttyUSB9");
    }

    // The order is the sysfs root, then the by-id root. Dev() isn't passed on, so a port without a
    // by-id link is expected under the real "/dev/" while one with a link carries the scratch
    // path.
    TSerialPortRoots Roots() const { return {Sys().string(), ById().string()}; }
    fs::path Sys() const { return FScratch.Dir() / "sys"; }
    fs::path Dev() const { return FScratch.Dir() / "dev"; }
    fs::path ById() const { return FScratch.Dir() / "dev" / "serial" / "by-id"; }

    testing_support::TScratchDir FScratch{"kavro-ports"};
};

TEST_F(PortTree, ListsEveryTtyWithADeviceAndItsAdapter)
{
    AddMachine();
    const std::vector<TSerialPortEntry> ports = ListSerialPorts(Roots());
    struct TExpected {
        std::string caption;
        std::string device;
        std::string driver;
        std::string adapter;
        bool ftdiBitBang;
    };
    const std::string byId = (ById() / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string();
    // The order is by name with the number compared as a number: ttyS4 comes before ttyS10,
    // although it was added later and plain text order would put it after. tty0, ttyS1 and the
    // dangling ttyUSB9 are absent.
    const TExpected expected[] = {
        {"ttyACM0 – Arduino Uno", "/dev/ttyACM0", "cdc_acm", "Arduino Uno", false},
        {"ttyS0", "/dev/ttyS0", "serial8250", "", false},
        {"ttyS4", "/dev/ttyS4", "serial", "", false},
        {"ttyS10", "/dev/ttyS10", "serial8250", "", false},
        {"ttyUSB0 – FT232R USB UART", byId, "ftdi_sio", "FT232R USB UART", true},
        {"ttyUSB1 – USB 1a86:7523", "/dev/ttyUSB1", "ch341-uart", "USB 1a86:7523", false},
    };
    // This has to stop the test on a mismatch, because the loop below indexes expected by the size
    // of ports.
    ASSERT_EQ(ports.size(), std::size(expected));
    for (std::size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(expected[i].caption);
        EXPECT_EQ(ports[i].caption, expected[i].caption);
        EXPECT_EQ(ports[i].device, expected[i].device);
        EXPECT_EQ(ports[i].driver, expected[i].driver);
        EXPECT_EQ(ports[i].adapter, expected[i].adapter);
        EXPECT_EQ(ports[i].ftdiBitBang, expected[i].ftdiBitBang);
    }

    EXPECT_TRUE(ListSerialPorts({(FScratch.Dir() / "none").string(), (FScratch.Dir() / "none").string()}).empty());
}

TEST_F(PortTree, CommandLineListsThePortsWithDriverAdapterAndBitBang)
{
    AddMachine();
    TMemorySettings settings;
    TVirtualClock clock;
    std::ostringstream out;
    std::ostringstream err;
    TCliEnvironment env{settings, clock, out, err, false};
    env.sysfsRoot = Sys().string();
    env.serialByIdRoot = ById().string();
    ASSERT_EQ(RunCli({"ports"}, env), 0) << err.str();
    const std::string byId = (ById() / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string();
    // The bit-bang answer on the command line depends on how the program was built, while the
    // ftdiBitBang field above is expected true in either build.
    const std::string ftdi = FtdiSupported() ? "ano" : "ne (tato sestava je bez knihovny libftdi)";
    EXPECT_EQ(out.str(), "/dev/ttyACM0: ovladač cdc_acm, adaptér Arduino Uno, FTDI bit-bang ne\n"
                         "/dev/ttyS0: ovladač serial8250, adaptér neznámý, FTDI bit-bang ne\n"
                         "/dev/ttyS4: ovladač serial, adaptér neznámý, FTDI bit-bang ne\n"
                         "/dev/ttyS10: ovladač serial8250, adaptér neznámý, FTDI bit-bang ne\n" +
                             byId + ": ovladač ftdi_sio, adaptér FT232R USB UART, FTDI bit-bang " + ftdi +
                             "\n"
                             "/dev/ttyUSB1: ovladač ch341-uart, adaptér USB 1a86:7523, FTDI bit-bang ne\n");
    EXPECT_EQ(err.str(), "");

    std::ostringstream none;
    TCliEnvironment empty{settings, clock, none, err, false};
    empty.sysfsRoot = (FScratch.Dir() / "none").string();
    empty.serialByIdRoot = empty.sysfsRoot;
    // Finding no port is a normal result with exit code 0; a surplus argument is a usage error
    // with exit code 2.
    EXPECT_EQ(RunCli({"ports"}, empty), 0);
    EXPECT_EQ(none.str(), "Žádný sériový port nenalezen\n");
    EXPECT_EQ(RunCli({"ports", "x"}, empty), 2);
}
#endif

} // namespace
} // namespace kavro
