// The simulated kit and chip, driven through the port's lines by a small
// bit-banger of this file's own, written from the chip's side of the wires.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <ostream>
#include <string>
#include <vector>

#include "core/serial_lines.h"
#include "link/timing.h"
#include "sim/sim_kit.h"
#include "tests/support/scratch_dir.h"

namespace kavro::sim {
namespace {

// A 1 GHz virtual clock whose reads cost nothing: one count is one
// nanosecond, so every phase below lasts exactly what it says.
constexpr std::int64_t kClockHz = 1'000'000'000;

enum class TSample { BeforeRise, WhileHigh, AfterFall };

// Drives the ISP pins through the kit's inverting drivers. One bit: MOSI set,
// SCK low for `low` ns, SCK high for `high` ns, SCK low again. MISO is read
// at the chosen point of the bit.
class TBanger {
public:
    TBanger(ISerialLines& lines, TVirtualClock& clock, TSample sample) : FLines(lines), FClock(clock), FSample(sample) {}

    std::int64_t High = 1000;
    std::int64_t Low = 1000;

    void Sck(bool level) { FLines.SetBreak(!level); }
    void Mosi(bool level) { FLines.SetDTR(!level); }
    void Rst(bool level) { FLines.SetRTS(!level); }
    bool Miso() { return (FLines.GetModemStatus() & kModemStatusCtsOn) == 0; }
    void Wait(std::int64_t ns) { FClock.Advance(ns); }

    // Clocks out `out`; MOSI changes to `whileHigh` during each high phase.
    std::uint8_t Byte(std::uint8_t out, std::uint8_t whileHigh)
    {
        std::uint8_t in = 0;
        for (int bit = 7; bit >= 0; --bit) {
            const std::uint8_t mask = static_cast<std::uint8_t>(1u << bit);
            Mosi(out & mask);
            Wait(Low);
            if (FSample == TSample::BeforeRise && Miso())
                in |= mask;
            Sck(true);
            Mosi(whileHigh & mask);
            Wait(High);
            if (FSample == TSample::WhileHigh && Miso())
                in |= mask;
            Sck(false);
            if (FSample == TSample::AfterFall && Miso())
                in |= mask;
        }
        return in;
    }
    std::uint8_t Byte(std::uint8_t out) { return Byte(out, out); }

    // Sends the bytes; returns what came back during the last one.
    std::uint8_t Send(std::initializer_list<std::uint8_t> bytes)
    {
        std::uint8_t in = 0;
        for (const std::uint8_t b : bytes)
            in = Byte(b);
        return in;
    }
    std::vector<std::uint8_t> SendAll(const std::vector<std::uint8_t>& bytes)
    {
        std::vector<std::uint8_t> in;
        for (const std::uint8_t b : bytes)
            in.push_back(Byte(b));
        return in;
    }

    // SCK low, RST pulsed high, then a setup time of 10 us.
    void EnterReset(std::int64_t setupNs = 10'000)
    {
        Sck(false);
        Rst(false);
        Wait(1000);
        Rst(true);
        Wait(setupNs);
    }
    std::uint8_t Enable()
    {
        EnterReset();
        return Send({0xAC, 0x53, 0x00, 0x00});
    }

private:
    ISerialLines& FLines;
    TVirtualClock& FClock;
    TSample FSample;
};

TSample NaturalSample(const TChipModel& chip)
{
    return chip.Mode == TSpiMode::Mode0 ? TSample::BeforeRise : TSample::AfterFall;
}

const TChipModel& Chip(const char* name)
{
    const TChipModel* chip = FindChipModel(name);
    EXPECT_NE(chip, nullptr) << name;
    return chip ? *chip : ChipModels().front();
}

// A kit on its own clock with a banger that samples as the chip wants.
struct TRig {
    explicit TRig(const char* name, std::int64_t oscHz = kDefaultOscillatorHz)
        : TRig(Chip(name), oscHz, NaturalSample(Chip(name)))
    {
    }
    TRig(const TChipModel& chip, std::int64_t oscHz, TSample sample)
        : Kit(chip, Clock, oscHz), Bang(Kit, Clock, sample)
    {
    }

    TOutcome LastOutcome() const { return Kit.Log().back().Outcome; }
    // Waits past the current write cycle or erase.
    void WaitReady() { Clock.Advance(std::max<std::int64_t>(0, Kit.BusyUntilNs() - Clock.Peek()) + 1); }
    std::uint8_t Read(std::uint16_t address)
    {
        return Bang.Send({0x20, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), 0x00});
    }
    void Write(std::uint16_t address, std::uint8_t value)
    {
        Bang.Send({0x40, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), value});
    }

    // 0x50, the page and its data bytes, each data byte's last bit at least
    // gapNs after the previous one's (0: each byte once the chip is ready).
    void WritePage(std::uint8_t page, const std::vector<std::uint8_t>& data, std::int64_t gapNs = 0)
    {
        Bang.Send({0x50, page});
        const std::int64_t byteNs = 8 * (Bang.Low + Bang.High);
        for (std::size_t k = 0; k < data.size(); ++k) {
            if (gapNs == 0)
                WaitReady();
            else if (k > 0 && gapNs > byteNs)
                Clock.Advance(gapNs - byteNs);
            Bang.Byte(data[k]);
        }
    }

