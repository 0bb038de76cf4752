// The settings store on hosts without a registry: an INI file, one group per
// section, kept as the user wrote it.
//
// A value is the text after the first '=' of its line, blanks around it
// left out, taken as it stands: "COM1=sim:AT89S52, flash=/p" reads as
// "sim:AT89S52, flash=/p". Only a value that holds a double quote is decoded,
// as the earlier versions of KAVRO wrote values with commas or blanks at
// their ends: quoted parts with backslash escapes, items between commas
// outside the quotes trimmed and joined with ",". "@Rect(...)" and its kind
// are the INI form of a non-text value and raise the same error as a
// non-text registry value; "@@" stands for one "@".
//
// A write changes the value's line alone and only from its '=' on (a value
// that already reads as the text written leaves the file untouched), adds a
// missing value at the end of its section and a missing section at the end
// of the file; every other line, comments and blank lines included, stays
// byte for byte. The file is rewritten beside itself and renamed over it.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "core/exception.h"
#include "core/utf8_files.h"
#include "settings/settings_store.h"
#include "util/replace_file.h"

namespace kavro {

namespace {

bool IsBlankChar(char c)
{
    return c == ' ' || c == '\t';
}

std::string Trimmed(const std::string& text, std::size_t from = 0, std::size_t to = std::string::npos)
{
    if (to > text.size())
        to = text.size();
    while (from < to && IsBlankChar(text[from]))
        ++from;
    while (to > from && IsBlankChar(text[to - 1]))
        --to;
    return text.substr(from, to - from);
}

// One line of the file without its line end; cr tells whether it ended in
// CR LF, ended whether it had a line end at all (the last may not).
struct TIniLine {
    std::string text;
    bool cr = false;
    bool ended = true;
};

std::vector<TIniLine> SplitLines(const std::string& bytes)
{
    std::vector<TIniLine> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\n', start);
        TIniLine line;
        line.ended = end != std::string::npos;
        line.text = bytes.substr(start, (line.ended ? end : bytes.size()) - start);
        if (line.ended && !line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.cr = true;
        }
        start = line.ended ? end + 1 : bytes.size();
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string JoinLines(const std::vector<TIniLine>& lines)
{
    std::string bytes;
    for (const TIniLine& line : lines) {
        bytes += line.text;
        if (line.ended)
            bytes += line.cr ? "\r\n" : "\n";
    }
    return bytes;
}

// The section a "[NAME]" line opens.
std::optional<std::string> SectionOf(const std::string& text)
{
    const std::string trimmed = Trimmed(text);
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']')
        return std::nullopt;
    return trimmed.substr(1, trimmed.size() - 2);
}

// Where the value of a "name=value" line starts (after the '=' and the
// blanks after it); nothing for a comment or a line without '='.
std::optional<std::size_t> ValueStart(const std::string& text, const std::string& name)
{
    const std::string trimmed = Trimmed(text);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#')
        return std::nullopt;
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || Trimmed(text, 0, equals) != name)
        return std::nullopt;
    std::size_t start = equals + 1;
    while (start < text.size() && IsBlankChar(text[start]))
        ++start;
    return start;
}

// The lines of one section: from its header's next line to the next header.
struct TSectionRange {
    std::size_t header = std::string::npos;
    std::size_t end = 0;
};

TSectionRange FindSection(const std::vector<TIniLine>& lines, const std::string& section)
{
    TSectionRange range;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::optional<std::string> name = SectionOf(lines[i].text);
        if (!name)
            continue;
        if (range.header != std::string::npos) {
            range.end = i;
            return range;
        }
        if (*name == section)
            range.header = i;
    }
    range.end = lines.size();
    return range;
}

std::optional<std::size_t> FindValueLine(const std::vector<TIniLine>& lines, const TSectionRange& range,
                                         const std::string& name)
{
    if (range.header == std::string::npos)
        return std::nullopt;
    for (std::size_t i = range.header + 1; i < range.end; ++i) {
        if (ValueStart(lines[i].text, name))
            return i;
    }
    return std::nullopt;
}

// A value with double quotes, as the earlier versions wrote it: items
// between the commas outside the quotes, each without the blanks outside its
// quotes at its ends, joined with ",".
std::string DecodeQuoted(const std::string& raw)
{
    std::string text;
    std::string item;
    std::size_t kept = 0; // the item's length up to its last quoted or non-blank character
    bool quoted = false;
    for (std::size_t i = 0; i <= raw.size(); ++i) {
        const char c = i < raw.size() ? raw[i] : ',';
        if (quoted) {
            if (c == '"') {
                quoted = false;
                continue;
            }
            char taken = c;
            if (c == '\\' && i + 1 < raw.size()) {
                const char e = raw[++i];
                taken = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
            }
            item += taken;
            kept = item.size();
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            item.resize(kept);
            text += item;
            if (i < raw.size())
                text += ',';
            item.clear();
            kept = 0;
        } else if (!IsBlankChar(c) || kept > 0) {
            item += c;
            if (!IsBlankChar(c))
                kept = item.size();
        }
    }
    return text;
}

// The text a raw value stands for.
std::string DecodeValue(const std::string& raw, const std::string& name)
{
    if (raw.rfind("@@", 0) == 0)
        return raw.substr(1);
    if (raw.rfind("@ByteArray(", 0) == 0 && raw.back() == ')')
        return raw.substr(11, raw.size() - 12);
    if (raw.size() > 1 && raw[0] == '@' && std::isalpha(static_cast<unsigned char>(raw[1]))) {
        const std::size_t paren = raw.find('(');
        bool word = paren != std::string::npos;
        for (std::size_t i = 1; word && i < paren; ++i)
            word = std::isalpha(static_cast<unsigned char>(raw[i])) != 0;
        if (word)
            throw Exception("Invalid data type for '" + name + "'");
    }
    if (raw.find('"') != std::string::npos)
        return DecodeQuoted(raw);
    return raw;
}

