// The programmer link against the simulated kit: bit framing, start-up and
// identification, and the flash operations under the chip's busy rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/memory_stream.h"
#include "link/kit_interface.h"
#if !defined(_WIN32)
#include "link/ftdi_libftdi.h"
#endif
#include "session/kit_config.h"
#include "session/programming_session.h"
#include "link/timing.h"
#include "settings/settings_store.h"
#include "sim/sim_kit.h"
#include "tests/support/line_recorder.h"
#include "tests/support/sim_rig.h"
#include "tests/support/kit_seam.h"

namespace kavro {
namespace {

using testing_support::KitOn;
using testing_support::StreamOf;
using testing_support::TLineRecorder;
using testing_support::TSimFixture;

TEST(SignalLayer, TransferByteFramesEachBitAndLeavesTheClockIdle)
{
    TVirtualClock clock;
    auto lines = std::make_unique<TLineRecorder>(false);
    // The kit takes over the recorder, so this reference is good only as long as the kit lives.
    TLineRecorder& recorder = *lines;
    auto kit = KitOn(std::move(lines), 3, clock);
    ASSERT_FALSE(TKitSeam::SampleEarly(*kit)); // data in stuck at 1 asks for the late phase

    // Start-up has already moved the lines; the trace must hold this one byte alone.
    recorder.FTrace.clear();
    const std::int64_t before = clock.Peek();
    // The byte goes out highest bit first and inverted on the data line: 0xA0 is 1010 0000, which
    // gives D0 D1 D0 D1 and then D1 four times. The answer is 0xFF because data in never leaves 1.
    EXPECT_EQ(kit->TransferByte(0xA0), 0xFF);
    // Late phase: per bit, data out with the clock idle, one pulse, then data in.
    EXPECT_EQ(recorder.FTrace, "D0 B0 B1 C D1 B0 B1 C D0 B0 B1 C D1 B0 B1 C "
                               "D1 B0 B1 C D1 B0 B1 C D1 B0 B1 C D1 B0 B1 C ");
    // Each pulse is B0 then B1, so break set is the idle clock. A byte that ended otherwise would
    // leave the next one to begin in the middle of a pulse.
    EXPECT_TRUE(recorder.FBreak);
    // 24 phases of at least 3 us each (10 counts per microsecond).
    EXPECT_GT(clock.Peek() - before, 24 * 30);

    // DTR keeps the level of the last bit sent, so a byte of equal bits shows which level stands
    // for 1 and which for 0.
    EXPECT_EQ(kit->TransferByte(0xFF), 0xFF);
    EXPECT_FALSE(recorder.FDtr) << "bit 1 leaves DTR cleared";
    EXPECT_EQ(kit->TransferByte(0x00), 0xFF);
    EXPECT_TRUE(recorder.FDtr) << "bit 0 leaves DTR set";
    EXPECT_TRUE(recorder.FBreak);
}

TEST(SignalLayer, EarlyPhaseReadsBeforeThePulseAndStuckLowReadsZero)
{
    TVirtualClock clock;
    auto lines = std::make_unique<TLineRecorder>(true);
    TLineRecorder& recorder = *lines;
    auto kit = KitOn(std::move(lines), 0, clock);
    // Data in stuck at 0 selects the early phase, the opposite of the recorder stuck at 1 above.
    ASSERT_TRUE(TKitSeam::SampleEarly(*kit));
    EXPECT_EQ(kit->ProcessorName(), "0x000000");

    recorder.FTrace.clear();
    EXPECT_EQ(kit->TransferByte(0x80), 0x00);
    // In the early phase the C comes before its bit's pulse. The 24 characters cover the first two
    // bits of 0x80, a 1 (D0) and a 0 (D1), and the C that opens the third bit.
    EXPECT_EQ(recorder.FTrace.substr(0, 24), "C D0 B0 B1 C D1 B0 B1 C ");
    // Each operation in the trace ends in one blank, so counting blanks counts operations: 8 bits
    // of C, D, B0 and B1 make 32.
    EXPECT_EQ(std::count(recorder.FTrace.begin(), recorder.FTrace.end(), ' '), 32) << "32 port operations a byte";
}

TEST(SignalLayer, DelayWaitsPastItsLimit)
{
    for (const std::uint32_t us : {0u, 1u, 7u, 1000u}) {
        // At 10,000,000 counts a second a microsecond is ten counts. A wait of 7 us must therefore
        // take more than 70 counts and at most 73; even a wait of 0 has to move past its start.
        TVirtualClock clock(10'000'000, 1);
        const std::int64_t start = clock.Peek();
        DelayMicroseconds(clock, us);
        EXPECT_GT(clock.Peek() - start, static_cast<std::int64_t>(us) * 10) << us;
        EXPECT_LE(clock.Peek() - start, static_cast<std::int64_t>(us) * 10 + 3) << us;
    }
}

TEST(SignalLayer, ResetLineKeepsItsLevelAndWaits)
{
    TVirtualClock clock;
    auto lines = std::make_unique<TLineRecorder>(false);
    TLineRecorder& recorder = *lines;
    auto kit = KitOn(std::move(lines), 1, clock);
    EXPECT_TRUE(recorder.FRts) << "start-up releases the processor";
    // Taken as a difference, so that sleeps during start-up do not count towards the 100 ms.
    const auto slept = clock.SleptMs();
    // False clears RTS, which holds the processor in reset; true sets RTS and lets it run. The
    // wait of 100 ms is part of the call, so callers need not add their own.
    kit->SetResetLine(false);
    EXPECT_FALSE(recorder.FRts);
    EXPECT_EQ(clock.SleptMs() - slept, 100u);
    // Sending a byte moves only the data and clock lines. If it touched RTS, the chip would drop
    // out of programming in the middle of an instruction.
    kit->TransferByte(0x00);
    EXPECT_FALSE(recorder.FRts);
}

struct TIdentifyCase {
    const char* chip;
    const char* name;
    bool sampleEarly;
    // One pass is three reads. Six means that the first pass gave no known name and a second one
    // followed.
    int signatureReads;
};

TEST(Identification, NamesEveryChipInTheRightPhase)
{
    const TIdentifyCase cases[] = {
        {"AT89S51", "AT89S51", true, 3},   {"AT89S52", "AT89S52", true, 3},
        {"AT89LS51", "AT89LS51", true, 3}, {"AT89LS52", "AT89LS52", true, 3},
        {"AT89S8253", "AT89S8253", false, 6},
    };
    for (const TIdentifyCase& c : cases) {
        // The rig's kit identifies the chip while it starts up, so the log already holds the
        // signature reads and the test sends nothing itself.
        TSimFixture f(c.chip);
        EXPECT_EQ(f.kit->ProcessorName(), c.name);
        EXPECT_EQ(TKitSeam::SampleEarly(*f.kit), c.sampleEarly) << c.chip;
        const auto log = f.chip->Log();
        // Only reads that the chip carried out are counted; 0x28 is the first byte of a signature
        // read, and one with another outcome would not belong to a pass.
        const auto reads = std::count_if(log.begin(), log.end(), [](const sim::TInstructionRecord& r) {
            return r.Bytes[0] == 0x28 && r.Outcome == sim::TOutcome::Done;
        });
        EXPECT_EQ(reads, c.signatureReads) << c.chip;
        EXPECT_TRUE(f.chip->Rst() == false) << "the processor runs after start-up";
        EXPECT_EQ(f.chip->ShortPulses(), 0u) << c.chip;
        EXPECT_EQ(f.chip->SetupViolations(), 0u) << c.chip;
    }
}

TEST(Identification, SecondPassAddressesTheS8253Signature)
{
    TSimFixture f("AT89S8253");
    std::vector<std::array<std::uint8_t, 4>> sent;
    for (const auto& record : f.chip->Log())
        if (record.Bytes[0] == 0x28)
            sent.push_back(record.Bytes);
    // Guards the begin() + 3 below, which skips the first pass.
    ASSERT_EQ(sent.size(), 6u);
    // The second and third bytes form the address: the second pass asks at 0x0030 and 0x0131, and
    // its third read goes to 0x0200.
    const std::vector<std::array<std::uint8_t, 4>> secondPass{
        {0x28, 0x00, 0x30, 0x00}, {0x28, 0x01, 0x31, 0x00}, {0x28, 0x02, 0x00, 0x00}};
    EXPECT_EQ(std::vector(sent.begin() + 3, sent.end()), secondPass);
}

TEST(Identification, NoChipGivesTheHexadecimalName)
{
    // With no chip each signature byte reads as the stuck level, so the name is the three bytes in
    // hexadecimal, and the level also decides the phase.
    for (const auto& [stuckAt, name, early] :
         {std::tuple{true, "0xFFFFFF", false}, std::tuple{false, "0x000000", true}}) {
        TVirtualClock clock;
        auto kit = KitOn(std::make_unique<sim::TNoChipKit>(stuckAt), 1, clock);
        EXPECT_EQ(kit->ProcessorName(), name);
        EXPECT_EQ(TKitSeam::SampleEarly(*kit), early);
    }
    // The name has six upper-case digits and keeps the leading zero.
    EXPECT_EQ(ProcessorNameFor(0x0A0b0c), "0x0A0B0C");
}

TEST(FlashOperations, WriteSkipsErasedBytesAndReportsTheirIndices)
{
    TSimFixture f("AT89S52");
    // Four bytes differ from 0xFF: the first, one after a gap of a single byte, one in the middle
    // and the last. The 0x00 at index 2 shows that only 0xFF is skipped, not every blank-looking
    // value.
    std::vector<std::uint8_t> bytes(0x300, 0xFF);
    bytes[0] = 0x12;
    bytes[2] = 0x00;
    bytes[0x101] = 0x5A;
    bytes[0x2FF] = 0xA5;
    TMemoryStream image = StreamOf(bytes);

    std::vector<std::int32_t> indices;
    f.kit->ProgrammingEnable();
    // Skipping 0xFF is right only on erased flash: a skipped address keeps what it held, so the
    // erase has to come before the write.
    f.kit->ChipErase();
    // Counted after the erase, so the difference holds the byte writes alone.
    const auto before = f.chip->Instructions();
    f.kit->WriteImage(image, [&](std::int32_t i) { indices.push_back(i); });
    f.kit->SetResetLine(true);

    // The callback gets the byte's index in the image, not a running count, so the values jump
    // over the skipped bytes.
    EXPECT_EQ(indices, (std::vector<std::int32_t>{0, 2, 0x101, 0x2FF}));
    EXPECT_EQ(f.chip->Instructions() - before, 4u) << "0xFF bytes are not sent";
    // The image is left rewound, ready to be handed on to a read back.
    EXPECT_EQ(image.Position(), 0);
    EXPECT_EQ(f.chip->Ignored(), 0u);
    EXPECT_EQ(f.chip->ShortPulses(), 0u);
    const auto flash = f.chip->Flash();
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), flash.begin()));
    EXPECT_TRUE(std::all_of(flash.begin() + 0x300, flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST(FlashOperations, ReadBackReadsOnlyWhatTheImageHolds)
{
    TSimFixture f("AT89S51");
    auto flash = f.chip->Flash();
    // The flash is filled directly, without the link. Address 1 gets a value that differs from the
    // image's 0xFF, so reading it would show in the destination.
    std::fill(flash.begin(), flash.end(), 0x00);
    flash[1] = 0x77;
    const std::vector<std::uint8_t> expected{0x00, 0xFF, 0x00, 0x42};
    TMemoryStream source = StreamOf(expected);
    TMemoryStream destination;
    destination.SetSize(source.Size());

    std::vector<std::int32_t> indices;
    f.kit->ProgrammingEnable();
    // Where the source holds 0xFF the destination gets 0xFF without asking the chip; the other
    // addresses get what the flash really holds. Address 3 thus comes back as 0x00 although the
    // source has 0x42, which is how a later comparison finds a bad byte.
    f.kit->ReadBack(destination, source, 4, [&](std::int32_t i) { indices.push_back(i); });
    EXPECT_EQ(destination.Bytes(), (std::vector<std::uint8_t>{0x00, 0xFF, 0x00, 0x00}))
        << "address 1 holds 0x77 but is not read; address 3 differs and is";
    EXPECT_EQ(indices, (std::vector<std::int32_t>{0, 2, 3}));
    EXPECT_EQ(source.Position(), 0);
    EXPECT_EQ(destination.Position(), 0);

    const auto sent = f.chip->Instructions();
    // A count of zero or below reads nothing and is no error.
    for (const std::int32_t count : {0, -5}) {
        f.kit->ReadBack(destination, source, count, {});
        EXPECT_EQ(f.chip->Instructions(), sent);
    }
}

TEST(FlashOperations, AllErasedImageSendsNothing)
{
    TSimFixture f("AT89S52");
    TMemoryStream image = StreamOf(std::vector<std::uint8_t>(1000, 0xFF));
    TMemoryStream back;
    back.SetSize(image.Size());
    f.kit->ProgrammingEnable();
    const auto sent = f.chip->Instructions();
    // One flag serves both calls, since neither may report a byte.
    bool called = false;
    f.kit->WriteImage(image, [&](std::int32_t) { called = true; });
    f.kit->ReadBack(back, image, 1000, [&](std::int32_t) { called = true; });
    EXPECT_EQ(f.chip->Instructions(), sent);
    EXPECT_FALSE(called);
    // The read back equals the image although no instruction went out: its 0xFF bytes come from
    // the source, not from the chip.
    EXPECT_EQ(back.Bytes(), image.Bytes());
}

TEST(FlashOperations, WriteAndReadFlashOnEveryChip)
{
    for (const char* name : {"AT89S51", "AT89S52", "AT89LS51", "AT89LS52", "AT89S8253"}) {
        TSimFixture f(name);
        const std::int32_t size = f.kit->FlashSize();
        // An assertion, because a size of 0 would put the last-byte index below out of range.
        ASSERT_GT(size, 0) << name;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size), 0xFF);
        // The step of 509 spreads single data bytes over the whole flash at changing offsets
        // within a page. The values follow the address: a = 509 gives 3564, stored as 0xEC, so a
        // byte written to a wrong place is noticed.
        for (std::size_t a = 0; a < bytes.size(); a += 509)
            bytes[a] = static_cast<std::uint8_t>(a * 7 + 1);
        // The last address is set on its own because the step need not land on it.
        bytes[bytes.size() - 1] = 0x3C;
        TMemoryStream image = StreamOf(bytes);
        f.kit->ProgrammingEnable();
        f.kit->ChipErase();
        // An empty callback is accepted; the bytes are written all the same.
        f.kit->WriteImage(image, {});
        f.kit->ProgrammingEnable();
        TMemoryStream flash;
        // ReadFlash has no source image to go by, so it also reads the addresses that the write
        // skipped. A stray write to one of them would fail the comparison.
        f.kit->ReadFlash(flash, size, {});
        f.kit->SetResetLine(true);
        EXPECT_EQ(flash.Bytes(), bytes) << name;
        EXPECT_EQ(f.chip->Ignored(), 0u) << name;
    }
}

