// The registry settings store (HKEY_CURRENT_USER\KAVRO, one subkey per
// section). Every test runs with HKEY_CURRENT_USER redirected to a scratch
// key of its own, so the user's real settings are never touched.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/exception.h"
#include "settings/settings_store.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// Turns text into the raw bytes a registry value holds. Zeros inside the string are kept, because
// its full length is copied: a five-character "12\0\0\0" gives six bytes once the final zero is
// appended. With terminated false nothing is appended, which is how the tests build a string value
// that lacks its end mark.
TBytes Text(const std::string& text, bool terminated = true)
{
    TBytes bytes(text.begin(), text.end());
    if (terminated)
        bytes.push_back(0);
    return bytes;
}

class RegistrySettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A key of this test's own directly under Software: the test programs
        // run in parallel in one wine prefix, and a parent key shared by
        // them would be deleted under another test's feet.
        FScratchPath = "Software\\KAVRO test " + std::to_string(GetCurrentProcessId()) + " " +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears what an earlier process with the same id may have left behind. The key is
        // normally absent, so the result is ignored.
        RegDeleteTreeA(HKEY_CURRENT_USER, FScratchPath.c_str());
        // Must come before the override: this path is meant for the real HKEY_CURRENT_USER.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, FScratchPath.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &FScratch, nullptr),
                  ERROR_SUCCESS);
        // From here on every HKEY_CURRENT_USER path in this process resolves below FScratch, for
        // the store under test and the helpers alike.
        ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, FScratch), ERROR_SUCCESS);
    }

    void TearDown() override
    {
        // The override has to go first. While it is in force, the deletion below would look for
        // FScratchPath inside the scratch key itself and leave the real one behind.
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so the key may never have
        // been opened.
        if (FScratch != nullptr)
            RegCloseKey(FScratch);
        RegDeleteTreeA(HKEY_CURRENT_USER, FScratchPath.c_str());
    }

    static bool KeyExists(const char* path)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    // Writes a value straight through the Win32 API, bypassing the store, so a test can plant
    // types and lengths of its own choosing. It creates the section if needed. A failed assertion
    // here returns from this helper only; the calling test carries on.
    static void Store(const char* name, DWORD type, const TBytes& data)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "KAVRO\\SETUP", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The result is kept and checked after the key is closed, since a failing ASSERT_EQ
        // returns at once and would leak the handle.
        const LONG result = RegSetValueExA(key, name, 0, type, data.data(),
                                           static_cast<DWORD>(data.size()));
        RegCloseKey(key);
        ASSERT_EQ(result, ERROR_SUCCESS);
    }

    struct TRaw {
        DWORD type = REG_NONE;
        TBytes data;
    };

    // Reads a value back without the store: one call asks for the size, a second fetches the data.
    // RRF_NOEXPAND keeps %NAME% references as stored. A missing key or value, or any other
    // failure, gives std::nullopt. RegGetValue supplies a missing string terminator itself, so
    // this helper cannot show that one was absent.
    static std::optional<TRaw> Load(const char* name)
    {
        TRaw raw;
        DWORD size = 0;
        if (RegGetValueA(HKEY_CURRENT_USER, "KAVRO\\SETUP", name, RRF_RT_ANY | RRF_NOEXPAND,
                         &raw.type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        raw.data.resize(size);
        if (RegGetValueA(HKEY_CURRENT_USER, "KAVRO\\SETUP", name, RRF_RT_ANY | RRF_NOEXPAND,
                         &raw.type, raw.data.data(), &size) != ERROR_SUCCESS)
            return std::nullopt;
        // The first call may report more room than the text needs; the second sets size to the
        // bytes really delivered.
        raw.data.resize(size);
        return raw;
    }

    std::string FScratchPath;
    // Null until SetUp opens it; the override refers to it until TearDown undoes it.
    HKEY FScratch = nullptr;
};

TEST_F(RegistrySettingsTest, OpeningCreatesTheKavroKey)
{
    ASSERT_FALSE(KeyExists("KAVRO"));
    const auto store = kavro::OpenUserSettings();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(KeyExists("KAVRO"));
}

TEST_F(RegistrySettingsTest, MissingKeyAndValuesGiveTheDefaults)
{
    const auto store = kavro::OpenUserSettings();
    EXPECT_EQ(store->ReadString("SETUP", "Port"), std::nullopt);
    EXPECT_EQ(store->ReadInteger("SETUP", "Port", 1), 1);
    EXPECT_EQ(store->ReadInteger("SETUP", "Prodleva", 1000), 1000);
    EXPECT_TRUE(store->ReadBool("SETUP", "Verifikace", true));

    // SETUP now exists but holds only Port, so the reads below cover a missing value in an
    // existing section and then a missing section. The store was opened before the section
    // appeared.
    Store("Port", REG_SZ, Text("3"));
    EXPECT_EQ(store->ReadInteger("SETUP", "Prodleva", 1000), 1000);
    EXPECT_EQ(store->ReadInteger("OTHER", "Port", 1), 1);
}

struct TTextCase {
    const char* title;
    DWORD type;
    TBytes data;
    std::optional<std::string> text; // std::nullopt: not checked
    std::int32_t integer;            // ReadInteger with default 1
};

void PrintTo(const TTextCase& c, std::ostream* os)
{
    *os << c.title;
}

class RegistryTextTest : public RegistrySettingsTest,
                         public ::testing::WithParamInterface<TTextCase> {};

// The integer read is checked for every row. The text is compared only where the row gives one,
// which leaves open what an empty value reads as.
TEST_P(RegistryTextTest, ReadsStringValuesAsText)
{
    const TTextCase& c = GetParam();
    Store("Port", c.type, c.data);
    const auto store = kavro::OpenUserSettings();
    if (c.text) {
        EXPECT_EQ(store->ReadString("SETUP", "Port"), c.text);
    }
    EXPECT_EQ(store->ReadInteger("SETUP", "Port", 1), c.integer);
}

// Rows whose text is no valid number expect 1, the default passed to ReadInteger. Leading spaces
// and a $ or 0x prefix are accepted ("  $1F" is 31), but a trailing space is not, and 5000 sevens
// exceed 32 bits while still reading back whole as text. Titles become part of the test names, so
// they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryTextTest,
    ::testing::Values(
        TTextCase{"Decimal", REG_SZ, Text("7"), "7", 7},
        TTextCase{"Hexadecimal", REG_SZ, Text("  $1F"), "  $1F", 31},
        TTextCase{"Negative", REG_SZ, Text("-12"), "-12", -12},
        TTextCase{"TrailingSpace", REG_SZ, Text("12 "), "12 ", 1},
        TTextCase{"NotANumber", REG_SZ, Text("COM2"), "COM2", 1},
        TTextCase{"Empty", REG_SZ, Text(""), std::nullopt, 1},
        TTextCase{"EmptyWithoutTerminator", REG_SZ, TBytes{}, std::nullopt, 1},
        TTextCase{"WithoutTerminator", REG_SZ, Text("5", false), "5", 5},
        TTextCase{"ExtraTerminators", REG_SZ, Text(std::string("12\0\0\0", 5)), "12", 12},
        TTextCase{"ExpandableIsNotExpanded", REG_EXPAND_SZ, Text("%SystemRoot%\\x"),
                  "%SystemRoot%\\x", 1},
        TTextCase{"ExpandableNumber", REG_EXPAND_SZ, Text("0x10"), "0x10", 16},
        TTextCase{"Long", REG_SZ, Text(std::string(5000, '7')), std::string(5000, '7'), 1},
        // A non-text value with no data reads as missing.
        TTextCase{"EmptyDword", REG_DWORD, TBytes{}, std::nullopt, 1},
        TTextCase{"EmptyBinary", REG_BINARY, TBytes{}, std::nullopt, 1},
        TTextCase{"EmptyNone", REG_NONE, TBytes{}, std::nullopt, 1}),
    [](const ::testing::TestParamInfo<TTextCase>& info) { return std::string(info.param.title); });

