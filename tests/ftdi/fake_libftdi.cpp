// A stand-in for libftdi (and the few libusb calls beside it) with one fake
// FTDI adapter behind it, the simulated kit on its pins (see fake_ftdi.h).
// Linked into the tests in place of the real libraries.

#include <sys/time.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "core/clock.h"
#include "core/serial_lines.h"
#include "link/timing.h"
#include "sim/sim_kit.h"
#include "tests/ftdi/fake_ftdi.h"
#include "tests/ftdi/fake_ftdi_adapter.h"

// Keeps these functions visible to other binaries even when the build hides symbols by default.
#define KAVRO_FAKE_EXPORT __attribute__((visibility("default")))

namespace kavro::fake_ftdi {

namespace {

// Guards gAdapter and all it holds. Entry points that touch the adapter lock it themselves, and it
// is not recursive, so none of them may call another that locks.
std::mutex gMutex;
std::unique_ptr<TAdapterState> gAdapter;

// The caller must hold gMutex. Without an earlier Plug the first use creates a default adapter
// with no kit on its pins.
TAdapterState& Adapter()
{
    if (!gAdapter) {
        gAdapter = std::make_unique<TAdapterState>();
        gAdapter->hostClock = std::make_unique<TVirtualClock>();
    }
    return *gAdapter;
}

} // namespace

KAVRO_FAKE_EXPORT void Plug(const TFakeAdapter& adapter)
{
    std::lock_guard lock(gMutex);
    // Dropping the old state clears the FIFO, latch, counters and pending write along with the
    // kit; Adapter() then starts from defaults.
    gAdapter.reset();
    TAdapterState& state = Adapter();
    state.config = adapter;
    state.kit = sim::OpenSimulatedKit(adapter.chip, state.pinClock);
    // Null when the spec opens something other than a TSimKit; Pins() then falls back to the modem
    // status for CTS#.
    state.state.kit = dynamic_cast<sim::TSimKit*>(state.kit.get());
}

KAVRO_FAKE_EXPORT TFakeState State()
{
    std::lock_guard lock(gMutex);
    // A copy, so the counters do not move on afterwards. The kit pointer in it dangles after the
    // next Plug.
    return Adapter().state;
}

} // namespace kavro::fake_ftdi

using kavro::fake_ftdi::Adapter;
using kavro::fake_ftdi::gMutex;
using kavro::fake_ftdi::TRead;

// libftdi leaves the text of its last error in place until the next one:
// a fresh context's is that of success.
struct ftdi_context {
    const char* error = "all fine";
};

// One submitted transfer. For a read, the adapter points at the read member while it is in flight,
// so it has to be detached before the object is deleted. For a write, the progress lives in the
// adapter's pending write and not here.
struct ftdi_transfer_control {
    bool write;
    int result;
    TRead read;
};

struct libusb_context {};
struct libusb_device {};
struct libusb_device_handle {};

namespace {
libusb_device gUsbDevice;
// Null-terminated as libusb's lists are. An unplugged adapter is shown by handing out the address
// of the second entry, an empty list. Being static, it needs no freeing.
libusb_device* gUsbList[] = {&gUsbDevice, nullptr};
libusb_device_handle gUsbHandle;
libusb_context gUsbContext;
} // namespace

