#pragma once
// The path named on the command line for the unattended run.

#include <string>
#include <vector>

namespace kavro {

// POSIX: the program's arguments (without the program's name) joined by
// single spaces, then one pair of double quotes around the whole text
// removed (StripOuterQuotes). Empty when there are none.
std::string JoinedArgumentsPath(const std::vector<std::string>& arguments);

// The path for this process: JoinedArgumentsPath of argv[1..] on POSIX; on
// Windows the tail of the command line after the program's name, its outer
// quotes removed the same way.
std::string CommandLinePath(int argc, char** argv);

} // namespace kavro
