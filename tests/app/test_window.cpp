// The window's start-up, layout, file opening, closing and settings.

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QListView>
#include <QTest>
#include <QTreeView>

#include "app/dialogs.h"
#include "session/kit_config.h"
#include "session/programming_session.h"
#include "core/exception.h"
#include "link/timing.h"
#include "tests/app/window_test.h"

namespace kavro::test {
namespace {

// Follows the main window from creation to closing, and checks the error guard around events and
// the open dialog's filters. Most tests build the window with MakeForm on a simulated chip; the
// tests of settings and start-up failures go through CreateMainForm with a factory that calls
// OpenKit, so the port and delay come from the stored settings. The fixture's settings outlive a
// single window, which lets a test close one and see what the next one reads. Boxes and errors are
// recorded by the fake dialogs and compared afterwards.
QString Utf8(const char* text)
{
    return QString::fromUtf8(text);
}

// The chip's name also becomes the test's name, so it must be unique and made of letters, digits
// or underscores only.
struct TStartUpCase {
    const char* chip;
    const char* processorLabel;
    const char* toolTip; // a part of the label's tool tip; "" for none at all
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the bytes of the struct.
void PrintTo(const TStartUpCase& c, std::ostream* out)
{
    *out << c.chip;
}

class StartUpTest : public WindowTest, public ::testing::WithParamInterface<TStartUpCase> {};

TEST_P(StartUpTest, ShowsTheChipAndEmptyFileLabels)
{
    TMainForm& window = MakeForm(GetParam().chip);
    EXPECT_EQ(window.lbProcessor->text(), Utf8(GetParam().processorLabel));
    const QString tip = window.lbProcessor->toolTip();
    // Every string contains the empty one, so contains() would accept any tip here; the case
    // without a tip needs its own comparison.
    if (*GetParam().toolTip == '\0') {
        EXPECT_EQ(tip, QString());
    } else {
        EXPECT_TRUE(tip.contains(Utf8(GetParam().toolTip))) << tip.toStdString();
        EXPECT_TRUE(tip.contains(Utf8("kavro-cli doctor"))) << tip.toStdString();
    }
    EXPECT_EQ(window.lbFileName->text(), QString());
    EXPECT_EQ(window.lbFileSize->text(), QString());
    EXPECT_EQ(window.lbStatus->text(), QString());
    // Writing waits for an opened file. The other buttons are enabled even in the cases where no
    // chip answers.
    EXPECT_FALSE(window.btnWrite->isEnabled());
    EXPECT_TRUE(window.btnOpen->isEnabled());
    EXPECT_TRUE(window.btnReset->isEnabled());
    EXPECT_TRUE(window.btnChipErase->isEnabled());
    EXPECT_TRUE(window.cbVerifikace->isChecked());
    EXPECT_TRUE(window.ProgressBar->isHidden());
    // Start-up leaves the processor running.
    ASSERT_FALSE(sim->lines->rts.empty());
    // Only the last recorded state of RTS counts; start-up may switch the line before that.
    EXPECT_TRUE(sim->lines->rts.back().on);
}

// The first three chips are recognised and shown by name. In the last two the label falls back to
// the signature in hex, all ones or all zeros, and the tip gives a different cause for each.
INSTANTIATE_TEST_SUITE_P(Chips, StartUpTest,
                         ::testing::Values(TStartUpCase{"AT89S52", "Procesor: AT89S52", ""},
                                           TStartUpCase{"AT89S51", "Procesor: AT89S51", ""},
                                           TStartUpCase{"AT89S8253", "Procesor: AT89S8253", ""},
                                           TStartUpCase{"none", "Procesor: 0xFFFFFF",
                                                        "Procesor neodpovídá: chybí napájení nebo krystal"},
                                           TStartUpCase{"none0", "Procesor: 0x000000",
                                                        "Linka CTS je stále zapnutá"}),
                         [](const ::testing::TestParamInfo<TStartUpCase>& info) { return std::string(info.param.chip); });

// The production wiring: the kit interface reads the port from the
// settings, and COM1 maps to the simulated kit.
TEST_F(WindowTest, OpensTheKitNamedInTheSettings)
{
    settings.WriteString("PORTS", "COM1", "sim:AT89S52");
    settings.WriteString("SETUP", "Prodleva", "1");
    TVirtualClock clock;
    const TKitFactory factory = [&] { return OpenKit(settings, clock); };
    form = CreateMainForm(factory, settings, dialogs, {});
    // Creation reports a failure by returning null, so the pointer is checked before the label is
    // read.
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->lbProcessor->text(), Utf8("Procesor: AT89S52"));
}

// Each case breaks one setting, given by section, name and value. With nonText the value is also
// marked as not being text, so "1" for the port fails because of its type and not its content.
struct TStartUpFailure {
    const char* label;
    const char* section;
    const char* name;
    const char* value;
    bool nonText;
    const char* message;
};

void PrintTo(const TStartUpFailure& c, std::ostream* out)
{
    *out << c.label;
}

class StartUpFailureTest : public WindowTest, public ::testing::WithParamInterface<TStartUpFailure> {};

TEST_P(StartUpFailureTest, ShowsTheErrorBoxAndSavesNothing)
{
    const TStartUpFailure& failure = GetParam();
    // The common ground is a missing port and a valid delay; the case's own setting is written
    // over it. In BadProdleva the port is therefore missing too, yet the expected message is about
    // the delay: the settings have to be checked before the port is opened.
    settings.WriteString("PORTS", "COM1", "/nonexistent/kavro-tty");
    settings.WriteString("SETUP", "Prodleva", "1");
    settings.WriteString(failure.section, failure.name, failure.value);
    if (failure.nonText)
        settings.SetNonText(failure.section, failure.name);
    TVirtualClock clock;
    const TKitFactory factory = [&] { return OpenKit(settings, clock); };

    form = CreateMainForm(factory, settings, dialogs, {});

    EXPECT_EQ(form, nullptr);
    EXPECT_EQ(dialogs.errors, std::vector<QString>{Utf8(failure.message)});
    EXPECT_TRUE(dialogs.boxes.empty());
    // Closing a window writes this key, as the Verifikace tests show. Its absence means that no
    // window got as far as saving.
    EXPECT_EQ(settings.ReadString("SETUP", "Verifikace"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StartUpFailureTest,
    ::testing::Values(
        TStartUpFailure{"PortMissing", "PORTS", "COM1", "/nonexistent/kavro-tty", false,
                        "Sériový port COM1 nelze otevřít: takový port v systému není."},
        TStartUpFailure{"BadProdleva", "SETUP", "Prodleva", "-5", false, "Neplatná hodnota Prodleva: -5."},
        // Ends in "'", which sorts before ".": no full stop.
        TStartUpFailure{"PortNotText", "SETUP", "Port", "1", true, "Invalid data type for 'Port'"}),
    [](const ::testing::TestParamInfo<TStartUpFailure>& info) { return std::string(info.param.label); });

// The name is the control's Qt object name, by which findChild looks it up, and the geometry is
// relative to the parent.
struct TControlPlace {
    const char* name;
    QRect geometry;
    const char* caption;
};

TEST_F(WindowTest, ControlsStandWhereTheLayoutPutsThem)
{
    const TControlPlace places[] = {
        {"btnOpen", {8, 32, 121, 25}, "Otevření souboru"},
        {"btnWrite", {8, 64, 121, 25}, "Zápis programu"},
        {"btnReset", {8, 96, 121, 25}, "Reset procesoru"},
        {"btnChipErase", {256, 96, 121, 25}, "Smazání Flash"},
    };
    TMainForm& window = MakeForm();
    EXPECT_EQ(window.windowTitle(), Utf8("KAVRO"));
    EXPECT_EQ(window.size(), QSize(382, 138));
    // Equal minimum and maximum sizes keep the user from resizing the window, on which the fixed
    // positions rely.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    for (const TControlPlace& place : places) {
        auto* control = window.findChild<QAbstractButton*>(QString::fromLatin1(place.name));
        ASSERT_NE(control, nullptr) << place.name;
        EXPECT_EQ(control->geometry(), place.geometry) << place.name;
        EXPECT_EQ(control->text(), Utf8(place.caption)) << place.name;
        if (qobject_cast<QPushButton*>(control) != nullptr) {
            EXPECT_FALSE(control->icon().isNull()) << place.name;
        }
    }
    // Only positions are compared for the labels, because their sizes follow their text.
    const std::pair<const char*, QPoint> labels[] = {
        {"lbFileName", {8, 8}}, {"lbFileSize", {136, 40}}, {"lbStatus", {136, 72}}, {"lbProcessor", {136, 104}}};
    for (const auto& [name, position] : labels) {
        auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->pos(), position) << name;
    }
    // The check box shows its whole caption: in the layout's place when the
    // font lets it, moved left within the right margin otherwise.
    auto* check = window.findChild<QCheckBox*>(QStringLiteral("cbVerifikace"));
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->text(), Utf8("Verifikace zápisu"));
    EXPECT_EQ(check->y(), 72);
    EXPECT_EQ(check->height(), 17);
    EXPECT_GE(check->width(), std::max(105, check->sizeHint().width()));
    EXPECT_LE(check->x(), 272);
    // right() is x + width - 1, so the layout's own place gives 272 + 105 - 1 = 376. A caption
    // that needs 130 pixels must start at 247 or further left to keep that margin.
    EXPECT_LE(check->geometry().right(), 376);
    if (check->sizeHint().width() <= 105) {
        EXPECT_EQ(check->geometry(), QRect(272, 72, 105, 17));
    }

