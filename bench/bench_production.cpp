// Benchmark 8: the production line on several kits at once. Each kit runs
// on its own thread with its own clock (the host's) and its own simulated
// AT89S52 whose socket gets a fresh chip after each verified one; the time a
// chip takes on each of four kits running together is set against the time
// it takes on one kit alone.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "core/memory_stream.h"
#include "link/kit_interface.h"
#include "link/serial_port.h"
#include "link/timing.h"
#include "production/production.h"
#include "sim/sim_kit.h"

namespace kavro::bench {

namespace {

// The simulator's exchange: the chip leaves at the release after its
// verification (the start-up's two releases of RST and the run's four) and
// the socket stays empty for three rises, so that the fresh chip is in at
// the start of an identification.
constexpr char kSocket[] = "AT89S52,swap=6,absent=3";

// Default mode spends most of a chip in sleeps; fast mode at Prodleva 2
// spins on the clock nearly all the time, so it shows contention first.
struct TLineCase {
    std::uint32_t delay;
    bool fast;
};
constexpr TLineCase kCases[] = {{10, false}, {2, true}};

// Collects the per-chip durations by port.
class TTimes final : public IProductionObserver {
public:
    void Waiting(const std::string&) override {}
    void ChipFound(const std::string&, const std::string&, bool) override {}
    void ChipVerified(const std::string&, std::optional<std::uint64_t>) override {}
    void ChipDone(const TChipRecord& record) override
    {
        if (record.result == TChipResult::Ok)
            ms[record.port].push_back(static_cast<double>(record.durationMs));
        else
            ++failed;
    }
    void WaitingForRemoval(const std::string&) override {}
    void KitFailed(const std::string&, const std::string&) override { ++failed; }
    void Notice(const std::string&) override {}
    void RecordNotLogged(const TChipRecord&, const std::string&) override {}

    std::map<std::string, std::vector<double>> ms;
    int failed = 0;
};

struct TKitOnHost {
    TKitOnHost(int number, const TLineCase& line)
    {
        auto lines = sim::OpenSimulatedKit(kSocket, clock);
        kit = std::make_unique<TLORMAKITInterface>(
            std::make_unique<TSPort>(std::move(lines), "kit" + std::to_string(number)), line.delay, clock, line.fast);
    }
    TSystemClock clock;
    std::unique_ptr<TLORMAKITInterface> kit;
};

// Mean programming time of a chip on each kit, in ms (empty when a chip
// failed).
std::vector<double> ChipTimes(const TLineCase& lineCase, int kits, int chipsPerKit, const TMemoryStream& image)
{
    std::vector<std::unique_ptr<TKitOnHost>> hosts;
    std::vector<TProductionKit> slots;
    for (int k = 0; k < kits; ++k) {
        hosts.push_back(std::make_unique<TKitOnHost>(k + 1, lineCase));
        slots.push_back({hosts.back()->kit->Port().DeviceName(), hosts.back()->kit.get()});
    }
    TTimes times;
    TProductionOptions options;
    options.count = kits * chipsPerKit;
    TProductionLine line(image, options, times);
    line.Run(slots);
    std::vector<double> means;
    if (times.failed > 0)
        return means;
    for (const auto& [port, samples] : times.ms)
        means.push_back(Median(samples));
    return means;
}

} // namespace

void RunParallelKitsBenchmark(const TBenchOptions& options, TReport& report)
{
    report.Begin(8, "Production line: four kits at once against one alone (simulated AT89S52, TSystemClock)",
                 "8-parallel-kits.csv");
    const std::int32_t size = options.quick ? 64 : 512;
    TMemoryStream image;
    for (std::int32_t i = 0; i < size; ++i) {
        const auto byte = static_cast<std::uint8_t>(i * 13 + 1);
        image.Write(&byte, 1);
    }
    image.SetPosition(0);
    const int chipsPerKit = options.quick ? 1 : 2;
    constexpr int kKits = 4;

    for (const TLineCase& c : kCases) {
        std::vector<double> alone;
        std::vector<double> together; // the slowest kit of each run
        bool failed = false;
        for (int run = 0; run < options.runs && !failed; ++run) {
            const std::vector<double> one = ChipTimes(c, 1, chipsPerKit, image);
            const std::vector<double> four = ChipTimes(c, kKits, chipsPerKit, image);
            failed = one.size() != 1 || four.size() != static_cast<std::size_t>(kKits);
            if (!failed) {
                alone.push_back(one.front());
                together.push_back(*std::max_element(four.begin(), four.end()));
            }
        }
        const std::string name = std::string(c.fast ? "fast" : "default") + " mode, Prodleva " +
                                 std::to_string(c.delay) + ", " + std::to_string(size) + " B";
        if (failed) {
            report.Add({name, "chip time", 0, std::nullopt, "ms", TGoal::RatioAtMost(1.05), true,
                        "a chip did not end ok"});
            continue;
        }
        const double base = Median(alone);
        report.Add({name + ", 1 kit", "chip time", base, std::nullopt, "ms", TGoal::None(), false,
                    "erase, write, verify of one chip"});
        report.Add({name + ", slowest of 4 kits", "chip time", Median(together), base, "ms",
                    TGoal::RatioAtMost(1.05), false, "ideal: the kit alone"});
    }
    const unsigned cores = std::thread::hardware_concurrency();
    report.Note("Each kit: its own thread, port, clock and simulated chip; " + std::to_string(chipsPerKit) +
                " chips a kit and run, chip time = the log's duration.");
    report.Note("Goal: each of 4 kits within 5 % of a kit alone on 4 free cores (this host: " +
                std::to_string(cores) + " CPUs; other load makes it noisy).");
    report.End(options.resultsDir);
}

} // namespace kavro::bench