    TVirtualClock Clock{kClockHz, 0};
    TSimKit Kit;
    TBanger Bang;
};

std::uint32_t ReadSignature(TBanger& bang, std::uint8_t third0, std::uint8_t third1)
{
    const std::uint32_t a = bang.Send({0x28, 0x00, third0, 0x00});
    const std::uint32_t b = bang.Send({0x28, 0x01, third1, 0x00});
    const std::uint32_t c = bang.Send({0x28, 0x02, 0x00, 0x00});
    return a << 16 | b << 8 | c;
}

// ---------------------------------------------------------------------------

struct TSignatureCase {
    const char* Chip;
    TSample Sample;
    std::uint8_t Third0, Third1; // byte 3 of the first two signature reads
    std::uint32_t Expected;
};

class SignatureTest : public testing::TestWithParam<TSignatureCase> {};

// Readable, stable names for the cases (the default prints the pointer's
// bytes, which change from one start to the next).
void PrintTo(const TSignatureCase& c, std::ostream* os)
{
    *os << c.Chip << (c.Sample == TSample::BeforeRise ? " early " : " late ") << int(c.Third0) << "/" << int(c.Third1);
}

TEST_P(SignatureTest, ReadsAsSampled)
{
    const TSignatureCase& c = GetParam();
    TRig rig(Chip(c.Chip), kDefaultOscillatorHz, c.Sample);
    rig.Bang.Enable();
    EXPECT_EQ(ReadSignature(rig.Bang, c.Third0, c.Third1), c.Expected);
    EXPECT_EQ(rig.Kit.Count(TOutcome::Done), 4u);
    EXPECT_EQ(rig.Kit.Ignored(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, SignatureTest,
    testing::Values(TSignatureCase{"AT89S51", TSample::BeforeRise, 0x00, 0x00, 0x1E5106},
                    TSignatureCase{"AT89S52", TSample::BeforeRise, 0x00, 0x00, 0x1E5206},
                    TSignatureCase{"AT89LS51", TSample::BeforeRise, 0x00, 0x00, 0x1E6106},
                    TSignatureCase{"AT89LS52", TSample::BeforeRise, 0x00, 0x00, 0x1E6206},
                    TSignatureCase{"AT89S8253", TSample::AfterFall, 0x30, 0x31, 0x1E73FF},
                    // Either family answers correctly to a read while SCK is high.
                    TSignatureCase{"AT89S52", TSample::WhileHigh, 0x00, 0x00, 0x1E5206},
                    TSignatureCase{"AT89S8253", TSample::WhileHigh, 0x30, 0x31, 0x1E73FF},
                    // Mode 0 read after the falling edge: each byte a bit early, 1 shifted in.
                    TSignatureCase{"AT89S52", TSample::AfterFall, 0x00, 0x00, 0x3DA50D},
                    // Mode 1 read before the rising edge: a bit late, the idle 1 first.
                    TSignatureCase{"AT89S8253", TSample::BeforeRise, 0x30, 0x31, 0x8FB9FF},
                    // A0 (top bit of byte 3) is 0 in 0x30/0x31: the S51 family answers the same.
                    TSignatureCase{"AT89S52", TSample::BeforeRise, 0x30, 0x31, 0x1E5206},
                    TSignatureCase{"AT89S51", TSample::BeforeRise, 0x80, 0x80, 0xFFFF06},
                    // The S8253 has no signature where the S51 family keeps it.
                    TSignatureCase{"AT89S8253", TSample::AfterFall, 0x00, 0x00, 0xFFFFFF},
                    TSignatureCase{"AT89S8253", TSample::AfterFall, 0x31, 0x30, 0x731EFF}));

TEST(SimKit, ProgrammingEnableAnswers0x69OnEveryChip)
{
    for (const TChipModel& chip : ChipModels()) {
        if (chip.Protocol == TProtocol::ThreeByte)
            continue; // no answer is described there (see below)
        TRig rig(chip, kDefaultOscillatorHz, NaturalSample(chip));
        EXPECT_FALSE(rig.Kit.ProgrammingMode());
        EXPECT_EQ(rig.Bang.Enable(), 0x69) << chip.Name;
        EXPECT_TRUE(rig.Kit.ProgrammingMode()) << chip.Name;
        EXPECT_EQ(rig.Kit.Log().back().Kind, TInstruction::ProgrammingEnable);
    }
}

// The AT89S8252's three bytes: the enable answers nothing, a code byte is
// replaced by its write (no erase needed) with data polling while it is
// written, the erase answers 0x00 to reads while it runs, the EEPROM keeps
// its own address space, and the lock bits are programmed by zeros; a
// four-byte read is not an instruction there.
TEST(SimKit, S8252TakesItsThreeByteInstructions)
{
    TRig rig("AT89S8252");
    rig.Bang.EnterReset();
    EXPECT_EQ(rig.Bang.Send({0xAC, 0x53, 0x00}), 0xFF);
    ASSERT_TRUE(rig.Kit.ProgrammingMode());
    EXPECT_EQ(rig.Kit.Log().back().Length, 3u);

    // 0x1ABC: A12..A8 = 11010 in bits 7..3, A13 = 0, write = 10.
    rig.Kit.Flash()[0x1ABC] = 0x0F;
    rig.Bang.Send({0xD2, 0xBC, 0xF0});
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Done);
    EXPECT_EQ(rig.Kit.Flash()[0x1ABC], 0xF0) << "replaced, not ANDed";
    EXPECT_EQ(rig.Bang.Send({0xD1, 0xBC, 0x00}), 0x70) << "polled: the MSB complemented";
    rig.WaitReady();
    EXPECT_EQ(rig.Bang.Send({0xD1, 0xBC, 0x00}), 0xF0);

    rig.Bang.Send({0xAC, 0x04, 0x00});
    EXPECT_EQ(rig.Kit.Log().back().Kind, TInstruction::ChipErase);
    EXPECT_EQ(rig.Bang.Send({0xD1, 0xBC, 0x00}), 0x00) << "a read during the erase";
    rig.WaitReady();
    EXPECT_EQ(rig.Bang.Send({0xD1, 0xBC, 0x00}), 0xFF);

    // EEPROM 0x7FF: A10..A8 = 111 in bits 5..3, then 110 (write), 101 (read).
    rig.Bang.Send({0x3E, 0xFF, 0x5A});
    rig.WaitReady();
    EXPECT_EQ(rig.Kit.Eeprom()[0x7FF], 0x5A);
    EXPECT_EQ(rig.Bang.Send({0x3D, 0xFF, 0x00}), 0x5A);
    EXPECT_EQ(rig.Kit.Flash()[0x07FF], 0xFF);

    rig.Bang.Send({0xAC, 0x3F, 0x00}); // LB1 and LB2 programmed (bits 7, 6 zero)
    EXPECT_EQ(rig.Kit.LockBits(), 0x03);
    EXPECT_EQ(rig.Kit.Ignored(), 1u) << "only the read during the erase";
}

// The AT89S8252's lock bits as its instruction sets them: LB1 (bit 7 zero)
// stops code writes, LB2 (bit 6) code reads, LB3 (bit 5) stops nothing
// serially; bits already programmed stay, and only the erase clears them.
TEST(SimKit, S8252LockBitsAreKeptUntilTheErase)
{
    struct TCase {
        std::uint8_t lockByte; // byte 2 of the lock write
        std::uint8_t bits;     // LB3 LB2 LB1 programmed
        bool writes;
        bool reads;
    };
    for (const TCase& c : {TCase{0xE7, 0x00, true, true}, TCase{0x67, 0x01, false, true},
                           TCase{0xA7, 0x02, true, false}, TCase{0xC7, 0x04, true, true},
                           TCase{0x07, 0x07, false, false}}) {
        SCOPED_TRACE(static_cast<int>(c.lockByte));
        TRig rig("AT89S8252");
        rig.Bang.EnterReset();
        rig.Bang.Send({0xAC, 0x53, 0x00});
        rig.Kit.Flash()[0x0123] = 0x5A;
        rig.Bang.Send({0xAC, c.lockByte, 0x00});
        rig.WaitReady();
        EXPECT_EQ(rig.Kit.LockBits(), c.bits);
        rig.Bang.Send({0xAC, 0xE7, 0x00}); // programs nothing, clears nothing
        rig.WaitReady();
        EXPECT_EQ(rig.Kit.LockBits(), c.bits);

        rig.Bang.Send({0x0A, 0x23, 0x00}); // write 0x0123
        EXPECT_EQ(rig.LastOutcome(), c.writes ? TOutcome::Done : TOutcome::Locked);
        rig.WaitReady();
        EXPECT_EQ(rig.Bang.Send({0x09, 0x23, 0x00}), c.reads ? (c.writes ? 0x00 : 0x5A) : 0xFF);

        rig.Bang.Send({0xAC, 0x04, 0x00});
        rig.WaitReady();
        EXPECT_EQ(rig.Kit.LockBits(), 0x00);
        rig.Bang.Send({0x0A, 0x23, 0x42});
        rig.WaitReady();
        EXPECT_EQ(rig.Bang.Send({0x09, 0x23, 0x00}), 0x42);
    }
}

// MOSI changes during the high phase: a mode 0 chip takes the level before
// the rising edge, a mode 1 chip the level at the falling edge.
TEST(SimKit, MosiIsSampledOnTheChipsEdge)
{
    struct TCase {
        const char* Chip;
        bool EnableBeforeRise; // AC 53 presented before the rise (else while high)
        bool Enabled;
    };
    for (const TCase& c : {TCase{"AT89S52", true, true}, TCase{"AT89S52", false, false},
                           TCase{"AT89S8253", false, true}, TCase{"AT89S8253", true, false}}) {
        TRig rig(c.Chip);
        rig.Bang.EnterReset();
        for (const std::uint8_t b : {0xAC, 0x53, 0x00, 0x00}) {
            const std::uint8_t other = static_cast<std::uint8_t>(~b);
            if (c.EnableBeforeRise)
                rig.Bang.Byte(b, other);
            else
                rig.Bang.Byte(other, b);
        }
        EXPECT_EQ(rig.Kit.ProgrammingMode(), c.Enabled) << c.Chip << " " << c.EnableBeforeRise;
    }
}

TEST(SimKit, KitLinesAreInverted)
{
    TVirtualClock clock(kClockHz, 0);
    TSimKit kit(Chip("AT89S52"), clock);
    kit.SetBreak(true);
    kit.SetDTR(true);
    kit.SetRTS(true);
    EXPECT_FALSE(kit.Sck());
    EXPECT_FALSE(kit.Mosi());
    EXPECT_FALSE(kit.Rst());
    kit.SetBreak(false);
    kit.SetDTR(false);
    kit.SetRTS(false);
    EXPECT_TRUE(kit.Sck());
    EXPECT_TRUE(kit.Mosi());
    EXPECT_TRUE(kit.Rst());
    EXPECT_EQ(kit.GetModemStatus(), 0u); // MISO idles at 1: CTS off
    EXPECT_EQ(kit.ClockPulses(), 1u);
}

TEST(SimKit, InstructionsNeedEnableAndRstHigh)
{
    TRig rig("AT89S52");
    rig.Kit.Flash()[0x10] = 0xA5;

    rig.Bang.EnterReset();
    rig.Write(0x10, 0x00);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::NotEnabled);
    EXPECT_EQ(rig.Read(0x10), 0xFF);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::NotEnabled);

