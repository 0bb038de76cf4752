// The image stream and the BIN / Intel HEX loader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_main.h"
#include "core/clock.h"
#include "core/exception.h"
#include "image/hex_writer.h"
#include "image/image_loader.h"
#include "core/memory_stream.h"
#include "settings/settings_store.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/hex_writer.h"

using namespace std::string_literals;

namespace {

// Checks that firmware images are read into a byte stream, written as Intel HEX and passed on to a
// simulated chip without a byte changing. The tests feed text or scratch files to the loaders and
// compare the resulting stream with an image built independently: 64 KiB of 0xFF with the stored
// bytes laid over it, cut after the last byte that is not 0xFF. Rejected input is checked too, by
// message, by line and reason, and by what is left in the target stream. Text a parser rejects
// leaves a full-size image holding what was stored before the defect, while a file refused
// earlier, for its size, its kind or a failed open, leaves the old contents and position alone.
// The writer tests close the loop by loading the generated HEX back, and by passing it through
// srec_cat where that tool is installed.
const std::string kBadData = "Soubor obsahuje nekorektní data";
const std::string kRawTooLarge = "Soubor je větší než 64 KiB";
// The address space of a 16-bit record address, 65536 bytes. It is also the size an image keeps
// when its text is rejected or when it holds nothing but 0xFF.
constexpr std::size_t kFullImage = 0x10000;

// The length is passed explicitly, so NUL bytes inside the text reach the stream. Writing leaves
// the position at the end, and without the reset to 0 the first read would return nothing.
kavro::TMemoryStream StreamOf(const std::string& text)
{
    kavro::TMemoryStream stream;
    stream.Write(text.data(), text.size());
    stream.SetPosition(0);
    return stream;
}

// Each char is converted to an unsigned byte, so '\xFF' becomes 0xFF whether or not plain char is
// signed.
std::vector<std::uint8_t> BytesOf(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Runs f and returns the message of the kavro::Exception it raised, or
// nothing when it returned normally.
template <typename F>
std::optional<std::string> MessageOf(F&& f)
{
    // Only kavro::Exception is turned into a value. An exception of another type passes through
    // and fails the calling test, so a wrong exception type can't be mistaken for a rejection.
    try {
        f();
    } catch (const kavro::Exception& error) {
        return error.Message();
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The stream

TEST(MemoryStream, ReadsShortAtTheEndAndWritesGrow)
{
    kavro::TMemoryStream stream = StreamOf("abc");
    char buffer[4] = {};
    stream.SetPosition(1);
    // From position 1 of "abc" two bytes are left, so a request for four yields 2 and moves the
    // position to 3. A further read there returns 0 and raises nothing.
    EXPECT_EQ(stream.Read(buffer, 4), 2u);
    EXPECT_EQ(std::string(buffer, 2), "bc");
    EXPECT_EQ(stream.Position(), 3);
    EXPECT_EQ(stream.Read(buffer, 4), 0u);

    // Writing past the end fills the gap with zero bytes.
    stream.SetPosition(5);
    EXPECT_EQ(stream.Read(buffer, 1), 0u);
    EXPECT_EQ(stream.Write("xy", 2), 2u);
    EXPECT_EQ(stream.Position(), 7);
    EXPECT_EQ(stream.Bytes(), BytesOf("abc\0\0xy"s));

    // Cutting keeps the position where it was.
    stream.SetSize(2);
    EXPECT_EQ(stream.Position(), 7);
    EXPECT_EQ(stream.Bytes(), BytesOf("ab"));
    // Growing after a cut must give zero bytes. The stream held "abc" at its start before the cut
    // to two bytes, so a 'c' showing up again at offset 2 would mean stale contents were exposed.
    stream.SetSize(4);
    EXPECT_EQ(stream.Bytes(), BytesOf("ab\0\0"s));
}

// ---------------------------------------------------------------------------
// ReadHexByte

struct TPairCase {
    std::string text;              // the whole stream
    std::optional<int> value;      // nothing: rejected
};

TEST(ReadHexByte, PairsAsTheConversionTakesThem)
{
    // The accepted pairs follow the rules of strtol in base 16: leading white space and a sign are
    // taken, and conversion stops at the first character that is not a digit. So "1G" is 0x01,
    // "-1" wraps to 0xFF, "-F" is -15 or 0xF1, and "0x" is the zero before the x. A pair is
    // rejected when no digit was converted, as in "x1", "+" or two spaces. A single character at
    // the end of the stream counts as a pair of its own.
    const TPairCase cases[] = {
        {"0A", 0x0A},      {"a5", 0xA5},      {"Ff", 0xFF},       {"00", 0x00},
        {" A", 0x0A},      {"A ", 0x0A},      {"\tA", 0x0A},      {"\nA", 0x0A},
        {"\rA", 0x0A},     {"\vA", 0x0A},     {"\fA", 0x0A},      {"1G", 0x01},
        {"+F", 0x0F},      {"-1", 0xFF},      {"-F", 0xF1},       {"-0", 0x00},
        {"0x", 0x00},      {"0X", 0x00},      {"A", 0x0A},        {"0", 0x00},
        {"A\0"s, 0x0A},    {"1:", 0x01},
        {"x1", {}},        {"G1", {}},        {"  ", {}},         {"\r\n", {}},
        {"", {}},          {"+", {}},         {"-", {}},          {"+-", {}},
        {"--", {}},        {"-x", {}},        {"x", {}},          {" ", {}},
        {"\0A"s, {}},      {":0", {}},        {"\xEF\xBB", {}},
    };
    for (const TPairCase& c : cases) {
        SCOPED_TRACE("pair \"" + c.text + "\"");
        kavro::TMemoryStream stream = StreamOf(c.text);
        std::uint8_t got = 0;
        // The value goes out through the captured variable because MessageOf hands back just the
        // message. When the call raises, got keeps its 0 and is not looked at.
        const auto message = MessageOf([&] { got = kavro::ReadHexByte(stream); });
        if (c.value) {
            EXPECT_FALSE(message);
            EXPECT_EQ(got, *c.value);
        } else {
            EXPECT_EQ(message, kBadData);
        }
        // Both characters are consumed, whatever part of them was used.
        EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(std::min<std::size_t>(2, c.text.size())));
    }
}

TEST(ReadHexByte, ReadsFromThePositionAndAPairPastTheEndIsRejected)
{
    // The pair "1G" gives 0x01 and uses up the G, so the next read starts at the lone "2" and
    // gives 0x02. At position 3 nothing is left, and that is an error, not a zero byte.
    kavro::TMemoryStream stream = StreamOf("1G2");
    EXPECT_EQ(kavro::ReadHexByte(stream), 0x01);
    EXPECT_EQ(kavro::ReadHexByte(stream), 0x02);
    EXPECT_EQ(stream.Position(), 3);
    EXPECT_EQ(MessageOf([&] { kavro::ReadHexByte(stream); }), kBadData);
}

TEST(ReadHexWord, FirstPairIsTheLowByte)
{
    // The pairs 01 and FF combine as 0x01 + 0xFF * 256 = 0xFF01, and 34 12 becomes 0x1234.
    kavro::TMemoryStream stream = StreamOf("01FF3412");
    EXPECT_EQ(kavro::ReadHexWord(stream), 0xFF01);
    EXPECT_EQ(kavro::ReadHexWord(stream), 0x1234);
}

// ---------------------------------------------------------------------------
// Intel HEX

// Bytes stored from address on, given as hexadecimal text.
struct TStored {
    // A run may start near the top: ExpectedImage takes the address modulo 64 KiB, so the bytes
    // past 0xFFFF belong at 0x0000 onwards.
    std::uint32_t address;
    std::string hex;
};

// One loader input with the image it must leave. For a rejected text the size and the stored bytes
// still apply, because the parser writes data as it goes and does not roll it back.
struct THexCase {
    const char* name;
    std::string text;
    bool accepted;
    std::size_t size;             // the image's size afterwards
    std::vector<TStored> stored;  // everything else is 0xFF
};

// Builds the image the loader should produce. Runs are applied in order, so a later one overwrites
// an earlier one. With address 0xFFFE and "11223344", 11 and 22 land at 0xFFFE and 0xFFFF, then 33
// and 44 at 0x0000 and 0x0001.
std::vector<std::uint8_t> ExpectedImage(std::size_t size, const std::vector<TStored>& stored)
{
    std::vector<std::uint8_t> image(kFullImage, 0xFF);
    for (const TStored& s : stored) {
        // Comparing i + 1 with the size keeps an empty string from underflowing and drops an odd
        // last digit. Two digits make one byte, hence the i / 2 in the address.
        for (std::size_t i = 0; i + 1 < s.hex.size(); i += 2) {
            image[(s.address + i / 2) & 0xFFFF] =
                static_cast<std::uint8_t>(std::stoi(s.hex.substr(i, 2), nullptr, 16));
        }
    }
    // The cut comes last so that a run can be placed anywhere in the 64 KiB first. Bytes at or
    // above size are dropped without notice, so size has to cover the stored data a case wants
    // compared.
    image.resize(size);
    return image;
}

// The last pair is the two's complement of the sum of the others: 03 + 02 + 3B = 40, and 100 - 40
// = C0. The constants carry no line end, so each case can choose its own.
const std::string kRec3 = ":0300000002003BC0";       // 02 00 3B at 0x0000
const std::string kRecUp = ":040010001122334442";    // 11 22 33 44 at 0x0010
const std::string kEof = ":00000001FF";

// Accepted images end after their last byte other than 0xFF: kRecUp puts 44 at 0x13, which makes
// the size 0x14. If no such byte exists, the size stays at 64 KiB. Rejected texts leave 64 KiB
// uncut.
TEST(IntelHex, AcceptsAndRejectsAsTheFormatRulesSay)
{
    // Most defects are isolated by a valid checksum. ":00001001EF" sums to zero modulo 256, so its
    // non-zero address is what rejects it. In the overlap case AA and BB replace 22 and 33 before
    // the rejection, giving 11AABB44, whereas rewriting the same values is accepted. "G2" has no
    // leading digit and stops the record after 11, while "2G" is read as 02 and lets the data run
    // finish, after which the checksum no longer fits. In the last case blanks stand in for
    // leading zeros: " 3" is 03, so the record equals kRec3.
    const THexCase cases[] = {
        // Line ends: CR LF, LF alone, CR alone, mixed, none at the end.
        {"crlf", kRec3 + "\r\n" + kRecUp + "\r\n" + kEof + "\r\n", true, 0x14,
         {{0x0000, "02003B"}, {0x0010, "11223344"}}},
        {"lf", kRec3 + "\n" + kRecUp + "\n" + kEof + "\n", true, 0x14,
         {{0x0000, "02003B"}, {0x0010, "11223344"}}},
        {"cr", kRec3 + "\r" + kRecUp + "\r" + kEof + "\r", true, 0x14,
         {{0x0000, "02003B"}, {0x0010, "11223344"}}},
        {"mixed line ends", kRec3 + "\n" + kRecUp + "\r\n" + kEof, true, 0x14,
         {{0x0000, "02003B"}, {0x0010, "11223344"}}},
        {"one record then lf, no eof record", kRec3 + "\n", false, kFullImage, {{0x0000, "02003B"}}},
        {"no eof record, no line end", kRec3 + "\r\n" + kRecUp, false, kFullImage,
         {{0x0000, "02003B"}, {0x0010, "11223344"}}},
        {"lf cr is a line end and a stray byte", kRec3 + "\n\r" + kEof, false, kFullImage,
         {{0x0000, "02003B"}}},

        // End of file record and what follows it.
        {"eof alone", kEof, true, kFullImage, {}},
        {"eof alone crlf", kEof + "\r\n", true, kFullImage, {}},
        {"empty file", "", false, kFullImage, {}},
        {"text after eof ignored", kRec3 + "\r\n" + kEof + "\r\n\r\ngarbage\x00\xFF"s, true, 3,
         {{0x0000, "02003B"}}},
        {"records after eof ignored", kEof + "\r\n" + kRec3 + "\r\n", true, kFullImage, {}},
        {"eof checksum lower case", ":00000001ff", true, kFullImage, {}},
        {"eof with a short checksum", ":00000001F", false, kFullImage, {}},
        {"eof with a bad checksum", ":00000001FE", false, kFullImage, {}},
        {"eof with non-zero address", ":00001001EF", false, kFullImage, {}},
        {"zero-length data record at 0", ":0000000000", false, kFullImage, {}},

        // Digits.
        {"lower case digits", ":0300000002003bc0\r\n:00000001ff\r\n", true, 3,
         {{0x0000, "02003B"}}},
        {"single checksum digit at the end", ":01000000F5A", false, kFullImage, {{0x0000, "F5"}}},

        // Record types other than 00: an extended address of 0000 and a
        // start address change nothing; any other extended address and any
        // other type reject the file.
        {"type 02 of 1200", ":020000021200EA\r\n" + kEof, false, kFullImage, {}},
        {"type 02 of 0000", ":020000020000FC\r\n" + kRec3 + "\r\n" + kEof, true, 3,
         {{0x0000, "02003B"}}},
        {"type 03", ":0400000300003800C1\r\n" + kEof, true, kFullImage, {}},
        {"type 04 of 0000 first", ":020000040000FA\r\n" + kRec3 + "\r\n" + kEof, true, 3,
         {{0x0000, "02003B"}}},
        {"type 04 of 0001", kRec3 + "\r\n:020000040001F9\r\n" + kRecUp + "\r\n" + kEof, false,
         kFullImage, {{0x0000, "02003B"}}},
        {"type 05 before eof", kRec3 + "\r\n:04000005000000CD2A\r\n" + kEof, true, 3,
         {{0x0000, "02003B"}}},
        {"type 04 with a bad checksum", ":020000040000FB\r\n" + kEof, false, kFullImage, {}},
        {"type 05 of three bytes", ":030000050000CD2B\r\n" + kEof, false, kFullImage, {}},
        {"type 06", ":0200000600F008\r\n" + kEof, false, kFullImage, {}},
        {"type 01 at non-zero address", ":00010001FE", false, kFullImage, {}},

        // Addresses.
        {"overlap with other values", ":040000001122334452\r\n:02000100AABB98\r\n" + kEof,
         false, kFullImage, {{0x0000, "11AABB44"}}},
        {"overlap with the same values", ":040000001122334452\r\n:020001002233A8\r\n" + kEof,
         true, 4, {{0x0000, "11223344"}}},
        {"data run passes 0xFFFF", ":04FFFE001122334455\r\n" + kEof, true, kFullImage,
         {{0xFFFE, "11223344"}}},
        {"0x0000 and 0x0FFF only", ":0100000012ED\r\n:010FFF0034BD\r\n" + kEof, true, 0x1000,
         {{0x0000, "12"}, {0x0FFF, "34"}}},
        {"trailing FF data bytes are cut", ":0400000012FFFFFFED\r\n" + kEof, true, 1,
         {{0x0000, "12"}}},
        {"all data FF", ":02010000FFFFFF\r\n" + kEof, true, kFullImage, {}},
        {"count 0 at non-zero address", ":00001000F0\r\n" + kEof, true, kFullImage, {}},
        {"count 0 at non-zero address, bad checksum", ":00001000F1\r\n" + kEof, false,
         kFullImage, {}},

        // Where a record must begin.
        {"blank line between records", kRec3 + "\r\n\r\n" + kEof, false, kFullImage,
         {{0x0000, "02003B"}}},
        {"blank lf line between records", kRec3 + "\n\n" + kEof, false, kFullImage,
         {{0x0000, "02003B"}}},
        {"leading blank line", "\r\n" + kEof, false, kFullImage, {}},
        {"trailing blank line without eof", kRec3 + "\r\n\r\n", false, kFullImage,
         {{0x0000, "02003B"}}},
        {"byte order mark", "\xEF\xBB\xBF" + kEof, false, kFullImage, {}},
        {"space before the colon", " " + kEof, false, kFullImage, {}},
        {"nul where a record begins", kRec3 + "\r\n\0"s + kEof, false, kFullImage,
         {{0x0000, "02003B"}}},
        {"extra pair after the checksum", kRec3 + "00\r\n" + kEof, false, kFullImage,
         {{0x0000, "02003B"}}},
        {"colon alone", ":", false, kFullImage, {}},

        // Truncated and damaged records.
        {"cut inside the checksum", ":04000000112233445", false, kFullImage,
         {{0x0000, "11223344"}}},
        {"cut before the checksum", ":0400000011223344", false, kFullImage,
         {{0x0000, "11223344"}}},
        {"cut inside the data run", ":04000000112233", false, kFullImage,
         {{0x0000, "112233"}}},
        {"bad pair in the data", ":0400000011G2334452", false, kFullImage,
         {{0x0000, "11"}}},
        {"lenient pair in the data", ":04000000112G334452", false, kFullImage,
         {{0x0000, "11023344"}}},
        {"bad checksum keeps the record's data", kRec3 + "\r\n:040010001122334443\r\n" + kEof,
         false, kFullImage, {{0x0000, "02003B"}, {0x0010, "11223344"}}},
        {"lenient pairs", ": 3 0 0 0 2 03BC0\r\n" + kEof, true, 3, {{0x0000, "02003B"}}},
    };
    for (const THexCase& c : cases) {
        SCOPED_TRACE(c.name);
        kavro::TMemoryStream text = StreamOf(c.text);
        // The target starts with other contents and a position in the middle, so the test sees
        // that loading replaces both. The position must be 0 afterwards even when the text is
        // rejected.
        kavro::TMemoryStream image = StreamOf("old contents");
        image.SetPosition(5);
        const auto message = MessageOf([&] { kavro::LoadIntelHexText(text, image); });
        if (c.accepted) {
            // The streamed part is evaluated only if the expectation fails, which is when message
            // holds a value, so the dereference never meets an empty optional.
            EXPECT_FALSE(message) << *message;
        } else {
            EXPECT_EQ(message, kBadData);
        }
        EXPECT_EQ(image.Position(), 0);
        // A wrong size ends the test here, ahead of the byte comparison, which would otherwise
        // report a 64 KiB mismatch without naming the size as the cause.
        ASSERT_EQ(image.Size(), static_cast<std::int64_t>(c.size));
        EXPECT_EQ(image.Bytes(), ExpectedImage(c.size, c.stored));
    }
}

TEST(IntelHex, ParsesTheTextFromItsStart)
{
    kavro::TMemoryStream text = StreamOf(kRec3 + "\r\n" + kEof);
    // With the position at the end, a parser that read on from the current position would find an
    // empty text and report a missing end record.
    text.SetPosition(text.Size());
    kavro::TMemoryStream image;
    kavro::LoadIntelHexText(text, image);
    EXPECT_EQ(image.Bytes(), ExpectedImage(3, {{0x0000, "02003B"}}));
}

// A text that must be rejected, with the line and the reason the error has to carry. Both the
// Intel HEX and the S-record test use it.
struct TDefectCase {
    std::string text;
    // Counted from 1. A line end moves the count on, so a text that stops right after a complete
    // line has its defect on the following line.
    std::int64_t line;
    const char* reason;
};

TEST(IntelHex, RejectionNamesTheLineAndTheReason)
{
    const std::string ok = kRec3 + "\r\n";
    const TDefectCase cases[] = {
        {ok + ":040010001122334443\r\n" + kEof, 2, "chybný kontrolní součet"},
        {":00000001FE\r\n", 1, "chybný kontrolní součet"},
        {ok + ok, 3, "chybí záznam konce souboru"},
        {"", 1, "chybí záznam konce souboru"},
        {ok + ":0400100011G2334452\r\n", 2, "znak není šestnáctková číslice"},
        {":G0", 1, "znak není šestnáctková číslice"},
        {ok + ":020000040001F9\r\n" + kEof, 2, "nenulová rozšířená adresa 0001"},
        {":020000021200EA\r\n", 1, "nenulová rozšířená adresa 1200"},
        {":0200000600F008\r\n", 1, "nepodporovaný typ záznamu 06"},
        {":03000004000000F9\r\n", 1, "chybná délka záznamu typu 04"},
        // A defect at the end of a line is named on that line.
        {ok + ok + kRec3 + "  \r\n" + kEof, 3, "za kontrolním součtem následují další znaky"},
        {kRec3 + "00\r\n" + kEof, 1, "za kontrolním součtem následují další znaky"},
        {kRec3 + kEof, 1, "za kontrolním součtem následují další znaky"},
        // The second record giving an address another value is named.
        {":040000001122334452\r\n" + kRecUp + "\r\n:02000100AABB98\r\n" + kEof, 3,
         "adresa 0001 už má jinou hodnotu"},
        {":01FFFF0011F0\r\n:02FFFF002233AB\r\n" + kEof, 2, "adresa FFFF už má jinou hodnotu"},
        {":00001001EF", 1, "chybný záznam konce souboru"},
        {":0000000000", 1, "prázdný datový záznam na adrese 0000"},
        {ok + "\r\n" + kEof, 2, "záznam nezačíná dvojtečkou"},
        {"\xEF\xBB\xBF" + kEof, 1, "záznam nezačíná dvojtečkou"},
        {kRec3 + "\n" + kRec3 + "\r" + ":0400000011223344", 3, "záznam je neúplný"},
    };
    for (const TDefectCase& c : cases) {
        SCOPED_TRACE(c.text);
        kavro::TMemoryStream text = StreamOf(c.text);
        kavro::TMemoryStream image;
        // MessageOf would return just the general message. The line, the reason and the detail
        // exist on THexFormatError, so that type is caught directly, and a kavro::Exception of
        // another kind would fail the test.
        try {
            kavro::LoadIntelHexText(text, image);
            ADD_FAILURE() << "accepted";
        } catch (const kavro::THexFormatError& error) {
            EXPECT_EQ(error.Message(), kBadData);
            EXPECT_EQ(error.Line(), c.line);
            EXPECT_EQ(error.Reason(), c.reason);
            EXPECT_EQ(error.Detail(), "Řádek " + std::to_string(c.line) + ": " + c.reason);
        }
    }
}

TEST(IntelHex, FullImageRoundTrips)
{
    std::vector<std::uint8_t> original(kFullImage);
    for (std::size_t a = 0; a < original.size(); ++a) {
        // a * 7 alone repeats every 256 bytes in its low byte. Adding the page number makes
        // neighbouring pages differ, so data stored at a wrong high address byte would show.
        original[a] = static_cast<std::uint8_t>(a * 7 + (a >> 8));
    }
    // A last byte other than 0xFF keeps the loader from cutting the image, so the result can be
    // compared with the original at its full 64 KiB.
    original.back() = 0x00;
    for (const char* lineEnd : {"\r\n", "\n"}) {
        kavro::TMemoryStream text = StreamOf(kavro::testing_support::IntelHexText(0, original, lineEnd));
        kavro::TMemoryStream image;
        kavro::LoadIntelHexText(text, image);
        EXPECT_EQ(image.Bytes(), original);
    }
}

// ---------------------------------------------------------------------------
// Motorola S-records

// One S-record of the given type with a correct count and checksum.
std::string SRecord(char type, std::uint32_t address, const std::string& hexData = "")
{
    // Types 2, 6 and 8 carry a 3-byte address, 3 and 7 a 4-byte one, and the others used here 2
    // bytes. For types 5 and 6 the address field holds the record count.
    const unsigned addressBytes = type == '2' || type == '6' || type == '8' ? 3 : type == '3' || type == '7' ? 4 : 2;
    std::vector<std::uint8_t> bytes;
    // The count covers the address, the data and the checksum byte, but not itself. For kSData
    // that is 2 + 3 + 1 = 6. It is a single byte, so hexData must be short enough for the total to
    // stay at 255 or below.
    bytes.push_back(static_cast<std::uint8_t>(addressBytes + hexData.size() / 2 + 1));
    // The address goes out with its high byte first. The index is tested and then decremented, so
    // the body sees 1 and 0 for a 2-byte address and the unsigned value is never used after
    // wrapping.
    for (unsigned i = addressBytes; i-- > 0;) {
        bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    }
    for (std::size_t i = 0; i + 1 < hexData.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hexData.substr(i, 2), nullptr, 16)));
    }
    unsigned sum = 0;
    for (const std::uint8_t b : bytes) {
        sum += b;
    }
    // The checksum is the ones' complement of the low byte of the sum, unlike the two's complement
    // in Intel HEX. For kSData 06 + 02 + 3B = 43, so the record ends in BC.
    bytes.push_back(static_cast<std::uint8_t>(~sum));
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = {'S', type};
    for (const std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

const std::string kSHeader = SRecord('0', 0, "4B4156524F"); // "KAVRO"
const std::string kSData = SRecord('1', 0x0000, "02003B");
const std::string kSEnd = SRecord('9', 0);

std::string LowerCaseDigits(std::string record)
{
    // The first two characters, the S and the type, stay as they are, so the record must have at
    // least those two. The cast to unsigned char is needed because tolower is undefined for
    // negative values other than EOF.
    std::transform(record.begin() + 2, record.end(), record.begin() + 2,
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return record;
}

TEST(SRecord, AcceptsWhatTheFormatAllowsWithin64KiB)
{
    // The line end is put after the last record as well, so a text built here ends with a complete
    // line.
    const auto lines = [](std::initializer_list<std::string> records, const char* end = "\r\n") {
        std::string text;
        for (const std::string& r : records) {
            text += r + end;
        }
        return text;
    };
    // The address of an end record is not limited to 64 KiB: S7 with 0x12345678 is accepted, while
    // data has to lie inside. AA BB at 0xFFFE just fits. The repeated record puts 00 3B at 0x0001,
    // the values kSData already placed there. A count record is enough to close a file if it
    // matches the number of data records before it.
    const THexCase cases[] = {
        {"S1 with header, count and end", lines({kSHeader, kSData, SRecord('5', 1), kSEnd}), true, 3,
         {{0x0000, "02003B"}}},
        {"S2 and S3 below 64 KiB, S8 and S7 ends",
         lines({SRecord('2', 0x00FFFE, "AABB"), SRecord('3', 0x10, "11"), SRecord('8', 0)}), true, 0x10000,
         {{0xFFFE, "AABB"}, {0x0010, "11"}}},
        {"S3 end record, LF ends", lines({SRecord('3', 0x100, "55"), SRecord('7', 0x12345678)}, "\n"), true,
         0x101, {{0x0100, "55"}}},
        {"the count ends a file without an end record (as srec_cat writes it)",
         lines({kSData, SRecord('1', 0x10, "11223344"), SRecord('5', 2)}), true, 0x14,
         {{0x0000, "02003B"}, {0x0010, "11223344"}}},
        {"S6 count", lines({kSData, SRecord('6', 1), kSEnd}), true, 3, {{0x0000, "02003B"}}},
        {"the same value twice, lower case digits, text after the end",
         lines({kSData, LowerCaseDigits(SRecord('1', 1, "003B")), kSEnd}) + "junk", true, 3, {{0x0000, "02003B"}}},
        {"the last byte of 64 KiB", lines({SRecord('1', 0xFFFF, "00"), kSEnd}), true, 0x10000,
         {{0xFFFF, "00"}}},
    };
    for (const THexCase& c : cases) {
        SCOPED_TRACE(c.name);
        kavro::TMemoryStream text = StreamOf(c.text);
        kavro::TMemoryStream image;
        const auto message = MessageOf([&] { kavro::LoadSRecordText(text, image); });
        EXPECT_EQ(message, std::nullopt);
        EXPECT_EQ(image.Position(), 0);
        EXPECT_EQ(image.Bytes(), ExpectedImage(c.size, c.stored));
    }
}

TEST(SRecord, RejectionNamesTheLineAndTheReason)
{
    const std::string ok = kSData + "\r\n";
    // The reason gives the address in the width of its record, so 64 KiB is 010000 for S2 and
    // 80000000 stands for S3. Three bytes from FFFE leave the range at the third one, yet the
    // start of the record is named. The S0 header does not count as data, hence 0 records before
    // the S6. Length is judged ahead of the checksum: "S9040000000B" sums to 04, whose complement
    // is FB, but the length is what is reported. Data after a count record makes a closing record
    // necessary again.
    const TDefectCase cases[] = {
        {ok + "S1060010112233FF\r\n" + kSEnd, 2, "chybný kontrolní součet"},
        // A copy cut short, after a whole line or in a record.
        {kSHeader + "\r\n" + ok, 3, "chybí závěrečný záznam (S7, S8 nebo S9) nebo počet záznamů (S5, S6)"},
        {ok + "S10600101122", 2, "záznam je neúplný"},
        {ok + "S", 2, "záznam je neúplný"},
        {ok + SRecord('5', 1) + "\r\n" + SRecord('1', 0x10, "11") + "\r\n", 4,
         "chybí závěrečný záznam (S7, S8 nebo S9) nebo počet záznamů (S5, S6)"},
        {ok + SRecord('5', 2) + "\r\n" + kSEnd, 2, "záznam S5 udává 2 datových záznamů, před ním jich je 1"},
        {kSHeader + "\r\n" + SRecord('6', 1) + "\r\n", 2,
         "záznam S6 udává 1 datových záznamů, před ním jich je 0"},
        {ok + SRecord('1', 0xFFFE, "112233") + "\r\n" + kSEnd, 2, "data na adrese FFFE leží za hranicí 64 KiB"},
        {SRecord('2', 0x010000, "11") + "\r\n" + kSEnd, 1, "data na adrese 010000 leží za hranicí 64 KiB"},
        {SRecord('3', 0x80000000, "11") + "\r\n" + kSEnd, 1, "data na adrese 80000000 leží za hranicí 64 KiB"},
        {ok + SRecord('1', 0x0001, "AA") + "\r\n" + kSEnd, 2, "adresa 0001 už má jinou hodnotu"},
        {"S4030000FC\r\n", 1, "nepodporovaný typ záznamu S4"},
        {"SX030000FC\r\n", 1, "nepodporovaný typ záznamu SX"},
        {"S9040000000B\r\n", 1, "chybná délka záznamu S9"},
        {"S5040000000B\r\n", 1, "chybná délka záznamu S5"},
        {"S1020000FD\r\n", 1, "chybná délka záznamu S1"},
        {"S1050000G23BBD\r\n", 1, "znak není šestnáctková číslice"},
        {kSData + " \r\n" + kSEnd, 1, "za kontrolním součtem následují další znaky"},
        {ok + "\r\n" + kSEnd, 2, "záznam nezačíná písmenem S"},
        {ok + ":00000001FF\r\n", 2, "záznam nezačíná písmenem S"},
    };
    for (const TDefectCase& c : cases) {
        SCOPED_TRACE(c.text);
        kavro::TMemoryStream text = StreamOf(c.text);
        kavro::TMemoryStream image;
        try {
            kavro::LoadSRecordText(text, image);
            ADD_FAILURE() << "accepted";
        } catch (const kavro::THexFormatError& error) {
            EXPECT_EQ(error.Message(), kBadData);
            EXPECT_EQ(error.Detail(), "Řádek " + std::to_string(c.line) + ": " + c.reason);
        }
    }
}

// ---------------------------------------------------------------------------
// The HEX writer

// What the loader makes of an image: 64 KiB of 0xFF under it, cut after the
// last byte other than 0xFF.
std::vector<std::uint8_t> AsLoaded(const std::vector<std::uint8_t>& image)
{
    // The image is first filled up to 64 KiB, as the loader does. For {01, 02, FF, FF} the search
    // from the end stops at index 1, and rend() - last gives 2, the index plus one. An image of
    // nothing but 0xFF has no such byte and stays at 64 KiB, as does an empty one.
    std::vector<std::uint8_t> loaded(image);
    loaded.resize(kFullImage, 0xFF);
    const auto last = std::find_if(loaded.rbegin(), loaded.rend(), [](std::uint8_t b) { return b != 0xFF; });
    if (last != loaded.rend())
        loaded.resize(static_cast<std::size_t>(loaded.rend() - last));
    return loaded;
}

struct TWriterCase {
    const char* name;
    std::vector<std::uint8_t> image;
};

// Images chosen for the decisions of the HEX writer: where a run of 0xFF is worth skipping, where
// a record has to end, and what happens at both ends of the address space. Three tests share them,
// so a case added here also goes through srec_cat.
std::vector<TWriterCase> WriterCases()
{
    std::vector<std::uint8_t> full(kFullImage);
    for (std::size_t a = 0; a < full.size(); ++a)
        full[a] = static_cast<std::uint8_t>(a * 13 + (a >> 9));
    std::vector<std::uint8_t> gaps(0x3000, 0xFF);
    // The step of 37 is longer than the largest record tried, 32 bytes, so no aligned block holds
    // two of these bytes and each record carries a single one.
    for (std::size_t a = 0x10; a < 0x3000; a += 37)
        gaps[a] = static_cast<std::uint8_t>(a);
    std::vector<std::uint8_t> shortRuns(100, 0x00);
    // The run length is 1 + a % 8, so the runs cover 1 to 8 bytes of 0xFF: 6 at offset 5, 7 at 14,
    // 8 at 23, 1 at 32. The min keeps the last one inside the vector, where offset 95 asks for 8
    // and gets 5.
    for (std::size_t a = 5; a < 100; a += 9)
        std::fill_n(shortRuns.begin() + static_cast<std::ptrdiff_t>(a), std::min<std::size_t>(1 + a % 8, 100 - a), 0xFF);
    // Both bytes lie in the last block of 16 addresses. The one at 0xFFFF makes the loaded size
    // exactly 64 KiB and checks that address arithmetic does not wrap at the end.
    std::vector<std::uint8_t> top(kFullImage, 0xFF);
    top[0xFFF0] = 0x12;
    top[0xFFFF] = 0x34;
    return {
        {"empty", {}},
        {"only 0xFF", std::vector<std::uint8_t>(300, 0xFF)},
        {"one byte", {0x02}},
        {"one byte at 0x1234", [] { std::vector<std::uint8_t> v(0x1235, 0xFF); v[0x1234] = 0; return v; }()},
        {"trailing 0xFF", {0x01, 0x02, 0xFF, 0xFF}},
        {"leading 0xFF", {0xFF, 0xFF, 0xFF, 0x10, 0x20}},
        {"short and long 0xFF runs", shortRuns},
        {"scattered bytes", gaps},
        {"top of the address space", top},
        {"full 64 KiB", full},
    };
}

// Checks the record layout: type 00 records, never longer than recordBytes
// nor crossing a multiple of it, never beginning or ending with 0xFF, the
// end-of-file record last, CR LF everywhere.
void ExpectRecordLayout(const std::string& text, std::size_t recordBytes)
{
    // The end-of-file record is 11 characters and CR LF, 13 in total. Without this check the
    // subtractions below would underflow on a shorter text. A failed ASSERT leaves this helper
    // only; the calling test goes on.
    ASSERT_GE(text.size(), 13u);
    EXPECT_EQ(text.substr(text.size() - 13), ":00000001FF\r\n");
    std::size_t start = 0;
    while (start < text.size() - 13) {
        const std::size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(start, end - start);
        // The shortest data record is also 13 characters: the colon, two digits of count, four of
        // address, two of type, one data byte and the checksum. This guarantees that the substr
        // calls below stay inside the line.
        ASSERT_GE(line.size(), 13u) << line;
        ASSERT_EQ(line[0], ':') << line;
        const std::size_t count = std::stoul(line.substr(1, 2), nullptr, 16);
        const std::size_t address = std::stoul(line.substr(3, 4), nullptr, 16);
        EXPECT_EQ(line.substr(7, 2), "00") << line;
        // A line has 11 characters besides its data, and two for each data byte. Together with the
        // minimum length above this means count is at least 1, so count - 1 below can't wrap.
        ASSERT_EQ(line.size(), 11 + 2 * count) << line;
        EXPECT_GE(count, 1u) << line;
        EXPECT_LE(count, recordBytes) << line;
        // The first and the last byte must fall into the same block. With 16-byte records, address
        // 0x0E and count 3 would end at 0x10, and the quotients 0 and 1 would differ.
        EXPECT_EQ(address / recordBytes, (address + count - 1) / recordBytes) << line;
        EXPECT_NE(line.substr(9, 2), "FF") << line;
        EXPECT_NE(line.substr(9 + 2 * (count - 1), 2), "FF") << line;
        start = end + 2;
    }
}

TEST(HexWriter, LoaderReadsBackTheSameBytes)
{
    for (const TWriterCase& c : WriterCases()) {
        for (const std::size_t recordBytes : {16u, 32u}) {
            SCOPED_TRACE(std::string(c.name) + ", records of " + std::to_string(recordBytes));
            const std::string text = kavro::IntelHexFromImage(c.image.data(), c.image.size(), recordBytes);
            ExpectRecordLayout(text, recordBytes);
            kavro::TMemoryStream stream = StreamOf(text);
            kavro::TMemoryStream image;
            kavro::LoadIntelHexText(stream, image);
            // The comparison is with AsLoaded and not with the image itself, because trailing 0xFF
            // bytes do not survive the trip: {01, 02, FF, FF} comes back as two bytes.
            EXPECT_EQ(image.Bytes(), AsLoaded(c.image));
        }
    }
}

TEST(HexWriter, LeavesOutLongRunsOfErasedBytesAndKeepsShortOnes)
{
    // The two 0xFF after 01 stay inside the first record, since a new record would cost more than
    // the bytes it saves. The seven after 02 are left out, so 03 gets a record of its own at
    // 0x000B. The final 0xFF is dropped. The first checksum is FB because 04 + 01 + FF + FF + 02 =
    // 205.
    const std::vector<std::uint8_t> image{0x01, 0xFF, 0xFF, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0x03, 0xFF};
    EXPECT_EQ(kavro::IntelHexFromImage(image.data(), image.size()),
              ":0400000001FFFF02FB\r\n"
              ":01000B0003F1\r\n"
              ":00000001FF\r\n");
    // An empty image is the end-of-file record alone.
    EXPECT_EQ(kavro::IntelHexFromImage(nullptr, 0), ":00000001FF\r\n");
}

TEST(HexWriter, RefusesWhatTheRecordsCannotHold)
{
    // One byte more than 16-bit record addresses can reach, so the size alone is the reason for
    // the refusal.
    const std::vector<std::uint8_t> image(kFullImage + 1, 0x00);
    EXPECT_EQ(MessageOf([&] { kavro::IntelHexFromImage(image.data(), image.size()); }),
              "Obraz je větší než 64 KiB");
    // The count field is two hexadecimal digits, so 256 does not fit, and records of 0 bytes could
    // not carry data. Just 16 bytes of the image are passed, which rules out its size as the
    // cause.
    for (const std::size_t recordBytes : {0u, 256u}) {
        EXPECT_TRUE(MessageOf([&] { kavro::IntelHexFromImage(image.data(), 16, recordBytes); }));
    }
}

TEST(HexWriter, SrecCatReadsBackTheSameBytes)
{
#ifdef _WIN32
    GTEST_SKIP() << "srec_cat runs on the build machine only";
#else
    // The shell looks the tool up and its output is discarded. A missing srec_cat skips the test
    // instead of failing it, as the tool is no part of the build.
    if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "srec_cat (package srecord) is not installed";
    }
    kavro::testing_support::TScratchDir scratch("kavro_hex_writer");
    int n = 0;
    for (const TWriterCase& c : WriterCases()) {
        // srec_cat refuses a file without data records.
        if (AsLoaded(c.image).size() == kFullImage && AsLoaded(c.image).back() == 0xFF)
            continue;
        for (const std::size_t recordBytes : {16u, 32u}) {
            SCOPED_TRACE(std::string(c.name) + ", records of " + std::to_string(recordBytes));
            // The counter gives each run its own pair of files, so the output of an earlier case
            // can't be read in place of one that was not written.
            const std::string name = "image" + std::to_string(n++);
            const std::string hex =
                scratch.Write(name + ".hex", kavro::IntelHexFromImage(c.image.data(), c.image.size(), recordBytes));
            // The whole 64 KiB, holes filled with 0xFF.
            const std::string command = "srec_cat '" + hex + "' -intel -fill 0xFF 0 0x10000 -o '" +
                                        scratch.Path(name + ".bin") + "' -binary";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            // Here the image is filled up and not cut, because -fill makes srec_cat write the
            // whole range from 0 to 0x10000, trailing 0xFF included.
            std::vector<std::uint8_t> expected(c.image);
            expected.resize(kFullImage, 0xFF);
            EXPECT_EQ(scratch.Read(name + ".bin"), expected);
        }
    }
#endif
}

// S-records srec_cat converts from our HEX files load as the same bytes,
// with 16-, 24- and 32-bit addresses.
TEST(SRecord, SrecCatConversionsLoadAsTheHexFile)
{
#ifdef _WIN32
    GTEST_SKIP() << "srec_cat runs on the build machine only";
#else
    if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "srec_cat (package srecord) is not installed";
    }
    kavro::testing_support::TScratchDir scratch("kavro_srecord");
    int n = 0;
    for (const TWriterCase& c : WriterCases()) {
        // AsLoaded cuts after the last programmed byte, so a full-size result that still ends in
        // 0xFF can only come from an image without one. Such an image gives a HEX file holding
        // just the end record, which srec_cat does not accept.
        if (AsLoaded(c.image).size() == kFullImage && AsLoaded(c.image).back() == 0xFF)
            continue;
        const std::string name = "image" + std::to_string(n++);
        const std::string hex = scratch.Write(name + ".hex", kavro::IntelHexFromImage(c.image.data(), c.image.size()));
        // The HEX file loaded through LoadImageFile is the reference, so both sides go through the
        // same entry point and the same trimming, and the S-record parser is the part under
        // comparison.
        kavro::TMemoryStream expected;
        kavro::LoadImageFile(hex, expected);
        for (const char* addressLength : {"2", "3", "4"}) {
            SCOPED_TRACE(std::string(c.name) + ", address bytes " + addressLength);
            const std::string srec = scratch.Path(name + "-" + addressLength + ".s19");
            const std::string command = "srec_cat '" + hex + "' -intel -o '" + srec +
                                        "' -motorola -address-length=" + addressLength;
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            kavro::TMemoryStream image;
            kavro::LoadImageFile(srec, image);
            EXPECT_EQ(image.Bytes(), expected.Bytes());
        }
        // And kavro-cli programs the simulated chip with the same bytes.
        if (expected.Size() > 0x2000)
            continue;
        // Index 0 is programmed from the HEX file and index 1 from the S-record file with 2-byte
        // addresses. Each run gets its own flash file, so the second can't pass by finding the
        // contents of the first.
        std::vector<std::uint8_t> flashes[2];
        for (int i = 0; i < 2; ++i) {
            const std::string file = i == 0 ? hex : scratch.Path(name + "-2.s19");
            const std::string flash = scratch.Path(name + "-flash" + std::to_string(i) + ".bin");
            // Settings, clock and output streams are created anew for each run, so nothing carries
            // over from one command to the next. The virtual clock takes the place of real time.
            kavro::TMemorySettings settings;
            kavro::TVirtualClock clock;
            std::ostringstream out;
            std::ostringstream err;
            kavro::TCliEnvironment env{settings, clock, out, err, false};
            ASSERT_EQ(kavro::RunCli({"--device", "sim:AT89S52,flash=" + flash, "--delay", "1", "write", file}, env),
                      0)
                << err.str();
            flashes[i] = scratch.Read(std::filesystem::path(flash).filename().string());
        }
        EXPECT_EQ(flashes[0], flashes[1]);
        // Two missing or empty results would compare equal above, so the test also asks that
        // something was written.
        EXPECT_FALSE(flashes[0].empty());
    }
#endif
}

// ---------------------------------------------------------------------------
// Files

class ImageFiles : public ::testing::Test {
protected:
    // Google Test builds a new fixture object for each test, and with it this directory object.
    // The tests below put their input files there and pass the full paths to the loader.
    kavro::testing_support::TScratchDir FScratch{"kavro_image"};
};

TEST(ImageFileExtension, FromTheLastStopAfterTheLastBackslashOrColon)
{
    // The backslash and the colon end the search for a stop, the forward slash does not. So
    // "C:\\work.d\\prog" has no extension, while "/home/u/fw.d/prog" yields ".d/prog". The stop
    // belongs to the result, and letter case is kept as given.
    const std::pair<const char*, const char*> cases[] = {
        {"prog.bin", ".bin"},
        {"prog.hex", ".hex"},
        {"prog.bin.hex", ".hex"},
        {"prog.hex.BIN", ".BIN"},
        {"prog", ""},
        {"prog.", "."},
        {".bin", ".bin"},
        {"", ""},
        {"C:\\work.d\\prog", ""},
        {"C:\\work\\prog.bin", ".bin"},
        {"work\\.bin", ".bin"},
        {"C:prog", ""},
        {"a.bin:stream", ""},
        {"dir.bin/file", ".bin/file"},
        {"/home/u/fw.d/prog", ".d/prog"},
        {"/home/u/fw.d/prog.bin", ".bin"},
    };
    for (const auto& [path, extension] : cases) {
        EXPECT_EQ(kavro::ImageFileExtension(path), extension) << "path " << path;
    }
}

TEST_F(ImageFiles, ExtensionAloneChoosesTheParser)
{
    // The same contents read raw are 26 bytes; read as HEX 3.
    const std::string contents = kRec3 + "\r\n" + kEof + "\r\n";
    // The flag tells whether the file is taken raw. That needs exactly ".bin" after the last stop,
    // in upper or lower case: a trailing blank, a further character or a second extension sends
    // the file to the text parser. "m.bin/n" goes there too, because its extension comes out as
    // ".bin/n".
    const std::pair<const char*, bool> cases[] = {
        {"a.bin", true},     {"b.BIN", true},     {"c.Bin", true},      {"d.bIN", true},
        {"e.hex", false},    {"f", false},        {"g.bin.hex", false}, {"h.hex.bin", true},
        {"i.bin2", false},   {"j.bi", false},     {"k.bin ", false},    {"l.", false},
        {"m.bin/n", false},  {"o.x/p.bin", true}, {"q.ihx", false},
    };
    for (const auto& [name, raw] : cases) {
        SCOPED_TRACE(name);
        const std::string path = FScratch.Write(name, contents);
        kavro::TMemoryStream image;
        kavro::LoadImageFile(path, image);
        if (raw) {
            EXPECT_EQ(image.Bytes(), BytesOf(contents));
        } else {
            EXPECT_EQ(image.Bytes(), ExpectedImage(3, {{0x0000, "02003B"}}));
        }
    }
}

TEST_F(ImageFiles, RawLoadTakesTheBytesAsTheyAreUpTo64KiB)
{
    std::string full(kFullImage, '\0');
    for (std::size_t a = 0; a < full.size(); ++a) {
        full[a] = static_cast<char>(a ^ (a >> 8));
    }
    // The first file would be valid HEX but must be stored as text, since the name decides. The
    // second holds NUL, CR LF and 0x1A, which a Windows text-mode read would translate or take for
    // the end of the file. The third is exactly at the limit and must still be accepted.
    const std::pair<const char*, std::string> cases[] = {
        {"text.bin", ":00000001FF\r\n"},
        {"binary.bin", "\x00\xFF\r\n\x1A"s},
        {"full.bin", full},
    };
    for (const auto& [name, contents] : cases) {
        SCOPED_TRACE(name);
        kavro::TMemoryStream image = StreamOf("old contents");
        image.SetPosition(4);
        kavro::LoadImageFile(FScratch.Write(name, contents), image);
        EXPECT_EQ(image.Bytes(), BytesOf(contents));
        EXPECT_EQ(image.Position(), 0);
    }
}

TEST_F(ImageFiles, RawFileLongerThan64KiBIsRefusedAndTheImageUntouched)
{
    // One byte over checks the limit itself, three times the size a file far beyond it. The old
    // contents and position 4 must survive, so the size has to be known to be wrong before the
    // target is changed.
    for (const std::size_t size : {kFullImage + 1, kFullImage * 3}) {
        SCOPED_TRACE(size);
        const std::string path = FScratch.Write("big.bin", std::string(size, '\x55'));
        kavro::TMemoryStream image = StreamOf("old contents");
        image.SetPosition(4);
        EXPECT_EQ(MessageOf([&] { kavro::LoadImageFile(path, image); }), kRawTooLarge);
        EXPECT_EQ(image.Bytes(), BytesOf("old contents"));
        EXPECT_EQ(image.Position(), 4);
    }
}

TEST_F(ImageFiles, ImageWithoutAByteToProgramIsRefused)
{
    // Each file is readable but leaves nothing to program: no bytes, only 0xFF, or data that comes
    // after the end record and is ignored. An empty file called .hex gets this message here,
    // although LoadIntelHexText on an empty text reports a missing end record, so LoadImageFile
    // has to settle the case before parsing. The S5 record with a count of 0 is complete in itself
    // and has no data before it.
    const std::pair<const char*, std::string> cases[] = {
        {"empty.bin", ""},
        {"erased.bin", std::string(64, '\xFF')},
        {"eof.hex", kEof + "\r\n"},
        {"erased.hex", ":02010000FFFFFF\r\n" + kEof + "\r\n"},
        {"after_eof.hex", kEof + "\r\n" + kRec3 + "\r\n"},
        {"empty.hex", ""},
        {"blank.s19", " \r\n\r\n"},
        {"count_only.s19", SRecord('5', 0) + "\r\n"},
    };
    for (const auto& [name, contents] : cases) {
        SCOPED_TRACE(name);
        kavro::TMemoryStream image;
        EXPECT_EQ(MessageOf([&] { kavro::LoadImageFile(FScratch.Write(name, contents), image); }),
                  "Soubor neobsahuje žádná data k zápisu");
    }
#ifndef _WIN32
    kavro::TMemoryStream image;
    EXPECT_EQ(MessageOf([&] { kavro::LoadImageFile("/dev/null", image); }), "Soubor neobsahuje žádná data k zápisu");
#endif
}

// What a file holds picks the text parser, whatever its name; object and
// other binary files are named, with the way to a HEX file.
TEST_F(ImageFiles, ContentsNameTheFileKind)
{
    const std::string intel = kRec3 + "\r\n" + kEof + "\r\n";
    const std::string motorola = kSData + "\r\n" + kSEnd + "\r\n";
    // Intel HEX under an S-record name, S-records under a HEX name, and a name without an
    // extension must give the same three bytes.
    for (const auto& [name, contents] : {std::pair{"intel.s19", intel}, {"motorola.hex", motorola},
                                         {"motorola.srec", motorola}, {"motorola", motorola}}) {
        SCOPED_TRACE(name);
        kavro::TMemoryStream image;
        kavro::LoadImageFile(FScratch.Write(name, contents), image);
        EXPECT_EQ(image.Bytes(), ExpectedImage(3, {{0x0000, "02003B"}}));
    }

    const std::string elf = "Soubor je objektový soubor ELF, ne Intel HEX ani S-record; převeďte jej na HEX, "
                            "např. objcopy -O ihex program.elf program.hex";
    const std::string binary = "Soubor je binární, ne Intel HEX ani S-record; obraz paměti pojmenujte s příponou "
                               ".bin, objektový soubor převeďte na HEX, např. objcopy -O ihex nebo srec_cat";
    // An OMF-51 module header record: type, length 6, "PROG", 00, checksum.
    std::string omf = "\x02\x06\x00PROG\x00"s;
    unsigned sum = 0;
    for (const char c : omf) {
        sum += static_cast<unsigned char>(c);
    }
    // The checksum brings the sum of the record to zero modulo 256. The eight bytes add up to
    // 0x140, so it is 0x100 - 0x40 = 0xC0. A low byte of 0 would give 0x100, which the cast turns
    // into 0.
    omf += static_cast<char>(0x100 - (sum & 0xFF));
    omf += "\x06\x09\x00rest"s;
    // "\x7F" and "ELF" are separate literals because E is a hexadecimal digit and would otherwise
    // be taken into the escape. The broken OMF record differs from the good one in its checksum,
    // 01 in place of C0, which is enough for it to be reported as plain binary.
    const std::pair<const char*, std::string> cases[] = {
        {"prog.elf", "\x7F" "ELF\x01\x01\x01"s + std::string(40, '\0')},
        {"prog.hex", "\x7F" "ELF\x02\x01"s},
        {"prog.omf", omf},
        {"prog.lib", "!<arch>\nmember/"},
        {"prog.hex", "\x02\x00\x3B\xFF\x12"s}, // a raw image by the wrong name
        {"broken.omf", "\x02\x06\x00PROG\x00\x01"s},
    };
    // Matched to the cases by index, so both lists have to keep the same order and length.
    const std::string messages[] = {
        elf, elf,
        "Soubor je objektový soubor OMF-51, ne Intel HEX ani S-record; převeďte jej na HEX převodníkem, "
        "který patří k překladači",
        "Soubor je knihovna objektových souborů (ar), ne program; zapisuje se sestavený program ve formátu HEX",
        binary, binary,
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].first);
        // The kind is recognised before the target is touched, so the old contents remain. Text
        // that reaches the parser and fails there does not leave them.
        kavro::TMemoryStream image = StreamOf("old");
        EXPECT_EQ(MessageOf([&] { kavro::LoadImageFile(FScratch.Write(cases[i].first, cases[i].second), image); }),
                  messages[i]);
        EXPECT_EQ(image.Bytes(), BytesOf("old"));
    }
    // Text that is neither format is a HEX defect of its first line.
    kavro::TMemoryStream image;
    EXPECT_EQ(MessageOf([&] { kavro::LoadImageFile(FScratch.Write("notes.hex", "hello\r\n"), image); }), kBadData);
}

