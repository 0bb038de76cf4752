#include "link/ftdi_libftdi.h"

#include <sys/time.h>
#include <sys/types.h>

#include <algorithm>
#include <iostream>
#include <array>
#include <cstdint>

#include "core/exception.h"
#include "link/ftdi_lines.h"
#include "link/serial_port.h"

// The libftdi and libusb functions used here, declared from their public
// documentation. The contexts stay opaque.
extern "C" {
struct ftdi_context;
struct ftdi_transfer_control;
struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

ftdi_context* ftdi_new(void);
void ftdi_free(ftdi_context* ftdi);
int ftdi_set_interface(ftdi_context* ftdi, int interface);
int ftdi_usb_open_bus_addr(ftdi_context* ftdi, std::uint8_t bus, std::uint8_t addr);
int ftdi_usb_close(ftdi_context* ftdi);
int ftdi_set_bitmode(ftdi_context* ftdi, unsigned char bitmask, unsigned char mode);
int ftdi_set_baudrate(ftdi_context* ftdi, int baudrate);
int ftdi_setrts(ftdi_context* ftdi, int state);
int ftdi_set_latency_timer(ftdi_context* ftdi, unsigned char latency);
int ftdi_tcioflush(ftdi_context* ftdi);
ftdi_transfer_control* ftdi_write_data_submit(ftdi_context* ftdi, unsigned char* buf, int size);
ftdi_transfer_control* ftdi_read_data_submit(ftdi_context* ftdi, unsigned char* buf, int size);
int ftdi_transfer_data_done(ftdi_transfer_control* tc);
void ftdi_transfer_data_cancel(ftdi_transfer_control* tc, timeval* to);
int ftdi_read_data(ftdi_context* ftdi, unsigned char* buf, int size);
const char* ftdi_get_error_string(ftdi_context* ftdi);

int libusb_init(libusb_context** ctx);
void libusb_exit(libusb_context* ctx);
ssize_t libusb_get_device_list(libusb_context* ctx, libusb_device*** list);
void libusb_free_device_list(libusb_device** list, int unrefDevices);
std::uint8_t libusb_get_bus_number(libusb_device* dev);
std::uint8_t libusb_get_device_address(libusb_device* dev);
int libusb_open(libusb_device* dev, libusb_device_handle** handle);
void libusb_close(libusb_device_handle* handle);
int libusb_attach_kernel_driver(libusb_device_handle* handle, int interfaceNumber);
// The USB device descriptor, field for field as every USB device reports it.
struct libusb_device_descriptor {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint16_t bcdUSB;
    std::uint8_t bDeviceClass;
    std::uint8_t bDeviceSubClass;
    std::uint8_t bDeviceProtocol;
    std::uint8_t bMaxPacketSize0;
    std::uint16_t idVendor;
    std::uint16_t idProduct;
    std::uint16_t bcdDevice;
    std::uint8_t iManufacturer;
    std::uint8_t iProduct;
    std::uint8_t iSerialNumber;
    std::uint8_t bNumConfigurations;
};
int libusb_get_device_descriptor(libusb_device* dev, libusb_device_descriptor* desc);
int libusb_get_string_descriptor_ascii(libusb_device_handle* handle, std::uint8_t index, unsigned char* data,
                                       int length);
}

namespace kavro {

namespace {

constexpr unsigned char kBitModeReset = 0x00;
constexpr unsigned char kBitModeSync = 0x04;
constexpr int kInterfaceA = 1; // libftdi's interfaces count from 1 (0: any)
constexpr unsigned char kLatencyMs = 1;
// ftdi_usb_open_bus_addr's failures.
constexpr int kOpenNotFound = -3;
constexpr int kOpenDenied = -4;
constexpr int kOpenClaimFailed = -5;
constexpr int kOpenDetachDenied = -8;
// libftdi multiplies the rate asked for by 4 in bit-bang mode, and the
// chips clock synchronous bit-bang at up to 16 times their baud rate
// generator: the pins change at most this many times the rate asked for.
constexpr std::uint32_t kTicksPerBaud = 64;
// How long a cancelled transfer may take to end.
constexpr long kCancelWaitUs = 100'000;

} // namespace

namespace {

// Gives the adapter's interface back to the kernel's serial driver.
void AttachKernelDriver(const TUsbDevice& device)
{
    // A separate libusb context, because the adapter's ftdi_context has already been freed when
    // the destructor calls this. Failures are passed over in silence, as a destructor must not
    // throw.
    libusb_context* usb = nullptr;
    if (libusb_init(&usb) != 0)
        return;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(usb, &list);
    for (ssize_t k = 0; k < count; ++k) {
        // Bus and address together name one attached device, which tells apart adapters with the
        // same product id or serial number.
        if (libusb_get_bus_number(list[k]) != device.bus || libusb_get_device_address(list[k]) != device.address)
            continue;
        libusb_device_handle* handle = nullptr;
        if (libusb_open(list[k], &handle) == 0) {
            libusb_attach_kernel_driver(handle, device.interfaceNumber);
            libusb_close(handle);
        }
        break;
    }
    // A negative count is an error and leaves no list to free. The 1 also drops the references the
    // list holds on its devices, which must happen before libusb_exit.
    if (count >= 0)
        libusb_free_device_list(list, 1);
    libusb_exit(usb);
}

class TLibFtdiDevice final : public IFtdiDevice {
public:
    explicit TLibFtdiDevice(const TUsbDevice& adapter) : FAdapter(adapter), FName(FtdiAdapterName(adapter))
    {
        FContext = ftdi_new();
        if (FContext == nullptr)
            throw Exception("Adaptér " + FName + " nelze otevřít: knihovna libftdi se nespustila");
        // Must come before the open, which claims the interface selected here. sysfs counts
        // interfaces from 0 and libftdi from 1, so interface 1 of a two-port chip becomes 2.
        ftdi_set_interface(FContext, kInterfaceA + adapter.interfaceNumber);
        const int opened = ftdi_usb_open_bus_addr(FContext, static_cast<std::uint8_t>(adapter.bus),
                                                  static_cast<std::uint8_t>(adapter.address));
        if (opened < 0) {
            // The message is built first because libftdi's error text belongs to the context. The
            // context is freed by hand since the destructor does not run when a constructor
            // throws.
            const std::string message = OpenMessage(opened);
            ftdi_free(FContext);
            throw Exception(message);
        }
    }

