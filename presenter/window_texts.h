#pragma once
// Every text the operator's windows show, once for both toolkits (UTF-8):
// the title, the labels' prefixes, the status lines the window adds to the
// session's (session/status_texts.h), the boxes' questions and buttons and
// the open dialog's filters. The controls' captions are in the layout
// tables (window_layout.h, setup_layout.h); a toolkit only puts these
// together in its own form (a filter's syntax, a wide string).

#include <array>
#include <string_view>

namespace kavro {

// The window's title, and every box's caption.
inline constexpr char kWindowTitle[] = "KAVRO";

inline constexpr char kCloseNoticeText[] = "Po stisku tlačítka OK bude\n\nprocesor držen v resetu!";
inline constexpr char kProcessorPrefix[] = "Procesor: ";
// After the name of a chip the settings name rather than its signature.
inline constexpr char kChosenSuffix[] = " (zvolen)";
inline constexpr char kFileNamePrefix[] = "Soubor: ";
inline constexpr char kFileSizePrefix[] = "Délka souboru: ";
// The status line after the erase button: the earlier outcome no longer
// holds for a blank chip.
inline constexpr char kFlashErasedText[] = "Flash smazána";
// The status line while a close waits for the run; short enough to stay
// clear of the check box beside it.
inline constexpr char kCloseDeferredText[] = "Okno se zavře po běhu";
// Said once in the status line at a first start on settings nobody saved,
// when a full run at them would be slow.
inline constexpr char kFasterHintText[] = "Zrychlit: Nastavení → Prověřit";

// Stopping a run: the question Escape and a close during a run ask, the
// status line after the operator's stop, and the box that says what the
// stop left in the chip (it runs again, released from reset).
inline constexpr char kStopQuestionText[] = "Přerušit běh?";
inline constexpr char kYesButton[] = "Ano";
inline constexpr char kNoButton[] = "Ne";
inline constexpr char kStoppedText[] = "Běh přerušen";
inline constexpr char kStoppedInVerifyText[] = "Běh byl přerušen při verifikaci, procesor je zapsán, ale neověřen.";

// The start-up's error box for a kit that cannot be opened.
inline constexpr char kChangeSettingsButton[] = "Změnit nastavení";
inline constexpr char kQuitButton[] = "Konec";

// The open dialog's filters, the first one selected: a description and its
// name patterns (matched without regard to case).
struct TFileFilter {
    std::string_view description;
    std::array<std::string_view, 7> patterns; // an empty one is unused
};

// The loader tells Intel HEX from S-records by content, so every name the
// loader takes is offered first.
inline constexpr std::array<TFileFilter, 5> kOpenFileFilters{{
    {"Soubory programu", {"*.BIN", "*.HEX", "*.S19", "*.S28", "*.S37", "*.SREC", "*.MOT"}},
    {"Programovací soubory", {"*.BIN", "*.HEX"}},
    {"Binární soubory", {"*.BIN"}},
    {"IntelHEX soubory", {"*.HEX"}},
    {"S-record soubory", {"*.S19", "*.S28", "*.S37", "*.SREC", "*.MOT"}},
}};
// The name the open dialog gives a file typed without an extension.
inline constexpr char kOpenDefaultExtension[] = "BIN";

} // namespace kavro