TEST_F(ImageFiles, HexFileLongerThan4MiBIsRefusedUnread)
{
    // A valid file padded after its end record: 4 MiB is taken, one byte
    // more is not.
    const std::string text = kRec3 + "\r\n" + kEof + "\r\n";
    // The padding is computed from the text length, so the first file has exactly 4194304 bytes
    // and the second one more. The filler comes after the end record, where it is ignored, so the
    // size is the only thing that separates the two results.
    const std::size_t limit = 4u * 1024 * 1024;
    kavro::TMemoryStream image;
    kavro::LoadImageFile(FScratch.Write("limit.hex", text + std::string(limit - text.size(), 'z')), image);
    EXPECT_EQ(image.Bytes(), ExpectedImage(3, {{0x0000, "02003B"}}));

    image = StreamOf("old contents");
    image.SetPosition(4);
    const std::string path = FScratch.Write("over.hex", text + std::string(limit + 1 - text.size(), 'z'));
    EXPECT_EQ(MessageOf([&] { kavro::LoadImageFile(path, image); }), "Soubor je větší než 4 MiB");
    EXPECT_EQ(image.Bytes(), BytesOf("old contents"));
    EXPECT_EQ(image.Position(), 4);
}

TEST_F(ImageFiles, EndlessDeviceIsReadOnlyUpToTheLimit)
{
#ifdef _WIN32
    GTEST_SKIP() << "no endless device file on Windows";
#else
    // The link gives the endless device a .bin name, so the same source is read once as text with
    // the 4 MiB limit and once raw with the 64 KiB limit. A loader that read to the end of the
    // file before checking would not return from either.
    const std::filesystem::path raw = FScratch.Dir() / "zero.bin";
    std::filesystem::create_symlink("/dev/zero", raw);
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/zero", "Soubor je větší než 4 MiB"},
        {raw.string(), kRawTooLarge},
    };
    for (const auto& [path, message] : cases) {
        kavro::TMemoryStream image = StreamOf("old");
        EXPECT_EQ(MessageOf([&] { kavro::LoadImageFile(path, image); }), message) << path;
        EXPECT_EQ(image.Bytes(), BytesOf("old"));
    }
