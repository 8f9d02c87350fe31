// The registry's state and its array lock, shared by the registry's own files; nothing
// outside component/registry/ includes it. The lock rules are in input_winamp.cpp.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crash_policy.h"
#include "input_winamp.h"
#include "local_place.h"
#include "plugin_hosts.h"
#include "plugin_row.h"
#include "thread_count.h"
#include "win_handles.h"

namespace wa {

struct inputWinamp::impl {
    std::atomic<long> refs{1};  // the single instance's, until destroy_instance drops it
    critical_section lock;      // the registry lock
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;  // calls, reloads, dialogs: lock
    int playbacks = 0;           // open playbacks; lock
    int calls = 0;               // calls into plug-ins running on any thread; lock
    DWORD reloading = 0;         // the thread whose reload waits for the calls; lock
    std::atomic<bool> shut_down{false};  // raised once, under lock
    bool finished = false;               // the plug-ins were ended; lock
    SRWLOCK rows_lock = SRWLOCK_INIT;    // the array lock
    std::vector<std::shared_ptr<plugin_row>> rows;  // rows_lock
    std::vector<unloaded_row> failures;             // rows_lock
    bool isolated = false;             // rows_lock: the rows' plug-ins run in plug-in hosts
    std::atomic<int> open_dialogs{0};  // raised under rows_lock (shared)
    thread_count holds;                // this thread's holds of rows_lock
    thread_count thread_calls;         // calls into plug-ins this thread is inside of
    play_gate gate;                    // the one Play playback of this process

    // The plug-in hosts, made with the first scan that wants them; lock. Remote sessions
    // hold an open playback, so the hosts outlive them.
    std::unique_ptr<channel::plugin_hosts> hosts;
    bool hosts_missing = false;  // the plug-in host is not beside the component; said once
    channel::plugin_hosts* plugin_hosts();

    crash_policy crashes;

    // Callers hold rows_lock exclusively.
    void scan(inputWinamp& registry);
    std::vector<std::shared_ptr<plugin_row>> take_rows();

    // Callers hold rows_lock, shared or exclusive. After shut-down nothing is found.
    const plugin_row* at(unsigned index) const {
        if (shut_down.load()) return nullptr;
        return index < rows.size() ? rows[index].get() : nullptr;
    }
    std::shared_ptr<plugin_row> claiming(const char* key) const {
        if (shut_down.load()) return nullptr;
        for (const auto& r : rows)
            if (r->model.has_extension(key)) return r;
        return nullptr;
    }

    // Callers hold lock. True, once, when the shut-down may run now: asked for, and no
    // playback open and no call into a plug-in running.
    bool claim_finish() {
        if (!shut_down.load() || finished || playbacks != 0 || calls != 0) return false;
        finished = true;
        return true;
    }
};

// Holds the array lock for the calling thread; a shared hold nested in one the thread already
// has takes nothing. An exclusive hold is never nested: one asked for inside another hold is
// refused (held() false) and its caller does nothing.
class inputWinamp::array_hold {
public:
    enum mode { shared, exclusive };
    array_hold(inputWinamp& registry, mode m) : impl_(*registry.impl_) {
        const bool nested = impl_.holds.get() != 0;
        if (nested && m == exclusive) {
            refused_ = true;
            OutputDebugStringA("input_winamp: exclusive registry lock refused inside a hold");
            return;
        }
        if (!nested) {
            if (m == shared)
                shared_.emplace(impl_.rows_lock);
            else
                exclusive_.emplace(impl_.rows_lock);
        }
        impl_.holds.add(1);
    }
    // The count first, the lock after (the guards go once this has run).
    ~array_hold() {
        if (!refused_) impl_.holds.add(-1);
    }
    array_hold(const array_hold&) = delete;
    array_hold& operator=(const array_hold&) = delete;
    bool held() const { return !refused_; }

private:
    inputWinamp::impl& impl_;
    bool refused_ = false;
    std::optional<srw_shared> shared_;  // at most one of the two, and none when nested
    std::optional<srw_exclusive> exclusive_;
};

}  // namespace wa
