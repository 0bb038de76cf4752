// kavro-bench: the speed figures KAVRO is held to, each beside its ideal and
// goal, printed as tables and written as CSV files (bench-results/ in the
// build folder unless --out says otherwise).
//
//   kavro-bench [--runs N] [--quick] [--only 1,3,...] [--out DIR]
//
// Wall-time figures use the host's clock (TSystemClock) with the simulated
// kit; nothing here touches a real port or the user's settings.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "core/exception.h"
#include "link/timing.h"

// POSIX leaves this declaration to the program. RunChild copies the strings behind it, so a child
// starts with this process's environment plus the entries its caller adds.
extern char** environ;

namespace kavro::bench {

namespace {

constexpr char kUsage[] =
    "Usage: kavro-bench [--runs N] [--quick] [--only 1,2,3,4,5,6,7,8,9,10] [--out DIR]\n"
    "  --runs N    each figure is the median of N runs (default 3)\n"
    "  --quick     few samples and short runs: checks that everything works\n"
    "  --only ...  the benchmarks to run, by number\n"
    "  --out DIR   where the CSV files go (default: bench-results in the build folder)\n";

// The number is what --only names: KnownBenchmark checks the list against it and Main filters by
// it.
struct TNumberedBenchmark {
    int number;
    void (*run)(const TBenchOptions&, TReport&);
};

// Table order is run order, so --only 3,1 still runs 1 first. Without KAVRO_BENCH_FTDI there is no
// row 10, and --only 10 is then refused as a bad list.
constexpr TNumberedBenchmark kBenchmarks[] = {
    {1, RunDelayBenchmark},   {2, RunSleepBenchmark}, {3, RunCostPerByteBenchmark},
    {4, RunFullRunBenchmark}, {5, RunHexBenchmark},   {6, RunCpuUseBenchmark},
    {7, RunAdapterBenchmark}, {8, RunParallelKitsBenchmark}, {9, RunChipLimitBenchmark},
#if defined(KAVRO_BENCH_FTDI)
    {10, RunFtdiBenchmark},
#endif
};

bool KnownBenchmark(int number)
{
    for (const TNumberedBenchmark& benchmark : kBenchmarks)
        if (benchmark.number == number)
            return true;
    return false;
}

// Accepts text only if all of it is one decimal int: "12x", " 5", "+5" and a value too large for
// int give nullopt. A minus sign is accepted, so callers check the range themselves.
std::optional<int> ParseInt(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The link names the running binary whatever the working directory. That matters because
// posix_spawn, unlike posix_spawnp, does not search PATH: the argv0 fallback works in RunChild
// only when it is itself a usable path.
std::string SelfPath(const char* argv0)
{
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(argv0) : path.string();
}

// A failed open or a short read leaves the stream failed, so one test after the three reads covers
// both.
std::string LoadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return file ? one + " " + five + " " + fifteen : "unknown";
}

} // namespace

// Runs self with args and returns all it wrote on standard output, blocking until it has ended.
// Standard error is not redirected. The result is nullopt when the pipe or the spawn fails, when a
// signal ends the child, or when it exits with anything but 0.
std::optional<std::string> RunChild(const std::string& self, const std::vector<std::string>& args,
                                    const std::vector<std::string>& environment)
{
    std::vector<std::string> argStrings{self};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argStrings is complete: a later insertion could reallocate the
    // vector and leave them dangling. envStrings follows the same order.
    for (std::string& arg : argStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** entry = environ; *entry != nullptr; ++entry)
        envStrings.emplace_back(*entry);
    envStrings.insert(envStrings.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these actions in the order added, so the write end must become its
    // standard output before both original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own write end, or the read loop would never see end of file after
    // the child exits.
    close(pipeFds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
            if (got > 0)
                output.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                break;
        }
    }
    close(pipeFds[0]);
    if (spawned != 0)
        return std::nullopt;
    int status = 0;
    // Waiting comes after the pipe is drained. A child with more output than the pipe holds would
    // block on its write, and a parent already waiting here would never empty it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

// Reads one "name value" figure per line and keeps their order, duplicates included. The name ends
// at the first space and the rest must be a number: "total 2.5" is kept, while "total time 3" is
// skipped because "time 3" does not parse.
std::vector<std::pair<std::string, double>> ParseChildFigures(const std::string& text)
{
    std::vector<std::pair<std::string, double>> figures;
    std::string_view rest(text);
    while (!rest.empty()) {
        // Clipping to the size handles a last line without a newline. For "a 1\nb 2" the first
        // pass removes 4 characters; the second finds no newline, takes all 3 and leaves rest
        // empty, which ends the loop.
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            continue;
        double value = 0;
        const std::string_view number = line.substr(space + 1);
        const auto [last, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error == std::errc() && last == number.data() + number.size())
            figures.emplace_back(std::string(line.substr(0, space)), value);
    }
    return figures;
}

// The command line's options into options; an exit code when the run ends
// here (help, or a bad argument).
std::optional<int> ParseOptions(const std::vector<std::string>& args, TBenchOptions& options)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An option that needs a value but comes last matches no branch below and is reported as
        // an unknown argument.
        const bool hasValue = i + 1 < args.size();
        if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--runs" && hasValue) {
            const auto runs = ParseInt(args[++i]);
            if (!runs || *runs < 1 || *runs > 100) {
                std::cerr << "kavro-bench: bad --runs value\n";
                return 2;
            }
            options.runs = *runs;
        } else if (arg == "--only" && hasValue) {
            std::string_view list(args[++i]);
            // Each pass takes the text up to the next comma: "1,3" yields 1, then 3. An empty
            // item, as in "1,,3", is refused. Numbers gather in a set, so repeats count once and a
            // second --only adds to the first.
            while (!list.empty()) {
                const std::size_t comma = std::min(list.find(','), list.size());
                const auto number = ParseInt(list.substr(0, comma));
                if (!number || !KnownBenchmark(*number)) {
                    std::cerr << "kavro-bench: bad --only list\n";
                    return 2;
                }
                options.only.insert(*number);
                list.remove_prefix(std::min(comma + 1, list.size()));
            }
        } else if (arg == "--out" && hasValue) {
            options.resultsDir = args[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "kavro-bench: unknown argument " << arg << "\n" << kUsage;
            return 2;
        }
    }
    return std::nullopt;
}