#endif
}

TEST_F(ImageFiles, PathWithCzechLettersOpens)
{
    // The loader takes UTF-8 paths on every system.
    const std::filesystem::path file = FScratch.Dir() / std::filesystem::path(u8"příliš žluťoučký.hex");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream(file, std::ios::binary) << kRec3 << "\r\n" << kEof << "\r\n";
    const std::u8string utf8 = file.u8string();
    // The UTF-8 code units are copied one by one from char8_t to char, so the loader gets the same
    // bytes in an ordinary string.
    const std::string path(utf8.begin(), utf8.end());
    kavro::TMemoryStream image;
    kavro::LoadImageFile(path, image);
    EXPECT_EQ(image.Bytes(), ExpectedImage(3, {{0x0000, "02003B"}}));

    // The message keeps the path as it was given.
    const std::string missing = path.substr(0, path.size() - 4) + "ů.hex";
    EXPECT_EQ(MessageOf([&] { kavro::LoadImageFile(missing, image); }), "Cannot open file " + missing);
}

// kavro-cli write refuses each defective file before it opens the port, and
// names the line and the reason of a HEX defect.
TEST_F(ImageFiles, CommandLineWriteRefusesBeforeTouchingTheChip)
{
    // The simulated chip keeps its flash in this file. One path serves all cases, and it must not
    // exist after any of them, which shows that the command stopped before it reached the device.
    const std::string flash = FScratch.Path("flash.bin");
    const std::pair<std::string, std::string> cases[] = {
        {FScratch.Write("cut.hex", kRec3 + "\r\n" + kRecUp + "\r\n"),
         "Soubor obsahuje nekorektní data.\nŘádek 3: chybí záznam konce souboru\n"},
        {FScratch.Write("sum.hex", kRec3 + "\r\n:040010001122334443\r\n" + kEof),
         "Soubor obsahuje nekorektní data.\nŘádek 2: chybný kontrolní součet\n"},
        {FScratch.Write("eof.hex", kEof + "\r\n"), "Soubor neobsahuje žádná data k zápisu.\n"},
        {FScratch.Write("empty.bin", ""), "Soubor neobsahuje žádná data k zápisu.\n"},
        {FScratch.Write("empty.hex", ""), "Soubor neobsahuje žádná data k zápisu.\n"},
        {FScratch.Write("cut.s19", kSData + "\r\n"),
         "Soubor obsahuje nekorektní data.\nŘádek 2: chybí závěrečný záznam (S7, S8 nebo S9) nebo počet záznamů "
         "(S5, S6)\n"},
        {FScratch.Write("prog.elf", "\x7F" "ELF\x01"s),
         "Soubor je objektový soubor ELF, ne Intel HEX ani S-record; převeďte jej na HEX, např. objcopy -O ihex "
         "program.elf program.hex.\n"},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        kavro::TMemorySettings settings;
        kavro::TVirtualClock clock;
        std::ostringstream out;
        std::ostringstream err;
        kavro::TCliEnvironment env{settings, clock, out, err, false};
        EXPECT_EQ(kavro::RunCli({"--device", "sim:AT89S52,flash=" + flash, "--delay", "1", "write", path}, env),
                  kavro::kExitUsage);
        EXPECT_EQ(err.str(), error);
        EXPECT_EQ(out.str(), "");
        EXPECT_FALSE(std::filesystem::exists(flash));
    }
}

