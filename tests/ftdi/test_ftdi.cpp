// The FTDI bit-bang path: the pin table, the buffered stream on the libftdi
// device layer against the fake adapter with the simulated kit behind it,
// and finding the adapter in sysfs.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <csignal>
#include <functional>
#include <iostream>
#include <sstream>

#include "core/clock.h"
#include "core/exception.h"
#include "core/interrupt.h"
#include "core/memory_stream.h"
#include "link/chip_table.h"
#include "link/ftdi_lines.h"
#include "link/kit_interface.h"
#include "doctor/doctor.h"
#include "session/kit_config.h"
#include "settings/settings_keys.h"
#include "session/programming_session.h"
#include "settings/settings_store.h"
#include "tests/support/sim_rig.h"
#include "tests/support/kit_seam.h"
#include "link/ftdi_bitbang.h"
#include "link/ftdi_libftdi.h"
#include "link/ftdi_pins.h"
#include "sim/sim_kit.h"
#include "tests/ftdi/fake_ftdi.h"
#include "tests/support/scratch_dir.h"

extern "C" {
// The C interface is declared by hand, so the test needs no library header. With C linkage a
// symbol carries no parameter types, so a prototype that differs from the definition would still
// link and then misbehave at run time; keep these in step with the library. Both structs stay
// incomplete, as the tests handle them by pointer alone.
struct ftdi_context;
struct ftdi_transfer_control;
ftdi_context* ftdi_new(void);
void ftdi_free(ftdi_context* ftdi);
int ftdi_usb_open_bus_addr(ftdi_context* ftdi, std::uint8_t bus, std::uint8_t addr);
int ftdi_usb_close(ftdi_context* ftdi);
int ftdi_set_bitmode(ftdi_context* ftdi, unsigned char bitmask, unsigned char mode);
int ftdi_write_data(ftdi_context* ftdi, const unsigned char* buf, int size);
// The two submit calls start a transfer and return at once; ftdi_transfer_data_done then waits for
// it, gives the byte count and frees the control block. A control must be finished once and not
// touched again, and its buffer has to stay alive until then.
ftdi_transfer_control* ftdi_write_data_submit(ftdi_context* ftdi, unsigned char* buf, int size);
ftdi_transfer_control* ftdi_read_data_submit(ftdi_context* ftdi, unsigned char* buf, int size);
int ftdi_transfer_data_done(ftdi_transfer_control* tc);
}

namespace kavro {
namespace {

namespace fs = std::filesystem;
using fake_ftdi::TFakeAdapter;
using testing_support::TScratchDir;

TEST(FtdiPins, TheKitSignalsSitOnTheUartPinsAtTheLevelsTheWiringGives)
{
    struct TCase {
        const char* signal;
        TBitBangPin pin;
        std::uint8_t mask;
    };
    // SCK high = break off = TXD high; MOSI high = DTR off = DTR# high;
    // RST high = RTS off = RTS# high; MISO high = CTS off = CTS# high.
    const TCase cases[] = {
        {"SCK on D0 (TXD)", kBitBangPins.sck, 0x01},
        {"RST on D2 (RTS#)", kBitBangPins.rst, 0x04},
        {"MISO on D3 (CTS#)", kBitBangPins.miso, 0x08},
        {"MOSI on D4 (DTR#)", kBitBangPins.mosi, 0x10},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.signal);
        EXPECT_EQ(c.pin.mask, c.mask);
        EXPECT_TRUE(c.pin.highWhenHigh);
    }
    // The output mask is the OR of the three driven pins, 0x01 | 0x04 | 0x10 = 0x15. MISO's 0x08
    // must stay out of it, or the adapter would drive the line the chip answers on.
    EXPECT_EQ(kBitBangPins.outputs, 0x15);
    // 0x05 is SCK's 0x01 with RST's 0x04, so the false middle argument is MOSI, whose 0x10 stays
    // clear. The first and third arguments are both true here, so this check does not tell their
    // order apart.
    EXPECT_EQ(kBitBangPins.Byte(true, false, true), 0x05);
    EXPECT_TRUE(kBitBangPins.Miso(0x08));
    // 0xF7 sets each bit but MISO's 0x08, so the reading has to come from that one bit and not
    // from the byte being nonzero.
    EXPECT_FALSE(kBitBangPins.Miso(0xF7));

    // A wiring whose data in is not inverted reads the pin the other way.
    TKitWiring straight = kKitWiring;
    // The change is made to a copy and the pin table is built again from it, which shows that
    // BitBangPinsFor derives the MISO polarity from the wiring instead of assuming it.
    straight.miso.inverted = false;
    EXPECT_FALSE(BitBangPinsFor(straight).Miso(0x08));
}

// Builds by hand the description a search would give. Just the bus and address follow the adapter;
// the serial number is fixed, and the failure tests look for it in the messages. Describing one
// adapter while another address is plugged in is how a missing device is staged.
TUsbDevice DeviceFor(const TFakeAdapter& adapter)
{
    TUsbDevice device;
    device.vendor = "0403";
    device.product = "6001";
    device.serial = "KV000001";
    device.bus = adapter.bus;
    device.address = adapter.address;
    return device;
}

// The adapter plugged in, the stream on it and the ISP instructions the
// tests need, on one virtual clock.
struct TFtdiRig {
    // The clock pointer has to be in the adapter before Plug, and Plug has to come before the
    // open, since opening looks for a plugged device and the stream's constructor already measures
    // the sample clock with rounds that take time on this clock.
    explicit TFtdiRig(TFakeAdapter adapter = {})
    {
        adapter.clock = &clock;
        fake_ftdi::Plug(adapter);
        bus = std::make_unique<TFtdiBitBang>(OpenLibFtdiDevice(DeviceFor(adapter)), clock);
    }
    // The simulated kit is looked up in the fake's shared state on each call and not kept in the
    // rig, so after another Plug this no longer has to be the kit the rig started with.
    sim::TSimKit& Kit() { return *fake_ftdi::State().kit; }

    // Sends one four-byte instruction. When an answer is wanted, just byte 3 is asked for, the
    // place where these instructions return their data, and the queued samples must go out before
    // the call can return. Without an answer the exchange may stay in the buffer, and the returned
    // array holds nothing to rely on.
    std::array<std::uint8_t, 4> Send(std::array<std::uint8_t, 4> out, bool answer = true)
    {
        std::array<std::uint8_t, 4> in{};
        bus->Exchange(out, in, answer ? TAnswerBytes::Only(3) : TAnswerBytes::None());
        return in;
    }
    // Enters serial programming; the order matters. The clock goes idle before the reset line
    // changes, so that no stray SCK edge is taken as a data bit, and the pause lets the chip
    // settle before the enable instruction. The fourth byte is the chip's answer, which the tests
    // expect to be 0x69.
    std::uint8_t Enable()
    {
        bus->SetClockIdle();
        bus->SetResetLine(false);
        bus->Pause(1000);
        return Send({0xAC, 0x53, 0x00, 0x00})[3];
    }
    // The address is split into its high and low bytes, so 0x0123 goes out as 20 01 23 00 and the
    // flash byte comes back in the fourth place.
    std::uint8_t Read(std::uint16_t address)
    {
        return Send({0x20, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), 0})[3];
    }

