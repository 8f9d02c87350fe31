#include "faults.h"

#include <stdlib.h>
#include <windows.h>

/* Volatile, so that the compiler neither knows the pointer is null nor turns the write into
 * a trap instruction: the fault must be the access violation a stray pointer gives. */
static volatile int* volatile g_nowhere;

/* Never set: the recursion has no end the compiler can see. */
static volatile LONG g_stop_recursing;

/* Each frame hands its own buffer to the next and reads it back afterwards, so no frame can
 * be reused: the stack grows until its guard page is passed. */
static __attribute__((noinline)) void recurse(volatile char* caller) {
    volatile char frame[512];
    frame[0] = (char)(caller[0] + 1);
    frame[1] = 0;
    if (!g_stop_recursing) recurse(frame);
    caller[1] = frame[1];
}

void tp_null_write(void) {
    *g_nowhere = 1;
}

void tp_crash(tone_crash kind) {
    switch (kind) {
        case TONE_CRASH_NONE:
            return;
        case TONE_CRASH_ABORT:
            abort();
        case TONE_CRASH_STACK: {
            volatile char base[2] = {0, 0};
            recurse(base);
            break;
        }
        default:
            break;
    }
    tp_null_write();
}

void tp_hang(void) {
    for (;;) Sleep(INFINITE);
}