TEST_F(ImageFiles, HexFileIsReadWhole)
{
    const std::string text = kRec3 + "\r\n" + kRecUp + "\r\n" + kEof + "\r\n";
    kavro::TMemoryStream image;
    kavro::LoadImageFile(FScratch.Write("prog.hex", text), image);
    EXPECT_EQ(image.Bytes(), ExpectedImage(0x14, {{0x0000, "02003B"}, {0x0010, "11223344"}}));

    kavro::TMemoryStream direct;
    // The same file read through the Intel HEX entry point must agree with the one that first
    // decides on the kind of file.
    kavro::LoadIntelHex(FScratch.Path("prog.hex"), direct);
    EXPECT_EQ(direct.Bytes(), image.Bytes());

    // A big file past the end-of-file record is still taken whole and its
    // tail ignored.
    kavro::TMemoryStream tail;
    // The tail is far above 64 KiB but below 4 MiB, so the raw limit must not be applied to a text
    // file.
    kavro::LoadImageFile(FScratch.Write("tail.hex", text + std::string(300000, 'z')), tail);
    EXPECT_EQ(tail.Bytes(), image.Bytes());
}

TEST_F(ImageFiles, RejectedHexFileRaisesTheOneMessage)
{
    const std::string path = FScratch.Write("bad.hex", kRec3 + "\r\n:020000040001F9\r\n" + kEof);
    kavro::TMemoryStream image;
    EXPECT_EQ(MessageOf([&] { kavro::LoadImageFile(path, image); }), kBadData);
    EXPECT_EQ(image.Bytes(), ExpectedImage(kFullImage, {{0x0000, "02003B"}}));
}

