#pragma once
// The fake FTDI adapter itself, shared by the stand-ins for libftdi
// (fake_libftdi.cpp) and for the FTDI driver's ftd2xx.dll (tests/win): the
// pins, the synchronous bit-bang mode one sample behind, the read FIFO, the
// sample clock and the round trip on the host clock, and the simulated kit
// on the pins (see fake_ftdi.h).

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>

#include "core/clock.h"
#include "core/serial_lines.h"
#include "sim/sim_kit.h"
#include "tests/ftdi/fake_ftdi.h"

namespace kavro::fake_ftdi {

// The pins as the chips document them.
constexpr std::uint8_t kTxd = 0x01;
constexpr std::uint8_t kRxd = 0x02;
constexpr std::uint8_t kRts = 0x04;
constexpr std::uint8_t kCts = 0x08;
constexpr std::uint8_t kDtr = 0x10;
constexpr std::uint8_t kPulledUp = 0xE0; // DSR#, DCD#, RI# idle high

struct TRead {
    unsigned char* buffer;
    int size;
    int got;
};

struct TAdapterState {
    TFakeAdapter config;
    TFakeState state;
    TVirtualClock pinClock{1'000'000'000, 0}; // nanoseconds, for the kit
    std::unique_ptr<ISerialLines> kit;
    std::unique_ptr<IClock> hostClock;
    std::uint8_t latch = 0x00; // output pins as last written
    std::int64_t pinsUntilNs = 0; // the samples so far reach this time
    std::deque<std::uint8_t> fifo;
    TRead* read = nullptr; // the read in flight
    std::uint32_t baud = 9600;
    bool baudInBitBang = false;
    // libftdi scales the rate only when it is set in bit-bang mode; the
    // FTDI driver does not scale it at all.
    bool scalesInBitBangOnly = true;

    IClock& Host() { return config.clock != nullptr ? *config.clock : *hostClock; }
    std::int64_t HostNs()
    {
        IClock& clock = Host();
        const std::int64_t counts = clock.Counter();
        const std::int64_t frequency = clock.Frequency();
        return counts / frequency * 1'000'000'000 + counts % frequency * 1'000'000'000 / frequency;
    }
    void SpendUntilNs(std::int64_t ns)
    {
        IClock& clock = Host();
        const std::int64_t frequency = clock.Frequency();
        clock.SleepUntil(ns / 1'000'000'000 * frequency + ns % 1'000'000'000 * frequency / 1'000'000'000);
    }
    void UpdateRate()
    {
        const std::uint64_t ticks = static_cast<std::uint64_t>(baud) * config.ticksPerBaud;
        state.sampleRate = static_cast<std::uint32_t>(baudInBitBang || !scalesInBitBangOnly ? ticks : ticks / 4);
        if (config.fixedSampleRate != 0)
            state.sampleRate = config.fixedSampleRate;
    }
    // The pins at every tick, as the adapter samples them: the simulated
    // chip's data line as it is (not a modem status read, which the
    // simulator would judge by how soon after an edge it comes; the program
    // uses only a few of these samples).
    std::uint8_t Pins()
    {
        const bool ctsOn = state.kit != nullptr ? !state.kit->Miso()
                                                : kit && (kit->GetModemStatus() & kModemStatusCtsOn) != 0;
        const std::uint8_t inputs = static_cast<std::uint8_t>(kRxd | kPulledUp | (ctsOn ? 0 : kCts));
        return static_cast<std::uint8_t>((latch & state.outputs) | (inputs & ~state.outputs));
    }
    // Outside bit-bang the UART drives the pins; of them the kit feels RTS#
    // (its reset line), which follows the UART's RTS: off after the adapter
    // was opened, until the program asserts it.
    void SetMode(bool sync, std::uint8_t mask)
    {
        state.syncMode = sync;
        state.outputs = sync ? mask : 0;
        UpdateRate();
        // The outputs take the latch's levels at once.
        const std::uint8_t levels = latch;
        latch = static_cast<std::uint8_t>(~levels);
        Apply(levels);
        if (!sync)
            ApplyUartRts();
    }
    void SetUartRts(bool asserted)
    {
        state.uartRts = asserted;
        if (!state.syncMode)
            ApplyUartRts();
    }
    void ApplyUartRts()
    {
        if (kit && state.open)
            kit->SetRTS(state.uartRts);
    }
    // Puts the output pins at `value`: only the lines that change.
    void Apply(std::uint8_t value)
    {
        const std::uint8_t before = latch;
        latch = value;
        if (!kit || !state.syncMode)
            return;
        const std::uint8_t changed = static_cast<std::uint8_t>((before ^ value) & state.outputs);
        if (changed & kTxd)
            kit->SetBreak((value & kTxd) == 0);
        if (changed & kRts)
            kit->SetRTS((value & kRts) == 0);
        if (changed & kDtr)
            kit->SetDTR((value & kDtr) == 0);
    }
    // A sample for the read in flight, else for the FIFO; false when both
    // are full (the adapter stalls).
    bool Deliver(std::uint8_t sample)
    {
        if (read != nullptr && read->got < read->size) {
            read->buffer[read->got++] = sample;
            return true;
        }
        if (fifo.size() >= config.fifoBytes)
            return false;
        fifo.push_back(sample);
        return true;
    }
    // A write in flight (libftdi's submitted writes): the adapter takes its
    // bytes as the read side makes room for their samples.
    struct TPendingWrite {
        const unsigned char* data = nullptr;
        int size = 0;
        int taken = 0;
        std::int64_t start = 0; // the pins' time of its first byte
        bool failed = false;
    };
    std::unique_ptr<TPendingWrite> pending;

    void Submit(const unsigned char* data, int size)
    {
        pending = std::make_unique<TPendingWrite>();
        pending->data = data;
        pending->size = size;
        if (state.unplugged || !state.open) {
            pending->failed = true;
            return;
        }
        ++state.rounds;
        pending->start = std::max(pinsUntilNs, HostNs());
        Progress();
    }
    // Takes what the FIFO has room for; the round trip is spent once the
    // last byte is in.
    void Progress()
    {
        if (!pending || pending->failed || pending->taken == pending->size)
            return;
        const int before = pending->taken;
        const int taken = Take(pending->data, pending->size, pending->start, pending->taken);
        if (taken < 0) {
            pending->failed = true;
            return;
        }
        pending->taken = taken;
        if (pending->taken == pending->size)
            SpendUntilNs(pinsUntilNs + static_cast<std::int64_t>(config.roundTripUs) * 1000);
        else if (pending->taken > before)
            SpendUntilNs(pinsUntilNs);
    }
    bool Wedged() const
    {
        return config.wedgeAfter >= 0 && static_cast<std::int64_t>(state.bytes) >= config.wedgeAfter;
    }
    // Applies data[from..size) at one tick each from `start` while the
    // samples find room; the bytes taken in all (negative: the adapter is
    // gone).
    int Take(const unsigned char* data, int size, std::int64_t start, int from)
    {
        const std::int64_t tickNs = state.sampleRate > 0 ? 1'000'000'000 / state.sampleRate : 0;
        int taken = from;
        for (; taken < size; ++taken) {
            if (config.vanishAfter >= 0 && static_cast<std::int64_t>(state.bytes) >= config.vanishAfter) {
                state.unplugged = true;
                state.open = false;
                return -1;
            }
            if (Wedged())
                break;
            if (!state.syncMode) {
                Apply(data[taken]);
                continue;
            }
            pinClock.SleepUntil(start + taken * tickNs);
            if (!Deliver(Pins()))
                break;
            Apply(data[taken]);
            ++state.bytes;
        }
        pinsUntilNs = std::max(pinsUntilNs, start + taken * tickNs);
        return taken;
    }
    // One write round; the bytes taken (negative: the adapter is gone).
    int Write(const unsigned char* data, int size)
    {
        if (state.unplugged || !state.open)
            return -1;
        ++state.rounds;
        const std::int64_t tickNs = state.sampleRate > 0 ? 1'000'000'000 / state.sampleRate : 0;
        const std::int64_t start = std::max(pinsUntilNs, HostNs());
        int taken = 0;
        for (; taken < size; ++taken) {
            if (config.vanishAfter >= 0 && static_cast<std::int64_t>(state.bytes) >= config.vanishAfter) {
                state.unplugged = true;
                state.open = false;
                return -1;
            }
            if (!state.syncMode) {
                Apply(data[taken]);
                continue;
            }
            pinClock.SleepUntil(start + taken * tickNs);
            if (!Deliver(Pins())) {
                ++state.stalls;
                break;
            }
            Apply(data[taken]);
            ++state.bytes;
        }
        pinsUntilNs = start + taken * tickNs;
        SpendUntilNs(pinsUntilNs + static_cast<std::int64_t>(config.roundTripUs) * 1000);
        return taken;
    }
    void TakeFromFifo(TRead& into)
    {
        while (into.got < into.size && !fifo.empty()) {
            into.buffer[into.got++] = fifo.front();
            fifo.pop_front();
        }
    }
};


} // namespace kavro::fake_ftdi
