#include "channel_wait.h"

namespace wa::channel {

namespace {

// Milliseconds left of a wait that began at `start`.
DWORD remaining(DWORD timeout_ms, ULONGLONG start) {
    if (timeout_ms == INFINITE) return INFINITE;
    const ULONGLONG spent = GetTickCount64() - start;
    return spent >= timeout_ms ? 0 : static_cast<DWORD>(timeout_ms - spent);
}

DWORD wait(const HANDLE* handles, DWORD count, DWORD timeout_ms, bool sent_only) {
    if (count == 0 || count >= MAXIMUM_WAIT_OBJECTS) return WAIT_FAILED;
    const ULONGLONG start = GetTickCount64();
    const DWORD wake = sent_only ? QS_SENDMESSAGE : QS_ALLINPUT;
    for (;;) {
        const DWORD r = MsgWaitForMultipleObjectsEx(count, handles, remaining(timeout_ms, start),
                                                    wake, MWMO_INPUTAVAILABLE);
        if (r < WAIT_OBJECT_0 + count) return r - WAIT_OBJECT_0;
        if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + count) return r - WAIT_ABANDONED_0;
        if (r == WAIT_TIMEOUT || r == WAIT_FAILED) return r;
        // r == WAIT_OBJECT_0 + count: a message is there.
        MSG msg;
        if (sent_only) {
            // Peeking answers the messages sent to the thread's windows; nothing is removed.
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        } else {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    PostQuitMessage(static_cast<int>(msg.wParam));
                    return wait_quit;
                }
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        // The handles are looked at again before the time is: a handle signalled while
        // messages kept coming is still reported.
        const DWORD now = WaitForMultipleObjects(count, handles, FALSE, 0);
        if (now < WAIT_OBJECT_0 + count) return now - WAIT_OBJECT_0;
        if (now >= WAIT_ABANDONED_0 && now < WAIT_ABANDONED_0 + count)
            return now - WAIT_ABANDONED_0;
        if (remaining(timeout_ms, start) == 0) return WAIT_TIMEOUT;
    }
}

}  // namespace

DWORD wait_pumping(const HANDLE* handles, DWORD count, DWORD timeout_ms) {
    return wait(handles, count, timeout_ms, false);
}

DWORD wait_pumping(std::initializer_list<HANDLE> handles, DWORD timeout_ms) {
    return wait(handles.begin(), static_cast<DWORD>(handles.size()), timeout_ms, false);
}

DWORD wait_pumping_sent(const HANDLE* handles, DWORD count, DWORD timeout_ms) {
    return wait(handles, count, timeout_ms, true);
}

DWORD wait_pumping_sent(std::initializer_list<HANDLE> handles, DWORD timeout_ms) {
    return wait(handles.begin(), static_cast<DWORD>(handles.size()), timeout_ms, true);
}

}  // namespace wa::channel