    rig.Bang.Enable();
    rig.Bang.Rst(false); // leaves programming mode; the chip sees nothing now
    EXPECT_FALSE(rig.Kit.ProgrammingMode());
    const std::uint64_t logged = rig.Kit.Instructions();
    rig.Write(0x10, 0x00);
    EXPECT_EQ(rig.Kit.Instructions(), logged);
    EXPECT_EQ(rig.Kit.GetModemStatus(), 0u);

    rig.Bang.Rst(true); // back in reset, but not enabled
    rig.Bang.Wait(10'000);
    rig.Write(0x10, 0x00);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::NotEnabled);
    EXPECT_EQ(rig.Kit.Flash()[0x10], 0xA5);
    EXPECT_EQ(rig.Kit.Count(TOutcome::NotEnabled), 3u);
    EXPECT_EQ(rig.Kit.Ignored(), 3u);
}

TEST(SimKit, FallingRstRestartsTheFraming)
{
    TRig rig("AT89S52");
    rig.Bang.EnterReset();
    rig.Bang.Send({0xAC, 0x53});
    rig.Bang.Byte(0x00); // half an instruction, then one bit more
    rig.Bang.Rst(false);
    rig.Bang.Wait(1000);
    rig.Bang.Rst(true);
    rig.Bang.Wait(10'000);
    EXPECT_EQ(rig.Bang.Send({0xAC, 0x53, 0x00, 0x00}), 0x69);
    EXPECT_TRUE(rig.Kit.ProgrammingMode());
    EXPECT_EQ(rig.Kit.Instructions(), 1u);
}

TEST(SimKit, EraseThenWritesCanOnlyClearBits)
{
    TRig rig("AT89S52");
    std::fill(rig.Kit.Flash().begin(), rig.Kit.Flash().end(), 0x00);
    rig.Bang.Enable();
    rig.Bang.Send({0xAC, 0x80, 0x00, 0x00});
    rig.WaitReady();
    EXPECT_TRUE(std::all_of(rig.Kit.Flash().begin(), rig.Kit.Flash().end(), [](std::uint8_t b) { return b == 0xFF; }));

    rig.Write(0x1234, 0xF0);
    rig.WaitReady();
    rig.Write(0x1234, 0x3C);
    rig.WaitReady();
    EXPECT_EQ(rig.Read(0x1234), 0x30);
    EXPECT_EQ(rig.Kit.Flash()[0x1234], 0x30);
    EXPECT_EQ(rig.Kit.Ignored(), 0u);
    // Any erase opcode 100x.xxxx erases.
    rig.Bang.Send({0xAC, 0x9F, 0x12, 0x34});
    EXPECT_EQ(rig.Kit.Flash()[0x1234], 0xFF);
}

struct TCycleCase {
    const char* Chip;
    std::array<std::uint8_t, 4> Instruction;
    std::int64_t BusyNs;
};

class CycleTest : public testing::TestWithParam<TCycleCase> {};

void PrintTo(const TCycleCase& c, std::ostream* os)
{
    *os << c.Chip << " " << std::hex << int(c.Instruction[0]) << " " << int(c.Instruction[1]) << std::dec;
}

// The chip is busy for its cycle after the instruction's last bit; what comes
// in meanwhile is ignored and counted, and works once the cycle is over.
TEST_P(CycleTest, InstructionsDuringTheCycleAreIgnored)
{
    const TCycleCase& c = GetParam();
    TRig rig(c.Chip);
    rig.Bang.Enable();
    const auto& i = c.Instruction;
    rig.Bang.Send({i[0], i[1], i[2], i[3]});
    ASSERT_EQ(rig.LastOutcome(), TOutcome::Done);
    EXPECT_EQ(rig.Kit.BusyUntilNs() - rig.Kit.Log().back().TimeNs, c.BusyNs);

    rig.Write(0x0100, 0x00);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Busy);
    EXPECT_EQ(rig.Read(0x0200), 0xFF);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Busy);
    EXPECT_EQ(rig.Kit.Count(TOutcome::Busy), 2u);
    EXPECT_EQ(rig.Kit.Flash()[0x0100], 0xFF);

    // The last bit goes in on the 32nd rising edge (mode 0) or falling edge
    // (mode 1): completing 1 ns before the end is too early, at the end fine.
    const std::int64_t lastBit = 32 * (rig.Bang.Low + rig.Bang.High) -
                                 (rig.Kit.Chip().Mode == TSpiMode::Mode0 ? rig.Bang.High : 0);
    rig.Clock.Advance(rig.Kit.BusyUntilNs() - rig.Clock.Peek() - lastBit - 1);
    rig.Write(0x0100, 0x00);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Busy);
    EXPECT_EQ(rig.Kit.Log().back().TimeNs, rig.Kit.BusyUntilNs() - 1);
    rig.Clock.Advance(rig.Kit.BusyUntilNs() - rig.Clock.Peek() - lastBit);
    rig.Write(0x0100, 0x00);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Done);
    EXPECT_EQ(rig.Kit.Flash()[0x0100], 0x00);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, CycleTest,
    testing::Values(TCycleCase{"AT89S52", {0xAC, 0x80, 0x00, 0x00}, 500'000'000},
                    TCycleCase{"AT89S8253", {0xAC, 0x80, 0x00, 0x00}, 9'000'000},
                    // 400 us + 64 periods of 12 MHz (5.33 us, rounded up)
                    TCycleCase{"AT89S51", {0x40, 0x00, 0x05, 0x12}, 405'334},
                    TCycleCase{"AT89LS52", {0x40, 0x00, 0x05, 0x12}, 405'334},
                    TCycleCase{"AT89S8253", {0x40, 0x00, 0x05, 0x12}, 4'000'000}));

TEST(SimKit, ByteWriteCycleFollowsTheOscillator)
{
    TRig rig("AT89S52", 3'000'000);
    rig.Bang.Enable();
    rig.Write(0x0005, 0x12);
    EXPECT_EQ(rig.Kit.BusyUntilNs() - rig.Kit.Log().back().TimeNs, 400'000 + 21'334);
}

TEST(SimKit, DataPollingAnswersTheComplementedMsb)
{
    TRig rig("AT89S52");
    rig.Bang.Enable();
    rig.Write(0x0042, 0x5A);
    EXPECT_EQ(rig.Read(0x0042), 0x5A ^ 0x80);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Polled);
    EXPECT_EQ(rig.Read(0x0043), 0xFF);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Busy);
    EXPECT_EQ(rig.Kit.Ignored(), 1u);
    rig.WaitReady();
    EXPECT_EQ(rig.Read(0x0042), 0x5A);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Done);
}