    // Declared before the stream so that it is built first and destroyed last: closing the stream
    // still finds the clock that the stream and the fake adapter were given.
    TVirtualClock clock;
    std::unique_ptr<TFtdiBitBang> bus;
};

// One row for each simulated chip. The flag chooses whether MISO is sampled before or after the
// clock pulse, since the chips differ in when the answer bit is valid. The last signature byte of
// AT89S8253 is expected as 0xFF, a read that finds no third signature value.
struct TChipCase {
    const char* kit;
    bool early;
    std::uint8_t byte3[3]; // the signature reads' third bytes
    std::uint8_t signature[3];
};

const TChipCase kChipCases[] = {
    {"AT89S51", true, {0, 0, 0}, {0x1E, 0x51, 0x06}},
    {"AT89S52", true, {0, 0, 0}, {0x1E, 0x52, 0x06}},
    {"AT89LS51", true, {0, 0, 0}, {0x1E, 0x61, 0x06}},
    {"AT89LS52", true, {0, 0, 0}, {0x1E, 0x62, 0x06}},
    {"AT89S8253", false, {0x30, 0x31, 0}, {0x1E, 0x73, 0xFF}},
};

TEST(FtdiBitBang, IdentifiesEveryChipThroughThePinTable)
{
    for (const TChipCase& chip : kChipCases) {
        SCOPED_TRACE(chip.kit);
        TFakeAdapter adapter;
        adapter.chip = chip.kit;
        // A new rig for each chip plugs the adapter in again, so the violation counters checked at
        // the end belong to this chip alone.
        TFtdiRig rig(adapter);
        rig.bus->SetSamplePhase(chip.early ? TSamplePhase::BeforePulse : TSamplePhase::AfterPulse);
        EXPECT_EQ(rig.Enable(), 0x69);
        // The second byte counts the signature reads and the third comes from the table. For
        // AT89S8253 with k = 1 the instruction is 28 01 31 00 and the answer must be 0x73; the
        // other chips get a zero third byte.
        for (std::uint8_t k = 0; k < 3; ++k)
            EXPECT_EQ(rig.Send({0x28, k, chip.byte3[k], 0x00})[3], chip.signature[k]) << int(k);
        EXPECT_EQ(rig.Kit().TimingViolations(), 0u);
        EXPECT_EQ(rig.Kit().SetupViolations(), 0u);
    }
}

TEST(FtdiBitBang, WritesAndVerifiesEveryChipInByteModeWithoutHostSleepsOrStalls)
{
    for (const TChipCase& chip : kChipCases) {
        SCOPED_TRACE(chip.kit);
        TFakeAdapter adapter;
        adapter.chip = chip.kit;
        // A round trip with a cost makes the difference between one buffered round and many small
        // ones matter, as it would on a real USB bus.
        adapter.roundTripUs = 1000;
        TFtdiRig rig(adapter);
        rig.bus->SetSamplePhase(chip.early ? TSamplePhase::BeforePulse : TSamplePhase::AfterPulse);
        ASSERT_EQ(rig.Enable(), 0x69);
        // Chip erase, sent without an answer and followed by a long pause. Programming can only
        // clear bits, so the comparisons below need a flash that starts at 0xFF.
        rig.Send({0xAC, 0x80, 0x00, 0x00}, false);
        rig.bus->Pause(500'000);

        // The top address comes from the simulated flash, so each chip is tried at its own end; a
        // flash of 4096 bytes gives 0x0FFF. Together with the neighbours 0x0123 and 0x0124 it
        // shows that both address bytes arrive.
        const std::uint32_t last = static_cast<std::uint32_t>(rig.Kit().Flash().size() - 1);
        const std::vector<std::pair<std::uint16_t, std::uint8_t>> bytes = {
            {0x0000, 0x02}, {0x0001, 0x00}, {0x0123, 0xA5}, {0x0124, 0x5A}, {static_cast<std::uint16_t>(last), 0x7E}};
        const std::uint64_t slept = rig.clock.SleptMs();
        // Taken after Enable, whose answer needed a round of its own. The writes below ask for no
        // answer, so the count may rise by one when they are flushed.
        const std::uint64_t rounds = fake_ftdi::State().rounds;
        for (const auto& [address, value] : bytes) {
            rig.Send({0x40, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), value},
                     false);
            rig.bus->Pause(5000);
        }
        // Unanswered exchanges and pauses wait in the buffer. Without this flush the flash could
        // be compared before the last writes had reached the chip.
        rig.bus->Flush();
        EXPECT_EQ(rig.clock.SleptMs(), slept) << "the write cycles are idle samples, not host sleeps";
        EXPECT_EQ(fake_ftdi::State().rounds, rounds + 1) << "the writes go in one round";
        for (const auto& [address, value] : bytes) {
            EXPECT_EQ(rig.Kit().Flash()[address], value) << address;
            EXPECT_EQ(rig.Read(address), value) << address;
        }
        // An address that was not written must still read as erased, which catches a write that
        // landed elsewhere.
        EXPECT_EQ(rig.Read(0x0200), 0xFF);
        EXPECT_EQ(rig.Kit().Ignored(), 0u);
        EXPECT_EQ(rig.Kit().TimingViolations(), 0u);
        // A stall would mean that samples were written with no read in flight to empty the
        // adapter's receive FIFO.
        EXPECT_EQ(fake_ftdi::State().stalls, 0u);
    }
}

