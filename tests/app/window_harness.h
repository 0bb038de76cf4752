#pragma once
// What the window tests and the screenshot tool share: dialogs that answer
// at once, a line probe between the kit interface and the simulated kit, and
// small file builders.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "app/dialogs.h"
#include "app/main_form.h"
#include "core/serial_lines.h"
#include "tests/support/probe_lines.h"
#include "link/timing.h"

namespace kavro::test {

// Records every box and answers the open dialog from a queue (an empty
// queue cancels).
class TFakeDialogs final : public IDialogs {
public:
    struct TBox {
        QString text;
        TMessageIcon icon;
        QWidget* owner;
    };

    void MessageBox(QWidget* owner, const QString& text, TMessageIcon icon) override;
    bool Question(QWidget* owner, const QString& text) override;
    void ErrorBox(const QString& text) override;
    std::optional<QString> OpenFileName(QWidget* owner) override;
    bool StartUpFailureBox(const QString& text) override;

    std::vector<TBox> boxes;
    std::vector<QString> errors;
    // The questions asked and the answer to each ("Ano" when true).
    std::vector<QString> questions;
    bool answerYes = false;
    std::deque<std::optional<QString>> openAnswers;
    int openCount = 0;
    // The start-up error boxes and the answer to them ("Změnit nastavení").
    std::vector<QString> startUpFailures;
    bool changeSettings = false;
    // Called after a box is recorded, while the window waits for it.
    std::function<void()> onBox;
};

// The simulated kit ("sim:" spec such as "AT89S52" or "none") behind a
// probe, on a virtual clock, with a 1 us bit phase.
class TSimulatedKit {
public:
    explicit TSimulatedKit(std::string spec);
    TSimulatedKit(const TSimulatedKit&) = delete;
    TSimulatedKit& operator=(const TSimulatedKit&) = delete;

    TKitFactory Factory();

    TVirtualClock clock;
    testing_support::TProbeLines* lines = nullptr;        // owned by the kit interface
    TLORMAKITInterface* kit = nullptr;   // owned by the window

private:
    std::string FSpec;
};

// Intel HEX text (CR LF lines) of data at address, 16 bytes a record.
std::string IntelHex(std::uint16_t address, const std::vector<std::uint8_t>& data);
void WriteFileBytes(const QString& path, const std::string& bytes);

} // namespace kavro::test
