#include "cli/cli_main.h"

#include <fstream>
#include <memory>
#include <optional>
#include <ostream>

#include "core/exception.h"
#include "core/messages.h"
#include "image/image_loader.h"
#include "image/memory_stream.h"
#include "link/kit_interface.h"
#include "link/timing.h"
#include "settings/settings_store.h"

namespace kavro {

namespace {

constexpr char kUsage[] =
    "Použití: kavro-cli [--port N] [--device CESTA] [--delay US] [--fast] [--no-verify] PŘÍKAZ [ARG]\n"
    "  identify              vypíše \"Procesor: \" a název procesoru\n"
    "  write SOUBOR          smaže, zapíše a ověří soubor BIN nebo HEX (bez --no-verify)\n"
    "  erase                 smaže paměť Flash\n"
    "  reset                 resetuje procesor\n"
    "  read SOUBOR [--size N] přečte Flash do binárního souboru\n"
    "Volby:\n"
    "  --port N       sériový port COMN místo hodnoty \"Port\"\n"
    "  --device CESTA otevře zařízení CESTA (nebo sim:PROCESOR) místo COMN\n"
    "  --delay US     délka fáze bitu v mikrosekundách místo hodnoty \"Prodleva\"\n"
    "  --fast         rychlý režim (AT89S51/52, AT89LS51/52) místo hodnoty \"Rychle\"\n"
    "  --no-verify    zápis bez verifikace\n"
    "  --help, --version\n"
    "Návratové kódy: 0 v pořádku, 1 chyba zápisu, 2 chybné použití nebo soubor,\n"
    "3 sériový port nebo nastavení.\n";

struct TUsageError {
    std::string message;
};

struct TCommandLine {
    TKitOptions kit;
    bool verify = true;
    bool help = false;
    bool version = false;
    std::optional<std::int32_t> size;
    std::vector<std::string> positional;
};

std::int32_t ParseNumber(const std::string& option, const std::string& text)
{
    const auto value = ParseSettingsInteger(text);
    if (!value)
        throw TUsageError{"Neplatné číslo u volby " + option + ": " + text};
    return *value;
}

TCommandLine ParseArguments(const std::vector<std::string>& args)
{
    TCommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.resize(eq);
            }
        }
        auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= args.size())
                throw TUsageError{"Volba " + arg + " potřebuje hodnotu"};
            return args[++i];
        };
        if (arg == "--help" || arg == "-h")
            line.help = true;
        else if (arg == "--version")
            line.version = true;
        else if (arg == "--no-verify")
            line.verify = false;
        else if (arg == "--fast")
            line.kit.fast = true;
        else if (arg == "--port")
            line.kit.port = ParseNumber(arg, value());
        else if (arg == "--device")
            line.kit.device = value();
        else if (arg == "--delay") {
            const std::int32_t delay = ParseNumber(arg, value());
            try {
                CheckedDelay(delay);
            } catch (const Exception& e) {
                throw TUsageError{e.Message()};
            }
            line.kit.delay = delay;
        } else if (arg == "--size") {
            const std::int32_t size = ParseNumber(arg, value());
            if (size < 0 || size > 0x10000)
                throw TUsageError{"Neplatná velikost: " + std::to_string(size)};
            line.size = size;
        } else if (arg.size() > 1 && arg[0] == '-')
            throw TUsageError{"Neznámá volba " + arg};
        else
            line.positional.push_back(arg);
    }
    return line;
}

// Progress on a terminal: one line redrawn in place, only when the shown
// percentage changes.
class TProgressBar {
public:
    TProgressBar(std::ostream& err, bool enabled) : FErr(err), FEnabled(enabled) {}
    ~TProgressBar() { Finish(); }

    TProgressBar(const TProgressBar&) = delete;
    TProgressBar& operator=(const TProgressBar&) = delete;

    void Start(std::int64_t maximum)
    {
        Finish();
        FMaximum = maximum;
        FShown = -1;
    }

    void Step(std::int32_t index)
    {
        if (!FEnabled || FMaximum <= 0)
            return;
        const int percent = static_cast<int>((static_cast<std::int64_t>(index) + 1) * 100 / FMaximum);
        if (percent == FShown)
            return;
        FShown = percent;
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        FErr << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
             << std::string(static_cast<std::size_t>(kWidth - filled), '.') << "] " << percent << " %" << std::flush;
        FDrawn = true;
    }

    void Finish()
    {
        if (FDrawn)
            FErr << "\n" << std::flush;
        FDrawn = false;
    }

    TProgressEvent Callback()
    {
        return [this](std::int32_t index) { Step(index); };
    }

private:
    std::ostream& FErr;
    bool FEnabled;
    std::int64_t FMaximum = 0;
    int FShown = -1;
    bool FDrawn = false;
};

void ReportStatus(TCliEnvironment& env, TProgressBar& bar, const char* text)
{
    bar.Finish();
    env.out << text << "\n" << std::flush;
}