// The sample clock is measured, whatever the generator's formula: an
// adapter clocking 4, 16, 64 or 256 times its generator ends up near 1 MHz
// and paces every phase from what was measured, never shorter than the
// delay and 8 periods of the slowest crystal.
TEST(FtdiBitBang, EveryPhaseLastsTheDelayAndEightPeriodsOfTheSlowestCrystalAtTheMeasuredClock)
{
    // Each row gives a wanted phase and the ratio of the fake's sample clock to its generator. A
    // delay of 0 leaves the crystal limit in charge; with 6 or 20 the delay is the larger of the
    // two.
    struct TCase {
        std::uint32_t delayUs;
        std::uint32_t ticksPerBaud; // the fake's clock against its generator
    };
    const TCase cases[] = {
        {0, 64}, {20, 64}, // as the fastest reading assumes
        {0, 16}, {6, 16},  // slower: the generator is set faster
        {0, 4}, {6, 4},
        {0, 256}, {6, 256}, // faster than any reading: slowed
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.delayUs) + " us, " + std::to_string(c.ticksPerBaud) + " ticks a baud");
        TFakeAdapter adapter;
        adapter.chip = "AT89S52,osc=3000000";
        adapter.ticksPerBaud = c.ticksPerBaud;
        TFtdiRig rig(adapter);
        // The true rate is taken from the fake and not from the stream, so the stream's own
        // measurement can be judged against it. The bounds hold for each ratio in the table, which
        // means the generator setting has to be adapted to what was measured.
        const std::uint32_t actual = fake_ftdi::State().sampleRate;
        EXPECT_GE(actual, 800'000u);
        EXPECT_LE(actual, 1'250'000u);
        EXPECT_NEAR(static_cast<double>(rig.bus->SampleRate()), actual, actual * 0.01) << "as measured";
        rig.bus->SetBitPhase(c.delayUs);
        // The phase at the adapter's real clock.
        const double phaseUs = rig.bus->PhaseTicks() * 1e6 / actual;
        // Eight periods of a 3 MHz crystal last 8 / 3 = 2.67 µs. That is the floor for a delay of
        // 0, while a delay of 6 or 20 is its own floor. Going below it could make pulses too short
        // for the chip to see.
        EXPECT_GE(phaseUs, std::max(c.delayUs * 1.0, 8e6 / 3'000'000));
        // The ceiling allows 10 percent and 2 µs above the floor, because a phase is a whole
        // number of samples of roughly 1 µs. A delay of 0 may give up to 4.93 µs, a delay of 6 up
        // to 8.6 µs.
        EXPECT_LE(phaseUs, std::max(c.delayUs * 1.0, 8e6 / 3'000'000) * 1.1 + 2);
        const std::int64_t before = rig.clock.Peek();
        EXPECT_EQ(rig.Enable(), 0x69);
        EXPECT_EQ(rig.Kit().ShortPulses(), 0u);
        EXPECT_EQ(rig.Kit().TimingViolations(), 0u);
        // 32 bits of two phases each, on a clock of 10 counts a microsecond.
        const std::int64_t atLeast = 32 * 2 * std::max<std::int64_t>(c.delayUs, 2) * 10;
        // The crystal floor of 2.67 µs is cut to a whole 2, which keeps this a lower bound. A
        // delay of 0 gives 32 * 2 * 2 * 10 = 1280 counts, a delay of 6 gives 3840. A stream that
        // skipped its phases would finish sooner.
        EXPECT_GT(rig.clock.Peek() - before, atLeast);
    }
}

// A clock that does not follow its generator and runs faster than the
// timing can be sure of is refused, and one that cannot be measured too.
TEST(FtdiBitBang, AClockTooFastOrNotMeasurableIsRefused)
{
    struct TCase {
        const char* name;
        std::uint32_t fixedRate;
        bool clocked; // the rounds take time on the program's clock
        const char* message;
    };
    const TCase cases[] = {
        {"too fast", 12'000'000, true, "vzorkuje piny rychleji (120"},
        {"no time at all", 0, false, "jeho takt nelze změřit"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TVirtualClock clock;
        TFakeAdapter adapter;
        adapter.fixedSampleRate = c.fixedRate;
        // Without the clock pointer the fake's rounds take no time on the program's clock, so the
        // measurement has no elapsed time to divide by and must end in an error instead of a
        // made-up rate.
        adapter.clock = c.clocked ? &clock : nullptr;
        fake_ftdi::Plug(adapter);
        try {
            // The constructor itself must throw, since the clock is measured there, before any
            // instruction could go out with wrong timing. Reaching the next line therefore fails
            // the test.
            TFtdiBitBang bus(OpenLibFtdiDevice(DeviceFor(adapter)), clock);
            ADD_FAILURE() << "started";
        } catch (const Exception& e) {
            EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find("FTDI FT232R KV000001"), std::string::npos) << e.Message();
        }
    }
}

// Works on the library calls directly to pin down the behaviour of the fake that the stream relies
// on: in synchronous bit-bang mode each byte written returns one byte, sampled before the new
// levels appear on the pins.
TEST(FtdiBitBang, TheAdapterAnswersEachByteWithThePinsJustBeforeIt)
{
    TFakeAdapter adapter;
    fake_ftdi::Plug(adapter);
    ftdi_context* ftdi = ftdi_new();
    ASSERT_EQ(ftdi_usb_open_bus_addr(ftdi, 1, 7), 0);
    // The mask 0x15 makes SCK, RST and MOSI outputs, and mode 0x04 is libftdi's synchronous
    // bit-bang.
    ASSERT_EQ(ftdi_set_bitmode(ftdi, 0x15, 0x04), 0);
    unsigned char out[] = {0x15, 0x00, 0x11};
    unsigned char in[3] = {};
    // The read is submitted first so that the returned samples have somewhere to go while the
    // write runs.
    ftdi_transfer_control* read = ftdi_read_data_submit(ftdi, in, 3);
    ftdi_transfer_control* write = ftdi_write_data_submit(ftdi, out, 3);
    EXPECT_EQ(ftdi_transfer_data_done(write), 3);
    EXPECT_EQ(ftdi_transfer_data_done(read), 3);
    // Just the output bits are compared, because MISO depends on the chip. Writing 15, 00, 11
    // returns 00, 15, 00: each answer lags one byte behind, and the last level, 0x11, would show
    // only with a further byte. This lag is why reading a final bit takes a sample after it.
    EXPECT_EQ(in[0] & 0x15, 0x00); // as the mode began
    EXPECT_EQ(in[1] & 0x15, 0x15);
    EXPECT_EQ(in[2] & 0x15, 0x00);

    // Without a read in flight the read FIFO fills and the adapter stalls.
    std::vector<unsigned char> many(1000, 0x11);
    // Each of the 1000 bytes leaves one unread sample behind. When the FIFO can hold no more, the
    // adapter stops taking data and the write ends with a negative result.
    EXPECT_LT(ftdi_write_data(ftdi, many.data(), static_cast<int>(many.size())), 0);
    EXPECT_GT(fake_ftdi::State().stalls, 0u);
    ftdi_usb_close(ftdi);
    ftdi_free(ftdi);
}

TEST(FtdiBitBang, ClosingGivesTheAdapterBackToTheSerialDriver)
{
    {
        // The inner scope matters: the stream's destruction closes the adapter, and the checks
        // after the brace look at what it left behind. While open, the kernel's serial driver must
        // be detached, as both cannot hold the interface.
        TFtdiRig rig;
        EXPECT_FALSE(fake_ftdi::State().kernelDriver);
        EXPECT_TRUE(fake_ftdi::State().syncMode);
        EXPECT_EQ(fake_ftdi::State().outputs, 0x15);
    }
    EXPECT_TRUE(fake_ftdi::State().kernelDriver);
    EXPECT_FALSE(fake_ftdi::State().open);
}

