// The error box's text.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/application.h"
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

} // namespace
} // namespace kavro::test