// The Write button's run: erase, write every byte that is not 0xFF, release
// the processor, then (unless told not to) read the same bytes back and
// compare.
int WriteRun(TLORMAKITInterface& kit, TMemoryStream& image, bool verify, TCliEnvironment& env)
{
    TProgressBar bar(env.err, env.errIsTerminal);
    ReportStatus(env, bar, "Probíhá zápis");
    bar.Start(image.Size());
    kit.ProgrammingEnable();
    kit.ChipErase();
    kit.WriteImage(image, bar.Callback());
    kit.Clock().SleepMs(100);
    kit.SetResetLine(true);

    if (!verify) {
        ReportStatus(env, bar, "Verifikace neprovedena");
        return kExitOk;
    }

    ReportStatus(env, bar, "Probíhá verifikace");
    bar.Start(image.Size());
    TMemoryStream readBack;
    kit.ProgrammingEnable();
    readBack.SetSize(image.Size());
    kit.ReadBack(readBack, image, static_cast<std::int32_t>(image.Size()), bar.Callback());
    kit.SetResetLine(true);
    const bool mismatch = readBack.Bytes() != image.Bytes();
    image.SetPosition(0);
    ReportStatus(env, bar, mismatch ? "Chyba zápisu" : "Zápis O.K.");
    return mismatch ? kExitWriteError : kExitOk;
}

int ReadRun(TLORMAKITInterface& kit, const std::string& path, std::optional<std::int32_t> size,
            TCliEnvironment& env)
{
    const std::int32_t count = size ? *size : kit.FlashSize();
    if (count <= 0 && !size) {
        env.err << WithFullStop("Neznámý procesor " + kit.ProcessorName() + ": zadejte velikost volbou --size")
                << "\n";
        return kExitUsage;
    }
    TProgressBar bar(env.err, env.errIsTerminal);
    bar.Start(count);
    TMemoryStream flash;
    kit.ProgrammingEnable();
    kit.ReadFlash(flash, count, bar.Callback());
    kit.SetResetLine(true);
    bar.Finish();

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(flash.Memory()), static_cast<std::streamsize>(flash.Size()));
    file.close();
    if (!file) {
        env.err << WithFullStop("Soubor " + path + " nelze zapsat") << "\n";
        return kExitUsage;
    }
    env.out << "Přečteno " << flash.Size() << " B do " << path << "\n";
    return kExitOk;
}

enum class TCommand { Identify, Write, Erase, Reset, Read };

struct TCommandInfo {
    const char* name;
    TCommand command;
    std::size_t files;  // file arguments it takes
};

constexpr TCommandInfo kCommands[] = {
    {"identify", TCommand::Identify, 0}, {"write", TCommand::Write, 1}, {"erase", TCommand::Erase, 0},
    {"reset", TCommand::Reset, 0},       {"read", TCommand::Read, 1},
};

const TCommandInfo* FindCommand(const std::string& name)
{
    for (const TCommandInfo& info : kCommands)
        if (name == info.name)
            return &info;
    return nullptr;
}

} // namespace

int RunCli(const std::vector<std::string>& args, TCliEnvironment& env)
{
    TCommandLine line;
    TCommand command{};
    try {
        line = ParseArguments(args);
        if (line.help) {
            env.out << kUsage;
            return kExitOk;
        }
        if (line.version) {
            env.out << "kavro-cli " << KAVRO_VERSION << "\n";
            return kExitOk;
        }
        if (line.positional.empty())
            throw TUsageError{"Chybí příkaz"};
        const TCommandInfo* found = FindCommand(line.positional[0]);
        if (found == nullptr)
            throw TUsageError{"Neznámý příkaz " + line.positional[0]};
        command = found->command;
        if (line.positional.size() != found->files + 1)
            throw TUsageError{std::string("Příkaz ") + found->name +
                              (found->files == 0 ? " nemá argument" : " potřebuje soubor")};
        if (line.size && command != TCommand::Read)
            throw TUsageError{"Volba --size patří jen k příkazu read"};
    } catch (const TUsageError& e) {
        env.err << WithFullStop(e.message) << "\n" << kUsage;
        return kExitUsage;
    }

    // The file is loaded before the chip is touched: a file that cannot be
    // loaded leaves the chip as it was.
    TMemoryStream image;
    if (command == TCommand::Write) {
        try {
            LoadImageFile(line.positional[1], image);
            image.SetPosition(0);
        } catch (const Exception& e) {
            env.err << WithFullStop(e.Message()) << "\n";
            return kExitUsage;
        }
    }

    std::unique_ptr<TLORMAKITInterface> kit;
    try {
        kit = std::make_unique<TLORMAKITInterface>(env.settings, env.clock, line.kit);
    } catch (const Exception& e) {
        env.err << WithFullStop(e.Message()) << "\n";
        return kExitPort;
    }

    try {
        switch (command) {
        case TCommand::Identify:
            env.out << "Procesor: " << kit->ProcessorName() << "\n";
            return kExitOk;
        case TCommand::Write:
            try {
                kit->CheckImageFits(image);
            } catch (const Exception& e) {
                env.err << WithFullStop(e.Message()) << "\n";
                return kExitUsage;
            }
            return WriteRun(*kit, image, line.verify, env);
        case TCommand::Erase:
            kit->ProgrammingEnable();
            kit->ChipErase();
            env.clock.SleepMs(100);
            kit->SetResetLine(true);
            return kExitOk;
        case TCommand::Reset:
            kit->SetResetLine(true);
            env.clock.SleepMs(100);
            kit->SetResetLine(false);
            env.clock.SleepMs(100);
            kit->SetResetLine(true);
            return kExitOk;
        case TCommand::Read:
            return ReadRun(*kit, line.positional[1], line.size, env);
        }
    } catch (const Exception& e) {
        env.err << WithFullStop(e.Message()) << "\n";
        return kExitPort;
    }
    return kExitOk;
}

} // namespace kavro
