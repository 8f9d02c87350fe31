// The process-wide list of threads left to finish. Any thread may look itself up (the
// output functions do, on every call); the playback's thread adds entries, and a thread
// pool callback removes each entry once its thread has ended. g_lock guards the list and
// is never held across a call out of this file except RegisterWaitForSingleObject, which
// does not wait for the callback.
#include "stragglers.h"

#include <algorithm>
#include <new>
#include <vector>

#include "win_handles.h"

namespace wa {
namespace {

struct entry {
    DWORD id;
    HANDLE thread;   // owned: closed only once the thread has ended
    HMODULE module;  // our reference to the plug-in's module, or null
    std::shared_ptr<detached_playback> playback;
    HANDLE wait = nullptr;  // the registered wait; g_lock
};

SRWLOCK g_lock = SRWLOCK_INIT;
// Never destroyed: a callback may still run while the process exits.
std::vector<entry*>& entries() {
    static auto* list = new std::vector<entry*>;
    return *list;
}
// Threads left to finish whose handle and module reference have not yet been given back;
// read without the lock, so that the output functions pay one load while there are none. Every
// access is sequentially consistent: see the player's retirement of its output, which relies on a
// registration being seen by every later call.
std::atomic<int> g_running{0};

void pin_component() {
    static std::atomic<bool> pinned{false};
    if (pinned.exchange(true)) return;
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&pin_component), &self);
}

void CALLBACK thread_ended(void* context, BOOLEAN /*timed_out*/) {
    try {
        auto* e = static_cast<entry*>(context);
        HANDLE wait = nullptr;
        {
            srw_exclusive hold(g_lock);
            std::vector<entry*>& list = entries();
            list.erase(std::remove(list.begin(), list.end(), e), list.end());
            wait = e->wait;
        }
        // From inside its own callback this does not wait for the callback to end.
        if (wait) UnregisterWait(wait);
        CloseHandle(e->thread);
        if (e->module) FreeLibrary(e->module);
        delete e;
        // Counted down only now, so that no straggler counts as gone before all it held has
        // been given back.
        --g_running;
    } catch (...) {
    }
}

}  // namespace

void leave_to_finish(HANDLE thread, HMODULE plugin_module,
                     const std::shared_ptr<detached_playback>& playback, line_sink* lines) {
    if (!thread) return;
    pin_component();
    say(lines, fixed_line::left_to_finish);
    HMODULE held = nullptr;
    if (plugin_module) {
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(plugin_module), &held);
    }
    // Without memory for the entry, the handle and the module reference are kept for good
    // rather than given back under a running thread.
    auto* e = new (std::nothrow) entry{GetThreadId(thread), thread, held, playback};
    if (!e) return;
    try {
        if (!e->playback) e->playback = std::make_shared<detached_playback>();
    } catch (...) {
        delete e;
        return;
    }
    srw_exclusive hold(g_lock);
    try {
        entries().push_back(e);
        ++g_running;
        // When the wait cannot be registered the entry stays listed for good.
        if (!RegisterWaitForSingleObject(&e->wait, thread, thread_ended, e, INFINITE,
                                         WT_EXECUTEONLYONCE)) {
            e->wait = nullptr;
        }
    } catch (...) {
        delete e;
    }
}

std::shared_ptr<detached_playback> detached_playback_of_caller() {
    if (g_running.load() == 0) return nullptr;
    const DWORD me = GetCurrentThreadId();
    srw_shared hold(g_lock);
    for (const entry* e : entries())
        if (e->id == me) return e->playback;
    return nullptr;
}

int stragglers_running() {
    return g_running.load();
}

}  // namespace wa
