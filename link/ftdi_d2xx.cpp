/*
 * Drives an FTDI adapter through ftd2xx.dll, which is loaded at run time, so a machine without the
 * driver still runs the program. An adapter is opened by serial number or by the COM port it
 * provides, then wrapped as an IFtdiDevice for the bit-bang stream. The device shares ownership of
 * the loaded library, because its calls go through function pointers into that module. Opening by
 * serial number raises on failure, while opening by COM number falls back to the ordinary serial
 * port and says why on stderr when there is a reason to give.
 */
#include "link/ftdi_d2xx.h"

#include <windows.h>

#include <algorithm>
#include <iostream>

#include "core/exception.h"
#include "link/ftdi_lines.h"
#include "link/serial_port.h"

namespace kavro {

namespace {

// What ftd2xx.dll exports, as FTDI's D2XX programmer's guide gives it.
using FT_HANDLE = void*;
using FT_STATUS = ULONG;
constexpr FT_STATUS FT_OK = 0;
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
constexpr DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr ULONG FT_PURGE_RX = 1;
constexpr ULONG FT_PURGE_TX = 2;
constexpr UCHAR kBitModeReset = 0x00;
constexpr UCHAR kBitModeSync = 0x04;
constexpr UCHAR kLatencyMs = 1;
constexpr ULONG kTransferBytes = 65536;
constexpr ULONG kTimeoutMs = 1000;
// The driver sets the baud rate generator to the rate asked for, and the
// chips clock synchronous bit-bang at up to 16 times it.
constexpr std::uint32_t kTicksPerBaud = 16;
// Bytes written before their samples are read back (the driver's read
// buffer keeps up with this much).
constexpr std::size_t kChunk = 4096;

struct TD2xx {
    FT_STATUS(WINAPI* CreateDeviceInfoList)(LPDWORD count);
    FT_STATUS(WINAPI* Open)(int index, FT_HANDLE* handle);
    FT_STATUS(WINAPI* OpenEx)(PVOID arg, DWORD flags, FT_HANDLE* handle);
    FT_STATUS(WINAPI* Close)(FT_HANDLE handle);
    FT_STATUS(WINAPI* GetComPortNumber)(FT_HANDLE handle, LPLONG comNumber);
    FT_STATUS(WINAPI* SetBitMode)(FT_HANDLE handle, UCHAR mask, UCHAR mode);
    FT_STATUS(WINAPI* SetBaudRate)(FT_HANDLE handle, ULONG baud);
    FT_STATUS(WINAPI* SetLatencyTimer)(FT_HANDLE handle, UCHAR ms);
    FT_STATUS(WINAPI* SetUSBParameters)(FT_HANDLE handle, ULONG in, ULONG out);
    FT_STATUS(WINAPI* SetTimeouts)(FT_HANDLE handle, ULONG readMs, ULONG writeMs);
    FT_STATUS(WINAPI* Purge)(FT_HANDLE handle, ULONG mask);
    FT_STATUS(WINAPI* Write)(FT_HANDLE handle, LPVOID buffer, DWORD size, LPDWORD written);
    FT_STATUS(WINAPI* Read)(FT_HANDLE handle, LPVOID buffer, DWORD size, LPDWORD got);
    FT_STATUS(WINAPI* SetRts)(FT_HANDLE handle);
    FT_STATUS(WINAPI* ClrRts)(FT_HANDLE handle);
};

// The functions by name, in the order of TD2xx's members.
constexpr const char* kFunctionNames[] = {
    "FT_CreateDeviceInfoList", "FT_Open", "FT_OpenEx", "FT_Close", "FT_GetComPortNumber", "FT_SetBitMode",
    "FT_SetBaudRate", "FT_SetLatencyTimer", "FT_SetUSBParameters", "FT_SetTimeouts", "FT_Purge", "FT_Write",
    "FT_Read", "FT_SetRts", "FT_ClrRts",
};
// The constructor fills TD2xx as if it were an array of pointers, so the two lists must match in
// length and order. This check catches a missing entry but not two swapped ones, which would call
// a function through the wrong signature.
static_assert(sizeof(TD2xx) == std::size(kFunctionNames) * sizeof(void*));

constexpr char kNoDriver[] = "Ovladač FTDI (ftd2xx.dll) není nainstalován";

// Owns the module handle; copying is disabled because a second owner would free the module again.
class TD2xxLibrary {
public:
    TD2xxLibrary() : FModule(LoadLibraryW(L"ftd2xx.dll"))
    {
        if (FModule == nullptr)
            return;
        auto* slots = reinterpret_cast<FARPROC*>(&FApi);
        for (std::size_t k = 0; k < std::size(kFunctionNames); ++k) {
            slots[k] = GetProcAddress(FModule, kFunctionNames[k]);
            // One missing export rejects the whole library, so callers that checked Loaded() need
            // not test single pointers.
            if (slots[k] == nullptr) {
                FreeLibrary(FModule);
                FModule = nullptr;
                return;
            }
        }
    }
    ~TD2xxLibrary()
    {
        if (FModule != nullptr)
            FreeLibrary(FModule);
    }
    TD2xxLibrary(const TD2xxLibrary&) = delete;
    TD2xxLibrary& operator=(const TD2xxLibrary&) = delete;

