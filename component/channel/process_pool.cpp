// The pool. Threads: callers on any thread; a housekeeping thread of the pool's own starts
// the spare and ends processes unused past the limit, and is woken by an event. Lock rule:
// impl::lock guards the lists and flags and is held for a look or a change only, never
// across a process start, an end or a wait.
#include "process_pool.h"

#include <process.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "win_handles.h"

namespace wa::channel {

namespace {
// Also the longest an acquire waits for a spare on its way, so one acquire can spend 10 s waiting
// before it begins a start of its own.
constexpr DWORD ready_timeout_ms = 10000;
constexpr DWORD housekeeping_slice_ms = 1000;
}  // namespace

struct process_pool::impl {
    struct idle_process {
        std::string key;
        std::unique_ptr<plugin_host_process> process;
        ULONGLONG since;
    };

    std::wstring exe;
    std::uint32_t ring_bytes;
    critical_section lock;
    std::vector<idle_process> idle;               // lock
    std::map<std::string, unsigned> generations;  // lock: retirements per plug-in
    std::unique_ptr<plugin_host_process> spare;   // lock
    bool want_spare = false;                      // lock: the housekeeper should start one
    bool spare_starting = false;                  // lock: the housekeeper is starting one
    CONDITION_VARIABLE spare_settled = CONDITION_VARIABLE_INIT;  // a spare's start ended
    bool stopping = false;                        // lock
    DWORD idle_limit_ms = default_idle_limit_ms;  // lock
    counts tally;                                 // lock
    // Auto-reset: a signal set while the housekeeper is busy stays set until its next wait, so no
    // request is slept through. One signal can stand for several, as the flags under lock say what
    // to do.
    unique_handle wake{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    HANDLE thread = nullptr;

    void housekeep();
    void end_stale();
    static unsigned __stdcall housekeeper(void* arg) {
        static_cast<impl*>(arg)->housekeep();
        return 0;
    }
    // Under lock.
    void start_thread() {
        if (!thread)
            thread = reinterpret_cast<HANDLE>(
                _beginthreadex(nullptr, 0, &housekeeper, this, 0, nullptr));
    }
};

void process_pool::impl::end_stale() {
    std::vector<std::unique_ptr<plugin_host_process>> ending;
    {
        std::lock_guard<critical_section> hold(lock);
        const ULONGLONG now = GetTickCount64();
        for (auto it = idle.begin(); it != idle.end();) {
            // since was read under this same lock, so the unsigned difference cannot wrap. Given
            // back at 5000 with a limit of 60000, an entry goes in the first sweep at 65000 or
            // later; one whose process has died does not wait for the limit.
            if (now - it->since >= idle_limit_ms || !it->process->running()) {
                ending.push_back(std::move(it->process));
                it = idle.erase(it);
            } else {
                ++it;
            }
        }
        if (spare && !spare->running()) {
            ending.push_back(std::move(spare));
            want_spare = true;
        }
    }
    // Ended outside the lock: an end waits for the process.
    ending.clear();
}

void process_pool::impl::housekeep() {
    for (;;) {
        bool start = false;
        DWORD slice = housekeeping_slice_ms;
        {
            std::lock_guard<critical_section> hold(lock);
            if (stopping) return;
            // Both flags change in one hold of the lock, so an acquire never sees a gap between
            // asked for and starting. The request is used up even if the start fails: nothing
            // tries again until want_spare is set anew.
            start = want_spare && !spare;
            want_spare = false;
            spare_starting = start;
            // A short limit needs quicker sweeps: 200 ms gives a slice of 50, while 60000 stays at
            // 1000. A limit under 4 would divide to 0 and make the loop spin, hence the 1.
            if (idle_limit_ms / 4 < slice) slice = idle_limit_ms / 4 ? idle_limit_ms / 4 : 1;
        }
        if (start) {
            std::string why;
            std::unique_ptr<plugin_host_process> fresh = plugin_host_process::start(
                exe, ring_bytes, ready_timeout_ms, &why, host_role::spare);
            std::lock_guard<critical_section> hold(lock);
            if (fresh) ++tally.started;
            if (!stopping && !spare) spare = std::move(fresh);
            spare_starting = false;
            // Waiters are woken after a failed start too, so that they do not sleep on for a spare
            // that is not coming.
            WakeAllConditionVariable(&spare_settled);
            if (stopping) return;  // fresh ends with this scope's end, after the lock
        }
        end_stale();
        WaitForSingleObject(wake.get(), slice);
    }
}

process_pool::process_pool(std::wstring exe_full_path, std::uint32_t ring_bytes)
    : impl_(new impl), exe_path_(std::move(exe_full_path)) {
    // exe_path_ is declared after impl_ and so built after it; the parameter has been moved from
    // by now, hence the copy from the member.
    impl_->exe = exe_path_;
    impl_->ring_bytes = ring_bytes;
}

process_pool::~process_pool() {
    {
        std::lock_guard<critical_section> hold(impl_->lock);
        impl_->stopping = true;
    }
    SetEvent(impl_->wake.get());
    if (impl_->thread) {
        // The thread uses impl to its last line, so it must be gone before the lists are cleared
        // without the lock. A start or an end it is busy with is waited out.
        WaitForSingleObject(impl_->thread, INFINITE);
        CloseHandle(impl_->thread);
    }
    impl_->idle.clear();
    impl_->spare.reset();
}

std::unique_ptr<plugin_host_process> process_pool::acquire(const std::string& plugin_key,
                                                           const std::string& plugin_file,
                                                           bool* loaded, std::string* why,
                                                           unsigned* generation) {
    *loaded = false;
    std::unique_ptr<plugin_host_process> taken;
    {
        std::lock_guard<critical_section> hold(impl_->lock);
        // Read in the same hold that looks for a process, so that any retire from here on makes
        // the number stale.
        if (generation) {
            auto g = impl_->generations.find(plugin_key);
            *generation = g == impl_->generations.end() ? 0 : g->second;
        }
        for (auto it = impl_->idle.begin(); it != impl_->idle.end(); ++it) {
            // The match that has waited longest is taken, as give_back appends. A dead one is
            // passed over and left to end_stale.
            if (it->key == plugin_key && it->process->running()) {
                taken = std::move(it->process);
                impl_->idle.erase(it);
                *loaded = true;
                return taken;
            }
        }
        // A spare on its way (asked for, or starting) is nearer than a process started now.
        const ULONGLONG began = GetTickCount64();
        // The sleep lets go of the lock, so the housekeeper can store the spare; the condition is
        // tested again because another acquire may have taken it first. After 3000 ms the next
        // sleep gets 7000, and the check before the subtraction keeps it from wrapping.
        while (!impl_->spare && (impl_->spare_starting || impl_->want_spare) && !impl_->stopping) {
            const ULONGLONG waited = GetTickCount64() - began;
            if (waited >= ready_timeout_ms) break;
            SleepConditionVariableCS(&impl_->spare_settled, impl_->lock.native(),
                                     static_cast<DWORD>(ready_timeout_ms - waited));
        }
        if (impl_->spare && impl_->spare->running()) {
            taken = std::move(impl_->spare);
            ++impl_->tally.spares_taken;
        }
        impl_->spare.reset();
        impl_->want_spare = true;
        impl_->start_thread();
    }
    SetEvent(impl_->wake.get());
    if (taken) {
        // The spare was started without a plug-in file, so it gets its label now; an idle process
        // keeps the one from its first acquire.
        taken->set_label(plugin_file);
        return taken;
    }
    taken = plugin_host_process::start(impl_->exe, impl_->ring_bytes, ready_timeout_ms, why,
                                       host_role::playback, plugin_file);
    if (taken) {
        std::lock_guard<critical_section> hold(impl_->lock);
        ++impl_->tally.started;
    }
    return taken;
}

void process_pool::give_back(std::unique_ptr<plugin_host_process> process,
                             const std::string& plugin_key, unsigned generation) {
    if (!process || !process->running()) return;
    // Declared outside the lock's scope, so that a process refused below ends after the lock is
    // released.
    std::unique_ptr<plugin_host_process> ending;
    {
        std::lock_guard<critical_section> hold(impl_->lock);
        unsigned same = 0;
        for (const auto& p : impl_->idle) same += p.key == plugin_key;
        auto g = impl_->generations.find(plugin_key);
        // A plug-in never retired has no entry and passes. Acquired at 0 and retired once
        // meanwhile, it finds 1 in the map and its process ends.
        const bool retired = g != impl_->generations.end() && g->second != generation;
        if (impl_->stopping || retired || same >= pooled_per_plugin) {
            ending = std::move(process);
        } else {
            try {
                impl_->idle.push_back({plugin_key, std::move(process), GetTickCount64()});
            } catch (...) {
                ending = std::move(process);
            }
            impl_->start_thread();
        }
    }
    SetEvent(impl_->wake.get());
}

void process_pool::retire(const std::string& plugin_key) {
    std::vector<impl::idle_process> ending;
    {
        std::lock_guard<critical_section> hold(impl_->lock);
        try {
            // Counted in the same hold that empties the list: a give_back before it has its
            // process removed here, one after it meets the new number.
            ++impl_->generations[plugin_key];
        } catch (...) {
        }
        for (auto it = impl_->idle.begin(); it != impl_->idle.end();) {
            if (it->key == plugin_key) {
                ending.push_back(std::move(*it));
                it = impl_->idle.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void process_pool::drain() {
    std::vector<impl::idle_process> ending;
    {
        std::lock_guard<critical_section> hold(impl_->lock);
        // Generations stay as they are, so a process playing now may still come back to the pool.
        ending.swap(impl_->idle);
        if (!impl_->spare) impl_->want_spare = true;
        impl_->start_thread();
    }
    SetEvent(impl_->wake.get());
}

unsigned process_pool::idle_count() {
    std::lock_guard<critical_section> hold(impl_->lock);
    return static_cast<unsigned>(impl_->idle.size());
}

bool process_pool::has_spare() {
    std::lock_guard<critical_section> hold(impl_->lock);
    return impl_->spare != nullptr;
}

void process_pool::set_idle_limit_ms(DWORD ms) {
    {
        std::lock_guard<critical_section> hold(impl_->lock);
        impl_->idle_limit_ms = ms ? ms : default_idle_limit_ms;
    }
    // Wakes the housekeeper so that the new limit, and the slice derived from it, count now and
    // not after the sleep under way.
    SetEvent(impl_->wake.get());
}

process_pool::counts process_pool::tally() {
    std::lock_guard<critical_section> hold(impl_->lock);
    return impl_->tally;
}

void process_pool::warm_up() {
    {
        std::lock_guard<critical_section> hold(impl_->lock);
        if (impl_->spare) return;
        // Asking again while a spare is starting brings no second one: once that spare is in
        // place, the next pass only clears the flag.
        impl_->want_spare = true;
        impl_->start_thread();
    }
    SetEvent(impl_->wake.get());
}

}  // namespace wa::channel
