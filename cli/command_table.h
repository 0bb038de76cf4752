#pragma once
// kavro-cli's commands, one row each: the name, the line --help shows, the
// command-only options it takes, whether it may change the chip, and the
// function that runs it. A new command is a row here and its function in a
// cli/cmd_*.cpp.

#include <span>
#include <string>
#include <string_view>

#include "cli/command_line.h"

namespace kavro {

struct TCliContext;

using TCommandFn = int (*)(TCliContext& context);

// Whether a command may change the chip. One that never does says, when
// interrupted, that the chip was left as it was.
enum class TChipEffect : unsigned char { Unchanged, Changes };

struct TCommandRow {
    std::string_view name;
    std::string_view usage; // the left column of --help: "read SOUBOR [--size N]"
    std::string_view help;  // what it does; a line feed goes on under the column
    TOptionScope options;   // the command-only options it takes
    TChipEffect effect;
    TCommandFn run;
    // Its one argument, named in the usage error ("soubor"); empty: none.
    std::string_view argument = {};
    // Parses the argument into the command line (raises TUsageError);
    // nullptr: the command takes it as it is.
    void (*parseArgument)(TCommandLine& line, const std::string& text) = nullptr;
};

std::span<const TCommandRow> CommandTable();
// nullptr for a name no row has.
const TCommandRow* FindCommand(std::string_view name);

// Raises TUsageError for an option the command does not take, or options
// that do not go together.
void CheckOptionScopes(const TCommandLine& line, const TCommandRow& command);

// The whole --help text, every line ended, with the chips of each feature
// from the chip table.
std::string Usage();

} // namespace kavro