TEST(SimKit, ClockPhasesShorterThanEightPeriodsAreCounted)
{
    struct TCase {
        std::int64_t OscHz;
        std::int64_t High, Low;
        std::uint64_t Short; // during an instruction after the first
    };
    for (const TCase& c : {TCase{12'000'000, 667, 667, 0}, TCase{12'000'000, 666, 667, 32},
                           TCase{12'000'000, 667, 666, 32}, TCase{12'000'000, 666, 666, 64},
                           TCase{24'000'000, 334, 334, 0}, TCase{24'000'000, 333, 334, 32}}) {
        TRig rig("AT89S52", c.OscHz);
        rig.Bang.Enable();
        rig.Bang.High = c.High;
        rig.Bang.Low = c.Low;
        const std::uint64_t pulses = rig.Kit.ClockPulses();
        const std::uint64_t before = rig.Kit.ShortPulses();
        rig.Bang.Send({0x28, 0x00, 0x00, 0x00});
        EXPECT_EQ(rig.Kit.ShortPulses() - before, c.Short) << c.OscHz << " " << c.High << " " << c.Low;
        EXPECT_EQ(rig.Kit.ClockPulses() - pulses, 32u);
    }
}

TEST(SimKit, SetupTimeAfterRstRiseIsChecked)
{
    struct TCase {
        bool SckHighAtRise;
        std::int64_t SetupNs; // plus the bit's own low phase of 1 us
        std::uint64_t Violations;
    };
    // 64 periods of 12 MHz: 5334 ns.
    for (const TCase& c : {TCase{false, 4334, 0}, TCase{false, 4333, 1}, TCase{true, 4334, 0}, TCase{true, 4333, 1}}) {
        TRig rig("AT89S52");
        rig.Bang.Sck(c.SckHighAtRise);
        rig.Bang.Rst(false);
        rig.Bang.Wait(100'000);
        rig.Bang.Rst(true);
        if (c.SckHighAtRise) {
            rig.Bang.Wait(100'000);
            rig.Bang.Sck(false);
        }
        rig.Bang.Wait(c.SetupNs);
        rig.Bang.Send({0xAC, 0x53, 0x00, 0x00});
        EXPECT_EQ(rig.Kit.SetupViolations(), c.Violations) << c.SckHighAtRise << " " << c.SetupNs;
        EXPECT_EQ(rig.Kit.ShortPulses(), 0u);
    }
}

TEST(SimKit, PagesAreWrittenAndReadWhole)
{
    TRig rig("AT89S51");
    rig.Bang.Enable();
    std::vector<std::uint8_t> page(256);
    for (std::size_t k = 0; k < page.size(); ++k)
        page[k] = static_cast<std::uint8_t>(k ^ 0x5A);

    // page 0x12 wraps to 0x02 in 4 KiB; each data byte after its
    // predecessor's write cycle
    rig.WritePage(0x12, page);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Done);
    EXPECT_EQ(rig.Kit.Log().back().Length, 258u);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), rig.Kit.Flash().begin() + 0x0200));
    EXPECT_EQ(rig.Read(0x02FF), (0xFF ^ 0x5A) ^ 0x80); // polling on the page's last byte
    rig.WaitReady();

    rig.WritePage(0x02, std::vector<std::uint8_t>(256, 0x0F));
    rig.WaitReady();

    std::vector<std::uint8_t> read = {0x30, 0x02};
    read.resize(258, 0x00);
    const std::vector<std::uint8_t> answer = rig.Bang.SendAll(read);
    for (std::size_t k = 0; k < page.size(); ++k)
        ASSERT_EQ(answer[k + 2], page[k] & 0x0F) << k;
    EXPECT_EQ(rig.Read(0x0203), page[3] & 0x0F);
    EXPECT_EQ(rig.Kit.Ignored(), 0u);
}