TEST_F(ImageFiles, FileThatCannotBeOpenedLeavesTheImageUntouched)
{
    // Directories named like image files. On Linux a directory can be opened for reading and fails
    // only at the read, so the loader has to report it in the same way as a missing file.
    std::filesystem::create_directories(FScratch.Dir() / "folder.hex");
    std::filesystem::create_directories(FScratch.Dir() / "folder.bin");
    const std::string paths[] = {
        FScratch.Path("missing.hex"), FScratch.Path("missing.bin"), FScratch.Path("missing"),
        FScratch.Path("no/such/dir/prog.hex"), FScratch.Path("folder.hex"), FScratch.Path("folder.bin"),
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        kavro::TMemoryStream image = StreamOf("old contents");
        image.SetPosition(4);
        EXPECT_EQ(MessageOf([&] { kavro::LoadImageFile(path, image); }), "Cannot open file " + path);
        EXPECT_EQ(image.Bytes(), BytesOf("old contents"));
        EXPECT_EQ(image.Position(), 4);
    }

    // The stream's own loading function must give the same message and also keep its contents when
    // the file is missing.
    kavro::TMemoryStream stream = StreamOf("old");
    EXPECT_EQ(MessageOf([&] { stream.LoadFromFile(FScratch.Path("missing.hex")); }),
              "Cannot open file " + FScratch.Path("missing.hex"));
    EXPECT_EQ(stream.Bytes(), BytesOf("old"));
}

TEST_F(ImageFiles, LoadFromFileHasNoLimit)
{
    // 131079 bytes, twice the raw image limit and a bit more. That limit belongs to the image
    // loader, and the stream itself must take the file whole.
    const std::string contents(kFullImage * 2 + 7, '\xA5');
    kavro::TMemoryStream stream = StreamOf("old");
    stream.SetPosition(2);
    stream.LoadFromFile(FScratch.Write("large.dat", contents));
    EXPECT_EQ(stream.Bytes(), BytesOf(contents));
    EXPECT_EQ(stream.Position(), 0);

    // The limit is inclusive: four bytes with a limit of 4 are loaded. One byte more returns false
    // without an exception and leaves the previous "abcd" in place, so a caller must check the
    // result.
    EXPECT_TRUE(stream.LoadFromFileAtMost(FScratch.Write("exact.dat", "abcd"), 4));
    EXPECT_EQ(stream.Bytes(), BytesOf("abcd"));
    EXPECT_FALSE(stream.LoadFromFileAtMost(FScratch.Write("over.dat", "abcde"), 4));
    EXPECT_EQ(stream.Bytes(), BytesOf("abcd"));
}

} // namespace