TEST(FlashOperations, ImagesBeyondTheChipAreRefused)
{
    struct TCase {
        const char* chip;
        std::size_t size;
        std::size_t dataAt; // the one byte that is not 0xFF
        bool fits;
    };
    // What counts is the last byte other than 0xFF, not the length. On the AT89S52 the flash ends
    // at 0x1FFF: data at 0x2000 is refused, while 0x3000 bytes with data only at 0x0100 fit.
    const TCase cases[] = {
        {"AT89S52", 0x2000, 0x1FFF, true},  {"AT89S52", 0x2001, 0x2000, false},
        {"AT89S52", 0x3000, 0x0100, true},  // only 0xFF beyond the flash
        {"AT89S51", 0x1001, 0x1000, false}, {"AT89S8253", 0x3001, 0x3000, false},
        {"AT89S8253", 0x3000, 0x2FFF, true},
    };
    for (const TCase& c : cases) {
        TSimFixture f(c.chip);
        std::vector<std::uint8_t> bytes(c.size, 0xFF);
        bytes[c.dataAt] = 0x1C;
        const TMemoryStream image = StreamOf(bytes);
        if (c.fits) {
            EXPECT_NO_THROW(f.kit->CheckImageFits(image)) << c.chip << " " << c.size;
            continue;
        }
        // Caught by hand, since the message matters too: it names the chip and gives its flash
        // size in decimal, 8192 B for the AT89S52.
        try {
            f.kit->CheckImageFits(image);
            ADD_FAILURE() << c.chip << " " << c.size << " accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Soubor se nevejde do paměti Flash procesoru " + std::string(c.chip) +
                                       " o velikosti " + std::to_string(f.kit->FlashSize()) + " B");
        }
    }
    // Without a name there is no size to hold the image against.
    TVirtualClock clock;
    auto unknown = KitOn(std::make_unique<sim::TNoChipKit>(true), 1, clock);
    // Zeros are data, so this image of 0x10000 bytes would be too big for each chip in the table
    // above.
    std::vector<std::uint8_t> big(0x10000, 0x00);
    EXPECT_NO_THROW(unknown->CheckImageFits(StreamOf(big)));
}