    ~TLibFtdiDevice() override
    {
        // The order matters: the mode reset needs the open device, and the kernel driver can be
        // attached only after the close has released the interface.
        ftdi_set_bitmode(FContext, 0, kBitModeReset);
        ftdi_usb_close(FContext);
        ftdi_free(FContext);
        AttachKernelDriver(FAdapter);
    }

    TLibFtdiDevice(const TLibFtdiDevice&) = delete;
    TLibFtdiDevice& operator=(const TLibFtdiDevice&) = delete;

    void StartBitBang(std::uint8_t outputs, std::uint32_t sampleRate) override
    {
        const auto baud = static_cast<int>(std::max<std::uint32_t>(1, sampleRate / kTicksPerBaud));
        // The baud rate after the mode: libftdi scales it only in bit-bang.
        if (ftdi_set_bitmode(FContext, outputs, kBitModeSync) < 0 || ftdi_set_baudrate(FContext, baud) < 0 ||
            ftdi_set_latency_timer(FContext, kLatencyMs) < 0 || ftdi_tcioflush(FContext) < 0)
            throw Exception("Adaptér " + FName + " nepřešel do režimu bit-bang: " + LibraryError());
    }

    // The write is in flight while the samples are read back, each read
    // returning what came (an adapter sends a packet every latency period,
    // with nothing in it when it has nothing): the adapter's read FIFO is
    // drained as it fills, or the adapter would stall, and the deadline is
    // checked between the reads. The library's own wait for a read could
    // go on for ever on an adapter that answers with nothing.
    void Exchange(std::span<const std::uint8_t> out, std::span<std::uint8_t> in,
                  const TRoundDeadline& deadline) override
    {
        const int size = static_cast<int>(std::min(out.size(), in.size()));
        ftdi_transfer_control* write =
            ftdi_write_data_submit(FContext, const_cast<unsigned char*>(out.data()), size);
        if (write == nullptr)
            Failed();
        for (int got = 0; got < size;) {
            const int more = ftdi_read_data(FContext, in.data() + got, size - got);
            if (more < 0) {
                Cancel(write);
                Failed();
            }
            got += more;
            if (got < size && deadline.Passed()) {
                Cancel(write);
                throw Exception("Adaptér " + FName + " nedokončil přenos včas (zaseknutý?): přenos byl zrušen");
            }
        }
        if (ftdi_transfer_data_done(write) != size)
            Failed();
    }

    void SetUartRts(bool asserted) override { ftdi_setrts(FContext, asserted ? 1 : 0); }

    std::string Name() const override { return FName; }

private:
    static void Cancel(ftdi_transfer_control* transfer)
    {
        timeval wait{0, kCancelWaitUs};
        ftdi_transfer_data_cancel(transfer, &wait);
    }

    std::string LibraryError() const
    {
        const char* text = ftdi_get_error_string(FContext);
        return text != nullptr ? text : "";
    }

