// A counter per thread, in a Win32 TLS slot of its own, so that each owner counts apart and
// gives its slot back when it goes. Without a slot it reads 0 on every thread.
#pragma once

#include <windows.h>

namespace wa {

class thread_count {
public:
    thread_count() : slot_(TlsAlloc()) {}
    ~thread_count() {
        if (slot_ != TLS_OUT_OF_INDEXES) TlsFree(slot_);
    }
    thread_count(const thread_count&) = delete;
    thread_count& operator=(const thread_count&) = delete;

    int get() const {
        if (slot_ == TLS_OUT_OF_INDEXES) return 0;
        return static_cast<int>(reinterpret_cast<INT_PTR>(TlsGetValue(slot_)));
    }
    void add(int delta) {
        if (slot_ != TLS_OUT_OF_INDEXES)
            TlsSetValue(slot_, reinterpret_cast<void*>(static_cast<INT_PTR>(get() + delta)));
    }

private:
    DWORD slot_;
};

}  // namespace wa