// A page's data bytes are programmed one at a time: a byte whose last bit
// comes in while the previous byte's write cycle runs is lost and counted.
TEST(SimKit, PageBytesCompletedDuringACycleAreLost)
{
    struct TCase {
        std::int64_t OscHz;
        std::int64_t GapNs; // between consecutive data bytes' last bits
        std::uint64_t Lost;
    };
    // The cycle: 400 us + 64 periods (405 334 ns at 12 MHz, 421 334 at 3 MHz).
    // One ns short loses every other byte; an unpaced burst (3 us phases:
    // 48 us a byte) keeps only every 9th.
    const TCase cases[] = {
        {12'000'000, 405'334, 0}, {12'000'000, 405'333, 128}, {3'000'000, 421'334, 0},
        {3'000'000, 421'333, 128}, {12'000'000, 48'000, 227},  {3'000'000, 405'334, 128},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.OscHz) + " " + std::to_string(c.GapNs));
        TRig rig("AT89S52", c.OscHz);
        rig.Bang.Low = 3000;
        rig.Bang.High = 3000;
        rig.Bang.EnterReset(30'000); // 64 periods of 3 MHz
        rig.Bang.Send({0xAC, 0x53, 0x00, 0x00});
        std::vector<std::uint8_t> data(256);
        for (std::size_t k = 0; k < data.size(); ++k)
            data[k] = static_cast<std::uint8_t>(k & 0x7F);
        rig.WritePage(0x05, data, c.GapNs);
        EXPECT_EQ(rig.LastOutcome(), TOutcome::Done);
        EXPECT_EQ(rig.Kit.LostPageBytes(), c.Lost);
        EXPECT_EQ(rig.Kit.PageBytesWritten(), 256 - c.Lost);
        const auto flash = rig.Kit.Flash().subspan(0x0500, 256);
        const auto kept = std::count_if(flash.begin(), flash.end(), [](std::uint8_t b) { return b != 0xFF; });
        EXPECT_EQ(static_cast<std::uint64_t>(kept), 256 - c.Lost) << "no data byte is 0xFF";
        EXPECT_EQ(flash[0], 0x00) << "the first byte finds the chip ready";
        EXPECT_EQ(rig.Kit.TimingViolations(), 0u);
    }
}

// The timing rules the fewest phases per bit must keep, each on its own: a
// MOSI change too close to the sampling edge, and MISO read too soon after
// the edge that shifted it.
TEST(SimKit, MosiSetupAndEarlyReadsAreCounted)
{
    struct TCase {
        const char* Chip;
        TSample Sample;
        std::int64_t Low, High;
        std::uint64_t MosiSetup, EarlyReads; // during one read instruction
    };
    // 8 periods of 12 MHz: 667 ns. The banger sets MOSI at the start of the
    // low phase (mode 0 samples at the rise: setup = Low; MOSI changes 25
    // times in the instruction below) and reads MISO at the chosen point.
    const TCase cases[] = {
        {"AT89S52", TSample::BeforeRise, 667, 667, 0, 0},
        {"AT89S52", TSample::BeforeRise, 666, 667, 25, 32},
        {"AT89S52", TSample::AfterFall, 667, 667, 0, 32},
        {"AT89S8253", TSample::WhileHigh, 667, 667, 0, 0},
        {"AT89S8253", TSample::WhileHigh, 667, 666, 0, 32},
        {"AT89S8253", TSample::AfterFall, 667, 667, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Chip) + " " + std::to_string(c.Low) + "/" + std::to_string(c.High));
        TRig rig(Chip(c.Chip), kDefaultOscillatorHz, c.Sample);
        rig.Bang.Enable();
        rig.Bang.Low = c.Low;
        rig.Bang.High = c.High;
        const std::uint64_t mosi = rig.Kit.MosiSetupViolations();
        const std::uint64_t early = rig.Kit.EarlyReads();
        rig.Bang.Send({0x24, 0x55, 0xAA, 0x55});
        EXPECT_EQ(rig.Kit.MosiSetupViolations() - mosi, c.MosiSetup);
        EXPECT_EQ(rig.Kit.EarlyReads() - early, c.EarlyReads);
    }
}

// The S8253's pages are 64 bytes, addressed by both address bytes (the low
// six bits ignored). A page write fills a buffer at full speed and programs
// it whole once complete; while that runs, a second page is ignored whole.
TEST(SimKit, S8253WritesAndReadsWholeBufferedPages)
{
    TRig rig("AT89S8253");
    rig.Bang.Enable();
    const auto writePage = [&](std::uint16_t first, std::uint8_t seed) {
        rig.Bang.Send({0x50, static_cast<std::uint8_t>(first >> 8), static_cast<std::uint8_t>(first | 0x15)});
        for (int k = 0; k < 64; ++k)
            rig.Bang.Byte(static_cast<std::uint8_t>(seed + k));
    };
    writePage(0x1240, 0x10);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Done);
    EXPECT_EQ(rig.Kit.Log().back().Length, 3u + 64u);
    EXPECT_EQ(rig.Kit.BusyUntilNs() - rig.Kit.Log().back().TimeNs, 4'500'000);
    writePage(0x1280, 0x80);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Busy);
    rig.WaitReady();
    for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(rig.Kit.Flash()[0x1240 + k], 0x10 + k) << k;
        EXPECT_EQ(rig.Kit.Flash()[0x1280 + k], 0xFF) << "the page sent while busy";
    }
    EXPECT_EQ(rig.Kit.Flash()[0x123F], 0xFF);
    EXPECT_EQ(rig.Kit.LostPageBytes(), 0u);

    rig.Bang.Send({0x30, 0x12, 0x7F});
    std::vector<std::uint8_t> page;
    for (int k = 0; k < 64; ++k)
        page.push_back(rig.Bang.Byte(0x00));
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Done);
    EXPECT_EQ(page[0], 0x10);
    EXPECT_EQ(page[63], 0x4F);
}

TEST(SimKit, LockBitsAreSetInOrderAndClearedByErase)
{
    TRig rig("AT89S52");
    rig.Bang.Enable();
    rig.Write(0x0001, 0x11);
    rig.WaitReady();
    const auto lockMode = [&](std::uint8_t mode) {
        rig.Bang.Send({0xAC, static_cast<std::uint8_t>(0xE0 + mode - 1), 0x00, 0x00});
        rig.WaitReady();
        return rig.LastOutcome();
    };
    const auto readLocks = [&] { return rig.Bang.Send({0x24, 0x00, 0x00, 0x00}); };

    EXPECT_EQ(readLocks(), 0x00);
    EXPECT_EQ(lockMode(3), TOutcome::LockOrder);
    EXPECT_EQ(lockMode(1), TOutcome::Done);
    EXPECT_EQ(lockMode(2), TOutcome::Done);
    EXPECT_EQ(rig.Kit.BusyUntilNs() - rig.Kit.Log().back().TimeNs, 405'334); // a byte write cycle
    EXPECT_EQ(readLocks(), 0x04);
    rig.Write(0x0002, 0x00);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Locked);
    EXPECT_EQ(rig.Read(0x0001), 0x11); // mode 2 still verifies

    EXPECT_EQ(lockMode(3), TOutcome::Done);
    EXPECT_EQ(readLocks(), 0x0C);
    EXPECT_EQ(rig.Read(0x0001), 0xFF);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Locked);
    EXPECT_EQ(lockMode(4), TOutcome::Done);
    EXPECT_EQ(readLocks(), 0x1C);
    EXPECT_EQ(rig.Kit.LockBits(), 0x07);

    rig.Bang.Send({0xAC, 0x80, 0x00, 0x00});
    rig.WaitReady();
    EXPECT_EQ(readLocks(), 0x00);
    rig.Write(0x0002, 0x00);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Done);
}

// Programs lock mode 1..4 the chip's own way: the S51 family one mode per
// instruction in order, the S8253 all bits in one.
void ProgramLockMode(TRig& rig, unsigned mode)
{
    if (rig.Kit.Chip().Lock == TLockStyle::Modes) {
        for (unsigned m = 2; m <= mode; ++m) {
            rig.Bang.Send({0xAC, static_cast<std::uint8_t>(0xE0 + m - 1), 0x00, 0x00});
            rig.WaitReady();
        }
    } else {
        // Every bit at once, a 0 programming it.
        rig.Bang.Send({0xAC, static_cast<std::uint8_t>(0xE0 | (~((1u << (mode - 1)) - 1) & 0x07)), 0x00, 0x00});
        rig.WaitReady();
    }
}

struct TLockCase {
    const char* Chip;
    unsigned Mode;
    std::uint8_t LockRead; // the answer to 24 00 00 00
    bool WritesRefused;
    bool ReadsRefused; // flash and signature answer 0xFF
};

class LockModeTest : public testing::TestWithParam<TLockCase> {};

void PrintTo(const TLockCase& c, std::ostream* os)
{
    *os << c.Chip << " mode " << c.Mode;
}

