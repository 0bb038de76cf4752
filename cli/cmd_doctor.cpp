// doctor [--save]: checks the port, the adapter and the chip and recommends
// a "Prodleva"; the only command that writes the settings.
#include <ostream>

#include "cli/cli_commands.h"
#include "session/device_table.h"
#include "doctor/doctor.h"
#include "settings/settings_keys.h"

namespace kavro {

namespace {

class TStreamReport final : public IDoctorReport {
public:
    explicit TStreamReport(std::ostream& out) : FOut(out) {}
    void Line(const std::string& text) override { FOut << text << "\n" << std::flush; }

private:
    std::ostream& FOut;
};

constexpr int kVerdictExit[] = {
    kExitOk,         // TDoctorVerdict::Ready
    kExitWriteError, // TDoctorVerdict::NoChip
    kExitPort,       // TDoctorVerdict::Port
};

} // namespace

namespace {

// The read wait goes with the phase it was measured at; 0 clears a wait an
// earlier adapter needed.
void SaveReadDelay(TCliContext& context, const TDoctorResult& result, IDoctorReport& report)
{
    const std::uint32_t readDelay = result.readDelayUs.value_or(0);
    WriteReadDelay(context.env.settings, static_cast<std::int32_t>(readDelay));
    report.Line("Uloženo do nastavení: ProdlevaCteni=" + std::to_string(readDelay));
}

} // namespace

int CommandDoctor(TCliContext& context)
{
    TKitOptions kit = context.line.kit;
    kit.openers = DeviceOpeners();
    TDoctorOptions options;
    options.sysfsRoot = context.env.sysfsRoot;
    options.interrupt = context.env.interrupt;
    TStreamReport report(context.env.out);
    const TDoctorResult result = RunDoctor(context.env.settings, context.env.clock, kit, options, report);
    if (context.line.save && result.delayUs) {
        WriteDelay(context.env.settings, static_cast<std::int32_t>(*result.delayUs));
        report.Line("Uloženo do nastavení: Prodleva=" + std::to_string(*result.delayUs));
        SaveReadDelay(context, result, report);
    }
    return kVerdictExit[static_cast<std::size_t>(result.verdict)];
}

} // namespace kavro
