// kavro-cli's chip commands beyond the window's buttons in process, on
// simulated kits with virtual clocks: lock, verify, blank, read to HEX and
// the data EEPROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory_stream.h"
#include "core/messages.h"
#include "image/image_loader.h"
#include "session/programming_session.h"
#include "tests/support/cli_fixture.h"

namespace kavro {
namespace {

using testing_support::CliCommands;
using testing_support::IntelHexText;

// Each test passes argument lists to Run and checks the exit status with the text left in FOut and
// FErr, which hold only the latest run's output. The statuses checked are 0 for success, 1 for a
// failed or negative answer from the chip, 2 for a refused request or unusable file, and 3 for a
// device that cannot be opened. Devices built by Flash keep their contents in flash.bin, so one
// run sees what an earlier one wrote and the order of runs within a test matters. Reading that
// file back through FScratch checks the memory itself, apart from what the command claims.
TEST_F(CliCommands, LockSetsAndIdentifyTellsTheMode)
{
    EXPECT_EQ(Run({"--device", "sim:AT89S52,lock=2", "identify"}), 0);
    EXPECT_EQ(FOut.str(), "Procesor: AT89S52\nZámek: 2\n");
    EXPECT_EQ(Run({"--device", "sim:AT89S52", "lock", "3"}), 0);
    EXPECT_EQ(FOut.str(), "Zámek: 3\n");
    EXPECT_EQ(FErr.str(), "");
    EXPECT_EQ(Run({"--device", "sim:AT89S8253", "lock", "4"}), 0);
    EXPECT_EQ(FOut.str(), "Zámek: 4\n");
    // The warning goes to the error stream and the status stays 0, so the standard output has the
    // same form as for the AT89S52 above.
    EXPECT_EQ(FErr.str(), "Upozornění: zámek procesoru AT89S8253 se zapisuje a čte podle nepotvrzených údajů\n");
    // In modes 3 and 4 the signature reads as 0xFFFFFF, just as it does from an empty socket. The
    // status and the second output line tell them apart: a locked chip gives 0 and the hint, an
    // empty socket gives 1 and no hint.
    for (const char* mode : {"3", "4"}) {
        EXPECT_EQ(Run({"--device", std::string("sim:AT89S51,lock=") + mode, "identify"}), 0);
        EXPECT_EQ(FOut.str(), "Procesor: 0xFFFFFF\nProcesor je zřejmě uzamčen\n");
    }
    EXPECT_EQ(Run({"--device", "sim:none", "identify"}), 1);
    EXPECT_EQ(FOut.str(), "Procesor: 0xFFFFFF\n") << "an empty socket is not a locked chip";

    EXPECT_EQ(Run({"--device", "sim:none", "lock", "2"}), 1);
    EXPECT_EQ(FErr.str(), WithFullStop(kNoChipMessage) + "\n");
    // The accepted modes run from 2 to 4. Mode 1 is what identify reports for a chip with no lock
    // set, so it cannot be asked for; 5 is past the range and x is not a number. The rfind call
    // with position 0 tests for a prefix, leaving the rest of the message free.
    for (const char* bad : {"1", "5", "x"}) {
        EXPECT_EQ(Run({"--device", "sim:AT89S52", "lock", bad}), 2) << bad;
        EXPECT_EQ(FErr.str().rfind("Neplatný režim zámku: ", 0), 0u) << FErr.str();
    }
}

TEST_F(CliCommands, WriteLocksOnlyAVerifiedChip)
{
    EXPECT_EQ(Run({"--device", Flash("AT89S52"), "--lock", "2", "write", FHex}), 0);
    // The order of the lines is the rule under test: the lock line comes last, after verification
    // and the success message, because modes 3 and 4 would make the flash unreadable for a later
    // comparison.
    EXPECT_EQ(OutLines(), (std::vector<std::string>{"Probíhá zápis", "Probíhá verifikace", "Zápis O.K.", "Zámek: 2"}));

    EXPECT_EQ(Run({"--device", "sim:none", "--lock", "2", "write", FHex}), 1);
    EXPECT_EQ(FErr.str(), WithFullStop(kNoChipMessage) + "\n");
    EXPECT_EQ(FOut.str().find("Zámek"), std::string::npos);

    // Combinations that leave nothing verified are refused with status 2: --lock with --no-verify,
    // and --lock with erase, which has no image to compare.
    EXPECT_EQ(Run({"--device", "sim:AT89S52", "--lock", "2", "--no-verify", "write", FHex}), 2);
    EXPECT_EQ(FErr.str().rfind("Volba --lock potřebuje verifikaci", 0), 0u);
    EXPECT_EQ(Run({"--device", "sim:AT89S52", "--lock", "2", "erase"}), 2);
}

// The chip's lock hid its signature; the erase clears the lock, and the
// write that follows must use the chip's real sampling phase.
TEST_F(CliCommands, WriteToALockedChipSucceeds)
{
    for (const char* chip : {"AT89S51", "AT89S52", "AT89LS52", "AT89S8253"}) {
        EXPECT_EQ(Run({"--device", Flash(chip, ",lock=4"), "write", FHex}), 0) << chip;
        EXPECT_EQ(OutLines().back(), "Zápis O.K.") << chip;
        const auto flash = FScratch.Read("flash.bin");
        // The size is asserted first because the checks below index up to 0x100, which would run
        // past the end of a shorter file.
        ASSERT_GT(flash.size(), 0x100u);
        EXPECT_EQ(flash[2], 0x56);
        EXPECT_EQ(flash[0x100], 0xAB);
    }
}

TEST_F(CliCommands, VerifyComparesOnlyAndNamesTheFirstDifference)
{
    // This write fills flash.bin for the verify runs below; without it they would compare against
    // a chip that was never programmed.
    ASSERT_EQ(Run({"--device", Flash("AT89S52"), "write", FHex}), 0);
    const auto before = FScratch.Read("flash.bin");
    EXPECT_EQ(Run({"--device", Flash("AT89S52"), "verify", FHex}), 0);
    EXPECT_EQ(OutLines().back(), "Obsah souhlasí se souborem");

    // The file holds one byte, 0xAC at 0x0100, where FHex put 0xAB. The chip also holds data from
    // address 0 that this file does not supply, yet the first difference named is 0x0100, so gaps
    // in the file do not count as differences.
    const std::string other = FScratch.Write("o.hex", IntelHexText(0x100, {0xAC}));
    EXPECT_EQ(Run({"--device", Flash("AT89S52"), "verify", other}), 1);
    EXPECT_EQ(OutLines().back(), "Obsah se liší na adrese 0x0100: soubor 0xAC, procesor 0xAB");
    EXPECT_EQ(FScratch.Read("flash.bin"), before) << "nothing erased or written";

    // A missing image gives 2 and an unopenable device 3, so a script can tell a wrong file from a
    // wrong port.
    EXPECT_EQ(Run({"--device", Flash("AT89S52"), "verify", FScratch.Path("missing.hex")}), 2);
    EXPECT_EQ(Run({"--device", "/nonexistent/tty", "verify", FHex}), 3);
}

TEST_F(CliCommands, BlankTellsTheFirstProgrammedAddress)
{
    EXPECT_EQ(Run({"--device", Flash("AT89S52"), "blank"}), 0);
    EXPECT_EQ(OutLines().back(), "Paměť Flash je prázdná");
    // 0x1FFF is the last address of the 8 KB flash, so a blank check that stops even one byte
    // early would miss this single programmed byte.
    const std::string late = FScratch.Write("late.hex", IntelHexText(0x1FFF, {0x00}));
    ASSERT_EQ(Run({"--device", Flash("AT89S52"), "--no-verify", "write", late}), 0);
    EXPECT_EQ(Run({"--device", Flash("AT89S52"), "blank"}), 1);
    EXPECT_EQ(OutLines().back(), "Paměť Flash není prázdná: první naprogramovaná adresa 0x1FFF");
    // A size of 0x1000 covers addresses 0x0000 to 0x0FFF, which leaves the byte at 0x1FFF outside,
    // so the same chip now passes.
    EXPECT_EQ(Run({"--device", Flash("AT89S52"), "blank", "--size", "0x1000"}), 0) << "the part asked for only";

    // A read-protected chip reads all 0xFF: never reported blank, nor
    // compared or read as if its flash were there.
    for (const std::string command : {"blank", "verify", "read"}) {
        std::vector<std::string> args{"--device", "sim:AT89S52,lock=3", command};
        // blank takes no file. verify gets an image that exists, so the lock is the only reason to
        // fail, and read gets a path that must still be absent after the loop.
        if (command != "blank")
            args.push_back(command == "verify" ? FHex : FScratch.Path("locked.bin"));
        EXPECT_EQ(Run(args), 1) << command;
        EXPECT_EQ(FErr.str(), "Procesor je zřejmě uzamčen, obsah nelze přečíst.\n") << command;
        EXPECT_EQ(FOut.str(), "") << command;
    }
    // A refused read must leave no output file behind, since one full of 0xFF would look like the
    // contents of an empty chip.
    EXPECT_FALSE(std::filesystem::exists(FScratch.Path("locked.bin")));
}

TEST_F(CliCommands, ReadWritesIntelHexForAHexNameInAnyCase)
{
    ASSERT_EQ(Run({"--device", Flash("AT89S52"), "write", FHex}), 0);
    for (const char* name : {"out.hex", "OUT2.HEX", "mixed.Hex"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Run({"--device", Flash("AT89S52"), "read", FScratch.Path(name)}), 0);
        const auto text = FScratch.Read(name);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text[0], ':');
        // The end record is 11 characters plus CR and LF, hence the last 13 bytes.
        const std::string tail(text.end() - 13, text.end());
        EXPECT_EQ(tail, ":00000001FF\r\n");
        TMemoryStream back;
        LoadImageFile(FScratch.Path(name), back);
        // The loader cuts after the last byte that is not 0xFF.
        ASSERT_EQ(back.Size(), 0x101);
        // The last data byte is 0xAB at 0x100, so the loaded image is 0x101 bytes long, while
        // flash.bin holds the whole chip. The comparison therefore runs over the image's length
        // only.
        const auto flash = FScratch.Read("flash.bin");
        EXPECT_TRUE(std::equal(back.Bytes().begin(), back.Bytes().end(), flash.begin()));
    }
    // Without a hex extension the output is the raw memory, so it must equal flash.bin in full,
    // trailing 0xFF bytes included.
    ASSERT_EQ(Run({"--device", Flash("AT89S52"), "read", FScratch.Path("raw.bin")}), 0);
    EXPECT_EQ(FScratch.Read("raw.bin"), FScratch.Read("flash.bin"));
    EXPECT_EQ(Run({"--device", Flash("AT89S52"), "read", FScratch.Path("nofolder/x.hex")}), 2);
}

TEST_F(CliCommands, EepromOnTheS8253AndAClearRefusalElsewhere)
{
    const std::string chip = "sim:AT89S8253,eeprom=" + FScratch.Path("eeprom.bin");
    // 300 bytes cross the 256-byte mark, so an address cut to 8 bits would overwrite the start.
    // The values count down and wrap: index 255 holds 0x00, index 256 holds 0xFF again, and the
    // last, index 299, holds 0xD4.
    std::vector<std::uint8_t> data(300);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(255 - i);
    const std::string bin = FScratch.Write("data.bin", data);
    EXPECT_EQ(Run({"--device", chip, "eeprom-write", bin}), 0);
    EXPECT_EQ(OutLines(), (std::vector<std::string>{"Probíhá zápis", "Probíhá verifikace", "Zápis O.K."}));
    const auto stored = FScratch.Read("eeprom.bin");
    // The backing file has the full 2048 bytes though only 300 were written, so the comparison
    // below covers just the written start.
    ASSERT_EQ(stored.size(), 2048u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), stored.begin()));

    EXPECT_EQ(Run({"--device", chip, "eeprom-read", FScratch.Path("back.HEX")}), 0);
    TMemoryStream back;
    LoadImageFile(FScratch.Path("back.HEX"), back);
    // The loader drops trailing 0xFF bytes, but the pattern ends in 0xD4, so none of the 300 bytes
    // compared here is trimmed away.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.Bytes().begin()));
    EXPECT_EQ(Run({"--device", chip, "eeprom-read", FScratch.Path("back.bin")}), 0);
    EXPECT_EQ(FScratch.Read("back.bin"), stored);

    // One byte more than the 2048 available. The image must be refused as a whole, not cut to fit,
    // which the unchanged eeprom.bin shows.
    const std::string big = FScratch.Write("big.bin", std::vector<std::uint8_t>(2049, 0x11));
    EXPECT_EQ(Run({"--device", chip, "eeprom-write", big}), 2);
    EXPECT_EQ(FScratch.Read("eeprom.bin"), stored);

    for (const char* other : {"sim:AT89S52", "sim:AT89LS51"}) {
        EXPECT_EQ(Run({"--device", other, "eeprom-read", FScratch.Path("x.bin")}), 2);
        EXPECT_NE(FErr.str().find("nemá datovou paměť EEPROM"), std::string::npos) << FErr.str();
        EXPECT_EQ(Run({"--device", other, "eeprom-write", bin}), 2);
    }
}