    // Turns a failure code of ftdi_usb_open_bus_addr into advice for the user. Codes not listed
    // get libftdi's own text, so FContext must still be alive when this is called.
    std::string OpenMessage(int code) const
    {
        const std::string node = UsbDeviceNode(FAdapter);
        switch (code) {
        // Being refused the device node and being refused the detaching of the kernel driver are
        // both matters of permission, so they share one message.
        case kOpenDenied:
        case kOpenDetachDenied:
            return "Adaptér " + FName + " nelze otevřít: chybí oprávnění k " + node +
                   ". Nainstalujte pravidlo udev pro adaptéry FTDI (výrobce 0403; balíček kavro je instaluje, "
                   "README, oddíl „Adaptéry FTDI“), nebo se přidejte do skupiny, které zařízení patří, a "
                   "přihlaste se znovu.";
        case kOpenClaimFailed:
            return "Adaptér " + FName + " používá jiný program: ukončete jej a zkuste to znovu.";
        case kOpenNotFound:
            return "Adaptér " + FName + " nebyl nalezen (odpojen?).";
        default:
            return "Adaptér " + FName + " nelze otevřít: " + LibraryError();
        }
    }

    // The library's error text is not told: after a failed transfer it may
    // still be that of an earlier call ("all fine").
    [[noreturn]] void Failed() const
    {
        throw Exception("Adaptér " + FName + " přestal odpovídat (odpojen?)");
    }

    // A copy, since the destructor needs the bus, address and interface number after the caller's
    // object may be gone.
    TUsbDevice FAdapter;
    std::string FName;
    ftdi_context* FContext = nullptr;
};

} // namespace

std::unique_ptr<IFtdiDevice> OpenLibFtdiDevice(const TUsbDevice& adapter)
{
    return std::make_unique<TLibFtdiDevice>(adapter);
}

namespace {

std::string Hex4(unsigned value)
{
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text(4, '0');
    for (int k = 3; k >= 0; --k, value >>= 4)
        text[static_cast<std::size_t>(k)] = kDigits[value & 0x0F];
    return text;
}

// The FTDI devices as libusb lists them (where there is no sysfs, as on
// macOS): vendor, product, revision, where they are and, when the device
// can be opened, the serial number.
std::vector<TUsbDevice> LibUsbFtdiDevices()
{
    std::vector<TUsbDevice> devices;
    libusb_context* usb = nullptr;
    if (libusb_init(&usb) != 0)
        return devices;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(usb, &list);
    for (ssize_t k = 0; k < count; ++k) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[k], &descriptor) != 0 || Hex4(descriptor.idVendor) != kFtdiVendor)
            continue;
        TUsbDevice device;
        device.vendor = kFtdiVendor;
        device.product = Hex4(descriptor.idProduct);
        device.release = descriptor.bcdDevice;
        device.bus = libusb_get_bus_number(list[k]);
        device.address = libusb_get_device_address(list[k]);
        libusb_device_handle* handle = nullptr;
        if (descriptor.iSerialNumber != 0 && libusb_open(list[k], &handle) == 0) {
            unsigned char text[128] = {};
            const int length =
                libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text, sizeof text - 1);
            if (length > 0)
                device.serial.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
            libusb_close(handle);
        }
        devices.push_back(device);
    }
    if (count >= 0)
        libusb_free_device_list(list, 1);
    libusb_exit(usb);
    return devices;
}

} // namespace

// sysfs first (it also names the tty behind an adapter); where it has no
// adapter that fits, libusb's own list.
TUsbDevice FindFtdiAdapter(const std::string& serial, const std::string& sysfsRoot)
{
    std::vector<TUsbDevice> devices = UsbDevicesOf(kFtdiVendor, sysfsRoot);
    const bool inSysfs = std::any_of(devices.begin(), devices.end(), [&](const TUsbDevice& device) {
        return HasSyncBitBang(device) && (serial.empty() || device.serial == serial);
    });
    if (!inSysfs) {
        std::vector<TUsbDevice> listed = LibUsbFtdiDevices();
        if (!listed.empty())
            devices = std::move(listed);
    }
    return PickFtdiAdapter(serial, devices);
}

bool FtdiSupported()
{
    return true;
}

std::unique_ptr<ISerialLines> OpenFtdiLines(const std::string& serial, IClock& clock, const std::string& sysfsRoot)
{
    return std::make_unique<TFtdiLines>(OpenLibFtdiDevice(FindFtdiAdapter(serial, sysfsRoot)), clock);
}

// Tries bit-bang first and keeps the serial port as the fallback, so a path without a supported
// adapter opens without any message.
std::unique_ptr<ISerialLines> OpenFtdiOrSerialLines(const std::string& path, IClock& clock,
                                                    const std::string& sysfsRoot)
{
    if (const auto adapter = FtdiAdapterBehind(path, sysfsRoot)) {
        try {
            return std::make_unique<TFtdiLines>(OpenLibFtdiDevice(*adapter), clock);
        } catch (const Exception& e) {
            // If the adapter was already open when the exception came, unwinding has destroyed the
            // device by now. Its destructor has asked for the kernel driver to be attached again,
            // which the tty at `path` needs before it can be opened below.
            std::cerr << e.Message() << " Pokračuji přes sériový port " << path << ".\n";
        }
    }
    return OpenOsDevice(path, clock);
}

} // namespace kavro