TEST(FtdiBitBang, AdapterFailuresSayWhatHappenedAndWhatToDo)
{
    struct TCase {
        const char* name;
        TFakeAdapter adapter;
        const char* message; // a part of it
        const char* advice;
    };
    TFakeAdapter denied;
    denied.denied = true;
    TFakeAdapter busy;
    busy.busy = true;
    TFakeAdapter vanishing;
    vanishing.vanishAfter = 20'000;
    TFakeAdapter elsewhere;
    // The plugged adapter sits at address 9, while the open below asks for the default one, so the
    // device is gone between being found and being opened.
    elsewhere.address = 9;
    TFakeAdapter wedging;
    wedging.wedgeAfter = 150'000; // after the clock's measurement
    // Just fragments of the user's messages are compared: one for what happened and one for what
    // to do about it.
    const TCase cases[] = {
        {"no permission", denied, "chybí oprávnění k /dev/bus/usb/001/007", "pravidlo udev"},
        {"busy", busy, "používá jiný program", "ukončete jej"},
        {"unplugged mid-run", vanishing, "přestal odpovídat", "odpojen"},
        {"gone before the open", elsewhere, "nebyl nalezen", "odpojen"},
        {"wedged on the bus", wedging, "nedokončil přenos včas", "přenos byl zrušen"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TVirtualClock clock;
        TFakeAdapter adapter = c.adapter;
        adapter.clock = &clock;
        fake_ftdi::Plug(adapter);
        try {
            // The open is inside the try because some cases fail here already, and others once
            // samples flow. The description comes from a default adapter on purpose, so the case
            // with the moved address finds nothing.
            TFtdiBitBang bus(OpenLibFtdiDevice(DeviceFor(TFakeAdapter{})), clock);
            // A hundred unanswered writes with pauses produce enough samples to pass the vanishing
            // and wedging thresholds. They may still be buffered at the end of the loop, so the
            // flush makes a late failure surface inside the try.
            for (int k = 0; k < 100; ++k) {
                std::array<std::uint8_t, 4> out{0x40, 0x00, static_cast<std::uint8_t>(k), 0x00};
                std::array<std::uint8_t, 4> in{};
                bus.Exchange(out, in, TAnswerBytes::None());
                bus.Pause(500);
            }
            bus.Flush();
            ADD_FAILURE() << "no failure";
        } catch (const Exception& e) {
            EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find(c.advice), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find("FTDI FT232R KV000001"), std::string::npos) << e.Message();
        }
        // A negative threshold means the adapter does not wedge. Where it does, the stuck transfer
        // must be cancelled exactly once and the program's clock must show less than two seconds
        // in all.
        if (c.adapter.wedgeAfter >= 0) {
            EXPECT_EQ(fake_ftdi::State().cancels, 1u) << "the transfer cancelled";
            // The round's deadline: its samples at half the clock and 0.2 s.
            EXPECT_LT(clock.Peek(), 2 * clock.Frequency()) << "no wait without end";
        }
    }
}

// sysfs as Linux lays it out for an FTDI adapter and its tty.
class FtdiSysfs : public ::testing::Test {
protected:
    // Tries one symbolic link first, using the overload that reports through an error code instead
    // of throwing. Where links cannot be made the test is skipped, since the tree below cannot be
    // built without them.
    void SetUp() override
    {
        std::error_code error;
        fs::create_symlink(FScratch.Dir(), FScratch.Dir() / "probe", error);
        if (error)
            GTEST_SKIP() << "no symbolic links here: " << error.message();
    }
    // Lays out one adapter as a directory of attribute files plus the links a search follows. The
    // attributes end in a newline as sysfs writes them, so the reader has to trim it before
    // comparing. A null tty gives an adapter with no serial port, which can be found by serial
    // number but not through a tty.
    void AddAdapter(const std::string& dir, const std::string& product, const std::string& release,
                    const std::string& serial, int address, const char* tty)
    {
        const std::string base = "devices/usb1/" + dir;
        FScratch.Write(base + "/idVendor", "0403\n");
        FScratch.Write(base + "/idProduct", product + "\n");
        FScratch.Write(base + "/bcdDevice", release + "\n");
        FScratch.Write(base + "/serial", serial + "\n");
        FScratch.Write(base + "/busnum", "1\n");
        FScratch.Write(base + "/devnum", std::to_string(address) + "\n");
        fs::create_directories(FScratch.Dir() / "bus" / "usb" / "devices");
        fs::create_symlink(FScratch.Dir() / base, FScratch.Dir() / "bus" / "usb" / "devices" / dir);
        if (tty == nullptr)
            return;
        // The port lies two levels below the adapter: for 1-1 it is
        // devices/usb1/1-1/1-1:1.0/ttyUSB0. Following the device link from class/tty and going up
        // past the interface directory leads to the vendor, product and address files.
        const fs::path port = FScratch.Dir() / base / (dir + ":1.0") / tty;
        FScratch.Write(base + "/" + dir + ":1.0/bInterfaceNumber", "00\n");
        fs::create_directories(port);
        fs::create_directories(FScratch.Dir() / "bus" / "drivers" / "ftdi_sio");
        fs::create_symlink(FScratch.Dir() / "bus" / "drivers" / "ftdi_sio", port / "driver");
        fs::create_directories(FScratch.Dir() / "class" / "tty" / tty);
        fs::create_symlink(port, FScratch.Dir() / "class" / "tty" / tty / "device");
    }
    std::string Root() const { return FScratch.Dir().string(); }

    // GoogleTest builds a new fixture object for each test, so adapters added in one test are not
    // seen through this member in another.
    TScratchDir FScratch{"kavro-ftdi-sysfs"};
};

TEST_F(FtdiSysfs, FindsTheAdapterBehindTheTtyAndByItsSerialNumber)
{
    // The first two adapters share product 6001 and differ in the release number, so the search
    // has to look at bcdDevice to tell a chip with synchronous bit-bang from one without it.
    AddAdapter("1-1", "6001", "0600", "KV000001", 5, "ttyUSB0");
    AddAdapter("1-2", "6001", "0400", "OLDBM", 6, "ttyUSB1"); // an FT232BM: no synchronous bit-bang
    AddAdapter("1-3", "6015", "1000", "KV000003", 8, nullptr);

    const auto behind = FtdiAdapterBehind("/dev/ttyUSB0", Root());
    ASSERT_TRUE(behind);
    EXPECT_EQ(behind->bus, 1);
    EXPECT_EQ(behind->address, 5);
    EXPECT_EQ(behind->serial, "KV000001");
    // The node pads bus and address to three digits, so bus 1 and address 5 become 001/005.
    EXPECT_EQ(UsbDeviceNode(*behind), "/dev/bus/usb/001/005");
    // An unsuitable chip and a tty that is not in the tree both give an empty result and no
    // exception, which lets a caller fall back to the serial port.
    EXPECT_FALSE(FtdiAdapterBehind("/dev/ttyUSB1", Root()));
    EXPECT_FALSE(FtdiAdapterBehind("/dev/ttyS0", Root()));

    EXPECT_EQ(FindFtdiAdapter("KV000003", Root()).address, 8);
    struct TCase {
        const char* serial;
        const char* message;
    };
    // With no serial number given, two suitable adapters are left and the choice is refused with
    // both named; the unsuitable one is not offered. Asking for that one by its number is answered
    // as if it were not connected.
    const TCase refused[] = {
        {"", "více adaptérů FTDI (KV000001, KV000003): uveďte ftdi:SÉRIOVÉ_ČÍSLO"},
        {"OLDBM", "sériovým číslem OLDBM není připojen"},
    };
    for (const TCase& c : refused) {
        try {
            FindFtdiAdapter(c.serial, Root());
            ADD_FAILURE() << c.serial;
        } catch (const Exception& e) {
            EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
        }
    }
}