    bool Loaded() const { return FModule != nullptr; }
    const TD2xx& Api() const { return FApi; }

private:
    HMODULE FModule;
    TD2xx FApi{};
};

class TD2xxDevice final : public IFtdiDevice {
public:
    TD2xxDevice(std::shared_ptr<TD2xxLibrary> library, FT_HANDLE handle, std::string name)
        : FLibrary(std::move(library)), FHandle(handle), FName(std::move(name))
    {
    }
    // The mode is reset while the handle is still open. FLibrary is released after this body, so
    // both calls still have their module.
    ~TD2xxDevice() override
    {
        Api().SetBitMode(FHandle, 0, kBitModeReset);
        Api().Close(FHandle);
    }
    TD2xxDevice(const TD2xxDevice&) = delete;
    TD2xxDevice& operator=(const TD2xxDevice&) = delete;

    // The baud rate before the bit mode: whatever the driver does with a
    // rate set in bit-bang mode, it cannot speed the clock up then.
    void StartBitBang(std::uint8_t outputs, std::uint32_t sampleRate) override
    {
        // The default target of 1,000,000 samples a second asks for 62,500 baud. Requests below 16
        // would divide to 0 and are raised to 1.
        const ULONG baud = std::max<ULONG>(1, sampleRate / kTicksPerBaud);
        // The chain stops at the first call that fails. The purge comes last, so bytes left from
        // before the mode change are not taken for answers to the first write.
        if (Api().SetBaudRate(FHandle, baud) != FT_OK || Api().SetBitMode(FHandle, outputs, kBitModeSync) != FT_OK ||
            Api().SetLatencyTimer(FHandle, kLatencyMs) != FT_OK ||
            Api().SetUSBParameters(FHandle, kTransferBytes, kTransferBytes) != FT_OK ||
            Api().SetTimeouts(FHandle, kTimeoutMs, kTimeoutMs) != FT_OK ||
            Api().Purge(FHandle, FT_PURGE_RX | FT_PURGE_TX) != FT_OK)
            throw Exception("Adaptér " + FName + " nepřešel do režimu bit-bang");
    }

    // Each call of the driver ends within its timeouts; the deadline is
    // checked between them.
    void Exchange(std::span<const std::uint8_t> out, std::span<std::uint8_t> in,
                  const TRoundDeadline& deadline) override
    {
        const std::size_t size = std::min(out.size(), in.size());
        // Each chunk is read back in full before the next is written: 10,000 bytes go as 4096,
        // 4096 and 1808. This keeps in[k] paired with out[k].
        for (std::size_t at = 0; at < size; at += kChunk) {
            const auto length = static_cast<DWORD>(std::min(kChunk, size - at));
            DWORD written = 0;
            if (Api().Write(FHandle, const_cast<std::uint8_t*>(out.data() + at), length, &written) != FT_OK ||
                written != length)
                Failed();
            // A read may return part of the chunk, so the parts are added up. A read that succeeds
            // with no bytes has run into the timeout and counts as a lost adapter.
            for (DWORD got = 0; got < length;) {
                DWORD more = 0;
                if (Api().Read(FHandle, in.data() + at + got, length - got, &more) != FT_OK || more == 0)
                    Failed();
                got += more;
                if (got < length && deadline.Passed())
                    throw Exception("Adaptér " + FName + " nedokončil přenos včas (zaseknutý?)");
            }
        }
    }

    // TFtdiBitBang's destructor calls this before it destroys the device, so RTS is set before
    // bit-bang mode ends.
    void SetUartRts(bool asserted) override
    {
        if (asserted)
            Api().SetRts(FHandle);
        else
            Api().ClrRts(FHandle);
    }

    // The clock measurement limits its bursts to this size, so with this device a long burst is
    // 4096 samples, written as one chunk, and a short one is 1024.
    std::size_t RoundBytes() const override { return kChunk; }
    std::string Name() const override { return FName; }

private:
    const TD2xx& Api() const { return FLibrary->Api(); }
    [[noreturn]] void Failed() const
    {
        throw Exception("Adaptér " + FName + " přestal odpovídat (odpojen?)");
    }

