// kavro_win_window_shots OUTFILE PROGRAM: a picture of the Win32 window for
// the documentation, on the simulated AT89S52 kit: PROGRAM loaded, written
// and verified. Run it under wine with the X11 driver on
// a virtual display (scripts/win-screenshot.sh): the picture is read back
// from the screen, where wine has drawn the window with its texts.

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>
// GDI+ needs the COM types that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <gdiplus.h>

#include <cstdio>
#include <string>

#include "app/win32/application.h"
#include "app/win32/text.h"
#include "tests/win/window_test.h"

namespace {

// GDI+'s PNG encoder.
constexpr CLSID kPngEncoder = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

// The window as the screen shows it, frame and caption included, saved
// as PNG.
bool SaveWindowPicture(HWND window, const std::wstring& path)
{
    RECT rect;
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    SelectObject(memory, previous);

    Gdiplus::GpBitmap* image = nullptr;
    bool saved = Gdiplus::DllExports::GdipCreateBitmapFromHBITMAP(bitmap, nullptr, &image) == Gdiplus::Ok;
    if (saved) {
        saved = Gdiplus::DllExports::GdipSaveImageToFile(image, path.c_str(), &kPngEncoder, nullptr) == Gdiplus::Ok;
        Gdiplus::DllExports::GdipDisposeImage(image);
    }
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return saved;
}

void Settle(HWND window)
{
    for (int pass = 0; pass < 20; ++pass) {
        UpdateWindow(window);
        kavro::win32::ProcessPendingMessages(window);
    }
    GdiFlush();
}

} // namespace

int main()
{
    using namespace kavro::win32;
    // The UTF-16 command line: a PROGRAM with Czech letters is no ANSI
    // argument on a Western locale.
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 3) {
        std::fprintf(stderr, "usage: kavro_win_window_shots OUTFILE PROGRAM\n");
        return 2;
    }
    const std::wstring out = argv[1];
    const std::string program = Narrow(argv[2]);
    LocalFree(argv);

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    Gdiplus::GdiplusStartupInput startup;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &startup, nullptr) != Gdiplus::Ok) {
        std::fprintf(stderr, "kavro_win_window_shots: no GDI+\n");
        return 1;
    }

    int result = 1;
    {
        test::TFakeWin32Dialogs dialogs;
        kavro::TMemorySettings settings;
        kavro::TVirtualClock clock;
        kavro::testing_support::TProbeLines* lines = nullptr;
        kavro::TLORMAKITInterface* kit = nullptr;
        TMainForm form(test::SimKitFactory("AT89S52", clock, lines, kit), settings, dialogs, {});
        form.Show();
        Settle(form.Handle());

        dialogs.openAnswers.push_back(program);
        SendMessageW(form.btnOpen, BM_CLICK, 0, 0);
        if (!dialogs.errors.empty()) {
            std::fprintf(stderr, "%s\n", dialogs.errors.front().c_str());
        } else {
            SendMessageW(form.btnWrite, BM_CLICK, 0, 0);
            Settle(form.Handle());
            if (SaveWindowPicture(form.Handle(), out))
                result = 0;
            else
                std::fprintf(stderr, "kavro_win_window_shots: could not save the picture\n");
        }
    }
    Gdiplus::GdiplusShutdown(token);
    return result;
}