    auto* bar = window.findChild<QProgressBar*>(QStringLiteral("ProgressBar"));
    ASSERT_NE(bar, nullptr);
    // The bar fills the bottom edge of the window: 125 + 13 = 138, its full height.
    EXPECT_EQ(bar->geometry(), QRect(0, 125, 382, 13));
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->focusPolicy(), Qt::NoFocus);
}

TEST_F(WindowTest, TabOrderAndFirstFocus)
{
    TMainForm& window = MakeForm();
    // This order is not the one on the screen, where Open stands above Write.
    const std::vector<QWidget*> expected{window.btnWrite, window.btnReset, window.btnOpen, window.btnChipErase,
                                         window.cbVerifikace};
    std::vector<QWidget*> chain;
    // The focus chain is a ring through all the child widgets, so the walk ends when it is back at
    // the window. Labels and the progress bar are in the ring too; the policy test leaves them
    // out.
    for (QWidget* w = window.nextInFocusChain(); w != &window; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            chain.push_back(w);
    EXPECT_EQ(chain, expected);

    window.show();
    // Activation comes from the window system after show() has returned, so it has to be waited
    // for.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Write comes first in the chain but is disabled until a file is opened, so the focus goes to
    // the next control, Reset.
    EXPECT_EQ(window.focusWidget(), window.btnReset);
}

TEST_F(WindowTest, CancelledOpenChangesNothing)
{
    TMainForm& window = MakeForm();
    window.btnOpen->click();
    // Shows that the dialog was really asked for, so the unchanged labels below are not just the
    // result of a dead button.
    EXPECT_EQ(dialogs.openCount, 1);
    EXPECT_EQ(window.lbFileName->text(), QString());
    EXPECT_EQ(window.lbFileSize->text(), QString());
    EXPECT_FALSE(window.btnWrite->isEnabled());
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(WindowTest, OpenedFileShowsItsFullPathAndSize)
{
    TMainForm& window = MakeForm();
    const QString path = HexFile(QStringLiteral("my program.hex"), {0x02, 0x00, 0x30, 0x12, 0x34});
    OpenThroughDialog(path);

    EXPECT_EQ(window.lbFileName->text(), Utf8("Soubor: ") + path);
    // The size counts the five data bytes given to HexFile, not the length of the HEX text on
    // disk.
    EXPECT_EQ(window.lbFileSize->text(), Utf8("Délka souboru: 5 B"));
    EXPECT_TRUE(window.btnWrite->isEnabled());
    // Loading must leave the image at its start, so that the next reader begins with the first
    // byte.
    EXPECT_EQ(window.Image().Position(), 0);
    // The labels size themselves to their text.
    for (QLabel* label : {window.lbFileName, window.lbFileSize, window.lbProcessor}) {
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
            << label->objectName().toStdString();
    }
}

TEST_F(WindowTest, VerifikaceIsKeptBetweenRuns)
{
    MakeForm().cbVerifikace->setChecked(false);
    CloseForm();
    EXPECT_EQ(settings.ReadString("SETUP", "Verifikace"), std::optional<std::string>("0"));

    // A second window on the same settings has to start from what the first one stored on closing.
    EXPECT_FALSE(MakeForm().cbVerifikace->isChecked());
    form->cbVerifikace->setChecked(true);
    CloseForm();
    EXPECT_EQ(settings.ReadString("SETUP", "Verifikace"), std::optional<std::string>("1"));
}

TEST_F(WindowTest, VerifikaceIsWrittenAlsoWhenUnchanged)
{
    // "7" counts as checked, but the window itself writes only "0" or "1". Finding "1" after
    // closing therefore proves that the value was written although nobody touched the box.
    settings.WriteString("SETUP", "Verifikace", "7");
    EXPECT_TRUE(MakeForm().cbVerifikace->isChecked());
    CloseForm();
    EXPECT_EQ(settings.ReadString("SETUP", "Verifikace"), std::optional<std::string>("1"));
}

TEST_F(WindowTest, ClosingShowsTheResetNoticeOnce)
{
    TMainForm& window = MakeForm();
    window.show();
    EXPECT_TRUE(window.close());
    // Stops the test here if no box was recorded, since boxes[0] is read next.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, CloseNotice());
    EXPECT_EQ(dialogs.boxes[0].icon, TMessageIcon::Information);
    EXPECT_EQ(dialogs.boxes[0].owner, &window);
    EXPECT_FALSE(window.isVisible());
    // The window is already closed; closing it again must not bring a second notice.
    window.close();
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

TEST_F(WindowTest, ErrorEscapingAnEventGoesToTheErrorBox)
{
    // The guard around every event: the program goes on after the box.
    class TThrower final : public QObject {
    public:
        int events = 0;
        bool event(QEvent* event) override
        {
            // Other events keep their usual handling, so only the two sent below are counted.
            if (event->type() != QEvent::User)
                return QObject::event(event);
            if (++events == 1)
                throw Exception("Soubor nelze načíst");
            return true;
        }
    } thrower;
    QEvent first(QEvent::User);
    // sendEvent calls the handler directly, on this thread. Without the guard the exception would
    // leave this line and fail the test.
    QCoreApplication::sendEvent(&thrower, &first);
    QEvent second(QEvent::User);
    EXPECT_TRUE(QCoreApplication::sendEvent(&thrower, &second));
    // The second event reached the same object, so delivery goes on after the error.
    EXPECT_EQ(thrower.events, 2);
    EXPECT_EQ(dialogs.errors, std::vector<QString>{Utf8("Soubor nelze načíst.")});
}

// The open dialog lists program files whatever the case of their names.
TEST_F(WindowTest, OpenDialogFiltersIgnoreCase)
{
    // Six names are program files in mixed case. The other three must stay out: "e.bin.txt" and
    // "i.s37.txt" have a known extension, but not at the end.
    for (const char* name : {"a.hex", "B.Bin", "C.HEX", "d.txt", "e.bin.txt", "f.s19", "G.SREC", "h.Mot", "i.s37.txt"})
        File(QString::fromLatin1(name), "x");
    QFileDialog dialog;
    ConfigureOpenDialog(dialog);
    EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("BIN"));
    // The first filter is the one selected when the dialog opens.
    EXPECT_EQ(dialog.selectedNameFilter(), OpenDialogFilters().front());
    dialog.setDirectory(dir.path());

    const auto listed = [&dialog] {
        // "listView" is the object name inside Qt's own file dialog. If there is no such view the
        // list stays empty, and the waits below fail instead of following a null pointer.
        auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
        QStringList names;
        if (view == nullptr || view->model() == nullptr)
            return names;
        // The rows wanted are the children of the view's root, which is the folder on display, and
        // not those at the top of the model.
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row)
            names << view->model()->index(row, 0, root).data().toString();
        // Sorting without regard to case makes the order independent of the file system; the
        // expected lists below have to be written in the same order.
        names.sort(Qt::CaseInsensitive);
        return names;
    };
    dialog.show();
    const QStringList programFiles{QStringLiteral("a.hex"), QStringLiteral("B.Bin"), QStringLiteral("C.HEX"),
                                   QStringLiteral("f.s19"), QStringLiteral("G.SREC"), QStringLiteral("h.Mot")};
    // The dialog's model reads the folder in the background, so the list is polled while events
    // are processed instead of being compared once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed() == programFiles; })) << listed().join(u' ').toStdString();

    // The filters are picked by position: index 2 must be the one for BIN files and index 4 the
    // one for S-records, so reordering OpenDialogFilters() breaks these checks.
    dialog.selectNameFilter(OpenDialogFilters().at(2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed() == QStringList{QStringLiteral("B.Bin")}; }))
        << listed().join(u' ').toStdString();
    dialog.selectNameFilter(OpenDialogFilters().at(4));
    const QStringList sRecords{QStringLiteral("f.s19"), QStringLiteral("G.SREC"), QStringLiteral("h.Mot")};
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed() == sRecords; })) << listed().join(u' ').toStdString();
    dialog.close();
}

} // namespace
} // namespace kavro::test