    std::shared_ptr<TD2xxLibrary> FLibrary;
    FT_HANDLE FHandle;
    std::string FName;
};

// Returns null when the DLL or one of its functions is missing, leaving the caller to decide
// whether that is an error.
std::shared_ptr<TD2xxLibrary> LoadD2xx()
{
    auto library = std::make_shared<TD2xxLibrary>();
    return library->Loaded() ? library : nullptr;
}

} // namespace

std::unique_ptr<IFtdiDevice> OpenD2xxDevice(const std::string& serial)
{
    const auto library = LoadD2xx();
    if (!library)
        throw Exception(std::string(kNoDriver) + ": adaptér FTDI nelze otevřít");
    const TD2xx& api = library->Api();
    FT_HANDLE handle = nullptr;
    // Starts as not found, so an empty device list, where no open is tried, ends in the same
    // message as a failed search.
    FT_STATUS status = FT_DEVICE_NOT_FOUND;
    std::string name = "FTDI";
    if (serial.empty()) {
        DWORD count = 0;
        api.CreateDeviceInfoList(&count);
        // Without a serial number, index 0 is acceptable only when it is the sole device.
        if (count > 1)
            throw Exception("Připojeno je více adaptérů FTDI: uveďte ftdi:SÉRIOVÉ_ČÍSLO");
        if (count == 1)
            status = api.Open(0, &handle);
    } else {
        name += " " + serial;
        status = api.OpenEx(const_cast<char*>(serial.c_str()), FT_OPEN_BY_SERIAL_NUMBER, &handle);
    }
    if (status == FT_DEVICE_NOT_OPENED)
        throw Exception("Adaptér " + name + " používá jiný program (je otevřen jeho port COM?): ukončete jej a "
                        "zkuste to znovu.");
    if (status != FT_OK)
        throw Exception("Adaptér " + name + " nebyl nalezen (odpojen?).");
    return std::make_unique<TD2xxDevice>(library, handle, name);
}

// Returns null when no adapter could be matched to the port. The note then holds a reason worth
// showing, or stays empty when there is none, as when the device list cannot be read.
std::unique_ptr<IFtdiDevice> OpenD2xxDeviceOnCom(std::int32_t comNumber, std::string& note)
{
    note.clear();
    const auto library = LoadD2xx();
    if (!library) {
        note = kNoDriver;
        return nullptr;
    }
    const TD2xx& api = library->Api();
    DWORD count = 0;
    if (api.CreateDeviceInfoList(&count) != FT_OK)
        return nullptr;
    bool heldElsewhere = false;
    // The COM number can be asked only through an open handle, so the devices are opened in turn
    // and those that do not match are closed again. One held by another program cannot be asked,
    // so it is only remembered for the note.
    for (DWORD index = 0; index < count; ++index) {
        FT_HANDLE handle = nullptr;
        const FT_STATUS status = api.Open(static_cast<int>(index), &handle);
        if (status != FT_OK) {
            heldElsewhere = heldElsewhere || status == FT_DEVICE_NOT_OPENED;
            continue;
        }
        LONG number = -1;
        if (api.GetComPortNumber(handle, &number) == FT_OK && number == comNumber)
            return std::make_unique<TD2xxDevice>(library, handle, "FTDI COM" + std::to_string(comNumber));
        api.Close(handle);
    }
    if (heldElsewhere)
        note = "Adaptér FTDI používá jiný program";
    return nullptr;
}

std::unique_ptr<ISerialLines> OpenD2xxLines(const std::string& serial, IClock& clock)
{
    return std::make_unique<TFtdiLines>(OpenD2xxDevice(serial), clock);
}

std::unique_ptr<ISerialLines> OpenD2xxOrSerialLines(const std::string& comNumber, IClock& clock)
{
    std::int32_t number = 0;
    try {
        // Text that does not start with a number, or is out of range, makes stoi throw; the name
        // then goes to the serial port unchanged.
        number = std::stoi(comNumber);
    } catch (const std::exception&) {
        return OpenOsDevice("\\\\.\\COM" + comNumber, clock);
    }
    std::string note;
    try {
        // If starting the lines raises, the device is destroyed before the handler runs. Its
        // handle is closed by then and no longer holds the adapter when the serial port is opened
        // below.
        if (auto device = OpenD2xxDeviceOnCom(number, note))
            return std::make_unique<TFtdiLines>(std::move(device), clock);
    } catch (const Exception& e) {
        note = e.Message();
    }
    // An empty note means no FTDI adapter was found behind this port, so the ordinary serial port
    // is used silently.
    if (!note.empty())
        std::cerr << note << ": pokračuji přes sériový port COM" << number << ".\n";
    return OpenOsDevice("\\\\.\\COM" + comNumber, clock);
}

} // namespace kavro
