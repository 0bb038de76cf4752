// A stand-in for the FTDI driver's ftd2xx.dll with one fake FTDI adapter
// behind it (tests/ftdi/fake_ftdi.h), the simulated kit on its pins. The
// driver keeps reading the adapter into a buffer of its own, so the read
// FIFO here is that large. Besides the FT_ functions it exports
// KavroFakeFtdiPlug and KavroFakeFtdiState for the tests.

#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "link/timing.h"
#include "tests/ftdi/fake_ftdi_adapter.h"

using kavro::fake_ftdi::TAdapterState;
using kavro::fake_ftdi::TFakeAdapter;
using kavro::fake_ftdi::TFakeState;

namespace {

using FT_HANDLE = void*;
using FT_STATUS = ULONG;
constexpr FT_STATUS FT_OK = 0;
constexpr FT_STATUS FT_INVALID_HANDLE = 1;
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
constexpr FT_STATUS FT_IO_ERROR = 4;
constexpr std::size_t kDriverBuffer = 1 << 20;

// Each exported function takes this lock first, and Adapter, OpenAdapter and Open expect it held.
// It is not recursive, so one exported function must not call another.
std::mutex gMutex;
std::unique_ptr<TAdapterState> gAdapter;
// Its value is never read; only its address serves, as the token that OpenAdapter hands out and
// Open compares.
int gHandle; // the one handle's address

// Builds the adapter on first use, so a call made before KavroFakeFtdiPlug still finds one, with
// default settings apart from those set here.
TAdapterState& Adapter()
{
    if (!gAdapter) {
        gAdapter = std::make_unique<TAdapterState>();
        gAdapter->hostClock = std::make_unique<kavro::TVirtualClock>();
        gAdapter->scalesInBitBangOnly = false;
        gAdapter->config.fifoBytes = kDriverBuffer;
    }
    return *gAdapter;
}

FT_STATUS OpenAdapter(FT_HANDLE* handle)
{
    auto& adapter = Adapter();
    // Tested before busy, so an adapter that is both unplugged and busy answers 2, not 3.
    if (adapter.state.unplugged)
        return FT_DEVICE_NOT_FOUND;
    if (adapter.config.busy || adapter.state.open)
        return FT_DEVICE_NOT_OPENED;
    // A new opening starts with RTS cleared, synchronous mode off and no bytes left from the last
    // one; FT_Close leaves the FIFO as it is and relies on this.
    adapter.state.open = true;
    adapter.state.uartRts = false;
    adapter.state.syncMode = false;
    adapter.fifo.clear();
    *handle = &gHandle;
    return FT_OK;
}

// The address is the same at each opening, so it is the open flag that makes a handle invalid
// after FT_Close.
bool Open(FT_HANDLE handle)
{
    return handle == &gHandle && Adapter().state.open;
}

} // namespace

#define KAVRO_FAKE_EXPORT extern "C" __declspec(dllexport)

// Replaces the whole adapter, so open state, queued bytes and baud rate of the earlier one are
// gone.
KAVRO_FAKE_EXPORT void KavroFakeFtdiPlug(const TFakeAdapter* config)
{
    std::lock_guard lock(gMutex);
    // Adapter() builds only when the pointer is empty, so the old one has to go first.
    gAdapter.reset();
    TAdapterState& adapter = Adapter();
    adapter.config = *config;
    // The line above overwrote the size that Adapter() set. A config of 4096 bytes becomes 1048576
    // here, while a larger one is kept.
    adapter.config.fifoBytes = std::max(config->fifoBytes, kDriverBuffer);
    adapter.kit = kavro::sim::OpenSimulatedKit(config->chip, adapter.pinClock);
    // The adapter keeps the kit; this is a plain pointer to it, null if the kit is of another
    // type.
    adapter.state.kit = dynamic_cast<kavro::sim::TSimKit*>(adapter.kit.get());
}

// Copies the state under the lock. The kit pointer in the copy holds only until the next
// KavroFakeFtdiPlug.
KAVRO_FAKE_EXPORT void KavroFakeFtdiState(TFakeState* state)
{
    std::lock_guard lock(gMutex);
    *state = Adapter().state;
}

KAVRO_FAKE_EXPORT FT_STATUS WINAPI FT_CreateDeviceInfoList(LPDWORD count)
{
    std::lock_guard lock(gMutex);
    *count = Adapter().state.unplugged ? 0 : 1;
    return FT_OK;
}

KAVRO_FAKE_EXPORT FT_STATUS WINAPI FT_Open(int index, FT_HANDLE* handle)
{
    std::lock_guard lock(gMutex);
    return index == 0 ? OpenAdapter(handle) : FT_DEVICE_NOT_FOUND;
}

KAVRO_FAKE_EXPORT FT_STATUS WINAPI FT_OpenEx(PVOID arg, DWORD flags, FT_HANDLE* handle)
{
    std::lock_guard lock(gMutex);
    // The flag is tested first, so arg is read as a serial number string only when flags is 1.
    if (flags != 1 || Adapter().config.serial != static_cast<const char*>(arg))
        return FT_DEVICE_NOT_FOUND;
    return OpenAdapter(handle);
}

