/* What the extended-read test plug-ins (in_pull.dll, in_pullw.dll) expose besides their
 * exports, so that tests see every call: a log, and a gate that holds getData calls inside
 * the plug-in until the test lets them go. Exported with C linkage, cdecl, undecorated. */
#ifndef PULL_PLUGIN_API_H
#define PULL_PLUGIN_API_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pull_call_log {
    volatile LONG opens, closes, get_data_calls, set_time_calls;
    volatile LONG last_set_time_ms;
    /* What the last open was handed in its four pointers. */
    volatile LONG asked_size, asked_bits, asked_channels, asked_rate;
    volatile LONG asked_bits_by_open[16];  /* *bps as each of the first 16 opens found it */
    volatile LONG killswitch_raised_calls; /* getData calls that found the killswitch set */
    volatile LONG killswitch_at_close;     /* the last closed handle's killswitch; -1 none */
    volatile LONG inside, most_inside;     /* calls inside the exports at once */
    /* The threads that made the last open, getData and close. */
    volatile DWORD open_thread, get_data_thread, close_thread;
    char last_path[MAX_PATH];      /* the ANSI path open received */
    wchar_t last_path_w[MAX_PATH]; /* the wide path openW received */
} pull_call_log;

typedef pull_call_log*(__cdecl* test_pull_log_fn)(void);
typedef void(__cdecl* test_pull_reset_fn)(void);
/* While release is not null, each getData call sets entered and then waits for release (at
 * most 10 s) before it reads. Null, null lets calls through again. */
typedef void(__cdecl* test_pull_gate_fn)(HANDLE entered, HANDLE release);

#define TEST_PULL_LOG_EXPORT "test_pull_log"
#define TEST_PULL_RESET_EXPORT "test_pull_reset"
#define TEST_PULL_GATE_EXPORT "test_pull_gate"

#ifdef __cplusplus
}
#endif

#endif
