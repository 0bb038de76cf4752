#pragma once
// The production bench: kits on simulated chips that an operator exchanges
// when told to, a recorder of what the production line reports, and the
// program the tests write, and the fixture of the production line's tests.

#include <gtest/gtest.h>

#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/contains.h"

#include "core/clock.h"
#include "link/kit_interface.h"
#include "link/serial_port.h"
#include "production/production.h"
#include "sim/sim_kit.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_rig.h"

namespace kavro::testing_support {

// The operator's hands at the socket: told to take the chip out (or to put
// a fresh one in), they do it a few rises of RST later, so the loop has to
// keep polling until the socket really changed.
class TOperatorSocket final : public ISerialLines {
public:
    TOperatorSocket(const sim::TChipModel& model, IClock& clock)
        : FChip(std::make_unique<sim::TSimKit>(model, clock)) {}
    void SetDTR(bool on) override { FChip->SetDTR(on); }
    void SetRTS(bool on) override
    {
        // RTS off raises RST: an identification attempt begins.
        if (!on && FPending > 0 && --FPending == 0) {
            if (FInsert)
                FChip->InsertChip();
            else
                FChip->RemoveChip();
        }
        FChip->SetRTS(on);
    }
    void SetBreak(bool on) override { FChip->SetBreak(on); }
    std::uint32_t GetModemStatus() override { return FChip->GetModemStatus(); }

    void Ask(bool insert, int rises = 5)
    {
        FInsert = insert;
        FPending = rises;
    }
    sim::TSimKit& Chip() { return *FChip; }

private:
    std::unique_ptr<sim::TSimKit> FChip;
    bool FInsert = false;
    int FPending = 0;
};

// One kit on its own simulated chip and virtual clock.
struct TBenchKit {
    TBenchKit(const std::string& name, const char* chipName = "AT89S52")
        : TBenchKit(name, *sim::FindChipModel(chipName)) {}
    TBenchKit(const std::string& name, const sim::TChipModel& model)
    {
        auto lines = std::make_unique<TOperatorSocket>(model, clock);
        socket = lines.get();
        chip = &lines->Chip();
        kit = std::make_unique<TLORMAKITInterface>(std::make_unique<TSPort>(std::move(lines), name), 1, clock);
    }
    TProductionKit Slot() { return {kit->Port().DeviceName(), kit.get()}; }

    TVirtualClock clock;
    bool idle = false; // the operator brings no chip to this kit
    TOperatorSocket* socket = nullptr;
    sim::TSimKit* chip = nullptr;
    std::unique_ptr<TLORMAKITInterface> kit;
};

// Records what the loops report and the flash of every chip as it was when
// its record came (the chip may already be out of the socket then, but its
// flash is still the programmed one until a fresh chip goes in).
class TRecorder final : public IProductionObserver {
public:
    struct TDone {
        TChipRecord record;
        std::vector<std::uint8_t> flash;
        std::uint8_t lockBits = 0;
        bool rst = true; // the reset line's level at the chip
    };

    void Add(TBenchKit& kit) { FKits[kit.kit->Port().DeviceName()] = &kit; }

    void Waiting(const std::string& port) override { Event("waiting", port); }
    void ChipFound(const std::string& port, const std::string&, bool) override { Event("found", port); }
    void ChipVerified(const std::string& port, std::optional<std::uint64_t>) override { Event("verified", port); }
    void ChipDone(const TChipRecord& record) override
    {
        const sim::TSimKit& chip = *FKits.at(record.port)->chip;
        done.push_back({record, {chip.Flash().begin(), chip.Flash().end()}, chip.LockBits(), chip.Rst()});
        Event("done", record.port);
    }
    void WaitingForRemoval(const std::string& port) override { Event("removal", port); }
    void KitFailed(const std::string& port, const std::string& message) override
    {
        failures.push_back(port + ": " + message);
    }
    void Notice(const std::string& text) override { notices.push_back(text); }
    void RecordNotLogged(const TChipRecord& record, const std::string&) override { notLogged.push_back(record); }

    // Called at every event with the kit it concerns.
    std::function<void(const std::string& event, TBenchKit& kit)> hook;
    std::vector<TDone> done;
    std::vector<std::string> failures;
    std::vector<std::string> events;
    std::vector<std::string> notices;
    std::vector<TChipRecord> notLogged;

private:
    void Event(const std::string& name, const std::string& port)
    {
        events.push_back(name);
        TBenchKit& kit = *FKits.at(port);
        if (name == "removal")
            kit.socket->Ask(false);
        else if (name == "waiting" && !kit.chip->ChipPresent() && !kit.idle)
            kit.socket->Ask(true);
        if (hook)
            hook(name, kit);
    }
    std::map<std::string, TBenchKit*> FKits;
};

inline std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

inline std::vector<std::uint8_t> Program()
{
    std::vector<std::uint8_t> bytes(0x40, 0xFF);
    for (std::size_t i = 0; i < 0x20; ++i)
        bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    return bytes;
}

template <typename TError, typename F> std::string MessageOf(F&& call)
{
    try {
        call();
    } catch (const TError& e) {
        return e.Message();
    }
    ADD_FAILURE() << "nothing raised";
    return {};
}

// The production line's tests: options with a fixed clock, a scratch log
// and its state, a serial format and the bench's program.
class TProductionFixture : public ::testing::Test {
protected:
    TProductionOptions Options(std::optional<int> count, TSerialCounter* counter = nullptr,
                               TProductionLog* log = nullptr)
    {
        TProductionOptions options;
        options.count = count;
        options.now = [] { return std::string("2026-12-22T10:00:00Z"); };
        options.counter = counter;
        options.log = log;
        if (counter != nullptr)
            options.serial = FFormat;
        return options;
    }

    TScratchDir FScratch{"kavro-production"};
    std::string FLogPath = FScratch.Path("line.csv");
    std::string FStatePath = SerialStatePath(FLogPath);
    std::string FImagePath = FScratch.Write("p.bin", std::string(4, '\x11'));
    TSerialFormat FFormat = ParseSerialFormat("0x100:2:40");
    TMemoryStream FImage = StreamOf(Program());
    TRecorder FRecorder;
};

} // namespace kavro::testing_support
