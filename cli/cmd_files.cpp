// Loading and saving the files of the commands: BIN or HEX by the name.
#include <fstream>
#include <ostream>
#include <string>

#include "cli/cli_commands.h"
#include "core/exception.h"
#include "core/memory_stream.h"
#include "image/hex_writer.h"
#include "image/image_loader.h"

namespace kavro {

namespace {

bool EndsInHex(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return tail == ".hex";
}

} // namespace

bool LoadCliImage(TCliContext& context, const std::string& path, TMemoryStream& image)
{
    try {
        LoadImageFile(path, image);
        image.SetPosition(0);
        return true;
    } catch (const THexFormatError& e) {
        // The window's text, then where and what.
        PrintError(context, e.Message());
        context.env.err << e.Detail() << "\n";
        return false;
    } catch (const Exception& e) {
        PrintError(context, e.Message());
        return false;
    }
}

bool SaveCliImage(TCliContext& context, const std::string& path, const TMemoryStream& data)
{
    std::string bytes;
    if (EndsInHex(path)) {
        try {
            bytes = IntelHexFromImage(data.Memory(), static_cast<std::size_t>(data.Size()));
        } catch (const Exception& e) {
            PrintError(context, e.Message());
            return false;
        }
    } else {
        bytes.assign(reinterpret_cast<const char*>(data.Memory()), static_cast<std::size_t>(data.Size()));
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        PrintError(context, "Soubor " + path + " nelze zapsat");
        return false;
    }
    return true;
}

} // namespace kavro
