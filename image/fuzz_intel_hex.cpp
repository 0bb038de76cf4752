// libFuzzer target for the Intel HEX parser. Feeds the input as HEX text and
// checks what must hold for any text:
// - the only error is kavro::Exception, with the one rejection message;
// - the image is 1 to 0x10000 bytes; a rejected file leaves it 0x10000;
// - an accepted image, written back as HEX, parses to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/exception.h"
#include "image/image_loader.h"
#include "core/memory_stream.h"

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

char HexDigit(unsigned value)
{
    return "0123456789ABCDEF"[value & 0x0F];
}

void AppendHexByte(std::string& out, unsigned value)
{
    out += HexDigit(value >> 4);
    out += HexDigit(value);
}

// 16-byte data records (those holding only 0xFF left out) and the
// end-of-file record, LF line ends.
std::string WriteHex(const kavro::TMemoryStream& image)
{
    std::string out;
    const std::uint8_t* bytes = image.Memory();
    const std::int64_t size = image.Size();
    for (std::int64_t start = 0; start < size; start += 16) {
        const unsigned count = static_cast<unsigned>(size - start < 16 ? size - start : 16);
        bool allErased = true;
        for (unsigned j = 0; j < count; ++j) {
            allErased = allErased && bytes[start + j] == 0xFF;
        }
        if (allErased) {
            continue; // the image starts as 0xFF anyway
        }
        unsigned sum = count + static_cast<unsigned>(start >> 8) + static_cast<unsigned>(start);
        out += ':';
        AppendHexByte(out, count);
        AppendHexByte(out, static_cast<unsigned>(start >> 8));
        AppendHexByte(out, static_cast<unsigned>(start));
        AppendHexByte(out, 0);
        for (unsigned j = 0; j < count; ++j) {
            AppendHexByte(out, bytes[start + j]);
            sum += bytes[start + j];
        }
        AppendHexByte(out, (0x100 - (sum & 0xFF)) & 0xFF);
        out += '\n';
    }
    out += ":00000001FF\n";
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kavro::TMemoryStream text;
    text.Write(data, size);
    kavro::TMemoryStream image;
    bool accepted = true;
    try {
        kavro::LoadIntelHexText(text, image);
    } catch (const kavro::Exception& error) {
        Check(error.Message() == "Soubor obsahuje nekorektní data");
        accepted = false;
    }
    Check(image.Position() == 0);
    Check(image.Size() >= 1 && image.Size() <= kavro::kHexImageSize);
    if (!accepted) {
        Check(image.Size() == kavro::kHexImageSize);
        return 0;
    }

    const std::string again = WriteHex(image);
    kavro::TMemoryStream text2;
    text2.Write(again.data(), again.size());
    kavro::TMemoryStream image2;
    kavro::LoadIntelHexText(text2, image2);
    Check(image2.Bytes() == image.Bytes());
    return 0;
}