// A clock that leaves out every sleep of one length: a link that does not
// wait for the chip.
class TImpatientClock final : public IClock {
public:
    // The inner clock is held by reference and has to outlive this one.
    TImpatientClock(TVirtualClock& inner, std::uint32_t skippedMs) : FInner(inner), FSkippedMs(skippedMs) {}
    std::int64_t Frequency() override { return FInner.Frequency(); }
    // Counter readings pass through, so short delays that poll the counter still take their time;
    // only a sleep is left out.
    std::int64_t Counter() override { return FInner.Counter(); }
    void SleepMs(std::uint32_t ms) override
    {
        // A skipped sleep returns without moving the virtual time, so the chip sees the next
        // instruction while it is still busy. The length must match exactly; other sleeps go
        // through.
        if (ms != FSkippedMs)
            FInner.SleepMs(ms);
    }

private:
    TVirtualClock& FInner;
    std::uint32_t FSkippedMs;
};

TEST(FlashOperations, SkippedWaitsAreCaughtByTheChip)
{
    for (const std::uint32_t skipped : {5u, 500u}) {
        TVirtualClock time;
        // The chip and the link share this clock, so both see the same missing time. It is
        // declared before the kit and after the inner clock, and so is destroyed between them.
        TImpatientClock clock(time, skipped);
        auto lines = std::make_unique<sim::TSimKit>(*sim::FindChipModel("AT89S52"), clock);
        sim::TSimKit& chip = *lines;
        auto kit = KitOn(std::move(lines), 1, clock);
        // Several bytes after the erase give either skipped wait a following instruction that
        // arrives too early.
        TMemoryStream image = StreamOf({0x01, 0x02, 0x03, 0x04});
        kit->ProgrammingEnable();
        kit->ChipErase();
        kit->WriteImage(image, {});
        EXPECT_GT(chip.Count(sim::TOutcome::Busy), 0u) << "skipping the " << skipped << " ms wait";
        // The busy count alone would not show harm; the flash must also differ from the image,
        // because the chip ignores what it gets while busy.
        EXPECT_FALSE(std::equal(image.Bytes().begin(), image.Bytes().end(), chip.Flash().begin()));
    }
}