int Main(int argc, char** argv)
{
    TBenchOptions options;
    options.resultsDir = KAVRO_BENCH_RESULTS;
    options.self = SelfPath(argv[0]);
    const std::vector<std::string> args(argv + 1, argv + argc);

    // Child mode is settled before ParseOptions, which would refuse --child, and before the
    // heading is printed, since RunChild captures everything on standard output.
    if (args.size() >= 2 && args[0] == "--child") {
        if (args[1] == "hex" && args.size() == 3)
            return HexMemoryChild(args[2]);
        if (args[1] == "cost" && args.size() >= 4 && args[2] == "--runs") {
            const auto runs = ParseInt(args[3]);
            return runs ? CostPerByteChild(*runs, args.size() == 5 && args[4] == "--quick") : 2;
        }
        return 2;
    }

    if (const std::optional<int> code = ParseOptions(args, options))
        return *code;

    TSystemClock clock;
    const std::int64_t start = clock.Counter();
    std::cout << "kavro-bench " << KAVRO_VERSION << ": " << options.runs << " runs a figure"
              << (options.quick ? ", quick" : "") << "; " << std::thread::hardware_concurrency()
              << " CPUs, load average " << LoadAverage() << "\n";
    TReport report(std::cout);
    for (const TNumberedBenchmark& benchmark : kBenchmarks)
        if (options.Runs(benchmark.number))
            benchmark.run(options, report);
    report.PrintSummary();
    // Counter ticks divided by ticks per second give seconds; the cast below drops the fraction,
    // so 59.9 prints as 59.
    const double seconds = static_cast<double>(clock.Counter() - start) / static_cast<double>(clock.Frequency());
    std::cout << "Total time: " << static_cast<int>(seconds) << " s; load average now " << LoadAverage() << "\n";
    // A missed goal does not change the exit code; it shows only in the report.
    return 0;
}

} // namespace kavro::bench

int main(int argc, char** argv)
{
    // A kavro::Exception ends the run with 1, distinct from the 2 that bad arguments give.
    try {
        return kavro::bench::Main(argc, argv);
    } catch (const kavro::Exception& e) {
        std::cerr << "kavro-bench: " << e.Message() << "\n";
        return 1;
    }
}