KAVRO_FAKE_EXPORT FT_STATUS WINAPI FT_Close(FT_HANDLE handle)
{
    std::lock_guard lock(gMutex);
    if (!Open(handle))
        return FT_INVALID_HANDLE;
    Adapter().state.open = false;
    Adapter().state.syncMode = false;
    return FT_OK;
}

KAVRO_FAKE_EXPORT FT_STATUS WINAPI FT_GetComPortNumber(FT_HANDLE handle, LPLONG number)
{
    std::lock_guard lock(gMutex);
    if (!Open(handle))
        return FT_INVALID_HANDLE;
    *number = Adapter().config.comPort;
    return FT_OK;
}

KAVRO_FAKE_EXPORT FT_STATUS WINAPI FT_SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode)
{
    std::lock_guard lock(gMutex);
    if (!Open(handle))
        return FT_INVALID_HANDLE;
    // Only mode 0x04 switches synchronous mode on; any other value, 0 included, switches it off.
    Adapter().SetMode(mode == 0x04, mask);
    return FT_OK;
}

KAVRO_FAKE_EXPORT FT_STATUS WINAPI FT_SetRts(FT_HANDLE handle)
{
    std::lock_guard lock(gMutex);
    if (!Open(handle))
        return FT_INVALID_HANDLE;
    Adapter().SetUartRts(true);
    return FT_OK;
}

KAVRO_FAKE_EXPORT FT_STATUS WINAPI FT_ClrRts(FT_HANDLE handle)
{
    std::lock_guard lock(gMutex);
    if (!Open(handle))
        return FT_INVALID_HANDLE;
    Adapter().SetUartRts(false);
    return FT_OK;
}

KAVRO_FAKE_EXPORT FT_STATUS WINAPI FT_SetBaudRate(FT_HANDLE handle, ULONG baud)
{
    std::lock_guard lock(gMutex);
    if (!Open(handle))
        return FT_INVALID_HANDLE;
    // UpdateRate takes no argument, so the new rate must be stored before the call.
    Adapter().baud = baud;
    Adapter().UpdateRate();
    return FT_OK;
}

KAVRO_FAKE_EXPORT FT_STATUS WINAPI FT_SetLatencyTimer(FT_HANDLE handle, UCHAR)
{
    std::lock_guard lock(gMutex);
    return Open(handle) ? FT_OK : FT_INVALID_HANDLE;
}

KAVRO_FAKE_EXPORT FT_STATUS WINAPI FT_SetUSBParameters(FT_HANDLE handle, ULONG, ULONG)
{
    std::lock_guard lock(gMutex);
    return Open(handle) ? FT_OK : FT_INVALID_HANDLE;
}

KAVRO_FAKE_EXPORT FT_STATUS WINAPI FT_SetTimeouts(FT_HANDLE handle, ULONG, ULONG)
{
    std::lock_guard lock(gMutex);
    return Open(handle) ? FT_OK : FT_INVALID_HANDLE;
}

// The mask is ignored: whichever queue the caller names, the read FIFO is emptied.
KAVRO_FAKE_EXPORT FT_STATUS WINAPI FT_Purge(FT_HANDLE handle, ULONG)
{
    std::lock_guard lock(gMutex);
    if (!Open(handle))
        return FT_INVALID_HANDLE;
    Adapter().fifo.clear();
    return FT_OK;
}

KAVRO_FAKE_EXPORT FT_STATUS WINAPI FT_Write(FT_HANDLE handle, LPVOID buffer, DWORD size, LPDWORD written)
{
    std::lock_guard lock(gMutex);
    *written = 0;
    // A failed handle check reads as an I/O error while the adapter is unplugged, and as a bad
    // handle otherwise.
    if (!Open(handle))
        return Adapter().state.unplugged ? FT_IO_ERROR : FT_INVALID_HANDLE;
    const int taken = Adapter().Write(static_cast<const unsigned char*>(buffer), static_cast<int>(size));
    // A negative count is a failure and leaves *written at 0. A count below size is still FT_OK,
    // so the caller must look at *written.
    if (taken < 0)
        return FT_IO_ERROR;
    *written = static_cast<DWORD>(taken);
    return FT_OK;
}

KAVRO_FAKE_EXPORT FT_STATUS WINAPI FT_Read(FT_HANDLE handle, LPVOID buffer, DWORD size, LPDWORD got)
{
    std::lock_guard lock(gMutex);
    *got = 0;
    if (!Open(handle))
        return Adapter().state.unplugged ? FT_IO_ERROR : FT_INVALID_HANDLE;
    // The last field counts the bytes delivered and starts at 0. A read that gets nothing still
    // ends with FT_OK, told only by *got.
    kavro::fake_ftdi::TRead read{static_cast<unsigned char*>(buffer), static_cast<int>(size), 0};
    Adapter().TakeFromFifo(read);
    *got = static_cast<DWORD>(read.got);
    return FT_OK;
}
