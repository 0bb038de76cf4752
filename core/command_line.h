#pragma once
// The command-line path of an unattended run, from the raw command line that
// Windows gives a process (GetCommandLineA).

#include <string>

namespace kavro {

// The command line without the program's name. The name is the first item:
// after leading spaces and tabs, either a text in double quotes (ended by the
// next double quote, a tab or the end) or the text up to the first space or
// tab. The spaces and tabs after it are skipped and the rest is returned
// verbatim: quotes and trailing spaces stay.
inline std::string CommandLineTail(const std::string& commandLine)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    std::string::size_type i = 0;
    const std::string::size_type n = commandLine.size();
    while (i < n && isBlank(commandLine[i]))
        ++i;
    if (i < n && commandLine[i] == '"') {
        ++i;
        while (i < n && commandLine[i] != '"' && commandLine[i] != '\t')
            ++i;
        if (i < n && commandLine[i] == '"')
            ++i;
    } else {
        while (i < n && !isBlank(commandLine[i]))
            ++i;
    }
    while (i < n && isBlank(commandLine[i]))
        ++i;
    return commandLine.substr(i);
}

// Removes one pair of double quotes that encloses the whole path, as Windows
// passes a file opened from the shell ("C:\My files\a.hex"). Anything else,
// a path with a quote inside included, is returned unchanged.
inline std::string StripOuterQuotes(const std::string& path)
{
    if (path.size() < 2 || path.front() != '"' || path.back() != '"')
        return path;
    std::string inner = path.substr(1, path.size() - 2);
    if (inner.find('"') != std::string::npos)
        return path;
    return inner;
}

} // namespace kavro