TEST_P(LockModeTest, BlocksWhatTheModeBlocksUntilErased)
{
    const TLockCase& c = GetParam();
    TRig rig(c.Chip);
    rig.Bang.Enable();
    rig.Write(0x0001, 0x11);
    rig.WaitReady();
    ProgramLockMode(rig, c.Mode);
    EXPECT_EQ(rig.Kit.Ignored(), 0u);

    EXPECT_EQ(rig.Bang.Enable(), 0x69); // still answers in every mode
    EXPECT_EQ(rig.Bang.Send({0x24, 0x00, 0x00, 0x00}), c.LockRead);
    // Byte 3 = 0x30 addresses the first signature byte on either family.
    EXPECT_EQ(rig.Bang.Send({0x28, 0x00, 0x30, 0x00}), c.ReadsRefused ? 0xFF : 0x1E);
    EXPECT_EQ(rig.LastOutcome(), c.ReadsRefused ? TOutcome::Locked : TOutcome::Done);
    EXPECT_EQ(rig.Read(0x0001), c.ReadsRefused ? 0xFF : 0x11);
    EXPECT_EQ(rig.LastOutcome(), c.ReadsRefused ? TOutcome::Locked : TOutcome::Done);
    rig.Write(0x0002, 0x22);
    EXPECT_EQ(rig.LastOutcome(), c.WritesRefused ? TOutcome::Locked : TOutcome::Done);
    EXPECT_EQ(rig.Kit.Flash()[0x0002], c.WritesRefused ? 0xFF : 0x22);
    rig.WaitReady();

    rig.Bang.Send({0xAC, 0x80, 0x00, 0x00}); // erase works in every mode
    rig.WaitReady();
    EXPECT_EQ(rig.Kit.LockBits(), 0u);
    EXPECT_EQ(rig.Read(0x0001), 0xFF);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Done);
    rig.Write(0x0002, 0x22);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Done);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, LockModeTest,
    testing::Values(TLockCase{"AT89S52", 1, 0x00, false, false}, TLockCase{"AT89S52", 2, 0x04, true, false},
                    TLockCase{"AT89S52", 3, 0x0C, true, true}, TLockCase{"AT89S52", 4, 0x1C, true, true},
                    TLockCase{"AT89LS51", 3, 0x0C, true, true},
                    // The S8253 reads a programmed bit as 0.
                    TLockCase{"AT89S8253", 1, 0xFF, false, false}, TLockCase{"AT89S8253", 2, 0xFE, true, false},
                    TLockCase{"AT89S8253", 3, 0xFC, true, true}, TLockCase{"AT89S8253", 4, 0xF8, true, true}));

TEST(SimKit, S8253LockBitsAreProgrammedInAnyOrderAndStay)
{
    TRig rig("AT89S8253");
    rig.Bang.Enable();
    // The lock write's field LB3 LB2 LB1: a 0 programs a bit ("write a '0'
    // to lock"), a 1 leaves it as it is.
    const auto writeLocks = [&](std::uint8_t field) {
        rig.Bang.Send({0xAC, static_cast<std::uint8_t>(0xE0 | field), 0x00, 0x00});
        EXPECT_EQ(rig.LastOutcome(), TOutcome::Done);
        EXPECT_EQ(rig.Kit.BusyUntilNs() - rig.Kit.Log().back().TimeNs, 4'000'000);
        rig.WaitReady();
        return rig.Bang.Send({0x24, 0x00, 0x00, 0x00});
    };
    EXPECT_EQ(writeLocks(0x05), 0xFD); // LB2 alone: reads refused, writes not
    EXPECT_EQ(rig.Read(0x0000), 0xFF);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Locked);
    rig.Write(0x0000, 0x00);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Done);
    rig.WaitReady();
    EXPECT_EQ(writeLocks(0x03), 0xF9); // LB3 as well
    EXPECT_EQ(writeLocks(0x07), 0xF9); // programs nothing, unprogrammes nothing
    EXPECT_EQ(rig.Kit.LockBits(), 0x06);
}

TEST(SimKit, S8253FusesAreReadOnly)
{
    TRig rig("AT89S8253");
    rig.Bang.Enable();
    EXPECT_EQ(rig.Bang.Send({0x21, 0x00, 0x00, 0x00}), kDefaultFuses);
    rig.Kit.SetFuses(0x05);
    EXPECT_EQ(rig.Bang.Send({0x21, 0x00, 0x00, 0x00}), 0x05);
    // Whatever a fuse write may look like, nothing here writes fuses.
    for (const std::uint8_t second : {0xA0, 0xA5, 0x10, 0xF0}) {
        rig.Bang.Send({0xAC, second, 0x00, 0x00});
        EXPECT_EQ(rig.LastOutcome(), TOutcome::Unknown) << int(second);
    }
    EXPECT_EQ(rig.Kit.Fuses(), 0x05);

    TRig s52("AT89S52");
    s52.Bang.Enable();
    EXPECT_EQ(s52.Bang.Send({0x21, 0x00, 0x00, 0x00}), 0xFF);
    EXPECT_EQ(s52.LastOutcome(), TOutcome::Unknown);
}

TEST(SimKit, S8253EepromIsWrittenWholeAndPolled)
{
    TRig rig("AT89S8253");
    ASSERT_EQ(rig.Kit.Eeprom().size(), 2048u);
    rig.Kit.Flash()[0x0123] = 0x77;
    rig.Bang.Enable();
    const auto readEeprom = [&](std::uint16_t a) {
        return rig.Bang.Send({0xA0, static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a), 0x00});
    };
    const auto writeEeprom = [&](std::uint16_t a, std::uint8_t v) {
        rig.Bang.Send({0xC0, static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a), v});
    };

    writeEeprom(0x0123, 0x5A);
    EXPECT_EQ(rig.Kit.BusyUntilNs() - rig.Kit.Log().back().TimeNs, 4'000'000);
    EXPECT_EQ(readEeprom(0x0123), 0x5A ^ 0x80);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Polled);
    EXPECT_EQ(readEeprom(0x0124), 0xFF);
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Busy);
    EXPECT_EQ(rig.Read(0x0123), 0xFF); // the flash byte at that address is not being written
    EXPECT_EQ(rig.LastOutcome(), TOutcome::Busy);
    rig.WaitReady();
    EXPECT_EQ(readEeprom(0x0123), 0x5A);

    writeEeprom(0x0123, 0xA5); // erased by its write: no AND with the old value
    rig.WaitReady();
    EXPECT_EQ(readEeprom(0x0123), 0xA5);
    writeEeprom(0x0805, 0x42); // wraps at 2 KiB
    rig.WaitReady();
    EXPECT_EQ(rig.Kit.Eeprom()[0x0005], 0x42);
    EXPECT_EQ(readEeprom(0x3805), 0x42);
    EXPECT_EQ(rig.Kit.Flash()[0x0123], 0x77);

    ProgramLockMode(rig, 4); // the lock bits guard the flash only
    rig.Bang.Send({0xAC, 0x80, 0x00, 0x00});
    rig.WaitReady();
    EXPECT_EQ(rig.Kit.Flash()[0x0123], 0xFF);
    EXPECT_EQ(readEeprom(0x0123), 0xA5); // erase leaves the EEPROM
    EXPECT_EQ(rig.Kit.Eeprom()[0x0005], 0x42);
}

TEST(SimKit, S51FamilyHasNoEeprom)
{
    TRig rig("AT89S52");
    EXPECT_TRUE(rig.Kit.Eeprom().empty());
    rig.Bang.Enable();
    for (const std::uint8_t op : {0xA0, 0xC0}) {
        rig.Bang.Send({op, 0x00, 0x00, 0x00});
        EXPECT_EQ(rig.LastOutcome(), TOutcome::Unknown);
    }
}

