// libFuzzer target for the text image parsers (Intel HEX and S-records) and
// the HEX writer. Feeds the input as a file's text and checks what must hold
// for any text:
// - a defect is kavro::THexFormatError, with the one rejection message, a
//   line from 1 on and a reason; the only other error names a file with
//   nothing in it or a binary file, leaving the image as it was;
// - the image is 1 to 0x10000 bytes; a rejected text leaves it 0x10000;
// - an accepted image, written back as HEX in records of 16 and of 32 bytes,
//   parses to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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
    image.Write("old", 3);
    image.SetPosition(0);
    bool accepted = true;
    try {
        kavro::LoadImageText(text, image);
    } catch (const kavro::THexFormatError& error) {
        Check(error.Message() == "Soubor obsahuje nekorektní data");
        Check(error.Line() >= 1 && !error.Reason().empty());
        accepted = false;
    } catch (const kavro::Exception& error) {
        if (error.Message() == "Soubor neobsahuje žádná data k zápisu") {
            Check(image.Size() == kavro::kHexImageSize);
            return 0;
        }
        Check(error.Message().rfind("Soubor je ", 0) == 0);
        Check(image.Bytes() == std::vector<std::uint8_t>{'o', 'l', 'd'});
        return 0;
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
