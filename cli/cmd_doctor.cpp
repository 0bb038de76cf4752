// doctor [--save]: checks the port, the adapter and the chip and recommends
// a "Prodleva" (and "ProdlevaCteni", and "Rychle" where fast mode was proven);
// the only command that writes the settings.
#include <ostream>

#include "cli/cli_commands.h"
#include "doctor/doctor.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"

namespace kavro {

namespace {

class TStreamReport final : public IDoctorReport {
public:
    explicit TStreamReport(TCliEnvironment& env) : FEnv(env) {}
    void Line(const std::string& text) override { PrintLine(FEnv, text); }

private:
    TCliEnvironment& FEnv;
};

constexpr int kVerdictExit[] = {
    kExitOk,         // TDoctorVerdict::Ready
    kExitWriteError, // TDoctorVerdict::NoChip
    kExitPort,       // TDoctorVerdict::Port
    kExitWriteError, // TDoctorVerdict::Unchecked: no recommendation either
};

} // namespace

int CommandDoctor(TCliContext& context)
{
    const TKitOptions& kit = context.line.kit;
    TDoctorOptions options;
    options.sysfsRoot = context.env.sysfsRoot;
    options.interrupt = context.env.interrupt;
    TStreamReport report(context.env);
    const TDoctorResult result = RunDoctor(context.env.settings, context.env.clock, kit, options, report);
    if (context.line.save && result.delayUs) {
        if (!WriteDelay(context.env.settings, static_cast<std::int32_t>(*result.delayUs))) {
            PrintError(context, "Nastavení nelze uložit: Prodleva=" + std::to_string(*result.delayUs) +
                                    " zůstala nezapsána");
            return kExitPort;
        }
        report.Line("Uloženo do nastavení: Prodleva=" + std::to_string(*result.delayUs));
        // The read wait goes with the phase it was measured at; 0 clears a
        // wait an earlier adapter needed.
        const std::uint32_t readDelay = result.readDelayUs.value_or(0);
        if (!WriteReadDelay(context.env.settings, static_cast<std::int32_t>(readDelay))) {
            PrintError(context, "Nastavení nelze uložit: ProdlevaCteni=" + std::to_string(readDelay) +
                                    " zůstala nezapsána");
            return kExitPort;
        }
        report.Line("Uloženo do nastavení: ProdlevaCteni=" + std::to_string(readDelay));
        // Fast mode where it was proven on this port and chip, off where it
        // was tried and failed; a chip without it leaves the choice alone.
        if (result.fastAvailable) {
            const std::string fast = result.fastProven ? "1" : "0";
            if (!context.env.settings.WriteStringChecked(settings_keys::kSetup, settings_keys::kFast, fast)) {
                PrintError(context, "Nastavení nelze uložit: Rychle=" + fast + " zůstala nezapsána");
                return kExitPort;
            }
            report.Line("Uloženo do nastavení: Rychle=" + fast);
        }
    }
    return kVerdictExit[static_cast<std::size_t>(result.verdict)];
}

} // namespace kavro
