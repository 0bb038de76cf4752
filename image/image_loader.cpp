#include "image/image_loader.h"

#include "image/record_text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <iterator>
#include <utility>
#include <vector>

namespace kavro {

namespace {

const char* const kBadData = "Soubor obsahuje nekorektní data";
const char* const kRawTooLarge = "Soubor je větší než 64 KiB";
const char* const kHexTooLarge = "Soubor je větší než 4 MiB";
const char* const kNothingToWrite = "Soubor neobsahuje žádná data k zápisu";

// Why a HEX text was rejected, as the command line names it.
const char* const kNoColon = "záznam nezačíná dvojtečkou";
const char* const kNotHexDigit = "znak není šestnáctková číslice";
const char* const kCutShort = "záznam je neúplný";
const char* const kBadChecksum = "chybný kontrolní součet";
const char* const kBadEndRecord = "chybný záznam konce souboru";
const char* const kEmptyDataRecord = "prázdný datový záznam na adrese 0000";
const char* const kMissingEndRecord = "chybí záznam konce souboru";
const char* const kRecordType = "nepodporovaný typ záznamu ";
const char* const kExtendedAddress = "nenulová rozšířená adresa ";
const char* const kRecordLength = "chybná délka záznamu typu ";
const char* const kTrailingText = "za kontrolním součtem následují další znaky";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The number in text[0..length): blanks, an optional sign, an optional "0x"
// prefix (its "0" counts as a digit), then hexadecimal digits up to the first
// other character. Nothing when there is no digit.
std::optional<std::uint8_t> ParseHexText(const char* text, std::size_t length)
{
    std::size_t i = 0;
    while (i < length && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool anyDigit = false;
    if (i < length && text[i] == '0') {
        anyDigit = true;
        ++i;
        if (i < length && (text[i] == 'x' || text[i] == 'X')) {
            ++i;
        }
    }
    std::uint32_t value = 0;
    for (; i < length; ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0) {
            break;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
        anyDigit = true;
    }
    if (!anyDigit) {
        return std::nullopt;
    }
    if (negative) {
        value = 0u - value;
    }
    return static_cast<std::uint8_t>(value & 0xFF);
}

// ReadHexByte without the exception: nothing when no digit was taken.
std::optional<std::uint8_t> TryReadHexByte(TMemoryStream& stream)
{
    // Two hexadecimal digits, as nearly every pair is, read straight from
    // the stream's memory.
    if (const std::optional<std::uint8_t> pair = ReadStrictHexByte(stream)) {
        return pair;
    }

    char pair[3] = {0, 0, 0};
    const std::size_t got = stream.Read(pair, 2);
    // The text ends where the read came up short or at a zero byte.
    std::size_t length = 0;
    while (length < got && pair[length] != 0) {
        ++length;
    }
    return ParseHexText(pair, length);
}

char ToUpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The record types other than data and end of file, and what they may hold.
// An extended address (segment or linear) of 0000 leaves the addresses as
// they are, as the standard converter writes it at the top of every file; a
// start address means nothing to a chip that starts at 0000.
struct TRecordKind {
    std::uint8_t type;
    std::uint8_t count; // the only length such a record has
    bool extendedAddress;
};
constexpr TRecordKind kOtherRecords[] = {
    {0x02, 2, true},  // extended segment address
    {0x03, 4, false}, // start segment address
    {0x04, 2, true},  // extended linear address
    {0x05, 4, false}, // start linear address
};

// The records of one HEX text, read with the line they are on.
class THexReader {
public:
    explicit THexReader(TMemoryStream& text) : FText(text) {}

    bool AtEnd() const { return FText.Position() >= FText.Size(); }

    void Colon()
    {
        std::uint8_t mark = 0;
        FText.Read(&mark, 1);
        if (mark != ':') {
            Reject(kNoColon);
        }
    }

    std::uint8_t Byte()
    {
        if (AtEnd()) {
            Reject(kCutShort);
        }
        const std::optional<std::uint8_t> value = TryReadHexByte(FText);
        if (!value) {
            Reject(kNotHexDigit);
        }
        return *value;
    }

    // Ends the record's line; anything else after the checksum is a defect
    // of this line, not of the next one.
    void NextLine()
    {
        if (!SkipLineEnd(FText)) {
            Reject(kTrailingText);
        }
        ++FLine;
    }

    [[noreturn]] void Reject(const std::string& reason) const { throw THexFormatError(FLine, reason); }

private:
    TMemoryStream& FText;
    std::int64_t FLine = 1;
};

bool HasByteToProgram(const TMemoryStream& image)
{
    const std::uint8_t* bytes = image.Memory();
    return std::any_of(bytes, bytes + image.Size(), [](std::uint8_t b) { return b != 0xFF; });
}

} // namespace

THexFormatError::THexFormatError(std::int64_t line, std::string reason)
    : Exception(kBadData), FLine(line), FReason(std::move(reason))
{
}

std::string THexFormatError::Detail() const
{
    return "Řádek " + std::to_string(FLine) + ": " + FReason;
}

std::uint8_t ReadHexByte(TMemoryStream& stream)
{
    const std::optional<std::uint8_t> value = TryReadHexByte(stream);
    if (!value) {
        throw Exception(kBadData);
    }
    return *value;
}

std::uint16_t ReadHexWord(TMemoryStream& stream)
{
    const std::uint8_t low = ReadHexByte(stream);
    const std::uint8_t high = ReadHexByte(stream);
    return static_cast<std::uint16_t>(high << 8 | low);
}

void LoadIntelHexText(TMemoryStream& text, TMemoryStream& image, std::vector<bool>* definedOut)
{
    text.SetPosition(0);
    TRecordImage area(image, definedOut);
    THexReader reader(text);
    for (;;) {
        if (reader.AtEnd()) {
            // A copy or download cut short at a line end: never programmed.
            reader.Reject(kMissingEndRecord);
        }
        reader.Colon();
        const std::uint8_t count = reader.Byte();
        const std::uint8_t high = reader.Byte();
        const std::uint8_t low = reader.Byte();
        const std::uint16_t address = static_cast<std::uint16_t>(high << 8 | low);
        std::uint8_t sum = static_cast<std::uint8_t>(count + high + low);

        if (count == 0 && address == 0) {
            // Only the end-of-file record: type 01, checksum FF.
            const std::uint8_t type = reader.Byte();
            const std::uint8_t checksum = reader.Byte();
            if (type == 0x01 && checksum == 0xFF) {
                break;
            }
            reader.Reject(type == 0x01 ? kBadChecksum
                          : type == 0x00 ? kEmptyDataRecord
                                         : kRecordType + HexPair(type));
        }
        const std::uint8_t type = reader.Byte();
        sum = static_cast<std::uint8_t>(sum + type);
        if (type == 0x00) {
            // A byte two records give different values has no one value to
            // program; the second record is named.
            std::optional<unsigned> conflict;
            for (unsigned j = 0; j < count; ++j) {
                const std::uint8_t b = reader.Byte();
                sum = static_cast<std::uint8_t>(sum + b);
                const unsigned at = (address + j) & 0xFFFF;
                if (area.Put(at, b) && !conflict) {
                    conflict = at;
                }
            }
            sum = static_cast<std::uint8_t>(sum + reader.Byte());
            if (sum != 0) {
                reader.Reject(kBadChecksum);
            }
            if (conflict) {
                reader.Reject(ConflictReason(*conflict));
            }
        } else {
            const auto kind = std::find_if(std::begin(kOtherRecords), std::end(kOtherRecords),
                                           [&](const TRecordKind& k) { return k.type == type; });
            if (kind == std::end(kOtherRecords)) {
                reader.Reject(type == 0x01 ? kBadEndRecord : kRecordType + HexPair(type));
            }
            if (count != kind->count) {
                reader.Reject(kRecordLength + HexPair(type));
            }
            unsigned value = 0;
            for (unsigned j = 0; j < count; ++j) {
                const std::uint8_t b = reader.Byte();
                sum = static_cast<std::uint8_t>(sum + b);
                value = (value << 8 | b) & 0xFFFF;
            }
            sum = static_cast<std::uint8_t>(sum + reader.Byte());
            if (sum != 0) {
                reader.Reject(kBadChecksum);
            }
            if (kind->extendedAddress && value != 0) {
                reader.Reject(kExtendedAddress + HexWord(value));
            }
        }
        reader.NextLine();
    }

    area.Finish();
}

namespace {

// Binary files that are no image, by the bytes they start with.
struct TObjectKind {
    const char* magic;
    std::size_t length;
    const char* message;
};
const TObjectKind kObjectKinds[] = {
    {"\x7F" "ELF", 4,
     "Soubor je objektový soubor ELF, ne Intel HEX ani S-record; převeďte jej na HEX, např. "
     "objcopy -O ihex program.elf program.hex"},
    {"!<arch>\n", 8,
     "Soubor je knihovna objektových souborů (ar), ne program; zapisuje se sestavený program ve formátu HEX"},
};
const char* const kOmf51 =
    "Soubor je objektový soubor OMF-51, ne Intel HEX ani S-record; převeďte jej na HEX převodníkem, "
    "který patří k překladači";
const char* const kBinary =
    "Soubor je binární, ne Intel HEX ani S-record; obraz paměti pojmenujte s příponou .bin, objektový "
    "soubor převeďte na HEX, např. objcopy -O ihex nebo srec_cat";

// An OMF-51 file starts with its module header record: type 02, a 16-bit
// length (little-endian) of what follows, and a checksum that makes the
// record's bytes add up to zero.
bool IsOmf51(const std::uint8_t* bytes, std::int64_t size)
{
    if (size < 4 || bytes[0] != 0x02) {
        return false;
    }
    const std::int64_t length = bytes[1] | bytes[2] << 8;
    if (length < 1 || 3 + length > size) {
        return false;
    }
    std::uint8_t sum = 0;
    for (std::int64_t i = 0; i < 3 + length; ++i) {
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    }
    return sum == 0;
}

// A control character no text image has on its first line.
bool IsBinaryByte(std::uint8_t b)
{
    return (b < 0x20 && !IsBlank(static_cast<char>(b))) || b == 0x7F;
}

// The message for a binary file that is no text image, or nothing.
const char* BinaryFileMessage(const TMemoryStream& text)
{
    const std::uint8_t* bytes = text.Memory();
    const std::int64_t size = text.Size();
    for (const TObjectKind& kind : kObjectKinds) {
        if (size >= static_cast<std::int64_t>(kind.length) && std::memcmp(bytes, kind.magic, kind.length) == 0) {
            return kind.message;
        }
    }
    if (IsOmf51(bytes, size)) {
        return kOmf51;
    }
    for (std::int64_t i = 0; i < size && i < 256 && bytes[i] != '\n'; ++i) {
        if (IsBinaryByte(bytes[i])) {
            return kBinary;
        }
    }
    return nullptr;
}

} // namespace

void LoadImageText(TMemoryStream& text, TMemoryStream& image, std::vector<bool>* defined)
{
    const std::uint8_t* bytes = text.Memory();
    const std::int64_t size = text.Size();
    if (std::all_of(bytes, bytes + size, [](std::uint8_t b) { return IsBlank(static_cast<char>(b)); })) {
        TRecordImage area(image, defined);
        area.Finish();
        throw Exception(kNothingToWrite);
    }
    if (bytes[0] == 'S') {
        LoadSRecordText(text, image, defined);
        return;
    }
    if (bytes[0] != ':') {
        if (const char* message = BinaryFileMessage(text)) {
            throw Exception(message);
        }
    }
    LoadIntelHexText(text, image, defined);
}

namespace {

TMemoryStream HexFileText(const std::string& path)
{
    TMemoryStream text;
    if (!text.LoadFromFileAtMost(path, kMaxHexFileSize)) {
        throw Exception(kHexTooLarge);
    }
    return text;
}

bool IsBinName(const std::string& path)
{
    std::string extension = ImageFileExtension(path);
    for (char& c : extension) {
        c = ToUpperAscii(c);
    }
    return extension == ".BIN";
}

void LoadRawFile(const std::string& path, TMemoryStream& image)
{
    if (!image.LoadFromFileAtMost(path, kMaxRawImageSize)) {
        throw Exception(kRawTooLarge);
    }
}

} // namespace

void LoadIntelHex(const std::string& path, TMemoryStream& image)
{
    TMemoryStream text = HexFileText(path);
    LoadIntelHexText(text, image);
}

void LoadDataImageFile(const std::string& path, TMemoryStream& image, std::vector<bool>& defined)
{
    if (IsBinName(path)) {
        LoadRawFile(path, image);
        defined.assign(static_cast<std::size_t>(image.Size()), true);
    } else {
        TMemoryStream text = HexFileText(path);
        LoadImageText(text, image, &defined);
        const auto last = std::find(defined.rbegin(), defined.rend(), true);
        const auto size = static_cast<std::int64_t>(defined.rend() - last);
        // The cut after the last byte other than 0xFF took defined 0xFF bytes too.
        const std::int64_t cut = image.Size();
        image.SetSize(size);
        if (size > cut) {
            std::memset(image.Memory() + cut, 0xFF, static_cast<std::size_t>(size - cut));
        }
        defined.resize(static_cast<std::size_t>(size));
    }
    if (image.Size() == 0) {
        throw Exception(kNothingToWrite);
    }
}

std::string ImageFileExtension(const std::string& path)
{
    const std::size_t mark = path.find_last_of(".\\:");
    if (mark == std::string::npos || path[mark] != '.') {
        return {};
    }
    return path.substr(mark);
}

void LoadImageFile(const std::string& path, TMemoryStream& image)
{
    if (IsBinName(path)) {
        LoadRawFile(path, image);
    } else {
        TMemoryStream text = HexFileText(path);
        LoadImageText(text, image);
    }
    // Erasing the chip for nothing and calling it a success helps no one.
    if (!HasByteToProgram(image)) {
        throw Exception(kNothingToWrite);
    }
}

} // namespace kavro