TEST(StartUp, ReadsPortAndDelayFromTheSettings)
{
    TMemorySettings settings;
    // A PORTS value starting with "sim:" opens a simulated chip in place of a device. SETUP is
    // left empty here, so the defaults apply: port 1 and a delay of 1000.
    settings.WriteString("PORTS", "COM1", "sim:AT89S52");
    TVirtualClock clock;
    const auto kit_owner = OpenKit(settings, clock);
    TLORMAKITInterface& kit = *kit_owner;
    EXPECT_EQ(kit.ProcessorName(), "AT89S52");
    EXPECT_EQ(TKitSeam::Delay(kit), 1000u);
    EXPECT_EQ(kit.Port().DeviceName(), "COM1");

    // Numbers may be written in hexadecimal with a leading $, so $0C is 12 and the PORTS entry
    // looked up is COM12. The leading blank in " 2" is accepted as well.
    settings.WriteString("SETUP", "Port", "$0C");
    settings.WriteString("SETUP", "Prodleva", " 2");
    settings.WriteString("PORTS", "COM12", "sim:AT89S8253");
    const auto twelve_owner = OpenKit(settings, clock);
    TLORMAKITInterface& twelve = *twelve_owner;
    EXPECT_EQ(twelve.ProcessorName(), "AT89S8253");
    EXPECT_EQ(TKitSeam::Delay(twelve), 2u);
}