// The AT89S8252 and AT89S53 have no signature: named by --chip or the
// "Procesor" setting (--chip wins, "automaticky" names none), they are told
// as chosen, written and always verified; an empty socket then fails at the
// first byte instead of passing, a name KAVRO does not know or a chip whose
// signature names another is refused before anything is written.
TEST_F(CliCommands, ANamedChipIsToldAsChosenAndEveryWriteVerified)
{
    EXPECT_EQ(Run({"--device", "sim:AT89S8252", "--chip", "AT89S8252", "identify"}), 0);
    EXPECT_EQ(FOut.str(), "Procesor: AT89S8252 (zvolen)\n");
    // --no-verify is given on purpose: the expected output still contains the verification line,
    // because for this chip the option has no effect.
    EXPECT_EQ(Run({"--device", Flash("AT89S53"), "--chip", "AT89S53", "--no-verify", "write", FHex}), 0);
    EXPECT_EQ(OutLines(), (std::vector<std::string>{"Probíhá zápis", "Probíhá verifikace", "Zápis O.K."}));
    const auto flash = FScratch.Read("flash.bin");
    ASSERT_EQ(flash.size(), 12u * 1024u);
    EXPECT_EQ(flash[0], 0x12);
    EXPECT_EQ(flash[0x100], 0xAB);

    // Its lock bits cannot be read back: written, but never told as set, in
    // an empty socket just as with a chip.
    for (const char* device : {"sim:AT89S8252", "sim:none"}) {
        SCOPED_TRACE(device);
        // The status is 0 even with no chip present, since nothing can be read back to prove
        // failure. The output therefore says the lock was sent and not verified, instead of the
        // usual confirmation.
        EXPECT_EQ(Run({"--device", device, "--chip", "AT89S8252", "lock", "3"}), 0);
        EXPECT_EQ(FOut.str(), "Zámek 3 odeslán, neověřen\n");
        EXPECT_EQ(FErr.str(), "Upozornění: zámek procesoru AT89S8252 nelze sériově přečíst, a tak nelze ověřit, "
                              "zda je nastaven (ani zda procesor v sadě je)\n");
    }
    EXPECT_EQ(Run({"--device", Flash("AT89S53"), "--chip", "AT89S53", "--lock", "2", "write", FHex}), 0);
    EXPECT_EQ(OutLines(), (std::vector<std::string>{"Probíhá zápis", "Probíhá verifikace", "Zápis O.K.",
                                                    "Zámek 2 odeslán, neověřen"}));
    // The production line tells each chip as done: it refuses such a lock
    // before it touches a chip.
    FScratch.Write("flash.bin", std::vector<std::uint8_t>{});
    EXPECT_EQ(Run({"--device", Flash("AT89S8252"), "--chip", "AT89S8252", "--count", "1", "--lock", "2", "produce",
                   FHex}),
              2);
    EXPECT_EQ(FErr.str(), "Zámek procesoru AT89S8252 nelze sériově přečíst, a tak ani ověřit: výroba ho "
                          "nenastavuje (kavro-cli lock ho zapíše bez ověření)\n");
    EXPECT_EQ(FOut.str(), "");
    // flash.bin was emptied just before the run because the earlier AT89S53 write had left 12288
    // bytes in it; any write by produce would have filled it again.
    EXPECT_TRUE(FScratch.Read("flash.bin").empty()) << "no chip was written";

    // The setting stays in FSettings for the runs that follow, so the next one needs no --chip,
    // and the one after it shows --chip overriding a different stored name.
    FSettings.WriteString("SETUP", "Procesor", "AT89S8252");
    EXPECT_EQ(Run({"--device", "sim:AT89S8252", "identify"}), 0);
    EXPECT_EQ(FOut.str(), "Procesor: AT89S8252 (zvolen)\n");
    EXPECT_EQ(Run({"--device", "sim:AT89S52", "--chip", "AT89S52", "identify"}), 0);
    EXPECT_EQ(FOut.str(), "Procesor: AT89S52\nZámek: 1\n") << "a chip with a signature is read, not taken";
    // This also clears the stored name for the rest of the test, so the later runs depend only on
    // their own --chip.
    FSettings.WriteString("SETUP", "Procesor", "automaticky");
    EXPECT_EQ(Run({"--device", "sim:AT89S52", "identify"}), 0);
    EXPECT_EQ(FOut.str(), "Procesor: AT89S52\nZámek: 1\n");

    EXPECT_NE(Run({"--device", "sim:none", "--chip", "AT89S8252", "write", FHex}), 0);
    EXPECT_EQ(FOut.str().find("Zápis O.K."), std::string::npos);
    EXPECT_NE(FErr.str().find("nezapsal bajt na adresu 0x0000"), std::string::npos) << FErr.str();

    // The simulated chip has a readable signature, so the mismatch is found by comparing names,
    // and the message gives both the chosen chip and the one found.
    EXPECT_NE(Run({"--device", Flash("AT89S52"), "--chip", "AT89S51", "write", FHex}), 0);
    EXPECT_NE(FErr.str().find("Zvolený procesor AT89S51 v sadě není (procesor: AT89S52)"), std::string::npos)
        << FErr.str();
    // An unknown name is refused even for identify, which writes nothing, and the message goes on
    // to list the known names.
    EXPECT_NE(Run({"--device", "sim:AT89S52", "--chip", "AT89C51", "identify"}), 0);
    EXPECT_EQ(FErr.str().rfind("Neznámý procesor AT89C51 (známé: ", 0), 0u) << FErr.str();
}

} // namespace
} // namespace kavro