extern "C" {

KAVRO_FAKE_EXPORT ftdi_context* ftdi_new(void)
{
    return new ftdi_context;
}

KAVRO_FAKE_EXPORT void ftdi_free(ftdi_context* ftdi)
{
    delete ftdi;
}

KAVRO_FAKE_EXPORT int ftdi_set_interface(ftdi_context*, int)
{
    return 0;
}

KAVRO_FAKE_EXPORT int ftdi_usb_open_bus_addr(ftdi_context* ftdi, std::uint8_t bus, std::uint8_t addr)
{
    std::lock_guard lock(gMutex);
    auto& adapter = Adapter();
    // The order of the checks decides which error wins: an adapter both denied and busy reports
    // -4, and an unplugged one reports -3 whatever else is set.
    if (adapter.state.unplugged || adapter.config.bus != bus || adapter.config.address != addr) {
        ftdi->error = "device not found";
        return -3;
    }
    if (adapter.config.denied) {
        ftdi->error = "libusb_open() failed";
        return -4;
    }
    if (adapter.config.busy || adapter.state.open) {
        ftdi->error = "unable to claim usb device. Make sure the default FTDI driver is not in use";
        return -5;
    }
    adapter.state.open = true;
    adapter.state.uartRts = false;
    // Closing does not give the interface back to the serial driver; only
    // libusb_attach_kernel_driver sets this again.
    adapter.state.kernelDriver = false;
    adapter.state.syncMode = false;
    adapter.fifo.clear();
    return 0;
}

KAVRO_FAKE_EXPORT int ftdi_usb_close(ftdi_context*)
{
    std::lock_guard lock(gMutex);
    auto& adapter = Adapter();
    adapter.state.open = false;
    adapter.state.syncMode = false;
    return 0;
}

KAVRO_FAKE_EXPORT int ftdi_set_bitmode(ftdi_context* ftdi, unsigned char bitmask, unsigned char mode)
{
    std::lock_guard lock(gMutex);
    auto& adapter = Adapter();
    if (!adapter.state.open) {
        ftdi->error = "USB device unavailable";
        return -2;
    }
    // Cleared before SetMode, which recomputes the sample rate from it. Each mode change therefore
    // drops to the quarter rate until the baud rate is set again.
    adapter.baudInBitBang = false;
    // Any mode other than 0x04 counts as leaving bit-bang: the output mask becomes 0 and RTS#
    // follows the UART's RTS.
    adapter.SetMode(mode == 0x04, bitmask);
    return 0;
}

KAVRO_FAKE_EXPORT int ftdi_setrts(ftdi_context* ftdi, int state)
{
    std::lock_guard lock(gMutex);
    auto& adapter = Adapter();
    if (!adapter.state.open) {
        ftdi->error = "USB device unavailable";
        return -2;
    }
    // Remembered in bit-bang mode too, but it reaches the kit only once that mode is left.
    adapter.SetUartRts(state != 0);
    return 0;
}

KAVRO_FAKE_EXPORT int ftdi_set_baudrate(ftdi_context* ftdi, int baudrate)
{
    std::lock_guard lock(gMutex);
    auto& adapter = Adapter();
    if (!adapter.state.open || baudrate <= 0) {
        ftdi->error = "Silly baudrate <= 0.";
        return -1;
    }
    adapter.baud = static_cast<std::uint32_t>(baudrate);
    // With the default 64 ticks per baud, 9600 set in bit-bang mode gives 614400 samples a second;
    // set before the mode, it gives 153600.
    adapter.baudInBitBang = adapter.state.syncMode;
    adapter.UpdateRate();
    return 0;
}

KAVRO_FAKE_EXPORT int ftdi_set_latency_timer(ftdi_context*, unsigned char latency)
{
    // The value is checked but not kept: an empty ftdi_read_data spends 1 ms whatever was set
    // here.
    return latency >= 1 ? 0 : -1;
}

KAVRO_FAKE_EXPORT int ftdi_tcioflush(ftdi_context*)
{
    std::lock_guard lock(gMutex);
    Adapter().fifo.clear();
    return 0;
}

KAVRO_FAKE_EXPORT ftdi_transfer_control* ftdi_read_data_submit(ftdi_context*, unsigned char* buf, int size)
{
    std::lock_guard lock(gMutex);
    auto& adapter = Adapter();
    auto* control = new ftdi_transfer_control{false, 0, {buf, size, 0}};
    // Older samples are taken before the read is registered, so they stay ahead of those that
    // Deliver puts straight into the buffer.
    adapter.TakeFromFifo(control->read);
    // The adapter knows one read at a time; a later submit takes the place of this one.
    adapter.read = &control->read;
    return control;
}

// The buffer must stay valid until the transfer is finished or cancelled, since later progress
// still reads from it. In bit-bang mode with an empty 256-byte FIFO and no read in flight, a
// 300-byte write gets 256 bytes in at once and the other 44 wait.
KAVRO_FAKE_EXPORT ftdi_transfer_control* ftdi_write_data_submit(ftdi_context* ftdi, unsigned char* buf, int size)
{
    std::lock_guard lock(gMutex);
    auto& adapter = Adapter();
    // The bytes go out as the reads make room for their samples. An adapter
    // gone mid-transfer leaves the error text as it was (the failure shows
    // in the transfer's result).
    adapter.Submit(buf, size);
    (void)ftdi;
    return new ftdi_transfer_control{true, 0, {}};
}

KAVRO_FAKE_EXPORT int ftdi_transfer_data_done(ftdi_transfer_control* control)
{
    std::lock_guard lock(gMutex);
    auto& adapter = Adapter();
    int result = control->result;
    if (control->write) {
        // A last chance to use room made since the submit. A read still in flight receives the
        // rest here, whereas finishing a read does not move the write on, so the order in which a
        // pair is finished matters.
        adapter.Progress();
        const auto& pending = adapter.pending;
        if (!pending || pending->failed) {
            result = -1;
        } else {
            // A short count is returned as it is; the bytes not taken are dropped with the pending
            // write.
            result = pending->taken;
            if (pending->taken < pending->size)
                ++adapter.state.stalls; // nobody read: the FIFO stays full
        }
        adapter.pending.reset();
    } else {
        if (adapter.read == &control->read)
            adapter.read = nullptr;
        result = adapter.state.unplugged ? -1 : control->read.got; // the error text stays
    }
    // Finishing and cancelling both free the control, so each transfer ends with exactly one of
    // the two calls.
    delete control;
    return result;
}

// Cancels a transfer in flight: what was not taken stays out.
KAVRO_FAKE_EXPORT void ftdi_transfer_data_cancel(ftdi_transfer_control* control, struct timeval*)
{
    std::lock_guard lock(gMutex);
    auto& adapter = Adapter();
    // Bytes the adapter took before the cancel have already moved the pins, and samples already
    // delivered stay in the caller's buffer.
    ++adapter.state.cancels;
    if (control->write)
        adapter.pending.reset();
    else if (adapter.read == &control->read)
        adapter.read = nullptr;
    delete control;
}

KAVRO_FAKE_EXPORT int ftdi_read_data(ftdi_context* ftdi, unsigned char* buf, int size)
{
    std::lock_guard lock(gMutex);
    auto& adapter = Adapter();
    if (adapter.state.unplugged || !adapter.state.open) {
        ftdi->error = "usb bulk read failed";
        return -1;
    }
    // The samples as the write in flight makes them; with none at all the
    // call returns after the latency timer (1 ms) with nothing, as the
    // adapter's status-only packets do.
    TRead read{buf, size, 0};
    // Drains the FIFO and lets the write refill it in turn. For a 600-byte write and read with a
    // 256-byte FIFO, the submit takes 256, then two rounds take 256 and 88. The loop ends when the
    // buffer is full, no write is pending, or a round brings nothing, as with a wedged adapter.
    for (;;) {
        adapter.TakeFromFifo(read);
        const int before = adapter.pending ? adapter.pending->taken : 0;
        if (read.got == size || !adapter.pending)
            break;
        adapter.Progress();
        if (adapter.state.unplugged)
            return -1;
        if ((adapter.pending ? adapter.pending->taken : 0) == before && adapter.fifo.empty())
            break;
    }
    // On a virtual host clock this is what makes time pass for a program that polls an idle
    // adapter, so its time limit can run out.
    if (read.got == 0)
        adapter.SpendUntilNs(adapter.HostNs() + 1'000'000);
    return read.got;
}

KAVRO_FAKE_EXPORT int ftdi_write_data(ftdi_context* ftdi, const unsigned char* buf, int size)
{
    std::lock_guard lock(gMutex);
    const int taken = Adapter().Write(buf, size);
    // A short write fails as a whole and the count is lost, although the bytes taken have been
    // applied. In bit-bang mode, 300 bytes against an empty 256-byte FIFO apply 256, count one
    // stall and return -666.
    if (taken < size)
        ftdi->error = taken < 0 ? "usb bulk write failed" : "usb bulk write timeout";
    return taken < size ? -666 : taken;
}

KAVRO_FAKE_EXPORT const char* ftdi_get_error_string(ftdi_context* ftdi)
{
    return ftdi->error;
}

KAVRO_FAKE_EXPORT int libusb_init(libusb_context** ctx)
{
    *ctx = &gUsbContext;
    return 0;
}

KAVRO_FAKE_EXPORT void libusb_exit(libusb_context*) {}

KAVRO_FAKE_EXPORT ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list)
{
    std::lock_guard lock(gMutex);
    const bool present = !Adapter().state.unplugged;
    *list = present ? gUsbList : gUsbList + 1;
    return present ? 1 : 0;
}

