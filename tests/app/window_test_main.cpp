// The window tests run the real window on Qt's offscreen platform.

#include <gtest/gtest.h>

#include <QtGlobal>

#include "app/application.h"
#include "tests/app/window_harness.h"

namespace {

// Answers a box no test asked for by failing the test that caused it.
class TUnexpectedDialogs final : public kavro::IDialogs {
public:
    void MessageBox(QWidget*, const QString& text, kavro::TMessageIcon) override
    {
        ADD_FAILURE() << "unexpected message box: " << text.toStdString();
    }
    bool Question(QWidget*, const QString& text) override
    {
        ADD_FAILURE() << "unexpected question: " << text.toStdString();
        return false;
    }
    void ErrorBox(const QString& text) override
    {
        ADD_FAILURE() << "unexpected error box: " << text.toStdString();
    }
    std::optional<QString> OpenFileName(QWidget*) override
    {
        ADD_FAILURE() << "unexpected open dialog";
        return std::nullopt;
    }
    bool StartUpFailureBox(const QString& text) override
    {
        ADD_FAILURE() << "unexpected start-up error box: " << text.toStdString();
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Also for test discovery at build time, where no display is set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    TUnexpectedDialogs unexpected;
    kavro::TKavroApplication application(argc, argv, unexpected);
    kavro::TKavroApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
