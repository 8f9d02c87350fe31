// Finding a window by its caption among this process's and its children's only, now or once
// it shows: tests run side by side, and another test's plug-in dialog has the same caption.
#pragma once

#include <tlhelp32.h>
#include <windows.h>

#include <cstring>

#include "eventually.h"

namespace testsupport {

// The process that started process_id, 0 when it is not known.
inline DWORD parent_of(DWORD process_id) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == process_id) parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    return parent;
}

struct caption_search {
    const char* caption;
    HWND found;
};

inline BOOL CALLBACK own_window_with_caption(HWND window, LPARAM arg) {
    auto* s = reinterpret_cast<caption_search*>(arg);
    char text[256] = "";
    GetWindowTextA(window, text, sizeof text);
    if (std::strcmp(text, s->caption) != 0) return TRUE;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    const DWORD self = GetCurrentProcessId();
    if (process != self && parent_of(process) != self) return TRUE;
    s->found = window;
    return FALSE;
}

// A top-level window with exactly this caption, shown by this process or one it started;
// null when there is none.
inline HWND find_own_window(const char* caption) {
    caption_search s{caption, nullptr};
    EnumWindows(&own_window_with_caption, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// The same window once it shows, looked for up to timeout_ms; null when it never did.
inline HWND wait_for_own_window(const char* caption, DWORD timeout_ms) {
    HWND window = nullptr;
    eventually([&] { return (window = find_own_window(caption)) != nullptr; }, timeout_ms);
    return window;
}

}  // namespace testsupport