TEST(SimKit, RemovedChipSeesNothingAndAFreshOneComesErased)
{
    TRig rig("AT89S8253");
    rig.Bang.Enable();
    rig.Write(0x0010, 0x00);
    rig.Bang.Send({0xC0, 0x00, 0x10, 0x00});
    rig.Kit.SetLockBits(0x07);
    EXPECT_EQ(rig.Kit.ChipsInserted(), 1u);

    rig.Kit.RemoveChip();
    EXPECT_FALSE(rig.Kit.ChipPresent());
    const std::uint64_t instructions = rig.Kit.Instructions();
    EXPECT_EQ(rig.Bang.Enable(), 0xFF);
    EXPECT_EQ(rig.Bang.Send({0x28, 0x00, 0x30, 0x00}), 0xFF);
    EXPECT_EQ(rig.Kit.Instructions(), instructions);
    EXPECT_EQ(rig.Kit.SetupViolations() + rig.Kit.ShortPulses(), 0u);

    rig.Bang.Sck(false);
    rig.Kit.InsertChip(); // with RST high: the new chip's setup time starts now
    rig.Bang.Wait(10'000);
    EXPECT_EQ(rig.Bang.Send({0xAC, 0x53, 0x00, 0x00}), 0x69);
    EXPECT_EQ(rig.Kit.SetupViolations(), 0u);
    EXPECT_EQ(rig.Bang.Send({0x28, 0x00, 0x30, 0x00}), 0x1E);
    EXPECT_EQ(rig.Kit.ChipsInserted(), 2u);
    EXPECT_EQ(rig.Kit.LockBits(), 0u);
    EXPECT_EQ(rig.Kit.Fuses(), kDefaultFuses);
    EXPECT_EQ(rig.Kit.BusyUntilNs(), 0);
    const auto erased = [](std::span<const std::uint8_t> m) {
        return std::all_of(m.begin(), m.end(), [](std::uint8_t b) { return b == 0xFF; });
    };
    EXPECT_TRUE(erased(rig.Kit.Flash()));
    EXPECT_TRUE(erased(rig.Kit.Eeprom()));
}

// swap=2,absent=2: each Enable below releases RST once (but the first) and
// raises it once. The chip leaves at its second release; two rises find the
// socket empty; the third brings a fresh chip, which leaves in turn.
TEST(SimKit, AutomaticExchangeFollowsTheResetLine)
{
    TVirtualClock clock(kClockHz, 0);
    auto lines = OpenSimulatedKit("AT89S52,swap=2,absent=2", clock);
    auto& kit = dynamic_cast<TSimKit&>(*lines);
    TBanger bang(kit, clock, TSample::BeforeRise);
    struct TStep {
        std::uint8_t Answer;
        std::uint64_t Chips;
    };
    for (const TStep& step : {TStep{0x69, 1}, TStep{0x69, 1}, TStep{0xFF, 1}, TStep{0xFF, 1}, TStep{0x69, 2},
                              TStep{0x69, 2}, TStep{0xFF, 2}, TStep{0xFF, 2}, TStep{0x69, 3}}) {
        if (kit.ChipPresent())
            kit.Flash()[0] = 0x00; // programmed
        const std::uint64_t before = kit.ChipsInserted();
        EXPECT_EQ(bang.Enable(), step.Answer);
        EXPECT_EQ(kit.ChipsInserted(), step.Chips);
        if (kit.ChipsInserted() != before) {
            EXPECT_EQ(kit.Flash()[0], 0xFF) << "a fresh chip";
        }
    }
}

TEST(SimKit, AddressesWrapAtTheChipsSize)
{
    struct TCase {
        const char* Chip;
        std::uint16_t Sent;
        std::uint32_t Cell;
    };
    for (const TCase& c : {TCase{"AT89S51", 0x1005, 0x0005}, TCase{"AT89S51", 0xF123, 0x0123},
                           TCase{"AT89S52", 0x2FFF, 0x0FFF}, TCase{"AT89S52", 0x1FFF, 0x1FFF},
                           TCase{"AT89S8253", 0x3001, 0x0001}, TCase{"AT89S8253", 0x2FFF, 0x2FFF}}) {
        TRig rig(c.Chip);
        rig.Bang.Enable();
        rig.Write(c.Sent, 0x42);
        rig.WaitReady();
        EXPECT_EQ(rig.Kit.Flash()[c.Cell], 0x42) << c.Chip << " " << c.Sent;
        EXPECT_EQ(rig.Read(static_cast<std::uint16_t>(c.Cell)), 0x42);
    }
}

TEST(SimKit, LogKeepsTheLastInstructions)
{
    TRig rig("AT89S52");
    rig.Kit.SetLogLimit(2);
    rig.Bang.Enable();
    rig.Read(0x0001);
    rig.Read(0x0002);
    const std::vector<TInstructionRecord> log = rig.Kit.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].Bytes, (std::array<std::uint8_t, 4>{0x20, 0x00, 0x01, 0x00}));
    EXPECT_EQ(log[1].Bytes, (std::array<std::uint8_t, 4>{0x20, 0x00, 0x02, 0x00}));
    EXPECT_LT(log[0].TimeNs, log[1].TimeNs);
    EXPECT_EQ(rig.Kit.Instructions(), 3u);
}

// ---------------------------------------------------------------------------

TEST(OpenSimulatedKit, AcceptsChipsAndOptions)
{
    struct TCase {
        const char* Text;
        bool Opens;
    };
    TVirtualClock clock;
    for (const TCase& c : {TCase{"AT89S52", true}, TCase{"at89ls51", true}, TCase{"AT89S8253,osc=11059200", true},
                           TCase{"AT89S52,osc=0", false}, TCase{"AT89S52,osc=12MHz", false},
                           TCase{"AT89S52,osc=", false}, TCase{"AT89S99", false}, TCase{"", false},
                           TCase{"AT89S52,", false}, TCase{"AT89S52,speed=1", false}, TCase{"AT89S52,flash=", false},
                           TCase{"AT89S52,osc", false}, TCase{"AT89S52 ", false}, TCase{"none", true},
                           TCase{"none0", true}, TCase{"AT89S52,lock=1", true}, TCase{"AT89S8253,lock=4", true},
                           TCase{"AT89S52,lock=0", false}, TCase{"AT89S52,lock=5", false},
                           TCase{"AT89S52,lock=", false}, TCase{"AT89S52,swap=3", true},
                           TCase{"AT89S52,swap=3,absent=0", true}, TCase{"AT89S52,swap=0", false},
                           TCase{"AT89S52,swap=-1", false}, TCase{"AT89S52,absent=x", false},
                           TCase{"AT89S8253,eeprom=", false}, TCase{"none,lock=3,swap=1", true},
                           TCase{"none,lock=9", false}})
        EXPECT_EQ(OpenSimulatedKit(c.Text, clock) != nullptr, c.Opens) << c.Text;
}

