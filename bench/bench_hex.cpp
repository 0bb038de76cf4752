// Benchmark 5: LoadIntelHex of a 64 KiB image: throughput, and the peak
// memory of one load in a fresh child process.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "image/image_loader.h"
#include "core/memory_stream.h"
#include "link/timing.h"
#include "tests/support/hex_writer.h"

namespace kavro::bench {

namespace {

// 64 KiB of random data (the last byte not 0xFF, so nothing is cut) in
// 16-byte records with CR LF line ends, and the end-of-file record.
std::string HexText()
{
    std::mt19937 random(51);
    std::vector<std::uint8_t> data(kHexImageSize);
    for (std::uint8_t& b : data)
        b = static_cast<std::uint8_t>(random());
    data.back() = 0x22;
    return testing_support::IntelHexText(0, data, "\r\n");
}

// A "Vm...:" line of /proc/self/status, in KiB; -1 when it cannot be read.
long StatusKib(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, name.size() + 1, name + ":") != 0)
            continue;
        const std::size_t digits = line.find_first_of("0123456789");
        if (digits == std::string::npos)
            return -1;
        long value = 0;
        const auto [end, error] = std::from_chars(line.data() + digits, line.data() + line.size(), value);
        return error == std::errc() ? value : -1;
    }
    return -1;
}

// Starts a fresh peak: the resident-set high-water mark (VmHWM, the maxrss
// of getrusage) drops to the present resident size.
bool ResetPeakRss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return static_cast<bool>(clear);
}

} // namespace

void RunHexBenchmark(const TBenchOptions& options, TReport& report)
{
    report.Begin(5, "LoadIntelHex of a 64 KiB image", "5-hex.csv");
    const std::string text = HexText();
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kavro-bench-" + std::to_string(getpid()) + ".hex")).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

    TSystemClock clock;
    const int loads = options.quick ? 3 : 30;
    std::vector<double> seconds;
    bool correct = true;
    for (int run = 0; run < options.runs; ++run) {
        std::vector<double> times;
        for (int k = 0; k < loads; ++k) {
            TMemoryStream image;
            const std::int64_t start = clock.Counter();
            LoadIntelHex(path, image);
            times.push_back(static_cast<double>(clock.Counter() - start) / static_cast<double>(clock.Frequency()));
            correct = correct && image.Size() == kHexImageSize;
        }
        seconds.push_back(Median(times));
    }
    const double s = Median(seconds);
    const std::string note = correct ? std::to_string(text.size()) + " B of text, " + std::to_string(loads) +
                                           " loads a run, file read included"
                                     : "the image came out wrong";
    report.Add({"LoadIntelHex, 64 KiB image", "HEX text throughput", static_cast<double>(text.size()) / s / 1e6,
                std::nullopt, "MB/s", TGoal::AtLeast(100), !correct, note});
    report.Add({"LoadIntelHex, 64 KiB image", "image throughput", static_cast<double>(kHexImageSize) / s / 1e6,
                std::nullopt, "MB/s", TGoal::None(), !correct, "image bytes per second"});

    std::map<std::string, double> figures;
    if (const auto output = RunChild(options.self, {"--child", "hex", path}, {}))
        for (const auto& [key, value] : ParseChildFigures(*output))
            figures[key] = value;
    const bool measured = figures.count("before_kib") != 0 && figures.count("after_kib") != 0;
    // The loader holds the whole text and the image at once: that is the
    // least it needs, given as a note (heap pages that were already resident
    // do not show in the figure, so it can come out below it).
    const long needKib = static_cast<long>((text.size() + kHexImageSize + 1023) / 1024);
    report.Add({"LoadIntelHex, 64 KiB image", "peak memory of one load",
                measured ? figures["after_kib"] - figures["before_kib"] : 0, std::nullopt, "KiB", TGoal::None(),
                !measured,
                measured ? "rise of the peak resident set (VmHWM) in a child; text + image = " +
                               std::to_string(needKib) + " KiB"
                         : "the child run failed"});
    std::error_code error;
    std::filesystem::remove(path, error);
    report.Note("Goal: HEX loading ≥ 100 MB/s.");
    report.End(options.resultsDir);
}

int HexMemoryChild(const std::string& path)
{
    if (!ResetPeakRss())
        return 1;
    const long before = StatusKib("VmRSS");
    TMemoryStream image;
    LoadIntelHex(path, image);
    const long after = StatusKib("VmHWM");
    if (before < 0 || after < 0)
        return 1;
    std::printf("before_kib %ld\nafter_kib %ld\nimage_bytes %lld\n", before, after,
                static_cast<long long>(image.Size()));
    return image.Size() == kHexImageSize ? 0 : 1;
}

} // namespace kavro::bench
