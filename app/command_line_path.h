#pragma once
// The path named on the command line for the unattended run.

#include <string>
#include <vector>

namespace kavro {

// One pair of double quotes around the whole text is removed: a file opened
// from a desktop shell arrives as "C:\path with spaces\a.hex".
std::string StripEnclosingQuotes(const std::string& text);

// POSIX: the program's arguments (without the program's name) joined by
// single spaces, then StripEnclosingQuotes. Empty when there are none.
std::string JoinedArgumentsPath(const std::vector<std::string>& arguments);

// The path for this process: JoinedArgumentsPath of argv[1..] on POSIX; on
// Windows the tail of the command line after the program's name.
std::string CommandLinePath(int argc, char** argv);

} // namespace kavro