TEST_F(FtdiSysfs, TheOnlyAdapterNeedsNoSerialNumber)
{
    AddAdapter("1-4", "6014", "0900", "KV000004", 3, nullptr);
    EXPECT_EQ(FindFtdiAdapter("", Root()).serial, "KV000004");
}

// Without sysfs (macOS), or with a sysfs that does not list it, the adapter
// is found in libusb's own list, by serial number or as the only one, and
// opens the same.
TEST_F(FtdiSysfs, WithoutSysfsTheAdapterIsFoundThroughLibusb)
{
    TVirtualClock clock;
    TFakeAdapter adapter;
    adapter.clock = &clock;
    adapter.bus = 2;
    adapter.address = 11;
    adapter.serial = "KV000042";
    fake_ftdi::Plug(adapter);
    const std::string noSysfs = Root() + "/absent";
    for (const char* serial : {"", "KV000042"}) {
        SCOPED_TRACE(std::string("ftdi:") + serial);
        const TUsbDevice found = FindFtdiAdapter(serial, noSysfs);
        EXPECT_EQ(found.serial, "KV000042");
        EXPECT_EQ(found.bus, 2);
        EXPECT_EQ(found.address, 11);
        EXPECT_EQ(FtdiAdapterName(found), "FTDI FT232R KV000042 (USB 2/11)");
        // The lines are closed at the end of each pass, so the second pass can open the same
        // adapter again. A transport of its own shows that exchanges go through bit-bang and not
        // through a serial port.
        auto lines = OpenFtdiLines(serial, clock, noSysfs);
        ASSERT_NE(lines, nullptr);
        EXPECT_NE(lines->OwnTransport(), nullptr);
        EXPECT_TRUE(fake_ftdi::State().syncMode);
    }
    EXPECT_FALSE(fake_ftdi::State().open) << "closed again";
    // A sysfs with other adapters only: libusb's list is asked too.
    AddAdapter("1-1", "6001", "0600", "KV000001", 7, "ttyUSB0");
    // The sysfs tree now exists but lists another adapter. The search must go on to libusb's list
    // and not stop at the first source that has some adapter in it.
    EXPECT_EQ(FindFtdiAdapter("KV000042", Root()).address, 11);
    try {
        FindFtdiAdapter("KV999999", noSysfs);
        ADD_FAILURE() << "found";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find("sériovým číslem KV999999 není připojen"), std::string::npos) << e.Message();
    }
}

} // namespace
} // namespace kavro

namespace kavro {
namespace {

// The kit interface and the programming session on the fake adapter.
struct TFtdiKit {
    // Builds the whole chain as the program does: device, lines, port, kit interface, session.
    // Ownership moves inwards, the interface taking the port and the port its lines, while the
    // session just refers to the kit. The constructor already talks to the adapter, so it must be
    // plugged in first.
    TFtdiKit(const char* chip, bool fast, std::uint32_t delay = 0, std::uint32_t roundTripUs = 0,
             std::uint32_t ticksPerBaud = 64)
    {
        TFakeAdapter adapter;
        adapter.chip = chip;
        adapter.ticksPerBaud = ticksPerBaud;
        adapter.clock = &clock;
        adapter.roundTripUs = roundTripUs;
        fake_ftdi::Plug(adapter);
        auto lines = std::make_unique<TFtdiLines>(OpenLibFtdiDevice(DeviceFor(adapter)), clock);
        kit = std::make_unique<TLORMAKITInterface>(std::make_unique<TSPort>(std::move(lines), "ftdi:"), delay,
                                                   clock, fast);
        session = std::make_unique<TProgrammingSession>(*kit);
    }
    sim::TSimKit& Chip() { return *fake_ftdi::State().kit; }

    // The order of these members is needed: they are destroyed from the last to the first, so the
    // session goes before the kit it refers to, and the kit before the clock.
    TVirtualClock clock;
    std::unique_ptr<TLORMAKITInterface> kit;
    std::unique_ptr<TProgrammingSession> session;
};

struct TProgressObserver final : ISessionObserver {
    void StepStarted(TSessionStep, std::int32_t) override {}
    void Progress(std::int32_t index) override
    {
        // Calling an empty std::function throws, so tests that do not follow the progress can
        // leave the callback unset.
        if (onProgress)
            onProgress(index);
    }
    void StepEnded(TSessionStep) override {}
    std::function<void(std::int32_t)> onProgress;
};

std::vector<std::uint8_t> ImageOf(std::size_t size)
{
    std::vector<std::uint8_t> image(size);
    // Multiplying by 7 alone would repeat each 256 bytes, and a page written to the wrong place
    // would pass. Adding k / 256 shifts each page: byte 0 is 0, while byte 256 is 1792 + 1, which
    // is 1 in eight bits.
    for (std::size_t k = 0; k < size; ++k)
        image[k] = static_cast<std::uint8_t>(k * 7 + k / 256);
    // Equal to the erased state, so it needs no write. The size must be at least 6 for this index
    // to exist. The pattern gives 0xFF elsewhere too, at k = 73 for one, where 73 * 7 = 511.
    image[5] = 0xFF; // skipped
    return image;
}

TEST(FtdiKit, IdentifiesWritesAndVerifiesEveryChipInEitherMode)
{
    const char* names[] = {"AT89S51", "AT89S52", "AT89LS51", "AT89LS52", "AT89S8253"};
    for (const char* name : names) {
        for (const bool fast : {false, true}) {
            SCOPED_TRACE(std::string(name) + (fast ? " fast" : " default"));
            TFtdiKit rig(name, fast);
            EXPECT_EQ(rig.kit->ProcessorName(), name);
            // 700 bytes are two whole pages of 256 and a rest of 188, so a partial last page is
            // covered too.
            const std::vector<std::uint8_t> bytes = ImageOf(700);
            TMemoryStream image = testing_support::StreamOf(bytes);
            TProgressObserver observer;
            EXPECT_EQ(rig.session->Run(image, true, observer).outcome, TRunOutcome::Ok);
            const auto flash = rig.Chip().Flash();
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), flash.begin()));
            EXPECT_EQ(rig.Chip().Ignored(), 0u);
            EXPECT_EQ(rig.Chip().TimingViolations(), 0u);
            EXPECT_FALSE(rig.Chip().Rst()) << "the processor runs";

            TMemoryStream read;
            // Reads past the end of the image on purpose: the first 700 bytes must match, and
            // address 800, which was not written, must still be erased.
            rig.session->Read(read, 1024, observer);
            ASSERT_EQ(read.Size(), 1024);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), read.Bytes().begin()));
            EXPECT_EQ(read.Bytes()[800], 0xFF);
        }
    }
}

