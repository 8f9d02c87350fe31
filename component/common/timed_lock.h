// A lock whose waiters give up after a bounded time, over an SRW lock and a condition
// variable (no wineserver round trip when it is free). The owning thread may take it again,
// as with a critical section: a call that pumps messages may re-enter on its own thread.
#pragma once

#include <windows.h>

#include "win_handles.h"

namespace wa {

class timed_lock {
public:
    timed_lock() = default;
    timed_lock(const timed_lock&) = delete;
    timed_lock& operator=(const timed_lock&) = delete;

    // True once the calling thread holds the lock; false when another thread kept it for
    // timeout_ms.
    bool try_lock_for(DWORD timeout_ms) {
        const DWORD self = GetCurrentThreadId();
        srw_exclusive state(state_lock_);
        if (owner_ == self) {
            ++depth_;
            return true;
        }
        const DWORD start = GetTickCount();
        while (owner_ != 0) {
            const DWORD waited = GetTickCount() - start;
            if (waited >= timeout_ms) return false;
            // A wake-up without the lock being free, or a timeout, goes round again.
            SleepConditionVariableSRW(&freed_, &state.native(), timeout_ms - waited, 0);
        }
        owner_ = self;
        depth_ = 1;
        return true;
    }

    // Only by the thread that holds it, once per successful try_lock_for.
    void unlock() {
        bool freed;
        {
            srw_exclusive state(state_lock_);
            freed = --depth_ == 0;
            if (freed) owner_ = 0;
        }
        if (freed) WakeConditionVariable(&freed_);
    }

private:
    SRWLOCK state_lock_ = SRWLOCK_INIT;  // guards owner_ and depth_, never held for long
    CONDITION_VARIABLE freed_ = CONDITION_VARIABLE_INIT;
    DWORD owner_ = 0;  // thread id; 0 when free
    unsigned depth_ = 0;
};

}  // namespace wa
