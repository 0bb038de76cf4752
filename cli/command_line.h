#pragma once
// kavro-cli's command line: what the options and arguments say, and the
// table of options that parses them (one row per option).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "production/production.h"
#include "session/kit_config.h"

namespace kavro {

// A usage error: exit 2 with the message and where the help is.
struct TUsageError {
    std::string message;
};

// The options that belong to some commands only, one bit each; a command's
// row lists the ones it takes. 0: an option every command takes.
using TOptionScope = std::uint32_t;
inline constexpr TOptionScope kEveryCommand = 0;
inline constexpr TOptionScope kScopeSize = 1u << 0;
inline constexpr TOptionScope kScopeLock = 1u << 1;
inline constexpr TOptionScope kScopeSerial = 1u << 2;
inline constexpr TOptionScope kScopeLog = 1u << 3;
inline constexpr TOptionScope kScopeCount = 1u << 4;
inline constexpr TOptionScope kScopeSeveralKits = 1u << 5; // a second --port or --device
inline constexpr TOptionScope kScopeSave = 1u << 6;

struct TCommandLine {
    TKitOptions kit;
    bool verify = true;
    bool help = false;
    bool version = false;
    bool save = false; // doctor: write the recommended delay
    std::optional<std::int32_t> size;
    std::vector<std::string> positional; // the command and its arguments
    // The production line and the lock bits.
    std::vector<TKitOptions> kits;       // one per --device or --port, in order
    std::optional<int> lockMode;         // --lock MODE, or the lock command's argument
    std::optional<TSerialFormat> serial; // --serial ADDR:BYTES:START[:STEP][:be|le]
    std::optional<std::string> log;      // --log FILE.csv
    std::optional<std::int32_t> count;   // --count N
    TOptionScope given = 0;              // the scoped options given
};

// One option. value empty: a flag, which takes no value.
struct TOptionRow {
    std::string_view name;  // "--port"
    std::string_view value; // what the value is, in the help: "N"
    std::string_view help;  // for --help; empty: not listed on a line of its own
    TOptionScope scope;
    // Takes the option's value (empty for a flag) into the command line;
    // raises TUsageError for a value it refuses.
    void (*apply)(TCommandLine& line, const std::string& value);
};

std::span<const TOptionRow> OptionTable();

// Parses the arguments after the program's name; raises TUsageError. The
// options given after the last --port or --device (--delay, --read-delay,
// --fast, --hold-reset) hold for every kit.
TCommandLine ParseArguments(const std::vector<std::string>& args);

// The lock command's argument and --lock's value: 2, 3 or 4.
int ParseLockMode(const std::string& text);

// The options' part of --help, every line ended.
std::string OptionsUsage();

// One entry of --help: "  ", left padded to width (at least one space),
// then help; a line feed in help goes on under the description's column.
std::string UsageEntry(std::string_view left, std::string_view help, std::size_t width);

} // namespace kavro
