/*
 * Builds and takes down the surroundings of one window test. SetUp puts the recording dialogs into
 * the application, MakeForm creates the simulated kit and then the window on its factory, and
 * TearDown undoes this in reverse. The file helpers write into a temporary folder, and their paths
 * can be fed to the window through the queued open dialog.
 */
#include "tests/app/window_test.h"

#include <QCoreApplication>

#include <utility>

namespace kavro::test {

QString CloseNotice()
{
    return QString::fromUtf8(kCloseNoticeText);
}

void WindowTest::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    auto* application = static_cast<TKavroApplication*>(QCoreApplication::instance());
    // Kept so that TearDown can put it back: the fixture's own dialogs die with the fixture, while
    // the application lives on.
    FPreviousDialogs = &application->Dialogs();
    application->SetDialogs(dialogs);
}

void WindowTest::TearDown()
{
    // The window goes first, because the kit interface it owns was built on the clock inside sim.
    form.reset();
    sim.reset();
    static_cast<TKavroApplication*>(QCoreApplication::instance())->SetDialogs(*FPreviousDialogs);
}

TMainForm& WindowTest::MakeForm(const std::string& chip, const std::string& commandLinePath)
{
    return MakeForm(chip, UnattendedRun(commandLinePath));
}

TMainForm& WindowTest::MakeForm(const std::string& chip, TWindowStart start)
{
    // The settings as saved for the simulated kit's bit phase: no first start.
    if (!firstStart && !settings.ReadString("SETUP", "Prodleva"))
        settings.WriteString("SETUP", "Prodleva", "1");
    sim = std::make_unique<TSimulatedKit>(chip);
    form = std::make_unique<TMainForm>(sim->Factory(), settings, dialogs, std::move(start));
    return *form;
}

QString WindowTest::File(const QString& name, const std::string& bytes)
{
    const QString path = dir.filePath(name);
    WriteFileBytes(path, bytes);
    return path;
}

QString WindowTest::HexFile(const QString& name, const std::vector<std::uint8_t>& data)
{
    return File(name, IntelHex(0, data));
}

void WindowTest::OpenThroughDialog(const QString& path)
{
    dialogs.openAnswers.push_back(path);
    form->btnOpen->click();
}

void WindowTest::PumpUntilClosed()
{
    // The limit of 50 passes lets a window that never closes end the loop instead of hanging the
    // test, so the caller still has to check that it closed.
    for (int pass = 0; pass < 50 && form->isVisible(); ++pass)
        QCoreApplication::processEvents();
}

std::vector<std::uint8_t> WindowTest::Flash(std::int32_t count)
{
    TMemoryStream flash;
    // sim->kit is null until the window has called the factory, so this needs a window with its
    // kit made.
    sim->kit->ProgrammingEnable();
    sim->kit->ReadFlash(flash, count, {});
    sim->kit->SetResetLine(true);
    return flash.Bytes();
}

} // namespace kavro::test
