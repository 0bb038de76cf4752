#pragma once
// The fixture of kavro-cli's in-process command tests: RunCli on simulated
// kits with virtual clocks (every further kit of produce on a clock of its
// own), a 1 us bit phase, and a scratch folder with a small HEX file.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "core/clock.h"
#include "core/interrupt.h"
#include "settings/settings_store.h"
#include "tests/support/hex_writer.h"
#include "tests/support/scratch_dir.h"

namespace kavro::testing_support {

// The simulator's chip exchange as a production bench sees it on an AT89S52:
// the chip leaves at the release after its verification (the start-up's two
// releases and the run's four), and the socket is empty for three rises of
// RST, so that a fresh chip is in at the start of an identification.
inline const std::string kSwap = ",swap=6,absent=3";
inline const std::string kSwapAfterLock = ",swap=8,absent=3";

class CliCommands : public ::testing::Test {
protected:
    int Run(std::vector<std::string> args)
    {
        FOut.str("");
        FErr.str("");
        TVirtualClock clock;
        TCliEnvironment env{FSettings, clock, FOut, FErr, false, FInterrupt};
        env.newClock = [] { return std::make_unique<TVirtualClock>(); };
        args.insert(args.begin(), {"--delay", "1"});
        return RunCli(args, env);
    }
    std::string Flash(const std::string& chip, const std::string& more = "") const
    {
        return "sim:" + chip + ",flash=" + FScratch.Path("flash.bin") + more;
    }
    std::vector<std::string> OutLines() const
    {
        std::vector<std::string> lines;
        std::istringstream stream(FOut.str());
        for (std::string line; std::getline(stream, line);)
            lines.push_back(line);
        return lines;
    }

    TScratchDir FScratch{"kavro-cli-commands"};
    TMemorySettings FSettings;
    std::ostringstream FOut;
    std::ostringstream FErr;
    const TInterruptFlag* FInterrupt = nullptr;
    // 0x12 0x34 0x56 at 0, 0xAB at 0x100.
    std::string FHex = FScratch.Write("p.hex", IntelHexText(0, {0x12, 0x34, 0x56}, "\r\n", false) +
                                                   IntelHexText(0x100, {0xAB}));
};

} // namespace kavro::testing_support
