// The error box's text, what the desktop entry starts, and Qt's own texts.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/application.h"
#include "presenter/window_start.h"
#include "core/exception.h"
#include "tests/app/window_harness.h"

namespace kavro::test {
namespace {

TEST(ExceptionBox, ShowsTheMessageWithTheFullStopRule)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Sériový port COM1 nelze otevřít", "Sériový port COM1 nelze otevřít."},
        {"Chyba 5", "Chyba 5."},
        {"cesta/", "cesta/."},   // "/" is the first character after "."
        {"Hotovo.", "Hotovo."},
        {"Pozor!", "Pozor!"},
        {"Invalid data type for 'Port'", "Invalid data type for 'Port'"},
        {"", ""},
    };
    for (const auto& [message, shown] : cases) {
        TFakeDialogs dialogs;
        ShowExceptionBox(dialogs, std::make_exception_ptr(Exception(message)));
        EXPECT_EQ(dialogs.errors, std::vector<QString>{QString::fromUtf8(shown)}) << message;
    }
    TFakeDialogs dialogs;
    ShowExceptionBox(dialogs, std::make_exception_ptr(std::runtime_error("disk full")));
    EXPECT_EQ(dialogs.errors, std::vector<QString>{QStringLiteral("disk full.")});
    EXPECT_TRUE(dialogs.boxes.empty());
}

// The arguments of the Exec line in a group of the desktop entry, with a
// file for %f.
std::vector<std::string> ExecArguments(const std::string& group)
{
    std::ifstream entry(KAVRO_SOURCE_DIR "/app/kavro.desktop");
    EXPECT_TRUE(entry.good());
    std::string line;
    std::string current;
    std::vector<std::string> arguments;
    while (std::getline(entry, line)) {
        if (line.rfind('[', 0) == 0)
            current = line;
        if (current != "[" + group + "]" || line.rfind("Exec=", 0) != 0)
            continue;
        std::istringstream words(line.substr(5));
        for (std::string word; words >> word;)
            arguments.push_back(word == "%f" ? "/home/op/my program.hex" : word);
    }
    return arguments;
}

// A file opened with KAVRO from the desktop is loaded, never programmed
// at once: the entry's command, with the file for %f, asks for --open.
TEST(DesktopEntry, OpensTheFileWithoutProgrammingIt)
{
    std::vector<std::string> arguments = ExecArguments("Desktop Entry");
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(arguments.front(), "kavro");
    arguments.erase(arguments.begin());
    const TWindowStart start = WindowStartFromArguments(arguments);
    EXPECT_EQ(start.mode, TStartMode::Open);
    EXPECT_EQ(start.path, "/home/op/my program.hex");
}

// Its action "Nastavení KAVRO" opens the settings window.
TEST(DesktopEntry, OffersTheSettingsWindow)
{
    std::vector<std::string> arguments = ExecArguments("Desktop Action settings");
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(arguments.front(), "kavro");
    arguments.erase(arguments.begin());
    EXPECT_EQ(WindowStartFromArguments(arguments).mode, TStartMode::Settings);
}

} // namespace
} // namespace kavro::test

namespace kavro::test {
namespace {

// Qt's own dialogs and buttons speak the program's language: the file
// dialog's and the message box's standard texts come in Czech.
TEST(QtTexts, StandardDialogsAndButtonsAreCzech)
{
    auto* application = qobject_cast<TKavroApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    EXPECT_TRUE(application->QtTextsInCzech());
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("Zrušit"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open"), QString::fromUtf8("&Otevřít"));
}

} // namespace
} // namespace kavro::test
