// The chain of runs is per thread: a page and the dialogs run from it belong to the thread
// that owns the page, and so do the hook and its callbacks.
#include "plugin_dialog_guard.h"

#include <algorithm>
#include <vector>

#include "host_services.h"

namespace wa {
namespace {

// How long a page that closes waits for a plug-in's dialog in another process to close, and
// how often it looks meanwhile.
constexpr DWORD dialog_close_bound_ms = 2000;
constexpr DWORD dialog_close_poll_ms = 20;

thread_local running_dialog* innermost_dialog = nullptr;
// Sees this thread's windows destroyed while any run of the chain lasts.
thread_local HHOOK destroy_hook = nullptr;

struct owned_search {
    HWND owner;
    std::vector<HWND> found;
};

BOOL CALLBACK collect_foreign_owned(HWND window, LPARAM lparam) {
    try {
        auto* search = reinterpret_cast<owned_search*>(lparam);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process != GetCurrentProcessId() && GetWindow(window, GW_OWNER) == search->owner)
            search->found.push_back(window);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

// Waits up to ms, answering the messages sent to this thread's windows meanwhile, as a
// modal loop answers them; posted messages stay queued for the thread's own loop.
void answer_sent_messages(DWORD ms) {
    MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_SENDMESSAGE, 0);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

// The page's own WM_DESTROY comes too late: by then Windows has taken a root that is being
// destroyed off as owner of other threads' windows (Wine leaves other processes' windows
// owned). This hook is told before anything of the window is torn down.
LRESULT CALLBACK watch_destroy(int code, WPARAM wparam, LPARAM lparam) {
    try {
        if (code == HCBT_DESTROYWND) {
            const HWND destroyed = reinterpret_cast<HWND>(wparam);
            for (running_dialog* run = innermost_dialog; run; run = run->outer) {
                if (run->page_destroyed) continue;
                if (run->page != destroyed && !IsChild(destroyed, run->page)) continue;
                run->page_destroyed = true;
                ask_dialog_to_close(*run);
            }
        }
    } catch (...) {
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

running_dialog* running_on(HWND page) {
    for (running_dialog* run = innermost_dialog; run; run = run->outer)
        if (run->page == page) return run;
    return nullptr;
}

void ask_dialog_to_close(const running_dialog& run) {
    owned_search search{GetAncestor(run.page, GA_ROOT), {}};
    if (!search.owner) return;
    EnumWindows(collect_foreign_owned, reinterpret_cast<LPARAM>(&search));
    if (search.found.empty()) return;
    for (HWND window : search.found) PostMessageW(window, WM_CLOSE, 0, 0);
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        search.found.erase(std::remove_if(search.found.begin(), search.found.end(),
                                          [](HWND window) { return !IsWindow(window); }),
                           search.found.end());
        if (search.found.empty()) return;
        const ULONGLONG waited = GetTickCount64() - start;
        if (waited >= dialog_close_bound_ms) break;
        answer_sent_messages(static_cast<DWORD>(
            std::min<ULONGLONG>(dialog_close_poll_ms, dialog_close_bound_ms - waited)));
    }
    const std::string line = (run.file_name.empty() ? std::string("a plug-in") : run.file_name) +
                             ": its " + run.which +
                             " dialog did not close with the page; it stays open";
    console_message(severity_warning, line.c_str());
}

dialog_scope::dialog_scope(running_dialog& run) : run_(run) {
    run_.outer = innermost_dialog;
    if (!innermost_dialog)
        destroy_hook = SetWindowsHookExW(WH_CBT, watch_destroy, nullptr, GetCurrentThreadId());
    innermost_dialog = &run_;
}

dialog_scope::~dialog_scope() {
    innermost_dialog = run_.outer;
    if (!innermost_dialog && destroy_hook) {
        UnhookWindowsHookEx(destroy_hook);
        destroy_hook = nullptr;
    }
}

}  // namespace wa