TEST(StartUp, RejectsDelaysOutsideTheRange)
{
    struct TCase {
        const char* text;
        const char* error; // nullptr: accepted
        std::uint32_t delay;
    };
    // Both ends of the range, 0 and 100000, are allowed. Text that is no number falls back to 1000
    // without an error, but a number out of range is refused. $FFFFFFFF is taken as a signed
    // 32-bit value, so the message shows -1.
    const TCase cases[] = {
        {"0", nullptr, 0},         {"100000", nullptr, 100000},
        {"zzz", nullptr, 1000},    {"-1", "Neplatná hodnota Prodleva: -1", 0},
        {"100001", "Neplatná hodnota Prodleva: 100001", 0},
        {"$FFFFFFFF", "Neplatná hodnota Prodleva: -1", 0},
    };
    for (const TCase& c : cases) {
        TMemorySettings settings;
        settings.WriteString("PORTS", "COM1", "sim:none0");
        settings.WriteString("SETUP", "Prodleva", c.text);
        // One count per microsecond, so the longest accepted delay takes about 100000 counts for
        // each wait instead of a million.
        TVirtualClock clock(1'000'000, 1);
        try {
            const auto kit_owner = OpenKit(settings, clock);
            TLORMAKITInterface& kit = *kit_owner;
            // A case that should have been refused but opened fails here, since its error text is
            // not null.
            EXPECT_EQ(c.error, nullptr) << c.text;
            EXPECT_EQ(TKitSeam::Delay(kit), c.delay) << c.text;
        } catch (const Exception& e) {
            // Stops on an unexpected exception before the null text is compared with the message.
            ASSERT_NE(c.error, nullptr) << c.text << ": " << e.Message();
            EXPECT_EQ(e.Message(), c.error);
        }
    }
}