struct TNonTextCase {
    const char* title;
    // Varies between rows so that the message is seen to carry the name actually asked for.
    const char* name;
    DWORD type;
    TBytes data;
};

void PrintTo(const TNonTextCase& c, std::ostream* os)
{
    *os << c.title;
}

class RegistryNonTextTest : public RegistrySettingsTest,
                            public ::testing::WithParamInterface<TNonTextCase> {};

TEST_P(RegistryNonTextTest, RaisesInvalidDataTypeWithTheValueName)
{
    const TNonTextCase& c = GetParam();
    Store(c.name, c.type, c.data);
    const auto store = kavro::OpenUserSettings();
    const std::string expected = std::string("Invalid data type for '") + c.name + "'";
    try {
        // The call should throw; if it returns, FAIL ends the test. A try block is used instead of
        // EXPECT_THROW because the message is compared too.
        store->ReadInteger("SETUP", c.name, 1);
        FAIL() << "no exception for " << c.title;
    } catch (const kavro::Exception& e) {
        EXPECT_EQ(e.Message(), expected);
    }
    EXPECT_THROW(store->ReadString("SETUP", c.name), kavro::Exception);
}

// Contents that would make sense as a number are refused all the same: the Dword row holds 7, the
// Binary row the character '1'. The type decides, not the bytes. The None row has data, unlike the
// EmptyNone row of the text table, which counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryNonTextTest,
    ::testing::Values(TNonTextCase{"Dword", "Port", REG_DWORD, TBytes{7, 0, 0, 0}},
                      TNonTextCase{"DwordZero", "Port", REG_DWORD, TBytes{0, 0, 0, 0}},
                      TNonTextCase{"Qword", "Prodleva", REG_QWORD, TBytes{1, 0, 0, 0, 0, 0, 0, 0}},
                      TNonTextCase{"Binary", "Port", REG_BINARY, TBytes{'1'}},
                      TNonTextCase{"MultiString", "Verifikace", REG_MULTI_SZ, Text(std::string("1\0", 2))},
                      TNonTextCase{"None", "Port", REG_NONE, TBytes{'1', 0}}),
    [](const ::testing::TestParamInfo<TNonTextCase>& info) { return std::string(info.param.title); });

