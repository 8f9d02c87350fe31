// The page command: the component's preferences page in a real top-level window, run
// with a message loop until the window is closed (or after --seconds).
#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "commands.h"
#include "exit_codes.h"
#include "win_util.h"

namespace app {
namespace {

const wchar_t frame_class[] = L"corvidhall_host_page_frame";
constexpr UINT_PTR close_timer = 1;

// Both ways of ending meet in WM_DESTROY. Closing the window reaches DefWindowProcW, which
// destroys it, and the timer destroys it directly; the quit message posted then ends the loop in
// run_page.
LRESULT CALLBACK frame_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_TIMER:
            if (wparam == close_timer) DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

// Wine's null display driver accepts windows but shows them nowhere.
bool null_display_driver() {
    wchar_t value[32] = L"";
    // The size is in bytes, 64 for the 32 characters. A missing key, a value of another type or
    // one too long for the buffer makes the call fail, which counts as a visible display.
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", L"Graphics", RRF_RT_REG_SZ,
                     nullptr, value, &size) != ERROR_SUCCESS)
        return false;
    return _wcsicmp(value, L"null") == 0;
}

}  // namespace

// Blocks until the page window is gone. The checks that need no window come first, then the frame
// is made, the page is created inside it, and the frame is sized to the page before either is
// shown.
int run_page(component_host& component, const options& opts) {
    host::config_page* page = component.page();
    if (!page) {
        complain("the component offers no preferences page");
        return exit_component;
    }
    const bool invisible = null_display_driver();
    if (invisible && !opts.has_page_seconds) {
        complain(
            "Wine's display driver here is the null driver, so a window cannot be seen "
            "and could never be closed; run with a display (the X11 driver, e.g. under "
            "Xvfb), or give --seconds N to make and close the page anyway");
        return exit_no_display;
    }

    HINSTANCE self = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = frame_proc;
    wc.hInstance = self;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // A system colour given in place of a brush has to be passed as its index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = frame_class;
    if (!RegisterClassW(&wc)) {
        complain("cannot register the page window's class: " + error_text());
        return exit_component;
    }
    const std::string caption = std::string(page->parent_page_name()) + " - " + page->get_name();
    // There is no sizing border or maximize box, so the frame keeps the size fitted to the page
    // below. WS_VISIBLE is left out too, so the window appears only once it has that size.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    HWND frame = CreateWindowExW(0, frame_class, widen(caption).c_str(), style, CW_USEDEFAULT,
                                 CW_USEDEFAULT, 640, 600, nullptr, nullptr, self, nullptr);
    if (!frame) {
        complain("cannot create the page window: " + error_text());
        return exit_component;
    }
    HWND dialog = page->create(frame);
    if (!dialog) {
        DestroyWindow(frame);
        complain("the component could not create its preferences page");
        return exit_component;
    }
    // Fit the frame around the page.
    RECT r;
    GetWindowRect(dialog, &r);
    // Only the page's width and height matter here, so its screen position is subtracted out.
    // AdjustWindowRectEx then grows the rectangle outwards, making left and top negative. With a
    // page of 500 by 400, borders of 8 and 31 above, it becomes {-8, -31, 508, 408}, so the frame
    // is 516 by 439.
    RECT outer = {0, 0, r.right - r.left, r.bottom - r.top};
    AdjustWindowRectEx(&outer, style, FALSE, 0);
    SetWindowPos(frame, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    // Puts the page at the client area's origin, as the frame was sized to hold it exactly there.
    SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(dialog, SW_SHOW);
    ShowWindow(frame, SW_SHOWNORMAL);
    UpdateWindow(frame);
    if (opts.has_page_seconds) {
        // A double past the timer's range would not convert to UINT; cap it (about 24 days).
        const double ms = std::min(opts.page_seconds * 1000.0, double{USER_TIMER_MAXIMUM});
        // For 2.5 seconds the timer is set to 2500 ms. It would repeat, but the first tick
        // destroys the frame and the timer goes with it.
        SetTimer(frame, close_timer, static_cast<UINT>(ms), nullptr);
    }
    say(invisible ? "page: made, but not visible (null display driver)"
                  : "page: shown; close the window to end");

    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 on an error, so testing for more than 0 ends the loop
    // in both cases.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // IsDialogMessageW provides keyboard handling such as Tab between controls. When it
        // returns true it has already processed the message, which must not be dispatched again.
        // The page is destroyed along with the frame, so its handle is checked first.
        if (IsWindow(dialog) && IsDialogMessageW(dialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (IsWindow(frame)) DestroyWindow(frame);  // interrupted: the loop ended by WM_QUIT
    return exit_ok;
}

}  // namespace app