TEST(OpenSimulatedKit, ChipNamesAndOscillator)
{
    TVirtualClock clock(kClockHz, 0);
    auto lines = OpenSimulatedKit("at89s8253,osc=6000000", clock);
    auto* kit = dynamic_cast<TSimKit*>(lines.get());
    ASSERT_NE(kit, nullptr);
    EXPECT_EQ(kit->Chip().Name, "AT89S8253");
    EXPECT_EQ(kit->Flash().size(), 12u * 1024);
    // 8 periods of 6 MHz: 1334 ns; a pulse of 1333 ns is short.
    TBanger bang(*kit, clock, TSample::AfterFall);
    bang.High = bang.Low = 1334;
    bang.Enable();
    EXPECT_EQ(kit->ShortPulses(), 0u);
    bang.High = 1333;
    bang.Byte(0x00);
    EXPECT_EQ(kit->ShortPulses(), 8u);
}

TEST(OpenSimulatedKit, LockOptionStartsInThatMode)
{
    TVirtualClock clock(kClockHz, 0);
    for (const auto& [text, bits] : {std::pair{"AT89S52,lock=3", 0x03}, std::pair{"AT89S8253,lock=2", 0x01},
                                     std::pair{"AT89S51", 0x00}}) {
        auto lines = OpenSimulatedKit(text, clock);
        ASSERT_NE(lines, nullptr);
        EXPECT_EQ(dynamic_cast<TSimKit&>(*lines).LockBits(), bits) << text;
    }
}

TEST(OpenSimulatedKit, NoChipKitsHoldDataIn)
{
    TVirtualClock clock(kClockHz, 0);
    for (const auto& [text, answer] : {std::pair{"none", 0xFF}, std::pair{"none0", 0x00}}) {
        auto lines = OpenSimulatedKit(text, clock);
        ASSERT_NE(lines, nullptr);
        TBanger bang(*lines, clock, TSample::BeforeRise);
        EXPECT_EQ(bang.Enable(), answer) << text;
        EXPECT_EQ(bang.Send({0x28, 0x00, 0x00, 0x00}), answer) << text;
    }
}

class FlashFileTest : public testing::Test {
protected:
    void WriteFile(const std::vector<std::uint8_t>& bytes) { FScratch.Write("flash.bin", bytes); }
    std::vector<std::uint8_t> ReadFile() { return FScratch.Read("flash.bin"); }
    std::unique_ptr<ISerialLines> Open() { return OpenSimulatedKit("AT89S51,flash=" + FPath, FClock); }
    static TSimKit& Kit(const std::unique_ptr<ISerialLines>& lines) { return dynamic_cast<TSimKit&>(*lines); }

    TVirtualClock FClock{kClockHz, 0};
    kavro::testing_support::TScratchDir FScratch{"kavro_sim"};
    std::string FPath = FScratch.Path("flash.bin");
};

TEST_F(FlashFileTest, StateSurvivesBetweenRuns)
{
    WriteFile({0x11, 0x22, 0x33});
    {
        auto lines = Open();
        ASSERT_NE(lines, nullptr);
        const auto flash = Kit(lines).Flash();
        EXPECT_EQ(flash[0], 0x11);
        EXPECT_EQ(flash[2], 0x33);
        EXPECT_EQ(flash[3], 0xFF);
        EXPECT_EQ(flash[4095], 0xFF);
        TBanger bang(*lines, FClock, TSample::BeforeRise);
        bang.Enable();
        bang.Send({0x40, 0x0F, 0xFF, 0x00});
    }
    std::vector<std::uint8_t> saved = ReadFile();
    ASSERT_EQ(saved.size(), 4096u);
    EXPECT_EQ(saved[1], 0x22);
    EXPECT_EQ(saved[4095], 0x00);
    EXPECT_FALSE(std::filesystem::exists(FPath + ".tmp"));

    auto again = Open();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), Kit(again).Flash().begin()));
}

TEST_F(FlashFileTest, LongerFileIsCutAndMissingFileIsErased)
{
    std::vector<std::uint8_t> big(5000, 0x00);
    big[4095] = 0x7E;
    big[4096] = 0x7F;
    WriteFile(big);
    {
        auto lines = Open();
        ASSERT_NE(lines, nullptr);
        EXPECT_EQ(Kit(lines).Flash()[4095], 0x7E);
    }
    EXPECT_EQ(ReadFile().size(), 4096u);

    std::filesystem::remove(FPath);
    {
        auto lines = Open();
        ASSERT_NE(lines, nullptr);
        const auto flash = Kit(lines).Flash();
        EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
    }
    EXPECT_EQ(ReadFile(), std::vector<std::uint8_t>(4096, 0xFF));
}

TEST_F(FlashFileTest, UnreadableFlashFileRefusesTheKit)
{
    std::filesystem::create_directories(FPath); // a directory where the file should be
    EXPECT_EQ(Open(), nullptr);
}

TEST_F(FlashFileTest, PathsThatCannotBeWrittenRefuseTheKit)
{
    const std::string missing = FScratch.Path("no/such/folder/flash.bin");
    for (const std::string& text :
         {"AT89S51,flash=" + missing, "AT89S8253,eeprom=" + missing, "AT89S52,eeprom=" + FScratch.Path("e.bin")})
        EXPECT_EQ(OpenSimulatedKit(text, FClock), nullptr) << text;
    EXPECT_FALSE(std::filesystem::exists(FScratch.Path("e.bin")));
}

// Saved at every release of RST after a change, and a failed save is told.
TEST_F(FlashFileTest, SavedWhenTheProcessorIsReleased)
{
    const std::string folder = FScratch.Path("sub");
    std::filesystem::create_directories(folder);
    const std::string flash = folder + "/flash.bin";
    const std::string eeprom = folder + "/eeprom.bin";
    FScratch.Write("sub/eeprom.bin", std::vector<std::uint8_t>{0x12, 0x34});
    auto lines = OpenSimulatedKit("AT89S8253,flash=" + flash + ",eeprom=" + eeprom, FClock);
    ASSERT_NE(lines, nullptr);
    TSimKit& kit = Kit(lines);
    EXPECT_EQ(kit.Eeprom()[1], 0x34);
    EXPECT_EQ(kit.Eeprom()[2], 0xFF);

    TBanger bang(kit, FClock, TSample::AfterFall);
    bang.Enable();
    bang.Send({0x40, 0x00, 0x07, 0x3C});
    bang.Wait(5'000'000);
    bang.Send({0xC0, 0x00, 0x01, 0x99});
    EXPECT_FALSE(std::filesystem::exists(flash));
    bang.Rst(false);
    EXPECT_EQ(FScratch.Read("sub/flash.bin").at(7), 0x3C);
    EXPECT_EQ(FScratch.Read("sub/eeprom.bin"), [&] {
        std::vector<std::uint8_t> e(2048, 0xFF);
        e[0] = 0x12;
        e[1] = 0x99;
        return e;
    }());
    EXPECT_EQ(kit.PersistError(), "");

    std::filesystem::remove_all(folder); // the folder goes away meanwhile
    bang.Wait(5'000'000);
    bang.Enable();
    bang.Send({0x40, 0x00, 0x08, 0x00});
    bang.Rst(false);
    EXPECT_NE(kit.PersistError(), "");
    std::filesystem::create_directories(folder);
    bang.Rst(true);
    bang.Rst(false); // still unsaved: tried again
    EXPECT_EQ(kit.PersistError(), "");
    EXPECT_EQ(FScratch.Read("sub/flash.bin").at(8), 0x00);
}

} // namespace
} // namespace kavro::sim
