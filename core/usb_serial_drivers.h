#pragma once
// What the Linux serial drivers do with the lines the kit uses, written once:
// the doctor reports it for the driver behind a port, and the simulator's
// adapter models behave by it.
//
// - every line operation of a USB adapter is a control transfer, about
//   250 us on a full-speed adapter (ftdi_sio, cp210x, ch341, pl2303);
// - ch341 and pl2303 answer the modem status from a cache that only the
//   interrupt endpoint refreshes, about every 1 ms, so CTS can be stale;
// - some adapters cannot send break (pl2303 clones, a CP2105's second port,
//   ch341 chips without a break register);
// - cdc_acm reports CTS on whatever the line does;
// - the built-in 8250/16550 UARTs change and read the lines at once.

#include <cstdint>
#include <string_view>

namespace kavro {

struct TUsbSerialDriver {
    std::string_view driver;    // the kernel driver's name
    std::string_view profile;   // the simulator's adapter profile modelled on it; empty: none
    std::uint32_t transferUs;   // what one line operation costs
    std::uint32_t ctsRefreshUs; // 0: CTS read fresh; else the cache's refresh period
    bool ctsStuck;              // CTS reported on whatever the line does
    const char* facts;          // the doctor's sentence about it
};

namespace usb_serial {
inline constexpr std::uint32_t kTransferUs = 250;
inline constexpr std::uint32_t kInterruptRefreshUs = 1000;
inline constexpr char kBuiltIn[] = "vestavěný sériový port: linky mění a čte bez prodlení, pro sadu nejlepší";
} // namespace usb_serial

inline constexpr TUsbSerialDriver kUsbSerialDrivers[] = {
    {"ftdi_sio", "ftdi", usb_serial::kTransferUs, 0, false,
     "stav CTS čte ze zařízení při každém dotazu, break podporuje: pro sadu vhodný"},
    {"cp210x", "cp210x", usb_serial::kTransferUs, 0, false,
     "stav CTS čte ze zařízení při každém dotazu, break podporuje (kromě druhého portu CP2105): "
     "pro sadu vhodný"},
    {"ch341", "ch341", usb_serial::kTransferUs, usb_serial::kInterruptRefreshUs, false,
     "stav CTS hlásí z mezipaměti obnovované asi každou 1 ms (Prodleva musí být delší); čipy bez registru break "
     "jej jen napodobují (46 Bd), takový break jako hodiny nefunguje"},
    {"pl2303", "pl2303", usb_serial::kTransferUs, usb_serial::kInterruptRefreshUs, false,
     "stav CTS hlásí z mezipaměti obnovované asi každou 1 ms (Prodleva musí být delší); "
     "některé klony neumí break"},
    {"cdc_acm", "cdcacm", 0, 0, true,
     "CTS hlásí vždy zapnutý, data z procesoru nelze číst: pro sadu nevhodný"},
    // The built-in 8250/16550 UARTs (the driver's name depends on the kernel).
    {"serial8250", "", 0, 0, false, usb_serial::kBuiltIn},
    {"serial", "", 0, 0, false, usb_serial::kBuiltIn},
    {"port", "", 0, 0, false, usb_serial::kBuiltIn},
};

} // namespace kavro