TEST_F(RegistrySettingsTest, BooleansAreWrittenAsOneAndZeroCreatingTheSection)
{
    ASSERT_FALSE(KeyExists("KAVRO"));
    {
        // The inner block destroys the store before the value is inspected.
        const auto store = kavro::OpenUserSettings();
        store->WriteBool("SETUP", "Verifikace", false);
    }
    auto raw = Load("Verifikace");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(raw->data, Text("0"));

    const auto store = kavro::OpenUserSettings();
    // Each read passes the opposite of the stored value as its default, so falling back to the
    // default would fail the test.
    EXPECT_FALSE(store->ReadBool("SETUP", "Verifikace", true));
    store->WriteBool("SETUP", "Verifikace", true);
    raw = Load("Verifikace");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(raw->data, Text("1"));
    EXPECT_TRUE(store->ReadBool("SETUP", "Verifikace", false));
}

TEST_F(RegistrySettingsTest, WrittenTextReplacesAValueOfAnotherType)
{
    // A REG_DWORD with data makes ReadString throw, so the final read succeeds only if the write
    // replaced the type as well.
    Store("Verifikace", REG_DWORD, TBytes{0, 0, 0, 0});
    const auto store = kavro::OpenUserSettings();
    store->WriteString("SETUP", "Verifikace", "1");
    const auto raw = Load("Verifikace");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(store->ReadString("SETUP", "Verifikace"), "1");
}

// A value written by hand (in regedit, with Czech letters, expandable)
// reads as written and is left as it is when the same text is written; a
// new text keeps it expandable.
TEST_F(RegistrySettingsTest, HandWrittenValueIsKeptAsWritten)
{
    const std::wstring czech = L"sim:AT89S52,flash=C:\\P\u0159evodn\u00edk\\a.bin";
    const std::string czechUtf8 = "sim:AT89S52,flash=C:\\Převodník\\a.bin";
    HKEY key = nullptr;
    // The wide functions are needed here, since the ANSI ones convert through the code page, which
    // may lack these letters.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"KAVRO\\SETUP", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminator, hence one extra character times the width
    // of wchar_t.
    ASSERT_EQ(RegSetValueExW(key, L"Cesta", 0, REG_SZ, reinterpret_cast<const BYTE*>(czech.c_str()),
                             static_cast<DWORD>((czech.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
    Store("Port", REG_EXPAND_SZ, Text("sim:AT89S52,flash=%TEMP%\\p"));

    const auto store = kavro::OpenUserSettings();
    EXPECT_EQ(store->ReadString("SETUP", "Cesta"), czechUtf8);
    // Writing the text already stored must report success; the raw checks below show that type and
    // data stay the same.
    EXPECT_TRUE(store->WriteStringChecked("SETUP", "Cesta", czechUtf8));
    EXPECT_TRUE(store->WriteStringChecked("SETUP", "Port", "sim:AT89S52,flash=%TEMP%\\p"));
    auto raw = Load("Port");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(raw->data, Text("sim:AT89S52,flash=%TEMP%\\p"));

    // Only the chip name differs, yet the text is new, so this really writes and must keep
    // REG_EXPAND_SZ.
    store->WriteString("SETUP", "Port", "sim:AT89S8253,flash=%TEMP%\\p");
    raw = Load("Port");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(store->ReadString("SETUP", "Port"), "sim:AT89S8253,flash=%TEMP%\\p");

    wchar_t back[128] = {};
    DWORD size = sizeof back;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"KAVRO\\SETUP", L"Cesta", RRF_RT_REG_SZ, nullptr, back, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(back), czech);
    store->WriteString("SETUP", "Cesta", czechUtf8 + "2");
    // The previous call overwrote size with the length it returned. The text is now one character
    // longer, so without this reset the read would fail for lack of room.
    size = sizeof back;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"KAVRO\\SETUP", L"Cesta", RRF_RT_REG_SZ, nullptr, back, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(back), czech + L"2");
}

// Trailing spaces and backslashes must survive unchanged. An empty text is then written over the
// old one, and reading it as an integer gives the default, 4.
TEST_F(RegistrySettingsTest, TextRoundTrips)
{
    const auto store = kavro::OpenUserSettings();
    store->WriteString("SETUP", "Poznamka", "C:\\My files\\a.hex  ");
    EXPECT_EQ(store->ReadString("SETUP", "Poznamka"), "C:\\My files\\a.hex  ");
    store->WriteString("SETUP", "Poznamka", "");
    EXPECT_EQ(store->ReadInteger("SETUP", "Poznamka", 4), 4);
}

} // namespace
