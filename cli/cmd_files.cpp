// Loading and saving the files of the commands: BIN or HEX by the name.
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>

#include "cli/cli_commands.h"
#include "core/exception.h"
#include "core/memory_stream.h"
#include "core/utf8_files.h"
#include "image/hex_writer.h"
#include "image/image_loader.h"
#include "util/replace_file.h"

namespace kavro {

namespace {

// Looks at the last four characters only, ignoring ASCII case: "A.HEX" is HEX, "a.hex.bin" is not.
// The length test comes first because size() - 4 would wrap around on a shorter name.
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

// The reason is added only when the message equals this text exactly, path included. If the
// loader's wording changes, the second line disappears without any error.
void PrintLoadError(TCliContext& context, const std::string& path, const Exception& error)
{
    PrintError(context, error.Message());
    if (error.Message() == "Cannot open file " + path)
        PrintError(context, CannotOpenReason(path));
}

// False means the error is already printed, so callers just return their exit code.
bool LoadCliImage(TCliContext& context, const std::string& path, TMemoryStream& image)
{
    try {
        LoadImageFile(path, image);
        // Callers get the stream at its first byte, wherever loading left the position.
        image.SetPosition(0);
        return true;
    } catch (const THexFormatError& e) {
        // The window's text, then where and what.
        PrintError(context, e.Message());
        context.env.err << e.Detail() << "\n";
        return false;
    } catch (const Exception& e) {
        PrintLoadError(context, path, e);
        return false;
    }
}

// Null stands for standard output, not for a failure: a path that cannot be written throws
// TCommandFailure instead, which ends the command before any long read.
std::unique_ptr<TFileReplacement> PrepareCliOutput(const std::string& path)
{
    if (path == kStandardOutputName)
        return nullptr;
    try {
        return std::make_unique<TFileReplacement>(path);
    } catch (const TNotPlainFile& e) {
        throw TCommandFailure(e.Message() + "; pro standardní výstup zadejte -", kExitUsage);
    } catch (const Exception&) {
        throw TCommandFailure("Soubor " + path + " nelze zapsat", kExitUsage);
    }
}

// The path picks the format and output picks the destination. All bytes are built in memory first,
// so a failed HEX conversion returns false with nothing written to either place.
bool SaveCliImage(TCliContext& context, const std::string& path, const TMemoryStream& data,
                  TFileReplacement* output)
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
    if (output == nullptr) {
        context.env.out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushed before the state is tested, since a write into a buffer can seem to succeed and
        // fail only when the buffer is emptied.
        context.env.out.flush();
        if (!context.env.out)
            throw TOutputError();
        return true;
    }
    // Written beside the file and renamed over it once complete and on the
    // disk: a write that fails halfway never destroys an earlier file.
    try {
        // Reached only with the complete contents; both handlers below print the reason and return
        // false, which the read commands turn into kExitUsage.
        output->Commit(bytes);
    } catch (const TNotPlainFile& e) {
        PrintError(context, e.Message());
        return false;
    } catch (const Exception&) {
        PrintError(context, "Soubor " + path + " nelze zapsat");
        return false;
    }
    return true;
}

// To be called after SaveCliImage has returned true. When the data went to standard output the
// message goes to err, or it would be appended to the image bytes.
void PrintSaved(TCliContext& context, const std::string& path, const std::string& text)
{
    // The bytes themselves went to standard output.
    if (path == kStandardOutputName)
        context.env.err << text << "\n";
    else
        PrintLine(context, text);
}

} // namespace kavro
