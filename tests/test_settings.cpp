// The settings store: integer and boolean text forms, the in-memory store and
// (off Windows) the INI file store.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <ostream>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/exception.h"
#include "settings/settings_store.h"
#include "tests/support/scratch_dir.h"


namespace {

using kavro::ParseSettingsInteger;

// One text and the number it reads as; an empty optional means the text is unreadable, which is
// different from reading as 0.
struct TIntegerCase {
    const char* text;
    std::optional<std::int32_t> expected;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside TIntegerCase.
// The quotes make leading and trailing spaces visible in a failure.
void PrintTo(const TIntegerCase& c, std::ostream* out)
{
    *out << '"' << c.text << '"';
}

class IntegerText : public testing::TestWithParam<TIntegerCase> {};

// The text arrives as a C string and ends at its first NUL, so a case with a NUL inside can't be a
// row of this table and has its own test below.
TEST_P(IntegerText, Parses)
{
    EXPECT_EQ(ParseSettingsInteger(GetParam().text), GetParam().expected);
}

constexpr std::nullopt_t kNone = std::nullopt;

// The two notations have different limits. Decimal stops at the signed range, so 2147483648 is
// refused, while the same value as 0x80000000 is taken and wraps: 2147483648 - 4294967296 =
// -2147483648. Hexadecimal is limited by value, not by digit count: $000000001 has nine digits and
// reads as 1, $100000000 has nine and needs a 33rd bit.
INSTANTIATE_TEST_SUITE_P(
    Forms, IntegerText,
    testing::Values(
        // Decimal, leading spaces, sign.
        TIntegerCase{"12", 12}, TIntegerCase{" 12", 12}, TIntegerCase{"   3", 3},
        TIntegerCase{"+5", 5}, TIntegerCase{"-7", -7}, TIntegerCase{"  -7", -7},
        TIntegerCase{"0", 0}, TIntegerCase{"-0", 0}, TIntegerCase{"007", 7},
        TIntegerCase{"2147483647", 2147483647},
        TIntegerCase{"-2147483648", INT32_MIN},
        // Hexadecimal prefixes, either case of digits and marker.
        TIntegerCase{"$1F", 31}, TIntegerCase{"$1f", 31}, TIntegerCase{"x1f", 31},
        TIntegerCase{"X1F", 31}, TIntegerCase{"0x1F", 31}, TIntegerCase{"0X1f", 31},
        TIntegerCase{" $10", 16}, TIntegerCase{"$0", 0},
        TIntegerCase{"$7FFFFFFF", 2147483647},
        // 32-bit hexadecimal values wrap to the signed number.
        TIntegerCase{"$FFFFFFFF", -1}, TIntegerCase{"0x80000000", INT32_MIN},
        TIntegerCase{"$000000001", 1},
        // Unreadable: trailing text or spaces, nothing, lone prefixes/signs.
        TIntegerCase{"12 ", kNone}, TIntegerCase{"1a", kNone}, TIntegerCase{"", kNone},
        TIntegerCase{"   ", kNone}, TIntegerCase{"$", kNone}, TIntegerCase{"0x", kNone},
        TIntegerCase{"x", kNone}, TIntegerCase{"+", kNone}, TIntegerCase{"-", kNone},
        TIntegerCase{"$1G", kNone}, TIntegerCase{"0x1F ", kNone}, TIntegerCase{"1.5", kNone},
        TIntegerCase{"- 5", kNone}, TIntegerCase{"+-5", kNone}, TIntegerCase{"\t5", kNone},
        TIntegerCase{"0$1", kNone}, TIntegerCase{"00x1", kNone}, TIntegerCase{"$ 1", kNone},
        // No sign with a hexadecimal prefix.
        TIntegerCase{"-$10", kNone}, TIntegerCase{"+0x10", kNone},
        // Out of 32 bits.
        TIntegerCase{"2147483648", kNone}, TIntegerCase{"-2147483649", kNone},
        TIntegerCase{"99999999999", kNone}, TIntegerCase{"99999999999999999999999", kNone},
        TIntegerCase{"$100000000", kNone}, TIntegerCase{"0x123456789", kNone}));

TEST(SettingsInteger, EmbeddedNulIsTrailingText)
{
    // The explicit length 3 keeps the NUL in the string. Without it the constructor would stop at
    // "12", which is readable.
    EXPECT_EQ(ParseSettingsInteger(std::string("12\0", 3)), std::nullopt);
}

// One key goes through the states that matter to ReadInteger: missing, readable, unreadable,
// empty. The default is 1 throughout, so 16 can only come from the stored "$10", and "3 " shows
// that a number with trailing text isn't cut down to 3.
TEST(MemorySettings, IntegersFallBackToTheDefault)
{
    kavro::TMemorySettings settings;
    EXPECT_EQ(settings.ReadInteger("SETUP", "Port", 1), 1);
    settings.WriteString("SETUP", "Port", "$10");
    EXPECT_EQ(settings.ReadInteger("SETUP", "Port", 1), 16);
    settings.WriteString("SETUP", "Port", "3 ");
    EXPECT_EQ(settings.ReadInteger("SETUP", "Port", 1), 1);
    settings.WriteString("SETUP", "Port", "");
    EXPECT_EQ(settings.ReadInteger("SETUP", "Port", 1), 1);
    // An empty value can't be told from a missing one: ReadString gives no value for either.
    EXPECT_EQ(settings.ReadString("SETUP", "Port"), std::nullopt);
    // Sections and names are separate keys.
    settings.WriteString("PORTS", "Port", "9");
    EXPECT_EQ(settings.ReadInteger("SETUP", "Port", 1), 1);
}

// The default is part of the case because an unreadable or missing value has to return it
// unchanged.
struct TBoolCase {
    const char* text; // nullptr: the value is missing
    bool defaultValue;
    bool expected;
};

class BoolText : public testing::TestWithParam<TBoolCase> {};

// A readable, stable name for a case (the default prints the pointer's
// bytes, which change from one start to the next).
void PrintTo(const TBoolCase& c, std::ostream* os)
{
    *os << (c.text != nullptr ? "\"" + std::string(c.text) + "\"" : std::string("missing")) << ", default "
        << c.defaultValue;
}

// A boolean is read by the integer rules: 0 is false, another number is true, and text that is no
// integer gives the default.
TEST_P(BoolText, ReadsAsInteger)
{
    kavro::TMemorySettings settings;
    // For a null text nothing is written, so the key is really missing and not just empty.
    if (GetParam().text != nullptr) {
        settings.WriteString("SETUP", "Verifikace", GetParam().text);
    }
    EXPECT_EQ(settings.ReadBool("SETUP", "Verifikace", GetParam().defaultValue),
              GetParam().expected);
}

// The words are paired with the opposite default to show that they aren't understood: "true" with
// default false stays false, and "false" with default true stays true. "0 " gives true for the
// same reason, as its trailing space makes it unreadable.
INSTANTIATE_TEST_SUITE_P(
    Forms, BoolText,
    testing::Values(TBoolCase{nullptr, true, true}, TBoolCase{nullptr, false, false},
                    TBoolCase{"0", true, false}, TBoolCase{"1", false, true},
                    TBoolCase{"-1", false, true}, TBoolCase{"2", false, true},
                    TBoolCase{"$0", true, false}, TBoolCase{" 0", true, false},
                    TBoolCase{"", true, true}, TBoolCase{"", false, false},
                    TBoolCase{"true", false, false}, TBoolCase{"false", true, true},
                    TBoolCase{"0 ", true, true}));

TEST(MemorySettings, BooleansAreWrittenAsOneAndZero)
{
    kavro::TMemorySettings settings;
    settings.WriteBool("SETUP", "Verifikace", true);
    EXPECT_EQ(settings.ReadString("SETUP", "Verifikace"), "1");
    settings.WriteBool("SETUP", "Verifikace", false);
    EXPECT_EQ(settings.ReadString("SETUP", "Verifikace"), "0");
}

// A value of a non-text type is an error and not a reason to use the default, unlike unreadable
// text. The message names the value but not its section.
TEST(MemorySettings, NonTextValueRaisesWithItsName)
{
    kavro::TMemorySettings settings;
    settings.WriteString("SETUP", "Prodleva", "500");
    // The mark goes on a value that already holds "500"; the test after this one sets it on a key
    // without a value and gets no exception.
    settings.SetNonText("SETUP", "Prodleva");
    try {
        settings.ReadInteger("SETUP", "Prodleva", 1000);
        FAIL() << "no exception";
    } catch (const kavro::Exception& e) {
        EXPECT_EQ(e.Message(), "Invalid data type for 'Prodleva'");
    }
    // ReadBool raises in the same way, so a caller of either method has to expect the exception
    // although it passes a default.
    EXPECT_THROW(settings.ReadBool("SETUP", "Prodleva", true), kavro::Exception);
    // Written again, it is text once more.
    settings.WriteString("SETUP", "Prodleva", "500");
    EXPECT_EQ(settings.ReadInteger("SETUP", "Prodleva", 1000), 500);
}

// The non-text mark alone doesn't raise: with no content behind it the key counts as missing and
// the default applies.
TEST(MemorySettings, EmptyNonTextValueReadsAsMissing)
{
    kavro::TMemorySettings settings;
    settings.SetNonText("SETUP", "Port");
    EXPECT_EQ(settings.ReadString("SETUP", "Port"), std::nullopt);
    EXPECT_EQ(settings.ReadInteger("SETUP", "Port", 1), 1);
}

#if !defined(_WIN32)

namespace fs = std::filesystem;

// Binary mode keeps "\r\n" as it is on disk, which the exact comparisons below depend on. A file
// that can't be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the parent folder first, since a stream won't. The temporary stream closes at the end of
// its statement, so the text is on disk when the function returns; older content is replaced.
void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Restores an environment variable when the test ends.
class TEnvironmentValue {
public:
    // Keeps the name as a pointer, so it must outlive the object; the tests pass literals. The
    // value is copied, because the text getenv returns may change with the next setenv.
    explicit TEnvironmentValue(const char* name) : FName(name)
    {
        if (const char* value = std::getenv(name)) {
            FSaved = value;
        }
    }
    ~TEnvironmentValue()
    {
        // An unset variable and an empty one are different states: the first is removed again, the
        // second is set back to "".
        if (FSaved) {
            setenv(FName, FSaved->c_str(), 1);
        } else {
            unsetenv(FName);
        }
    }
    // A copy would restore the variable a second time, at the end of its own life, and could undo
    // a value set in between.
    TEnvironmentValue(const TEnvironmentValue&) = delete;
    TEnvironmentValue& operator=(const TEnvironmentValue&) = delete;

