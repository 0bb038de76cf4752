#include "tests/app/window_harness.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <QFile>

#include "link/kit_interface.h"
#include "link/serial_port.h"
#include "sim/sim_kit.h"

namespace kavro::test {

void TFakeDialogs::MessageBox(QWidget* owner, const QString& text, TMessageIcon icon)
{
    boxes.push_back({text, icon, owner});
    if (onBox)
        onBox();
}

void TFakeDialogs::ErrorBox(const QString& text)
{
    errors.push_back(text);
    if (onBox)
        onBox();
}

std::optional<QString> TFakeDialogs::OpenFileName(QWidget*)
{
    ++openCount;
    if (openAnswers.empty())
        return std::nullopt;
    std::optional<QString> answer = std::move(openAnswers.front());
    openAnswers.pop_front();
    return answer;
}

TProbeLines::TProbeLines(std::unique_ptr<ISerialLines> inner, TVirtualClock& clock)
    : FInner(std::move(inner)), FClock(clock)
{
    if (!FInner)
        throw std::invalid_argument("no simulated kit");
}

void TProbeLines::Seen()
{
    if (onOperation)
        onOperation();
}

void TProbeLines::SetDTR(bool on)
{
    FInner->SetDTR(on);
    Seen();
}

void TProbeLines::SetRTS(bool on)
{
    FInner->SetRTS(on);
    rts.push_back({on, FClock.NanosecondsNow()});
    Seen();
}

void TProbeLines::SetBreak(bool on)
{
    FInner->SetBreak(on);
    if (!on)
        ++clockPulses;
    Seen();
}

std::uint32_t TProbeLines::GetModemStatus()
{
    Seen();
    return FInner->GetModemStatus();
}

TSimKit::TSimKit(std::string spec) : FSpec(std::move(spec)) {}

TKitFactory TSimKit::Factory()
{
    return [this] {
        auto probe = std::make_unique<TProbeLines>(sim::OpenSimulatedKit(FSpec, clock), clock);
        lines = probe.get();
        auto port = std::make_unique<TSPort>(std::move(probe), "COM1");
        auto made = std::make_unique<TLORMAKITInterface>(std::move(port), 1, clock);
        kit = made.get();
        return made;
    };
}

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";
}

std::string IntelHex(std::uint16_t address, const std::vector<std::uint8_t>& data)
{
    std::string text;
    const auto hex = [&](std::uint8_t byte) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    };
    const auto record = [&](std::uint16_t at, std::uint8_t type, const std::uint8_t* bytes, std::size_t count) {
        text += ':';
        unsigned sum = static_cast<unsigned>(count) + (at >> 8) + (at & 0xFF) + type;
        hex(static_cast<std::uint8_t>(count));
        hex(static_cast<std::uint8_t>(at >> 8));
        hex(static_cast<std::uint8_t>(at));
        hex(type);
        for (std::size_t i = 0; i < count; ++i) {
            hex(bytes[i]);
            sum += bytes[i];
        }
        hex(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
        text += "\r\n";
    };
    for (std::size_t offset = 0; offset < data.size(); offset += 16) {
        const std::size_t count = std::min<std::size_t>(16, data.size() - offset);
        record(static_cast<std::uint16_t>(address + offset), 0x00, data.data() + offset, count);
    }
    record(0, 0x01, nullptr, 0);
    return text;
}

void WriteFileBytes(const QString& path, const std::string& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace kavro::test
