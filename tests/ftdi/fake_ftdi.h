#pragma once
// The fake FTDI adapter behind the stand-in libftdi (fake_libftdi.cpp): one
// adapter with the simulated kit and chip behind its pins. Tests plug it in
// with the behaviour they need and read back what it saw.
//
// It keeps to what the chips and libftdi document, independently of the
// pin table of the program under test: D0 TXD (low during break), D2 RTS#,
// D3 CTS#, D4 DTR# (low while on); in synchronous bit-bang mode each byte
// written is applied at one tick of the sample clock and answered with the
// pins as they were just before it; the sample clock is ticksPerBaud times
// the rate given to ftdi_set_baudrate after the bit-bang mode was set (a
// quarter of that when the rate was set before); the read FIFO holds
// fifoBytes samples, and a write that would overflow it while no read is in
// flight stalls (the write ends short, as on a timeout). Outside bit-bang
// the UART drives RTS# from its own RTS (ftdi_setrts), which is off once the
// adapter is opened: leaving bit-bang without asserting it holds the kit's
// processor in reset.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kavro {
class IClock;
namespace sim {
class TSimKit;
}
} // namespace kavro

namespace kavro::fake_ftdi {

struct TFakeAdapter {
    std::string chip = "AT89S52"; // what is behind the kit, as after "sim:"
    int bus = 1;
    int address = 7;
    int comPort = 9;              // its virtual COM port (Windows)
    std::string serial = "KV000001";
    bool denied = false;          // no permission on /dev/bus/usb/BBB/DDD
    bool busy = false;            // another program holds it
    std::int64_t vanishAfter = -1; // port bytes written before it is unplugged; -1: never
    // Port bytes written before it wedges: it stays on the bus and answers
    // every read with nothing, but takes no byte more; -1: never.
    std::int64_t wedgeAfter = -1;
    std::uint32_t ticksPerBaud = 64;
    // A sample clock that ignores the baud generator, in ticks a second
    // (0: it follows the generator).
    std::uint32_t fixedSampleRate = 0;
    std::uint32_t roundTripUs = 0; // what each write and read round costs
    std::size_t fifoBytes = 256;
    // The host clock the rounds spend their time on (the program's clock);
    // nullptr: a virtual clock of the fake's own, so that no round waits
    // for real and the program sees rounds that take no time.
    IClock* clock = nullptr;
};

struct TFakeState {
    bool open = false;
    bool kernelDriver = true; // the serial driver holds the interface
    bool syncMode = false;
    bool unplugged = false;
    std::uint8_t outputs = 0;
    std::uint32_t sampleRate = 0; // ticks a second
    std::uint64_t bytes = 0;      // written in synchronous bit-bang mode
    std::uint64_t rounds = 0;     // writes that reached the adapter
    std::uint64_t stalls = 0;
    std::uint64_t cancels = 0;    // transfers the program cancelled
    bool uartRts = false;         // the UART's RTS, on the RTS# pin outside bit-bang
    sim::TSimKit* kit = nullptr;  // the simulated kit (nullptr: a kit without a chip)
};

// Replaces the adapter (and its kit) with a fresh one.
void Plug(const TFakeAdapter& adapter);
TFakeState State();

} // namespace kavro::fake_ftdi
