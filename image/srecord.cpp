// Motorola S-records, read with the rules of the Intel HEX parser: every
// checksum checked, the line of a defect named, a byte two records give
// different values refused, and the file must end with its termination
// record (S7, S8 or S9) or with the count of its data records (S5 or S6, as
// a converter writes it when there is no start address), so that a copy cut
// short is never programmed.

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "image/image_loader.h"
#include "image/record_text.h"

namespace kavro {

namespace {

const char* const kNoS = "záznam nezačíná písmenem S";
const char* const kNotHexDigit = "znak není šestnáctková číslice";
const char* const kCutShort = "záznam je neúplný";
const char* const kBadChecksum = "chybný kontrolní součet";
const char* const kTrailingText = "za kontrolním součtem následují další znaky";
const char* const kMissingTermination = "chybí závěrečný záznam (S7, S8 nebo S9) nebo počet záznamů (S5, S6)";

enum class TSRole { Header, Data, Count, Termination };

// What each record type holds: the bytes of its address field and its role.
// S4 is reserved and has no entry.
struct TSRecordKind {
    char type;
    unsigned addressBytes;
    TSRole role;
};
constexpr TSRecordKind kSRecordKinds[] = {
    {'0', 2, TSRole::Header},      {'1', 2, TSRole::Data},        {'2', 3, TSRole::Data},
    {'3', 4, TSRole::Data},        {'5', 2, TSRole::Count},       {'6', 3, TSRole::Count},
    {'7', 4, TSRole::Termination}, {'8', 3, TSRole::Termination}, {'9', 2, TSRole::Termination},
};

const TSRecordKind* FindKind(char type)
{
    for (const TSRecordKind& kind : kSRecordKinds) {
        if (kind.type == type) {
            return &kind;
        }
    }
    return nullptr;
}

std::string HexNumber(std::uint64_t value, unsigned bytes)
{
    std::string text;
    for (unsigned i = bytes; i-- > 0;) {
        text += HexPair(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return text;
}

class TSRecordReader {
public:
    explicit TSRecordReader(TMemoryStream& text) : FText(text) {}

    bool AtEnd() const { return FText.Position() >= FText.Size(); }

    // The "S" and the type digit.
    char Start()
    {
        char mark[2] = {0, 0};
        if (FText.Read(mark, 1) != 1 || mark[0] != 'S') {
            Reject(kNoS);
        }
        if (FText.Read(mark + 1, 1) != 1) {
            Reject(kCutShort);
        }
        return mark[1];
    }

    std::uint8_t Byte()
    {
        if (FText.Position() + 2 > FText.Size()) {
            Reject(kCutShort);
        }
        const std::optional<std::uint8_t> value = ReadStrictHexByte(FText);
        if (!value) {
            Reject(kNotHexDigit);
        }
        FSum = static_cast<std::uint8_t>(FSum + *value);
        return *value;
    }

    // The bytes read since the last call add up, with the checksum, to FF.
    void Checksum()
    {
        Byte();
        if (FSum != 0xFF) {
            Reject(kBadChecksum);
        }
        FSum = 0;
    }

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
    std::uint8_t FSum = 0;
};

} // namespace

void LoadSRecordText(TMemoryStream& text, TMemoryStream& image, std::vector<bool>* defined)
{
    text.SetPosition(0);
    TRecordImage area(image, defined);
    TSRecordReader reader(text);
    std::uint64_t dataRecords = 0;
    bool counted = false; // the last record read counted the data records
    for (;;) {
        if (reader.AtEnd()) {
            if (counted) {
                break;
            }
            reader.Reject(kMissingTermination);
        }
        const char type = reader.Start();
        const TSRecordKind* kind = FindKind(type);
        if (kind == nullptr) {
            reader.Reject(std::string("nepodporovaný typ záznamu S") + type);
        }
        const std::uint8_t count = reader.Byte();
        // The count covers the address, the data and the checksum; records
        // other than header and data carry nothing else.
        const bool sized = kind->role == TSRole::Header || kind->role == TSRole::Data
                               ? count >= kind->addressBytes + 1
                               : count == kind->addressBytes + 1;
        if (!sized) {
            reader.Reject(std::string("chybná délka záznamu S") + type);
        }
        std::uint64_t address = 0;
        for (unsigned i = 0; i < kind->addressBytes; ++i) {
            address = address << 8 | reader.Byte();
        }
        const unsigned length = count - kind->addressBytes - 1;
        if (kind->role == TSRole::Data) {
            ++dataRecords;
            counted = false;
            if (length > 0 && address + length - 1 >= static_cast<std::uint64_t>(kHexImageSize)) {
                reader.Reject("data na adrese " + HexNumber(address, kind->addressBytes) +
                              " leží za hranicí 64 KiB");
            }
            std::optional<unsigned> conflict;
            for (unsigned j = 0; j < length; ++j) {
                const unsigned at = static_cast<unsigned>(address) + j;
                if (area.Put(at, reader.Byte()) && !conflict) {
                    conflict = at;
                }
            }
            reader.Checksum();
            if (conflict) {
                reader.Reject(ConflictReason(*conflict));
            }
        } else {
            for (unsigned j = 0; j < length; ++j) {
                reader.Byte();
            }
            reader.Checksum();
            if (kind->role == TSRole::Count && address != dataRecords) {
                reader.Reject(std::string("záznam S") + type + " udává " + std::to_string(address) +
                              " datových záznamů, před ním jich je " + std::to_string(dataRecords));
            }
            counted = kind->role == TSRole::Count;
            if (kind->role == TSRole::Termination) {
                // What follows the termination record is ignored, as after
                // an Intel HEX end record.
                break;
            }
        }
        reader.NextLine();
    }
    area.Finish();
}

} // namespace kavro
