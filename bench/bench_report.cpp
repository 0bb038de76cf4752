/*
 * Collects benchmark rows by section, judges them against their goals and writes them out as
 * aligned tables and CSV files. Begin opens a section, Add and Note append to the newest one, and
 * End prints it and saves its CSV, so Begin has to come first: the others take the last element of
 * FSections. GoalMet gives the one verdict that the table, the CSV and the summary share. Sections
 * stay stored after End, which lets PrintSummary print them again.
 */
#include "bench/bench_report.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "core/csv.h"

namespace kavro::bench {

namespace {

// Four significant digits, never the exponent form.
std::string FormatNumber(double value)
{
    std::ostringstream text;
    const double magnitude = std::fabs(value);
    // Zero keeps 0 decimals, since log10(0) is minus infinity. 12.345 has exponent 1 and gets 2
    // decimals; 0.05 has exponent -2 and would get 5, which the clamp cuts to 4 (0.0500). From
    // 1000 up there are none.
    int decimals = 0;
    if (magnitude > 0 && magnitude < 1000)
        decimals = std::clamp(3 - static_cast<int>(std::floor(std::log10(magnitude))), 0, 4);
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

std::string GoalText(const TGoal& goal, const std::string& unit)
{
    // A ratio has no dimension, so the row's unit is left out here.
    if (goal.onRatio)
        return (goal.kind == TGoal::TKind::AtMost ? "ratio ≤ " : "ratio ≥ ") + FormatNumber(goal.value);
    switch (goal.kind) {
    case TGoal::TKind::AtMost:
        return "≤ " + FormatNumber(goal.value) + (unit.empty() ? "" : " " + unit);
    case TGoal::TKind::AtLeast:
        return "≥ " + FormatNumber(goal.value) + (unit.empty() ? "" : " " + unit);
    case TGoal::TKind::None:
        break;
    }
    return "-";
}

// Empty when there is nothing to divide by. A zero ideal is legitimate, as for an overshoot, and
// gives no ratio rather than an infinite one.
std::optional<double> Ratio(const TRow& row)
{
    if (row.skipped || !row.ideal || *row.ideal == 0)
        return std::nullopt;
    return row.measured / *row.ideal;
}

// An empty result means no verdict: the row was skipped, its ratio goal has no ratio, or it has no
// goal. Limits are inclusive, so a value equal to the goal meets it.
std::optional<bool> GoalMet(const TRow& row)
{
    if (row.skipped)
        return std::nullopt;
    const auto ratio = Ratio(row);
    if (row.goal.onRatio && !ratio)
        return std::nullopt;
    const double value = row.goal.onRatio ? *ratio : row.measured;
    switch (row.goal.kind) {
    case TGoal::TKind::AtMost:
        return value <= row.goal.value;
    case TGoal::TKind::AtLeast:
        return value >= row.goal.value;
    case TGoal::TKind::None:
        break;
    }
    return std::nullopt;
}

// Splits the missing verdict in two: blank when no goal was set, "skipped" when a goal exists but
// could not be judged.
std::string MetText(const TRow& row)
{
    const auto met = GoalMet(row);
    if (!met)
        return row.goal.kind == TGoal::TKind::None ? "" : "skipped";
    return *met ? "yes" : "NO";
}

std::string WithUnit(double value, const std::string& unit)
{
    return FormatNumber(value) + (unit.empty() ? "" : " " + unit);
}

// Display width of UTF-8 text: one column per code point.
std::size_t Columns(const std::string& text)
{
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "µs" is three bytes but
    // two columns.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

double Median(std::vector<double> samples)
{
    return Percentile(std::move(samples), 0.5);
}

// Takes the samples by value, so sorting leaves the caller's order alone and the same vector can
// be passed again for another figure.
double Percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // Nearest rank would pick the lower middle sample of an even count; the median averages both,
    // so 1, 2, 3, 10 give 2.5.
    if (fraction == 0.5 && samples.size() % 2 == 0)
        return (samples[samples.size() / 2 - 1] + samples[samples.size() / 2]) / 2;
    // Nearest rank: the smallest sample with at least that fraction at or
    // below it.
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
    // Ranks count from 1. With 5 samples, 0.99 gives ceil(4.95) = 5, the largest; fraction 0 gives
    // rank 0, which the clamp lifts to 1.
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

void TReport::Begin(int number, const std::string& title, const std::string& csvName)
{
    FSections.push_back({number, title, csvName, {}, {}});
    // Flushed so that the title is visible while the benchmark is still measuring.
    FOut << "\n== " << number << ". " << title << " ==\n" << std::flush;
}

void TReport::Add(TRow row)
{
    FSections.back().rows.push_back(std::move(row));
}

void TReport::Note(const std::string& text)
{
    FSections.back().notes.push_back(text);
}

void TReport::End(const std::string& resultsDir)
{
    const TSection& section = FSections.back();
    PrintSection(section);

    // The error is not examined here: without the folder the file cannot be opened, and the stream
    // test after close reports that.
    std::error_code error;
    std::filesystem::create_directories(resultsDir, error);
    const std::string path = (std::filesystem::path(resultsDir) / section.csvName).string();
    std::ofstream csv(path, std::ios::trunc);
    csv << "case,figure,measured,ideal,unit,ratio,goal,met,note\n";
    for (const TRow& row : section.rows) {
        const auto met = GoalMet(row);
        // A skipped row leaves its measured cell empty, since the number in it means nothing.
        csv << CsvField(row.caseName) << ',' << CsvField(row.figure) << ','
            << (row.skipped ? "" : FormatNumber(row.measured)) << ','
            << (row.ideal ? FormatNumber(*row.ideal) : "") << ',' << CsvField(row.unit) << ','
            << (Ratio(row) ? FormatNumber(*Ratio(row)) : "") << ','
            << CsvField(row.goal.kind == TGoal::TKind::None ? "" : GoalText(row.goal, row.unit)) << ','
            << (met ? (*met ? "yes" : "no") : "") << ',' << CsvField(row.note) << '\n';
    }
    // Closing writes out the buffer, so a failure at that late point is still seen by the test
    // below.
    csv.close();
    if (!csv)
        FOut << "(could not write " << path << ")\n";
    else
        FOut << "CSV: " << path << "\n";
    FOut << std::flush;
}

void TReport::PrintSection(const TSection& section) const
{
    const std::vector<std::string> header{"case", "figure", "measured", "ideal", "ratio", "goal", "met", "note"};
    std::vector<std::vector<std::string>> cells;
    for (const TRow& row : section.rows) {
        std::string measured = row.skipped ? "skipped" : WithUnit(row.measured, row.unit);
        const auto ratio = Ratio(row);
        cells.push_back({row.caseName, row.figure, measured, row.ideal ? WithUnit(*row.ideal, row.unit) : "-",
                         ratio ? FormatNumber(*ratio) : "-", GoalText(row.goal, row.unit), MetText(row), row.note});
    }
    // Widths must be known before the first line is printed, hence all cells are built as text
    // first.
    std::vector<std::size_t> widths;
    for (const std::string& title : header)
        widths.push_back(Columns(title));
    for (const auto& line : cells)
        for (std::size_t k = 0; k < line.size(); ++k)
            widths[k] = std::max(widths[k], Columns(line[k]));

    const auto printLine = [&](const std::vector<std::string>& line) {
        for (std::size_t k = 0; k < line.size(); ++k) {
            // Figures right-aligned, names left-aligned.
            const std::string pad(widths[k] - Columns(line[k]), ' ');
            // Columns 2 to 5 are measured, ideal, ratio and goal. The last column gets no padding,
            // which avoids trailing blanks.
            if (k >= 2 && k <= 5)
                FOut << pad << line[k];
            else
                FOut << line[k] << (k + 1 < line.size() ? pad : "");
            FOut << (k + 1 < line.size() ? "  " : "\n");
        }
    };
    FOut << "-- " << section.number << ". " << section.title << "\n";
    printLine(header);
    for (const auto& line : cells)
        printLine(line);
    for (const std::string& note : section.notes)
        FOut << "   " << note << "\n";
}

void TReport::PrintSummary()
{
    FOut << "\n==== Summary ====\n";
    for (const TSection& section : FSections)
        PrintSection(section);
    FOut << (AllGoalsMet() ? "Every goal met.\n" : "Some goals missed (met = NO).\n") << std::flush;
}

// Rows without a verdict do not count as misses, so a report with only skipped rows still returns
// true.
bool TReport::AllGoalsMet() const
{
    for (const TSection& section : FSections)
        for (const TRow& row : section.rows)
            if (const auto met = GoalMet(row); met && !*met)
                return false;
    return true;
}

} // namespace kavro::bench
