// libFuzzer target for the Intel HEX parser and writer. Feeds the input as
// HEX text and checks what must hold for any text:
// - the only error is kavro::THexFormatError, with the one rejection message,
//   a line from 1 on and a reason;
// - the image is 1 to 0x10000 bytes; a rejected file leaves it 0x10000;
// - an accepted image, written back as HEX in records of 16 and of 32 bytes,
//   parses to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/exception.h"
#include "core/memory_stream.h"
#include "image/hex_writer.h"
#include "image/image_loader.h"

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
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
    } catch (const kavro::THexFormatError& error) {
        Check(error.Message() == "Soubor obsahuje nekorektní data");
        Check(error.Line() >= 1 && !error.Reason().empty());
        accepted = false;
    }
    Check(image.Position() == 0);
    Check(image.Size() >= 1 && image.Size() <= kavro::kHexImageSize);
    if (!accepted) {
        Check(image.Size() == kavro::kHexImageSize);
        return 0;
    }

    for (const std::size_t recordBytes : {16u, 32u}) {
        const std::string again =
            kavro::IntelHexFromImage(image.Memory(), static_cast<std::size_t>(image.Size()), recordBytes);
        kavro::TMemoryStream text2;
        text2.Write(again.data(), again.size());
        kavro::TMemoryStream image2;
        kavro::LoadIntelHexText(text2, image2);
        Check(image2.Bytes() == image.Bytes());
    }
    return 0;
}
