// Shows the component's preferences page in a real top-level window, the way a host does
// it, so that it can be looked at or photographed. Loads input_winamp.dll beside this
// program, hands it a stored block naming the plug-in folder, runs the start-up hook,
// selects the first module that did not load (the first plug-in when all loaded), and stays
// up until the quit file appears (or 60 s pass).
//
// Usage: show_page.exe PLUGIN_FOLDER READY_FILE QUIT_FILE
// READY_FILE is written once the page has been painted; it holds the window's size (WxH).
// commctrl.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "host_sdk.h"
#include "minihost.h"
#include "utf8_api.h"

namespace {

constexpr UINT_PTR poll_timer = 1;
constexpr UINT poll_ms = 100;
constexpr DWORD longest_ms = 60000;

std::wstring g_quit_file;
DWORD g_started = 0;

LRESULT CALLBACK frame_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_TIMER:
            if (wparam == poll_timer &&
                (GetFileAttributesW(g_quit_file.c_str()) != INVALID_FILE_ATTRIBUTES ||
                 GetTickCount() - g_started > longest_ms))
                DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

std::string stored_block(const std::string& folder) {
    std::string b("\x0B\0\0\0plugin_path", 15);
    const auto n = static_cast<unsigned>(folder.size());
    for (int i = 0; i < 4; ++i) b += static_cast<char>(n >> (8 * i));
    return b + folder;
}

void pump_pending() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

int fail(const char* what) {
    std::fprintf(stderr, "show_page: %s\n", what);
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return fail("usage: show_page.exe PLUGIN_FOLDER READY_FILE QUIT_FILE");
    g_quit_file = argv[3];
    g_started = GetTickCount();

    mh::host_api host;
    HMODULE module = LoadLibraryW(L"input_winamp.dll");
    if (!module) return fail("input_winamp.dll not found beside this program");
    auto get = reinterpret_cast<host::get_interface_fn>(
        reinterpret_cast<void*>(GetProcAddress(module, host::get_interface_export)));
    if (!get) return fail("the component has no entry point");
    host::component_root* root = get(&host, module);
    root->set_module_paths("", "input_winamp.dll");
    const std::string block = stored_block(u8::narrow(argv[1]));
    root->load_settings(block.data(), static_cast<unsigned>(block.size()));

    host::startup_hooks* hooks = nullptr;
    host::config_page* page = nullptr;
    for (host::service_node* n = root->first_service(); n; n = n->next) {
        if (IsEqualGUID(n->cls, host::startup_hooks_class))
            hooks = static_cast<host::startup_hooks*>(n->create());
        if (IsEqualGUID(n->cls, host::config_page_class))
            page = static_cast<host::config_page*>(n->create());
    }
    if (!hooks || !page) return fail("the component lacks its page or its hooks");
    hooks->at_startup();

    HINSTANCE self = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = frame_proc;
    wc.hInstance = self;
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = L"show_page_frame";
    RegisterClassW(&wc);
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    HWND frame = CreateWindowExW(0, wc.lpszClassName, L"Preferences", style, 0, 0, 100, 100,
                                 nullptr, nullptr, self, nullptr);
    HWND dialog = frame ? page->create(frame) : nullptr;
    if (!dialog) return fail("the page could not be created");

    // Fit the frame around the page.
    RECT r{};
    GetWindowRect(dialog, &r);
    RECT outer{0, 0, r.right - r.left, r.bottom - r.top};
    AdjustWindowRectEx(&outer, style, FALSE, 0);
    SetWindowPos(frame, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOZORDER);
    SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOSIZE);

    // Select a row as a user clicking it would: the first module that did not load, so
    // the picture shows such a row (and Config and About disabled) below loaded ones.
    HWND list = GetDlgItem(dialog, 1001);
    const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    int row = 0;
    for (int i = 0; i < rows; ++i) {
        wchar_t text[64] = {};
        LVITEMW get{};
        get.pszText = text;
        get.cchTextMax = 64;
        SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&get));
        if (std::wcsncmp(text, L"not loaded:", 11) == 0) {
            row = i;
            break;
        }
    }
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
    SendMessageW(list, LVM_ENSUREVISIBLE, row, FALSE);

    ShowWindow(dialog, SW_SHOW);
    ShowWindow(frame, SW_SHOW);
    SetFocus(list);  // the selection in its active colour
    UpdateWindow(frame);
    RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    pump_pending();
    GdiFlush();

    // The ready file holds the frame's size, so the picture can be cut to the window.
    GetWindowRect(frame, &r);
    char size[32];
    const int n = std::snprintf(size, sizeof size, "%ldx%ld", r.right - r.left, r.bottom - r.top);
    HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(ready, size, static_cast<DWORD>(n), &written, nullptr);
        CloseHandle(ready);
    }

    SetTimer(frame, poll_timer, poll_ms, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    hooks->at_shutdown();
    return 0;
}
