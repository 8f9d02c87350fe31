// The one bounded wait of the tests: for a state another thread or process brings about
// and no event announces. It looks every few milliseconds and gives up at its bound, so a
// test that waits for what never comes fails instead of hanging.
#pragma once

#include <windows.h>

namespace testsupport {

// Whether done() holds within timeout_ms.
template <typename Done>
bool eventually(Done done, DWORD timeout_ms) {
    const ULONGLONG until = GetTickCount64() + timeout_ms;
    while (!done()) {
        if (GetTickCount64() >= until) return done();
        Sleep(5);
    }
    return true;
}

}  // namespace testsupport
