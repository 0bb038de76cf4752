#pragma once
// The window's layout at 96 pixels per inch: one row per control, in the
// order the controls are created, which is the tab order of the first
// five. Both toolkits build their window from it.

#include <array>

#include "presenter/main_view.h"

namespace kavro {

inline constexpr int kClientWidth = 382;
inline constexpr int kClientHeight = 138;
// The window's outer top left corner at start.
inline constexpr int kInitialLeft = 363;
inline constexpr int kInitialTop = 302;
inline constexpr int kProgressBarHeight = 13;
inline constexpr int kLabelHeight = 13;
// What a label that fits its text is wider than the text, for the overhang of
// its last glyph.
inline constexpr int kLabelSlack = 8;
inline constexpr int kIconSize = 16;
inline constexpr int kCheckBoxWidth = 105;
// The layout's right margin: a control grown for a wider font ends here.
inline constexpr int kRightEdge = kClientWidth - 5;

enum class TControlKind : unsigned char { Button, CheckBox, Label, ProgressBar };

struct TPlace {
    int left;
    int top;
    int width;
    int height;
};

struct TControlLayout {
    TControlId id;
    const char* name;    // the control's name, as the window's member
    TControlKind kind;
    const char* caption; // UTF-8; labels start empty
    TPlace place;
    const char* icon;    // the button's picture (app/icons/NAME.svg); nullptr for none
    bool enabled;        // at start
};

inline constexpr std::array<TControlLayout, 10> kWindowLayout{{
    {TControlId::btnWrite, "btnWrite", TControlKind::Button, "Zápis programu", {8, 64, 121, 25}, "write", false},
    {TControlId::btnReset, "btnReset", TControlKind::Button, "Reset procesoru", {8, 96, 121, 25}, "reset", true},
    {TControlId::btnOpen, "btnOpen", TControlKind::Button, "Otevření souboru", {8, 32, 121, 25}, "open", true},
    {TControlId::btnChipErase, "btnChipErase", TControlKind::Button, "Smazání Flash", {256, 96, 121, 25}, "erase", true},
    {TControlId::cbVerifikace, "cbVerifikace", TControlKind::CheckBox, "Verifikace zápisu",
     {272, 72, kCheckBoxWidth, 17}, nullptr, true},
    {TControlId::lbFileName, "lbFileName", TControlKind::Label, "", {8, 8, 52, kLabelHeight}, nullptr, true},
    {TControlId::lbFileSize, "lbFileSize", TControlKind::Label, "", {136, 40, 44, kLabelHeight}, nullptr, true},
    {TControlId::lbStatus, "lbStatus", TControlKind::Label, "", {136, 72, 38, kLabelHeight}, nullptr, true},
    {TControlId::lbProcessor, "lbProcessor", TControlKind::Label, "", {136, 104, 55, kLabelHeight}, nullptr, true},
    {TControlId::ProgressBar, "ProgressBar", TControlKind::ProgressBar, "",
     {0, kClientHeight - kProgressBarHeight, kClientWidth, kProgressBarHeight}, nullptr, true},
}};

// The five controls that take commands, in the tab order.
inline constexpr std::array<TControlId, 5> kCommandControls{
    TControlId::btnWrite, TControlId::btnReset, TControlId::btnOpen, TControlId::btnChipErase,
    TControlId::cbVerifikace};

// The row of a control.
const TControlLayout& LayoutOf(TControlId id);

} // namespace kavro
