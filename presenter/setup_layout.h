#pragma once
// The settings window's layout at 96 pixels per inch: one row per control,
// in the order the controls are created, which is their tab order. Both
// toolkits build the window from it.

#include <array>

#include "presenter/setup_view.h"
#include "presenter/window_layout.h"

namespace kavro {

// The window's caption, and the Start menu entry that opens it.
inline constexpr char kSetupTitle[] = "Nastavení KAVRO";
// The last item of the port list: a path typed into edDevice.
inline constexpr char kTypedDeviceItem[] = "zařízení";

inline constexpr int kSetupClientWidth = 392;
inline constexpr int kSetupClientHeight = 372;

enum class TSetupControlKind : unsigned char { Label, ComboBox, Edit, CheckBox, Button, ProgressBar, Report };

struct TSetupControlLayout {
    TSetupControlId id;
    const char* name;    // the control's name, as the window's member
    TSetupControlKind kind;
    const char* caption; // UTF-8; edit fields start empty
    TPlace place;
};

inline constexpr std::array<TSetupControlLayout, 16> kSetupLayout{{
    {TSetupControlId::lbPort, "lbPort", TSetupControlKind::Label, "Port:", {8, 11, 116, 13}},
    {TSetupControlId::cbPort, "cbPort", TSetupControlKind::ComboBox, "", {128, 8, 256, 21}},
    {TSetupControlId::lbDevice, "lbDevice", TSetupControlKind::Label, "Cesta k zařízení:", {8, 38, 116, 13}},
    {TSetupControlId::edDevice, "edDevice", TSetupControlKind::Edit, "", {128, 35, 256, 21}},
    {TSetupControlId::lbDelay, "lbDelay", TSetupControlKind::Label, "Prodleva (µs):", {8, 65, 116, 13}},
    {TSetupControlId::edDelay, "edDelay", TSetupControlKind::Edit, "", {128, 62, 80, 21}},
    {TSetupControlId::lbReadDelay, "lbReadDelay", TSetupControlKind::Label, "Prodleva čtení (µs):",
     {8, 92, 116, 13}},
    {TSetupControlId::edReadDelay, "edReadDelay", TSetupControlKind::Edit, "", {128, 89, 80, 21}},
    {TSetupControlId::lbChip, "lbChip", TSetupControlKind::Label, "Procesor:", {216, 65, 64, 13}},
    {TSetupControlId::cbChip, "cbChip", TSetupControlKind::ComboBox, "", {280, 62, 104, 21}},
    {TSetupControlId::cbFast, "cbFast", TSetupControlKind::CheckBox, "Rychle", {128, 116, 160, 17}},
    {TSetupControlId::btnCheck, "btnCheck", TSetupControlKind::Button, "Prověřit", {8, 142, 90, 25}},
    {TSetupControlId::ProgressBar, "ProgressBar", TSetupControlKind::ProgressBar, "", {106, 148, 278, 13}},
    {TSetupControlId::mmReport, "mmReport", TSetupControlKind::Report, "", {8, 175, 376, 156}},
    {TSetupControlId::btnSave, "btnSave", TSetupControlKind::Button, "Uložit", {204, 339, 87, 25}},
    {TSetupControlId::btnCancel, "btnCancel", TSetupControlKind::Button, "Zrušit", {297, 339, 87, 25}},
}};

// The row of a control.
const TSetupControlLayout& SetupLayoutOf(TSetupControlId id);

} // namespace kavro
