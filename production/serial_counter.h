#pragma once
// The serial numbers of a run: handed out, given back and used for good,
// and the state file that keeps them from one run to the next.
//
// A number is reserved in the state file before it goes into a chip. Once
// that chip verified, the number is never handed out again, whatever fails
// afterwards; it is marked used in the state file after the chip's record is
// in the log. A chip that fails before its verification gives its number
// back for the next chip. A number found reserved at the next start (the
// program died in between) is never handed out again, as a chip may carry
// it, and the log records it as skipped.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "production/production_errors.h"
#include "production/serial_format.h"
#include "util/file_lock.h"

namespace kavro {

// The shared serial counter and its state file. Thread-safe.
class TSerialCounter {
public:
    // Continues from the state file when it exists, else starts at
    // format.start. Numbers found reserved there are never handed out again
    // (Skipped() lists them), nor is any number of logged (the numbers the
    // log already gives). A missing state with logged numbers is rebuilt
    // from them (Rebuilt()). The state file is followed through its links
    // and locked for the counter's life. Raises TProductionFileError on a
    // state file that exists but cannot be read, is a link to nothing, or
    // that another run holds; TProductionRefusal on one left by a run with
    // another format; Exception on a damaged one.
    TSerialCounter(std::string statePath, const TSerialFormat& format, std::set<std::uint64_t> logged = {});

    // The number for the next chip, written to the state file as reserved
    // before it is returned. Raises Exception when the numbers are used up
    // (they no longer fit in the format's bytes) or the file cannot be
    // written.
    std::uint64_t Reserve();
    // The number went into a chip (any byte of it) and the chip is logged:
    // it is used for good.
    // In memory it is so at once; raises TProductionFileError when the state
    // file cannot be written.
    void Confirm(std::uint64_t number);
    // The chip with the number failed before any byte of the number went
    // into it: the number goes to the next chip. Raises TProductionFileError
    // as Confirm does.
    void Release(std::uint64_t number);
    // The numbers found reserved in the state file at the start, in order.
    const std::vector<std::uint64_t>& Skipped() const { return FSkipped; }
    // They are in the log now: the state file forgets them.
    void ForgetSkipped();

    const std::string& StatePath() const { return FPath; }
    // The state file was missing and the numbers continue after the logged
    // ones.
    bool Rebuilt() const { return FRebuilt; }
    // The next number the counter would hand out (a free one first).
    std::uint64_t Upcoming() const;
    // The state file's text for the current state.
    std::string StateText() const;

private:
    void Load(const std::string& text);
    void LoadLine(std::string_view key, std::string_view rest, bool& haveNext, std::set<std::uint64_t>& skipped);
    void RebuildFromLog();
    void Save();

    std::string FPath;
    TSerialFormat FFormat;
    mutable std::mutex FMutex;
    std::uint64_t FNext = 0;           // the lowest number never handed out
    std::set<std::uint64_t> FFree;     // given back by failed chips
    std::set<std::uint64_t> FReserved; // in chips being programmed
    bool FUsedUp = false;              // the last number that fits is out
    std::vector<std::uint64_t> FSkipped;
    std::set<std::uint64_t> FLogged;   // given by the log: never again
    bool FRebuilt = false;
    TPathLock FLock;
};

// Whether the file at path begins as a state file does.
bool IsSerialStateFile(const std::string& path);

// The state file beside a log: the log's path + ".serial".
std::string SerialStatePath(const std::string& logPath);

} // namespace kavro