// A device that opens but is no serial port.
#if defined(_WIN32)
constexpr char kNoPortDevice[] = "NUL";
#else
constexpr char kNoPortDevice[] = "/dev/null";
#endif

TEST(StartUp, PortsThatCannotOpenNameTheirDevice)
{
    struct TCase {
        const char* port;
        const char* device; // PORTS value, or nullptr
        // A message that ends in a blank is only the beginning of the expected text; any other has
        // to match in full.
        std::string message;
    };
    const TCase cases[] = {
        {"0", nullptr, "Sériový port COM0 nelze otevřít: porty se číslují od 1"},
        {"-3", nullptr, "Sériový port COM-3 nelze otevřít: porty se číslují od 1"},
        // Beyond the ports wine maps to a device (COM1 to COM256).
        {"300", nullptr, "Sériový port COM300 nelze otevřít: takový port v systému není"},
        {"2", "/nonexistent/ttyUSB9", "Sériový port COM2 nelze otevřít: takový port v systému není"},
        // The chips are named after the reason; they grow with the table.
        {"2", "sim:AT89S99", "Sériový port COM2 nelze otevřít: simulovaný procesor AT89S99 neexistuje (jsou AT89S51, "},
        {"2", "sim:AT89S52,eeprom=/tmp/e.bin", "Sériový port COM2 nelze otevřít: procesor AT89S52 nemá datovou EEPROM"},
        {"2", "sim:AT89S52,osc=fast", "Sériový port COM2 nelze otevřít: chybná hodnota volby osc simulované sady"},
        {"2", "sim:AT89S52,flsh=/tmp/f.bin",
         "Sériový port COM2 nelze otevřít: simulovaná sada nezná volbu „flsh=/tmp/f.bin“ (zná flash, eeprom, osc, "},
        {"2", "sim:AT89S52,flash=/nonexistent/dir/f.bin",
         "Sériový port COM2 nelze otevřít: soubor /nonexistent/dir/f.bin nelze zapsat"},
        {"2", kNoPortDevice, "Sériový port COM2 nelze otevřít: zařízení není sériový port"},
    };
    for (const TCase& c : cases) {
        TMemorySettings settings;
        settings.WriteString("SETUP", "Port", c.port);
        // Without a PORTS entry the port number itself decides what is opened.
        if (c.device)
            settings.WriteString("PORTS", std::string("COM") + c.port, c.device);
        TVirtualClock clock;
        try {
            OpenKit(settings, clock);
            ADD_FAILURE() << c.port << " opened";
        } catch (const Exception& e) {
            // For "sim:AT89S99" the text stops after "AT89S51, ", so the list of chips behind it
            // can grow without changing this case.
            if (c.message.back() == ' ')
                EXPECT_EQ(e.Message().substr(0, c.message.size()), c.message);
            else
                EXPECT_EQ(e.Message(), c.message);
        }
    }

    TMemorySettings settings;
    TVirtualClock clock;
    TKitOptions options;
    // A device given in the options is opened although the settings name none, and the message
    // shows its path where a configured port shows its COM number.
    options.device = "/nonexistent/ttyACM0";
    try {
        OpenKit(settings, clock, options);
        ADD_FAILURE() << "opened";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Sériový port /nonexistent/ttyACM0 nelze otevřít: takový port v systému není");
    }
}

#if !defined(_WIN32)
// A build without libftdi still knows the "ftdi:" path and says why it
// cannot open it; a tty behind which no adapter can be taken is the serial
// port.
TEST(FtdiSupport, AnFtdiPathInABuildWithoutItSaysSo)
{
    // The skip returns from the test, so the message below is expected only where FTDI support is
    // absent.
    if (FtdiSupported())
        GTEST_SKIP() << "this build drives FTDI adapters (tests/ftdi)";
    TVirtualClock clock;
    for (const char* path : {"ftdi:", "ftdi:KV000001"}) {
        try {
            // The path is opened directly, without settings or a kit. The prefix alone decides the
            // outcome: with or without text after it, the message is the same, and it does not
            // repeat the path.
            OpenSerialLines(DeviceOpeners(), path, clock);
            ADD_FAILURE() << path << " opened";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(),
                      "Tato sestava KAVRO nepodporuje adaptéry FTDI (byla sestavena bez knihovny libftdi)")
                << path;
        }
    }
}
#endif

} // namespace
} // namespace kavro