    void Set(const std::string& value) { setenv(FName, value.c_str(), 1); }
    void Unset() { unsetenv(FName); }

private:
    const char* FName;
    std::optional<std::string> FSaved;
};

class IniSettings : public testing::Test {
protected:
    kavro::testing_support::TScratchDir FScratch{"kavro-settings"};
};

TEST_F(IniSettings, UserStoreLivesUnderXdgConfigHome)
{
    TEnvironmentValue xdg("XDG_CONFIG_HOME");
    xdg.Set(FScratch.Dir().string());
    const fs::path file = FScratch.Dir() / "KAVRO" / "KAVRO.ini";
    EXPECT_EQ(kavro::UserSettingsPath(), file.string());

    // Missing file and folder: defaults, nothing created by reading.
    EXPECT_EQ(kavro::OpenUserSettings()->ReadInteger("SETUP", "Port", 1), 1);
    // Reading must leave no trace: the store was opened and asked for a value, and there is still
    // no file.
    EXPECT_FALSE(fs::exists(file));

    // A write creates both and is on disk as soon as it returns.
    kavro::OpenUserSettings()->WriteBool("SETUP", "Verifikace", false);
    EXPECT_NE(ReadFile(file).find("[SETUP]"), std::string::npos);
    EXPECT_NE(ReadFile(file).find("Verifikace=0"), std::string::npos);
    // The default is true, so false can only come from the file, read here by a newly opened
    // store.
    EXPECT_FALSE(kavro::OpenUserSettings()->ReadBool("SETUP", "Verifikace", true));
}

// Both variables are saved before either is changed, and the guards put them back even when an
// expectation fails. The expected path has the extra ".config" level that the XDG case lacks.
TEST_F(IniSettings, UserStoreFallsBackToHome)
{
    TEnvironmentValue xdg("XDG_CONFIG_HOME");
    TEnvironmentValue home("HOME");
    home.Set(FScratch.Dir().string());
    xdg.Unset();
    EXPECT_EQ(kavro::UserSettingsPath(), (FScratch.Dir() / ".config" / "KAVRO" / "KAVRO.ini").string());
    // A relative XDG_CONFIG_HOME is not a valid base folder.
    xdg.Set("relative/config");
    EXPECT_EQ(kavro::UserSettingsPath(), (FScratch.Dir() / ".config" / "KAVRO" / "KAVRO.ini").string());
    // An empty XDG_CONFIG_HOME counts as unset; taken literally, it would leave a path without a
    // base folder.
    xdg.Set("");
    EXPECT_EQ(kavro::UserSettingsPath(), (FScratch.Dir() / ".config" / "KAVRO" / "KAVRO.ini").string());
}

TEST_F(IniSettings, ReadsValuesWrittenByHand)
{
    const fs::path file = FScratch.Dir() / "KAVRO.ini";
    // The lines end in "\r\n", and the carriage return must not become part of a value: "$3\r"
    // would be no integer, and Port would fall back to 1.
    WriteFile(file, "[SETUP]\r\n"
                    "Port=$3\r\n"
                    "Prodleva=  250\r\n"
                    "Verifikace=0\r\n"
                    "Trailing=\"12 \"\r\n"
                    "Empty=\r\n"
                    "[PORTS]\r\n"
                    "COM3=sim:AT89S52,flash=/tmp/x.bin\r\n"
                    "COM4=/dev/serial/by-id/usb-Převodník-if00\r\n"
                    "COM5=\"a,b\"\r\n");
    const auto settings = kavro::OpenIniSettings(file.string());
    EXPECT_EQ(settings->ReadInteger("SETUP", "Port", 1), 3);
    EXPECT_EQ(settings->ReadInteger("SETUP", "Prodleva", 1000), 250);
    EXPECT_FALSE(settings->ReadBool("SETUP", "Verifikace", true));
    // The quotes protect the trailing space, so the text is "12 " and unreadable as an integer;
    // the default 7 comes back, not 12. The unquoted "  250" above loses its leading spaces or has
    // them skipped, and reads as 250 either way.
    EXPECT_EQ(settings->ReadInteger("SETUP", "Trailing", 7), 7);
    EXPECT_EQ(settings->ReadString("SETUP", "Empty"), std::nullopt);
    EXPECT_EQ(settings->ReadInteger("SETUP", "Empty", 7), 7);
    EXPECT_EQ(settings->ReadString("SETUP", "Missing"), std::nullopt);
    EXPECT_EQ(settings->ReadString("NOSECTION", "Port"), std::nullopt);
    // A comma in an unquoted value is plain text, not a list separator, and later '=' characters
    // belong to the value: only the first one splits the line.
    EXPECT_EQ(settings->ReadString("PORTS", "COM3"), "sim:AT89S52,flash=/tmp/x.bin");
    EXPECT_EQ(settings->ReadString("PORTS", "COM4"), "/dev/serial/by-id/usb-Převodník-if00");
    EXPECT_EQ(settings->ReadString("PORTS", "COM5"), "a,b");
    // Sections are INI groups: "Port" in another section is another value.
    EXPECT_EQ(settings->ReadString("PORTS", "Port"), std::nullopt);
}

TEST_F(IniSettings, WriteKeepsTheOtherValuesAsWritten)
{
    const fs::path file = FScratch.Dir() / "KAVRO.ini";
    WriteFile(file, "[SETUP]\nPort=2\n[PORTS]\nCOM2=sim:AT89S8253,flash=/tmp/x.bin\n");
    // The store is a temporary and is gone after this statement, so the reads below go through a
    // second store and see what reached the file.
    kavro::OpenIniSettings(file.string())->WriteBool("SETUP", "Verifikace", true);

    const auto settings = kavro::OpenIniSettings(file.string());
    EXPECT_TRUE(settings->ReadBool("SETUP", "Verifikace", false));
    EXPECT_EQ(settings->ReadInteger("SETUP", "Port", 1), 2);
    EXPECT_EQ(settings->ReadString("PORTS", "COM2"), "sim:AT89S8253,flash=/tmp/x.bin");
}

// A file written by hand keeps every line but the one written, and that
// one from its '=' on; a value written again as it reads leaves the file
// alone.
TEST_F(IniSettings, HandWrittenFileIsWrittenBackAsItWas)
{
    const fs::path file = FScratch.Dir() / "KAVRO.ini";
    // The file mixes what a rewrite could lose: both comment signs, a blank line, spaces around
    // '=', a space after a comma, and "\r\n" line ends.
    const std::string original = "; the bench kit\r\n"
                                 "[SETUP]\r\n"
                                 "Prodleva = 10\r\n"
                                 "Port=1\r\n"
                                 "\r\n"
                                 "[PORTS]\r\n"
                                 "COM1=sim:AT89S52,flash=/p\r\n"
                                 "COM2=sim:AT89S52, flash=/q\r\n"
                                 "# spare: COM3=/dev/ttyUSB0\r\n";
    WriteFile(file, original);
    {
        const auto settings = kavro::OpenIniSettings(file.string());
        EXPECT_EQ(settings->ReadString("PORTS", "COM1"), "sim:AT89S52,flash=/p");
        EXPECT_EQ(settings->ReadString("PORTS", "COM2"), "sim:AT89S52, flash=/q");
        // The COM3 text stands in a comment line and must not be taken for an entry.
        EXPECT_EQ(settings->ReadString("PORTS", "COM3"), std::nullopt);
        // Writing the value that is already there reports success, although the file needs no
        // change. For Prodleva the comparison is with the text as read, "10", not with the " 10"
        // that follows its '='.
        EXPECT_TRUE(settings->WriteStringChecked("PORTS", "COM1", "sim:AT89S52,flash=/p"));
        EXPECT_TRUE(settings->WriteStringChecked("PORTS", "COM2", "sim:AT89S52, flash=/q"));
        EXPECT_TRUE(settings->WriteStringChecked("SETUP", "Prodleva", "10"));
    }
    EXPECT_EQ(ReadFile(file), original);

    // Four kinds of write in one go: replacing a value with spaces around its '=', adding a key to
    // a section, replacing a value beside a similar one, and adding a section. The new key goes
    // after the section's last entry, ahead of the blank line, and the new section goes to the end
    // after a blank line of its own. Added lines take over the file's "\r\n".
    const auto settings = kavro::OpenIniSettings(file.string());
    settings->WriteString("SETUP", "Prodleva", "20");
    settings->WriteBool("SETUP", "Verifikace", false);
    settings->WriteString("PORTS", "COM1", "sim:AT89S8253,flash=/p");
    settings->WriteString("EXTRA", "Key", "v");
    EXPECT_EQ(ReadFile(file), "; the bench kit\r\n"
                              "[SETUP]\r\n"
                              "Prodleva = 20\r\n"
                              "Port=1\r\n"
                              "Verifikace=0\r\n"
                              "\r\n"
                              "[PORTS]\r\n"
                              "COM1=sim:AT89S8253,flash=/p\r\n"
                              "COM2=sim:AT89S52, flash=/q\r\n"
                              "# spare: COM3=/dev/ttyUSB0\r\n"
                              "\r\n"
                              "[EXTRA]\r\n"
                              "Key=v\r\n");
}

// A settings file kept as a link to elsewhere stays a link; its target
// takes the write.
TEST_F(IniSettings, LinkedFileStaysALink)
{
    const fs::path target = FScratch.Dir() / "dotfiles" / "KAVRO.ini";
    WriteFile(target, "[SETUP]\nPort=2\n");
    const fs::path link = FScratch.Dir() / "KAVRO.ini";
    std::error_code error;
    // The link must be created before the store is opened, so that the store is given a link and
    // not a plain file.
    fs::create_symlink(target, link, error);
    if (error)
        GTEST_SKIP() << "no symbolic links here: " << error.message();
    kavro::OpenIniSettings(link.string())->WriteString("SETUP", "Port", "3");
    // Replacing the file by renaming another one onto the link's path would turn the link into a
    // regular file and leave the target at Port=2; the two checks catch both halves of that.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(target), "[SETUP]\nPort=3\n");
}

// A write keeps the file's mode (a private settings file stays private)
// and never touches a look-alike of a temporary file planted beside it.
TEST_F(IniSettings, WriteKeepsTheModeAndLeavesPlantedNamesAlone)
{
    const fs::path file = FScratch.Dir() / "KAVRO.ini";
    WriteFile(file, "[SETUP]\nPort=2\n");
    // Owner read and write only, mode 0600. A replacement file made with the usual default mode
    // would be readable by others.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path victim = FScratch.Dir() / "victim";
    WriteFile(victim, "victim");
    std::error_code error;
    // Both links lead to victim. Opening either name for writing would follow the link and
    // overwrite victim's text. The second name carries this process's id, since a name built from
    // the id can be foreseen.
    fs::create_symlink(victim, file.string() + ".tmp", error);
    fs::create_symlink(victim, file.string() + ".new" + std::to_string(::getpid()), error);
    kavro::OpenIniSettings(file.string())->WriteString("SETUP", "Port", "3");
    // The planted names must not block the write either: the new value has to arrive.
    EXPECT_EQ(ReadFile(file), "[SETUP]\nPort=3\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadFile(victim), "victim");
}

// The forms the earlier versions wrote (a quoted value, a list of quoted
// items) read as the text they stood for.
TEST_F(IniSettings, EarlierQuotedFormsReadAsTheirText)
{
    const fs::path file = FScratch.Dir() / "KAVRO.ini";
    // After the C++ escapes COM3 is "back\\slash \"q\"" in the file, with each backslash escaping
    // the character after it. COM1 is a list of two items, which are joined with a bare comma: the
    // space after the comma goes, while in the unquoted COM2 of the hand-written file above it
    // stays.
    WriteFile(file, "[PORTS]\n"
                    "COM1=sim:AT89S52, \"flash=/p\"\n"
                    "COM2=\"sim:AT89S52,flash=/p\"\n"
                    "COM3=\"back\\\\slash \\\"q\\\"\"\n"
                    "COM4=@@at\n"
                    "COM5=@ByteArray(raw)\n"
                    "COM6=\"\"\n");
    const auto settings = kavro::OpenIniSettings(file.string());
    EXPECT_EQ(settings->ReadString("PORTS", "COM1"), "sim:AT89S52,flash=/p");
    EXPECT_EQ(settings->ReadString("PORTS", "COM2"), "sim:AT89S52,flash=/p");
    EXPECT_EQ(settings->ReadString("PORTS", "COM3"), "back\\slash \"q\"");
    // A leading "@@" stands for one '@', which keeps such text apart from typed forms such as
    // "@ByteArray(raw)"; that one reads as the text inside its brackets.
    EXPECT_EQ(settings->ReadString("PORTS", "COM4"), "@at");
    EXPECT_EQ(settings->ReadString("PORTS", "COM5"), "raw");
    EXPECT_EQ(settings->ReadString("PORTS", "COM6"), std::nullopt);
    // Written again as it reads, it stays; another value takes the plain form.
    const std::string before = ReadFile(file);
    // Equality is judged on the text as read, so the quoted form of COM1 isn't converted just
    // because the same value is written again.
    settings->WriteString("PORTS", "COM1", "sim:AT89S52,flash=/p");
    EXPECT_EQ(ReadFile(file), before);
    settings->WriteString("PORTS", "COM1", "sim:AT89S52,flash=/r");
    EXPECT_NE(ReadFile(file).find("\nCOM1=sim:AT89S52,flash=/r\n"), std::string::npos);
}

// A write that cannot reach the file (its folder is a file) says so; one
// that can, says so too, though the store keeps both in memory alike.
TEST_F(IniSettings, CheckedWriteTellsWhetherTheFileWasWritten)
{
    WriteFile(FScratch.Dir() / "plain", "not a folder\n");
    // The path runs through a regular file, so neither the folder nor the file can be created.
    // Opening still gives a store; the failure shows in the result of the checked write.
    const auto unwritable = kavro::OpenIniSettings((FScratch.Dir() / "plain" / "KAVRO.ini").string());
    EXPECT_FALSE(unwritable->WriteStringChecked("SETUP", "Prodleva", "20"));
    const auto writable = kavro::OpenIniSettings((FScratch.Dir() / "KAVRO.ini").string());
    EXPECT_TRUE(writable->WriteStringChecked("SETUP", "Prodleva", "20"));
    // A third store reads the value back, so the true result is compared with the file and not
    // with the writer's memory.
    EXPECT_EQ(kavro::OpenIniSettings((FScratch.Dir() / "KAVRO.ini").string())->ReadString("SETUP", "Prodleva"),
              "20");
}

TEST_F(IniSettings, TextRoundTrip)
{
    // Neither "sub" nor "dir" exists yet, so the first write has to create more than one level.
    const fs::path file = FScratch.Dir() / "sub" / "dir" / "store.ini";
    // These are texts that a plain "name=value" line could change: outer spaces would be trimmed,
    // the newline would split the line, quotes and backslashes could be taken for escapes, and
    // "@Rect(1 2 3 4)" would read as a non-text value.
    const std::string values[] = {
        "sim:AT89S52,flash=/tmp/x.bin",
        "Žluťoučký kůň, úpěl",
        "a;b#c",
        "back\\slash \"quoted\"",
        "@Rect(1 2 3 4)",
        " 12 ",
        "a, \"b\" ,c",
        "two\nlines",
        "=x",
    };
    {
        // The inner scope ends the writing store before the file is opened again, so the values
        // below have been through the file.
        const auto settings = kavro::OpenIniSettings(file.string());
        int index = 0;
        for (const std::string& value : values) {
            settings->WriteString("PORTS", "V" + std::to_string(index++), value);
        }
    }
    const auto settings = kavro::OpenIniSettings(file.string());
    // Counts again from 0 in the same order, so V0 to V8 meet the values they were written with;
    // V5 is " 12 ".
    int index = 0;
    for (const std::string& value : values) {
        EXPECT_EQ(settings->ReadString("PORTS", "V" + std::to_string(index++)), value);
    }
    // " 12 " came back with its trailing space, so it is no integer.
    EXPECT_EQ(settings->ReadInteger("PORTS", "V5", -1), -1);
}

TEST_F(IniSettings, NonTextValueRaisesWithItsName)
{
    const fs::path file = FScratch.Dir() / "KAVRO.ini";
    // Written by hand without protection, this text is a non-text value and raises. The round trip
    // above stores the same characters through WriteString and gets them back as text.
    WriteFile(file, "[SETUP]\nPort=@Rect(1 2 3 4)\n");
    const auto settings = kavro::OpenIniSettings(file.string());
    try {
        settings->ReadInteger("SETUP", "Port", 1);
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below doesn't see it.
        FAIL() << "no exception";
    } catch (const kavro::Exception& e) {
        EXPECT_EQ(e.Message(), "Invalid data type for 'Port'");
    }
}

TEST_F(IniSettings, UnwritableStoreIsNotReported)
{
    // The store's folder is a regular file: nothing can be created below it.
    const fs::path blocker = FScratch.Dir() / "blocker";
    WriteFile(blocker, "x");
    // Opening succeeds although the path can't exist, and a later read gives the default as for a
    // missing file.
    const auto settings = kavro::OpenIniSettings((blocker / "KAVRO.ini").string());
    // WriteBool has no result, so the failed write passes silently here; a caller that has to know
    // uses WriteStringChecked.
    EXPECT_NO_THROW(settings->WriteBool("SETUP", "Verifikace", false));
    EXPECT_EQ(settings->ReadInteger("SETUP", "Port", 1), 1);
    // A path that runs through a regular file counts as not existing, so this call gives false
    // instead of throwing.
    EXPECT_FALSE(fs::exists(blocker / "KAVRO.ini"));
}

#endif

} // namespace