// The raw form of a text: as it is, unless it would read as something else.
std::string EncodeValue(const std::string& value)
{
    const bool quote = !value.empty() &&
                       (IsBlankChar(value.front()) || IsBlankChar(value.back()) || value.front() == '@' ||
                        value.find_first_of("\"\r\n") != std::string::npos);
    if (!quote)
        return value;
    std::string raw = "\"";
    for (const char c : value) {
        switch (c) {
        case '"': raw += "\\\""; break;
        case '\\': raw += "\\\\"; break;
        case '\n': raw += "\\n"; break;
        case '\r': raw += "\\r"; break;
        default: raw += c;
        }
    }
    return raw + "\"";
}

class TIniSettings final : public TSettingsStore {
public:
    explicit TIniSettings(std::string path) : FPath(std::move(path)) {}

    std::optional<std::string> ReadString(const std::string& section, const std::string& name) override
    {
        const std::vector<TIniLine> lines = SplitLines(ReadBytes().value_or(std::string()));
        const std::optional<std::size_t> at = FindValueLine(lines, FindSection(lines, section), name);
        if (!at)
            return std::nullopt;
        const std::string& text = lines[*at].text;
        const std::string raw = Trimmed(text, *ValueStart(text, name));
        if (raw.empty())
            return std::nullopt;
        std::string value = DecodeValue(raw, name);
        if (value.empty())
            return std::nullopt;
        return value;
    }

    void WriteString(const std::string& section, const std::string& name, const std::string& value) override
    {
        WriteStringChecked(section, name, value);
    }

    bool WriteStringChecked(const std::string& section, const std::string& name, const std::string& value) override
    {
        std::optional<std::string> bytes = ReadBytes();
        if (!bytes)
            return false;
        std::vector<TIniLine> lines = SplitLines(*bytes);
        const TSectionRange range = FindSection(lines, section);
        const std::optional<std::size_t> at = FindValueLine(lines, range, name);
        if (at && SameValue(lines[*at].text, name, value))
            return true;
        // New lines end as the file's first line does.
        const bool cr = !lines.empty() && lines.front().cr;
        const std::string raw = EncodeValue(value);
        if (at) {
            std::string& text = lines[*at].text;
            text = text.substr(0, *ValueStart(text, name)) + raw;
        } else {
            if (!lines.empty() && !lines.back().ended) {
                lines.back().ended = true;
                lines.back().cr = cr;
            }
            std::size_t insert = lines.size();
            if (range.header == std::string::npos) {
                if (!lines.empty())
                    lines.push_back({"", cr, true});
                lines.push_back({"[" + section + "]", cr, true});
                insert = lines.size();
            } else {
                // After the section's last line that is not blank.
                insert = range.end;
                while (insert > range.header + 1 && Trimmed(lines[insert - 1].text).empty())
                    --insert;
            }
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert), TIniLine{name + "=" + raw, cr, true});
        }
        return WriteBytes(JoinLines(lines));
    }

private:
    static bool SameValue(const std::string& text, const std::string& name, const std::string& value)
    {
        try {
            const std::string raw = Trimmed(text, *ValueStart(text, name));
            return (raw.empty() ? std::string() : DecodeValue(raw, name)) == value;
        } catch (const Exception&) {
            return false;
        }
    }

    // The file's bytes: empty when it does not exist, nothing when it exists
    // but cannot be read.
    std::optional<std::string> ReadBytes() const
    {
        std::FILE* file = OpenUtf8File(FPath, "rb");
        if (file == nullptr)
            return errno == ENOENT || errno == ENOTDIR ? std::optional<std::string>(std::string()) : std::nullopt;
        std::string bytes;
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.append(buffer, got);
        const bool failed = std::ferror(file) != 0;
        std::fclose(file);
        if (failed)
            return std::nullopt;
        return bytes;
    }

    bool WriteBytes(const std::string& bytes) const
    {
        // A settings file that is a link (kept with the user's other
        // dotfiles) stays one: its target is rewritten, in its own folder,
        // with its mode; the temporary file beside it is our own.
        std::error_code error;
        const std::filesystem::path path = Utf8FileSystemPath(FPath);
        if (path.has_parent_path() && !std::filesystem::is_symlink(path, error))
            std::filesystem::create_directories(path.parent_path(), error);
        try {
            TFileReplacement replacement(FPath);
            replacement.Commit(bytes);
        } catch (const Exception&) {
            return false;
        }
        return true;
    }

    std::string FPath;
};

std::string EnvironmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string ConfigFolder()
{
    const std::string xdg = EnvironmentValue("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg.front() == '/') {
        return xdg;
    }
    const std::string home = EnvironmentValue("HOME");
    if (!home.empty()) {
        return home + "/.config";
    }
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::string(".") : current.string();
}

} // namespace

std::string UserSettingsPath()
{
    return ConfigFolder() + "/KAVRO/KAVRO.ini";
}

std::unique_ptr<TSettingsStore> OpenIniSettings(const std::string& path)
{
    return std::make_unique<TIniSettings>(path);
}

std::unique_ptr<TSettingsStore> OpenUserSettings()
{
    return OpenIniSettings(UserSettingsPath());
}

} // namespace kavro