// At a bit phase where four bytes take longer to clock than a write cycle,
// full pages go as page writes on the chips that have them: each data byte
// paced a write cycle after the one before, none lost.
TEST(FtdiKit, WritesFullPagesAsPageWritesOnTheChipsThatHaveThem)
{
    const char* names[] = {"AT89S51", "AT89S52", "AT89LS51", "AT89LS52", "AT89S8253"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TFtdiKit rig(name, true, 10);
        // The log has to hold the instructions of the whole run, or the page writes counted below
        // would come out too low.
        rig.Chip().SetLogLimit(100'000);
        std::vector<std::uint8_t> bytes = ImageOf(1024);
        // Takes back the gap that ImageOf puts at index 5. The pattern itself still yields one
        // 0xFF in each page of 256.
        bytes[5] = 0x00;
        TMemoryStream image = testing_support::StreamOf(bytes);
        TProgressObserver observer;
        std::vector<std::int32_t> progress;
        observer.onProgress = [&](std::int32_t index) { progress.push_back(index); };
        EXPECT_EQ(rig.session->Run(image, true, observer).outcome, TRunOutcome::Ok);
        const auto log = rig.Chip().Log();
        const auto pageWrites = std::count_if(log.begin(), log.end(), [](const sim::TInstructionRecord& r) {
            return r.Kind == sim::TInstruction::WritePage;
        });
        // The expectation follows the chip table, so a chip that gains or loses page writes there
        // changes it here too. The image of 1024 bytes makes 1024 / 256 = 4 pages.
        const bool pageChip = FindChipNamed(name)->pageWrite == TFlashPageWrite::ByteCycles;
        EXPECT_EQ(pageWrites, pageChip ? 4 : 0);
        EXPECT_EQ(rig.Chip().LostPageBytes(), 0u);
        EXPECT_EQ(rig.Chip().Ignored(), 0u);
        EXPECT_EQ(rig.Chip().TimingViolations(), 0u);
        // Blank bytes cause no progress call, so they are left out: four of the 1024 are 0xFF,
        // which leaves 1020 written and 2040 calls with the verification.
        const auto written = std::count_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0xFF; });
        EXPECT_EQ(progress.size(), 2u * written) << "each byte written, then verified";
    }
}

// A chip whose write cycle is 480 us, beyond the data sheet's 425 us but
// within the pacing's margin, on adapters clocking 4, 16 and 64 times their
// generator: every byte takes, page writes and byte writes alike, with or
// without the verification.
TEST(FtdiKit, AChipSlowerThanItsDataSheetWithinTheMarginLosesNoByte)
{
    for (const std::uint32_t ticks : {4u, 16u, 64u}) {
        // At 6 µs an instruction of 32 bits takes about 32 * 2 * 6 = 384 µs, less than the chip's
        // 480 µs, so the pacing must add idle time. At 10 µs it takes 640 µs, and it is the data
        // bytes inside a page that need pacing.
        for (const std::uint32_t delay : {6u, 10u}) {
            for (const bool verify : {true, false}) {
                SCOPED_TRACE(std::to_string(ticks) + " ticks a baud, Prodleva " + std::to_string(delay) +
                             (verify ? ", verified" : ", not verified"));
                TFtdiKit rig("AT89S52,cycle=480", true, delay, 1000, ticks);
                const std::vector<std::uint8_t> bytes = ImageOf(1024);
                TMemoryStream image = testing_support::StreamOf(bytes);
                TProgressObserver observer;
                // A good run without the verification ends as NotVerified and not as Ok. The flash
                // is therefore compared here directly, as the session's result alone would not
                // show a lost byte.
                EXPECT_EQ(rig.session->Run(image, verify, observer).outcome,
                          verify ? TRunOutcome::Ok : TRunOutcome::NotVerified);
                EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), rig.Chip().Flash().begin()));
                EXPECT_EQ(rig.Chip().LostPageBytes(), 0u);
                EXPECT_EQ(rig.Chip().Ignored(), 0u);
                EXPECT_EQ(rig.Chip().TimingViolations(), 0u);
            }
        }
    }
}

// Without the verification, a chip slower still has its lost bytes found
// and written again with the default wait; one that cannot take them even
// so ends the run as a write error ("Chyba zápisu"), never as written.
TEST(FtdiKit, WithoutVerificationLostBytesAreWrittenAgainOrTheRunFails)
{
    for (const std::uint32_t delay : {6u, 10u}) {
        SCOPED_TRACE("Prodleva " + std::to_string(delay));
        // At both delays an instruction, about 384 or 640 µs long, is shorter than this chip's 700
        // µs cycle, so the first pass is bound to lose bytes and the repair has something to do.
        TFtdiKit slow("AT89S52,cycle=700", true, delay);
        const std::vector<std::uint8_t> bytes = ImageOf(600);
        TMemoryStream image = testing_support::StreamOf(bytes);
        TProgressObserver observer;
        EXPECT_EQ(slow.session->Run(image, false, observer).outcome, TRunOutcome::NotVerified);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), slow.Chip().Flash().begin()));
        // A byte can be lost in two ways, as a whole instruction ignored while the chip is busy or
        // as a data byte dropped within a page, so the two counters are added. This must be read
        // before the next rig plugs in another kit.
        EXPECT_GT(slow.Chip().Ignored() + slow.Chip().LostPageBytes(), 0u) << "bytes were lost at first";

        TFtdiKit broken("AT89S52,cycle=8000", true, delay);
        TMemoryStream again = testing_support::StreamOf(bytes);
        // The first result is a Mismatch, the outcome a failed verification would give, although
        // none was asked for; it maps to the write error status and carries the address of a byte
        // that did not take.
        const TRunResult run = broken.session->Run(again, false, observer);
        EXPECT_EQ(run.outcome, TRunOutcome::Mismatch) << "never reported as written";
        EXPECT_EQ(OutcomeStatus(run.outcome), TStatus::WriteError);
        EXPECT_GE(run.mismatchAddress, 0);
    }
}

TEST(FtdiKit, AnInterruptedRunReleasesTheProcessor)
{
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "default");
        TFtdiKit rig("AT89S52", fast);
        TInterruptFlag flag;
        rig.kit->SetInterruptFlag(&flag);
        TProgressObserver observer;
        // The signal is raised from the progress callback, inside the run itself, so the interrupt
        // falls at the same byte each time and needs no second thread.
        observer.onProgress = [&](std::int32_t index) {
            if (index == 100)
                flag.Raise(SIGTERM);
        };
        TMemoryStream image = testing_support::StreamOf(ImageOf(400));
        try {
            rig.session->Run(image, true, observer);
            ADD_FAILURE() << "not interrupted";
        } catch (const TInterrupted& e) {
            // The exit code follows the shell's rule of 128 plus the signal number, and SIGTERM is
            // 15.
            EXPECT_EQ(SignalExitCode(e.Signal()), 143);
        }
        EXPECT_FALSE(rig.Chip().Rst()) << "released before the exception left";
        // The image has 300 * 7 + 1 = 2101 there, which is 0x35 in eight bits, so finding 0xFF
        // means the byte was not written and not that it happened to be blank.
        EXPECT_EQ(rig.Chip().Flash()[300], 0xFF) << "nothing written after the interrupt";
    }
}

