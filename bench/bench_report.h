#pragma once
// The benchmarks' common parts: run options, statistics, and the report that
// prints each figure beside its ideal and goal and writes one CSV file per
// benchmark.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kavro::bench {

struct TBenchOptions {
    int runs = 3;            // each figure is the median of this many runs
    bool quick = false;      // fewer samples and shorter runs (a smoke test)
    std::set<int> only;      // benchmark numbers to run; empty: all
    std::string resultsDir;  // where the CSV files go
    std::string self;        // this program, for the child processes

    bool Runs(int benchmark) const { return only.empty() || only.count(benchmark) != 0; }
};

// Median and nearest-rank percentile (fraction in [0, 1]); 0 for no samples.
double Median(std::vector<double> samples);
double Percentile(std::vector<double> samples, double fraction);

struct TGoal {
    enum class TKind { None, AtMost, AtLeast };
    TKind kind = TKind::None;
    double value = 0;
    bool onRatio = false; // the goal is on measured / ideal

    static TGoal None() { return {}; }
    static TGoal AtMost(double value) { return {TKind::AtMost, value, false}; }
    static TGoal AtLeast(double value) { return {TKind::AtLeast, value, false}; }
    static TGoal RatioAtMost(double value) { return {TKind::AtMost, value, true}; }
};

struct TRow {
    std::string caseName;  // "DelayMicroseconds(10)", "Prodleva 10, in process"
    std::string figure;    // "p99 overshoot", "ratio", "wall time"
    double measured = 0;
    std::optional<double> ideal;  // empty: no ideal (a ratio at Prodleva 0)
    std::string unit;
    TGoal goal;
    bool skipped = false;  // measured is meaningless; note says why
    std::string note;
};

class TReport {
public:
    explicit TReport(std::ostream& out) : FOut(out) {}

    // Starts a benchmark's section; rows added go to it.
    void Begin(int number, const std::string& title, const std::string& csvName);
    void Add(TRow row);
    void Note(const std::string& text);
    // Prints the section's table and writes its CSV file.
    void End(const std::string& resultsDir);

    // Every section again, one table, and whether every goal was met.
    void PrintSummary();
    bool AllGoalsMet() const;

private:
    struct TSection {
        int number = 0;
        std::string title;
        std::string csvName;
        std::vector<TRow> rows;
        std::vector<std::string> notes;
    };
    void PrintSection(const TSection& section) const;

    std::ostream& FOut;
    std::vector<TSection> FSections;
};

} // namespace kavro::bench