KAVRO_FAKE_EXPORT void libusb_free_device_list(libusb_device**, int) {}

KAVRO_FAKE_EXPORT std::uint8_t libusb_get_bus_number(libusb_device*)
{
    std::lock_guard lock(gMutex);
    return static_cast<std::uint8_t>(Adapter().config.bus);
}

KAVRO_FAKE_EXPORT std::uint8_t libusb_get_device_address(libusb_device*)
{
    std::lock_guard lock(gMutex);
    return static_cast<std::uint8_t>(Adapter().config.address);
}

KAVRO_FAKE_EXPORT int libusb_open(libusb_device*, libusb_device_handle** handle)
{
    std::lock_guard lock(gMutex);
    // A denied adapter is still listed, but its serial number cannot be read through a handle. A
    // busy one opens here and fails only in ftdi_usb_open_bus_addr.
    if (Adapter().config.denied)
        return -3; // LIBUSB_ERROR_ACCESS
    *handle = &gUsbHandle;
    return 0;
}

KAVRO_FAKE_EXPORT void libusb_close(libusb_device_handle*) {}

// The fake adapter's device descriptor (an FT232R) and its serial number.
struct libusb_device_descriptor {
    // Order and widths follow libusb's own declaration, because callers built against its header
    // read the fields by position.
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

// Fixed data, so no lock is needed. Its serial number index, 3, is the one string that
// libusb_get_string_descriptor_ascii answers.
KAVRO_FAKE_EXPORT int libusb_get_device_descriptor(libusb_device*, libusb_device_descriptor* desc)
{
    *desc = libusb_device_descriptor{18, 1, 0x0200, 0, 0, 0, 8, 0x0403, 0x6001, 0x0600, 1, 2, 3, 1};
    return 0;
}

KAVRO_FAKE_EXPORT int libusb_get_string_descriptor_ascii(libusb_device_handle*, std::uint8_t index,
                                                         unsigned char* data, int length)
{
    std::lock_guard lock(gMutex);
    if (index != 3)
        return -9; // LIBUSB_ERROR_PIPE
    const std::string& serial = Adapter().config.serial;
    // Cut to the caller's buffer, with no terminating zero: KV000001 into 4 bytes gives KV00 and
    // returns 4, so the returned count is the length.
    const int n = std::min(length, static_cast<int>(serial.size()));
    std::memcpy(data, serial.data(), static_cast<std::size_t>(n));
    return n;
}

KAVRO_FAKE_EXPORT int libusb_attach_kernel_driver(libusb_device_handle*, int)
{
    std::lock_guard lock(gMutex);
    auto& adapter = Adapter();
    // The driver can come back only after ftdi_usb_close has cleared open.
    if (adapter.state.open)
        return -6; // LIBUSB_ERROR_BUSY: the interface is still claimed
    adapter.state.kernelDriver = true;
    return 0;
}

} // extern "C"
