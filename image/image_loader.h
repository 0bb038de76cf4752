#pragma once
// Program image loader: raw BIN files, Intel HEX (data records of type 00
// with 16-bit addresses and the end-of-file record; an extended address
// record of 0000 and start address records are read and change nothing) and
// Motorola S-records (S1, S2 and S3 data within the first 64 KiB). Object
// files (ELF, OMF-51, libraries) and other binary files are named as such,
// with how to turn them into HEX.

#include <cstdint>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/memory_stream.h"

namespace kavro {

// Largest raw file accepted: the frames carry 16-bit addresses.
inline constexpr std::int64_t kMaxRawImageSize = 0x10000;
// The area a HEX image is built in (addresses 0x0000-0xFFFF).
inline constexpr std::int64_t kHexImageSize = 0x10000;
// Largest HEX file read. A 64 KiB image written one byte a record with CR LF
// takes 832 KiB; anything much longer is no program for these chips (or a
// device that never ends, such as /dev/zero).
inline constexpr std::int64_t kMaxHexFileSize = 4 * 1024 * 1024;

// A defect in HEX or S-record text. Message() is the one rejection text "Soubor obsahuje
// nekorektní data" (what the window shows); Line() and Reason() say where and
// what, for the command line's extra line, which Detail() gives whole:
// "Řádek 3: chybný kontrolní součet".
class THexFormatError : public Exception {
public:
    THexFormatError(std::int64_t line, std::string reason);

    // 1 for the first line; a missing end record is reported at the line
    // after the last record.
    std::int64_t Line() const noexcept { return FLine; }
    const std::string& Reason() const noexcept { return FReason; }
    std::string Detail() const;

private:
    std::int64_t FLine;
    std::string FReason;
};

// Picks the parser by the extension alone: ".BIN" in any case loads raw
// (refusing a file longer than kMaxRawImageSize with "Soubor je větší než
// 64 KiB", the image untouched), anything else goes to LoadIntelHex.
// A file that cannot be opened raises "Cannot open file " + path, the image
// untouched. Other files are read (at most kMaxHexFileSize, as LoadIntelHex)
// and parsed with LoadImageText. A loaded image without a byte to program
// (empty, or 0xFF alone) is refused with "Soubor neobsahuje žádná data k
// zápisu"; the image then holds what was loaded.
void LoadImageFile(const std::string& path, TMemoryStream& image);

// Parses a text image by what it holds, whatever the file's name: ':' first
// is Intel HEX (LoadIntelHexText), 'S' Motorola S-records (LoadSRecordText).
// A text of blanks alone raises "Soubor neobsahuje žádná data k zápisu" (the
// image the empty area of 0xFF); an ELF or OMF-51 object file, a library or
// another binary file raises a message naming it and how to convert it (the
// image untouched); any other text goes to the Intel HEX parser, which names
// its first line.
void LoadImageText(TMemoryStream& text, TMemoryStream& image, std::vector<bool>* defined = nullptr);

// As LoadIntelHexText for Motorola S-records: S0 (header) is read and
// ignored, S1/S2/S3 give data (every byte below 0x10000, or the line is
// refused), S5/S6 must count the data records before them, and S7/S8/S9 end
// the text (what follows is ignored); a text without one must end with an
// S5/S6, which proves that no data record is missing. S4 and other types,
// a wrong count of bytes, a bad checksum, text after the checksum and a byte
// two records give different values raise THexFormatError.
void LoadSRecordText(TMemoryStream& text, TMemoryStream& image, std::vector<bool>* defined = nullptr);

// Reads the file and parses it with LoadIntelHexText. A file longer than
// kMaxHexFileSize is refused with "Soubor je větší než 4 MiB" after reading
// at most one byte more than that, the image untouched.
void LoadIntelHex(const std::string& path, TMemoryStream& image);
// Parses HEX text already in memory, from its start. The image is set to
// kHexImageSize bytes of 0xFF at position 0, filled from the data records and
// cut after its last byte other than 0xFF (all 0xFF: it stays whole). The
// text must hold the end-of-file record; what follows it is ignored. Every
// defect, the missing end record too, raises THexFormatError; the image then
// keeps the data stored before the defect was found. Defects: besides broken
// records, an extended address (type 02 or 04) other than 0000, text after a
// record's checksum on its line, and a byte that two records give different
// values (the second record's line is named; the same value twice is fine).
// defined, when given, receives for each address of the 64 KiB area whether
// a data record gave it a value (also when the text is rejected: as far as
// it was read).
void LoadIntelHexText(TMemoryStream& text, TMemoryStream& image, std::vector<bool>* defined = nullptr);

// For the data EEPROM, where 0xFF is data like any other byte: as
// LoadImageFile, but a HEX image ends after the last byte the file gives a
// value (0xFF or not), and a file of 0xFF alone is taken. defined tells for
// each byte of the image whether the file gives it: a raw file gives every
// byte, a HEX file may leave gaps. A file that gives no byte at all is
// refused with "Soubor neobsahuje žádná data k zápisu".
void LoadDataImageFile(const std::string& path, TMemoryStream& image, std::vector<bool>& defined);

// One byte from the next two characters of the stream (both consumed);
// leading white space, a sign and a "0x" prefix are allowed, parsing stops at
// the first character that is not a hexadecimal digit. No digit at all raises
// "Soubor obsahuje nekorektní data".
std::uint8_t ReadHexByte(TMemoryStream& stream);
// Two ReadHexByte results, the first as the low byte.
std::uint16_t ReadHexWord(TMemoryStream& stream);

// The extension as LoadImageFile takes it: from the last '.' after the last
// '\\' or ':', through the end; empty when there is none. A '/' does not end
// it, so "a.b/c" has the extension ".b/c".
std::string ImageFileExtension(const std::string& path);

} // namespace kavro