TEST(FtdiKit, AnAdapterUnpluggedMidRunIsAWriteErrorNeverOk)
{
    TVirtualClock clock;
    TFakeAdapter adapter;
    adapter.clock = &clock;
    // The adapter has to last through the clock measurement and the identification, because the
    // kit is built outside the try, and then fail within the 4096 bytes of the first run.
    adapter.vanishAfter = 1'000'000;
    fake_ftdi::Plug(adapter);
    auto lines = std::make_unique<TFtdiLines>(OpenLibFtdiDevice(DeviceFor(adapter)), clock);
    TLORMAKITInterface kit(std::make_unique<TSPort>(std::move(lines), "ftdi:"), 0, clock, true);
    TProgrammingSession session(kit);
    TMemoryStream image = testing_support::StreamOf(ImageOf(4096));
    TProgressObserver observer;
    // The second pass uses the same session on an adapter that is already gone, so a run without
    // verification must fail as well and not end as merely unverified.
    for (const bool verify : {true, false}) {
        try {
            session.Run(image, verify, observer);
            ADD_FAILURE() << "the run went on";
        } catch (const Exception& e) {
            EXPECT_NE(e.Message().find("přestal odpovídat (odpojen?)"), std::string::npos) << e.Message();
            EXPECT_EQ(e.Message().find("all fine"), std::string::npos) << "no stale library text";
        }
    }
}

} // namespace
} // namespace kavro

namespace kavro {
namespace {

class TLines final : public IDoctorReport {
public:
    // Gathers the report into one string with a newline after each line, so a test can search it
    // for a fragment and print it whole when the search fails.
    void Line(const std::string& text) override { FText += text + "\n"; }
    std::string FText;
};

TEST_F(FtdiSysfs, TheDoctorNamesTheAdapterAndItsBitBangMode)
{
    AddAdapter("1-1", "6001", "0600", "KV000001", 5, "ttyUSB0");
    TMemorySettings settings;
    TVirtualClock clock;
    TKitOptions kit;
    // The device is given as a tty, and the report must still name the adapter behind it, found
    // through the sysfs root set below. The result of the run is not looked at, just the text.
    kit.device = "/dev/ttyUSB0";
    TDoctorOptions options;
    options.sysfsRoot = Root();
    TLines report;
    RunDoctor(settings, clock, kit, options, report);
    EXPECT_NE(report.FText.find("Adaptér FTDI FT232R KV000001 (USB 1/5): umí synchronní bit-bang; rychlý režim "
                                "(Rychle=1, --fast) jej použije místo sériového portu, změřte jej příkazem "
                                "kavro-cli doctor --device ftdi:KV000001"),
              std::string::npos)
        << report.FText;
}

} // namespace
} // namespace kavro

