#pragma once
// Fixture of the window tests: the real TMainForm offscreen on the simulated
// kit, with dialogs that answer at once and an in-memory settings store.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/application.h"
#include "app/main_form.h"
#include "core/memory_stream.h"
#include "link/kit_interface.h"
#include "settings/settings_store.h"
#include "tests/app/window_harness.h"

namespace kavro::test {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The window on a simulated kit ("AT89S52", "none", ...).
    TMainForm& MakeForm(const std::string& chip = "AT89S52", const std::string& commandLinePath = {});
    // The same with what the command line asks for.
    TMainForm& MakeForm(const std::string& chip, TWindowStart start);
    // Destroys the window as at the end of the program.
    void CloseForm() { form.reset(); }

    // A file in the test's scratch folder; returns its path.
    QString File(const QString& name, const std::string& bytes);
    QString HexFile(const QString& name, const std::vector<std::uint8_t>& data);
    // Opens a file through btnOpen and the open dialog.
    void OpenThroughDialog(const QString& path);
    // Processes events until the window is hidden or nothing is left to do.
    void PumpUntilClosed();
    // The chip's first count flash bytes, read through the kit interface.
    std::vector<std::uint8_t> Flash(std::int32_t count);

    TFakeDialogs dialogs;
    TMemorySettings settings;
    // MakeForm on the settings as they are, never saved: the first start.
    bool firstStart = false;
    QTemporaryDir dir;
    std::unique_ptr<TSimulatedKit> sim;
    std::unique_ptr<TMainForm> form;

private:
    IDialogs* FPreviousDialogs = nullptr;
};

// The message of the close notice.
QString CloseNotice();

} // namespace kavro::test

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
