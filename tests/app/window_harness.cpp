/*
 * Stands in for the user and the hardware so that the real window can be driven by code. A box is
 * recorded first, then onBox runs, then any preset answer is returned, so the hook sees the record
 * and can act while the window waits. The open dialog only counts the call and takes its answer
 * from a queue. The kit factory stacks simulator, probe, port and kit interface, and keeps plain
 * pointers to two of them for the tests.
 */
#include "tests/app/window_harness.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <QFile>

#include "link/kit_interface.h"
#include "link/serial_port.h"
#include "sim/sim_kit.h"
#include "tests/support/hex_writer.h"

namespace kavro::test {

void TFakeDialogs::MessageBox(QWidget* owner, const QString& text, TMessageIcon icon)
{
    boxes.push_back({text, icon, owner});
    if (onBox)
        onBox();
}

bool TFakeDialogs::Question(QWidget*, const QString& text)
{
    questions.push_back(text);
    if (onBox)
        onBox();
    // Read after onBox has run, so the hook can still choose the answer to this very question.
    return answerYes;
}

void TFakeDialogs::ErrorBox(const QString& text)
{
    errors.push_back(text);
    if (onBox)
        onBox();
}

std::optional<QString> TFakeDialogs::OpenFileName(QWidget*)
{
    // Counted before the queue is looked at, so a cancelled dialog counts too.
    ++openCount;
    if (openAnswers.empty())
        return std::nullopt;
    // Moved out of the queue in place: a copy of the optional made the
    // compiler warn of a QString it took for uninitialised.
    std::optional<QString> answer;
    answer.swap(openAnswers.front());
    openAnswers.pop_front();
    return answer;
}

bool TFakeDialogs::StartUpFailureBox(const QString& text)
{
    startUpFailures.push_back(text);
    if (onBox)
        onBox();
    return changeSettings;
}

TSimulatedKit::TSimulatedKit(std::string spec) : FSpec(std::move(spec)) {}

TKitFactory TSimulatedKit::Factory()
{
    // The lambda holds this object's address, so the object has to outlive the factory. Each call
    // points lines and kit at the newest chain.
    return [this] {
        auto probe = std::make_unique<testing_support::TProbeLines>(sim::OpenSimulatedKit(FSpec, clock), clock);
        // Taken before the move below, which leaves probe empty.
        lines = probe.get();
        auto port = std::make_unique<TSPort>(std::move(probe), "COM1");
        auto made = std::make_unique<TLORMAKITInterface>(std::move(port), 1, clock);
        kit = made.get();
        return made;
    };
}

std::string IntelHex(std::uint16_t address, const std::vector<std::uint8_t>& data)
{
    return testing_support::IntelHexText(address, data);
}

void WriteFileBytes(const QString& path, const std::string& bytes)
{
    QFile file(path);
    // WriteOnly truncates an existing file, so no tail of older content remains. A short write
    // counts as a failure.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace kavro::test