namespace kavro {
namespace {

// Matches the signature an opener needs and ignores the device name. It opens the default bus and
// address, so a test that uses it must plug in an adapter that keeps them.
std::unique_ptr<ISerialLines> OpenFakeFtdi(const std::string&, IClock& clock)
{
    return std::make_unique<TFtdiLines>(OpenLibFtdiDevice(DeviceFor(TFakeAdapter{})), clock);
}

// The prefix picks the opener, so a device named "ftdi:" reaches the fake through the same OpenKit
// and RunDoctor calls the program makes.
constexpr TDeviceOpener kFakeFtdiOpeners[] = {{"ftdi:", OpenFakeFtdi}};

// Closing the kit leaves bit-bang mode, and the UART then drives RTS#: the
// processor keeps running once the program has ended, after the reset
// command as after a write, and stays in reset only when the kit was asked
// to hold it there.
TEST(FtdiKit, TheProcessorRunsAfterTheKitClosesUnlessHeldInReset)
{
    for (const bool hold : {false, true}) {
        for (const bool write : {false, true}) {
            SCOPED_TRACE(std::string(write ? "write" : "reset") + (hold ? ", held in reset" : ""));
            TVirtualClock clock;
            TFakeAdapter adapter;
            adapter.clock = &clock;
            fake_ftdi::Plug(adapter);
            TMemorySettings settings;
            TKitOptions options;
            options.device = "ftdi:";
            options.openers = kFakeFtdiOpeners;
            options.delay = 2;
            options.holdReset = hold;
            {
                // The kit lives in this inner scope so that it is closed before the final checks.
                // The session is declared after it and so is gone first.
                const auto kit = OpenKit(settings, clock, options);
                TProgrammingSession session(*kit);
                TProgressObserver observer;
                if (write) {
                    TMemoryStream image = testing_support::StreamOf(ImageOf(64));
                    EXPECT_EQ(session.Run(image, true, observer).outcome, TRunOutcome::Ok);
                } else {
                    session.Reset(observer);
                }
                // Holds in both cases: even when the kit is asked to hold the reset, it does so on
                // closing and not while it is open.
                ASSERT_FALSE(fake_ftdi::State().kit->Rst()) << "the processor runs while the kit is open";
            }
            EXPECT_FALSE(fake_ftdi::State().syncMode);
            EXPECT_FALSE(fake_ftdi::State().open);
            // Read after the adapter has left bit-bang mode, when the level of RST no longer comes
            // from the samples but from the UART's RTS#.
            EXPECT_EQ(fake_ftdi::State().kit->Rst(), hold);
        }
    }
}

TEST(FtdiDoctor, ChecksTheLinesAndTheDelayLadderThroughTheBitBangPath)
{
    TVirtualClock clock;
    TFakeAdapter adapter;
    adapter.clock = &clock;
    adapter.roundTripUs = 1000;
    fake_ftdi::Plug(adapter);
    TMemorySettings settings;
    TKitOptions kit;
    kit.device = "ftdi:";
    kit.openers = kFakeFtdiOpeners;
    TDoctorOptions options;
    options.costSamples = 20;
    TLines report;
    const TDoctorResult result = RunDoctor(settings, clock, kit, options, report);
    EXPECT_EQ(result.verdict, TDoctorVerdict::Ready) << report.FText;
    EXPECT_EQ(result.processorName, "AT89S52");
    // The report below shows 3 µs answering correctly, yet 6 is recommended, so the advice keeps a
    // margin above a rung that already works.
    EXPECT_EQ(result.delayUs, 6u);
    EXPECT_NE(report.FText.find("Adaptér FTDI v režimu bit-bang"), std::string::npos) << report.FText;
    EXPECT_NE(report.FText.find("Prodleva 3 µs: povolení programování 0x69, podpis 0x1E5206"), std::string::npos)
        << report.FText;
    // The text stops after the leading digits 10, which fit the 1000 µs round trip set above with
    // a little clocking added. A cost of several rounds for one operation would not match.
    EXPECT_NE(report.FText.find("Cena jedné operace s linkou: medián 10"), std::string::npos)
        << "a line operation is one round" << report.FText;
    EXPECT_EQ(report.FText.find("běžný režim 2"), std::string::npos) << "no line cost in the estimate" << report.FText;

    // The fast estimate follows the measured clock and the paced write
    // cycles: a whole chip at the recommended Prodleva takes about that.
    TFtdiKit rig("AT89S52", true, *result.delayUs, 1000);
    std::vector<std::uint8_t> bytes(8192);
    // k % 0xFF runs from 0 to 254, so no byte is 0xFF and none is skipped. The run then has the
    // full 8192 bytes to write, which is what the estimate is for.
    for (std::size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<std::uint8_t>(k % 0xFF);
    TMemoryStream image = testing_support::StreamOf(bytes);
    TProgressObserver observer;
    const std::int64_t start = rig.clock.Peek();
    ASSERT_EQ(rig.session->Run(image, true, observer).outcome, TRunOutcome::Ok);
    // Clock counts are turned into microseconds through the clock's own frequency, the unit of the
    // estimate. The estimate may differ from the real run by 15 percent either way.
    const double runUs = static_cast<double>(rig.clock.Peek() - start) * 1e6 / rig.clock.Frequency();
    EXPECT_NEAR(result.fastEstimateUs, runUs, runUs * 0.15);
}

// With Prodleva never set the bit-bang path takes its own phase (the
// chip's limit with a margin), and the doctor says so; a Prodleva stored or
// given is honoured. Settings never touched, fast mode writes 2 KiB in a few
// seconds of the clock.
TEST(FtdiKit, AnUnsetProdlevaTakesThePathsOwnPhaseASetOneIsHonoured)
{
    struct TCase {
        const char* name;
        std::optional<std::int32_t> stored;
        std::optional<std::int32_t> given;
        std::uint32_t phase;
        const char* doctorSays;
    };
    // The rows set the precedence: a given value beats a stored one, so 10 stored and 7 given
    // yield 7. A stored 1000 must be kept although it equals the default, which means that never
    // set has to be told apart from set to the default.
    const TCase cases[] = {
        {"never set", std::nullopt, std::nullopt, 3, "Prodleva není nastavena: běh zde použije vlastní prodlevu 3 µs"},
        {"stored", 10, std::nullopt, 10, "Prodleva 10 µs je nastavena"},
        {"stored as the default", 1000, std::nullopt, 1000, "Prodleva 1000 µs je nastavena"},
        {"given", 10, 7, 7, "Prodleva 7 µs je nastavena"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TVirtualClock clock;
        TFakeAdapter adapter;
        adapter.clock = &clock;
        adapter.roundTripUs = 1000;
        fake_ftdi::Plug(adapter);
        TMemorySettings settings;
        if (c.stored) {
            ASSERT_TRUE(WriteDelay(settings, *c.stored));
        }
        TKitOptions options;
        options.device = "ftdi:";
        options.openers = kFakeFtdiOpeners;
        options.delay = c.given;
        options.fast = true;
        auto kit = OpenKit(settings, clock, options);
        EXPECT_EQ(TKitSeam::Delay(*kit), c.phase);
        // Just the row with nothing set is timed, as it is the one that promises a quick run
        // without any setting. Ten seconds on the virtual clock is the limit for writing and
        // verifying 2048 bytes.
        if (c.phase == 3) {
            TProgrammingSession session(*kit);
            const std::vector<std::uint8_t> bytes = ImageOf(2048);
            TMemoryStream image = testing_support::StreamOf(bytes);
            TProgressObserver observer;
            const std::int64_t start = clock.Peek();
            EXPECT_EQ(session.Run(image, true, observer).outcome, TRunOutcome::Ok);
            EXPECT_LE(static_cast<double>(clock.Peek() - start) / clock.Frequency(), 10.0);
        }
        // The kit must let go of the adapter before it is plugged in afresh, because RunDoctor
        // opens the device itself from the same options.
        kit.reset();

        fake_ftdi::Plug(adapter);
        TDoctorOptions doctor;
        doctor.costSamples = 4;
        TLines report;
        RunDoctor(settings, clock, options, doctor, report);
        EXPECT_NE(report.FText.find(c.doctorSays), std::string::npos) << report.FText;
        EXPECT_NE(report.FText.find("Změřený takt vzorkování adaptéru: "), std::string::npos) << report.FText;
    }
}

} // namespace
} // namespace kavro

namespace kavro {
namespace {

// Fast mode's opener for a tty: the FTDI adapter behind it in bit-bang
// mode, else the serial port, with a note when the adapter is there but
// cannot be taken.
TEST_F(FtdiSysfs, FastModeTakesTheAdapterBehindTheTtyOrSaysWhyNot)
{
    // The address and the serial number are those of the fake's default adapter, so the search
    // through sysfs leads to the one that is plugged in.
    AddAdapter("1-1", "6001", "0600", "KV000001", 7, "ttyUSB0");
    AddAdapter("1-2", "6001", "0400", "OLDBM", 8, "ttyUSB1");
    struct TCase {
        const char* name;
        const char* tty;
        bool busy;
        bool bitBang;
        const char* note; // empty: none
    };
    const TCase cases[] = {
        {"FT232R", "/dev/ttyUSB0", false, true, ""},
        {"FT232R held elsewhere", "/dev/ttyUSB0", true, false,
         "Adaptér FTDI FT232R KV000001 (USB 1/7) používá jiný program: ukončete jej a zkuste to znovu. "
         "Pokračuji přes sériový port /dev/ttyUSB0.\n"},
        {"FT232BM", "/dev/ttyUSB1", false, false, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TVirtualClock clock;
        TFakeAdapter adapter;
        adapter.clock = &clock;
        adapter.busy = c.busy;
        fake_ftdi::Plug(adapter);
        std::ostringstream note;
        // The note goes to std::cerr, so its buffer is swapped for a string. It must be put back
        // before that string stream is destroyed, or later output would use a dead buffer; this is
        // also why the open's exception is caught here.
        std::streambuf* const err = std::cerr.rdbuf(note.rdbuf());
        std::unique_ptr<ISerialLines> lines;
        try {
            lines = OpenFtdiOrSerialLines(c.tty, clock, Root());
        } catch (const Exception&) {
            // The serial port: there is no such tty here.
        }
        std::cerr.rdbuf(err);
        // A null result counts as no bit-bang: the fallback to the serial port throws here and
        // leaves the pointer empty. The unsuitable chip gets no note, while the busy one does,
        // since there the user can do something about it.
        EXPECT_EQ(lines != nullptr && lines->OwnTransport() != nullptr, c.bitBang);
        EXPECT_EQ(fake_ftdi::State().syncMode, c.bitBang);
        EXPECT_EQ(note.str(), c.note);
    }
}

} // namespace
} // namespace kavro
