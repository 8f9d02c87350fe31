// What a test sees of a loaded plug-in's Stop and Quit (how often, and on which thread),
// and a helper that runs work on a thread of its own. The hooks are entries of the test's
// own put into the plug-in's record, each calling the plug-in's own.
#pragma once

#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>

#include <atomic>
#include <functional>

#include "winamp_records.h"

namespace tp {

struct stop_quit_hooks {
    static inline void(__cdecl* stop)() = nullptr;
    static inline void(__cdecl* quit)() = nullptr;
    static inline std::atomic<long> stops{0}, quits{0};
    static inline std::atomic<DWORD> stop_thread{0}, quit_thread{0};

    // Hooks the record of a plug-in the registry loaded (and so called Init on).
    static void install(HMODULE plugin) {
        auto get = reinterpret_cast<winampGetInModule2_fn>(
            reinterpret_cast<void (*)()>(GetProcAddress(plugin, "winampGetInModule2")));
        In_Module* record = get ? get() : nullptr;
        ASSERT_NE(record, nullptr);
        stops = 0;
        quits = 0;
        stop_thread = 0;
        quit_thread = 0;
        stop = record->Stop;
        quit = record->Quit;
        record->Stop = [] {
            ++stops;
            stop_thread = GetCurrentThreadId();
            stop();
        };
        record->Quit = [] {
            ++quits;
            quit_thread = GetCurrentThreadId();
            quit();
        };
    }
};

struct thread_job {
    const std::function<void()>* work;
    DWORD id;
};
inline unsigned __stdcall run_thread_job(void* arg) {
    auto* job = static_cast<thread_job*>(arg);
    job->id = GetCurrentThreadId();
    (*job->work)();
    return 0;
}

// Runs work on a thread of its own and answers that thread's id, or 0 when it did not
// end within 30 s.
inline DWORD on_other_thread(const std::function<void()>& work) {
    thread_job job{&work, 0};
    HANDLE thread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, run_thread_job, &job, 0, nullptr));
    if (!thread) return 0;
    const bool ended = WaitForSingleObject(thread, 30000) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended ? job.id : 0;
}

}  // namespace tp
