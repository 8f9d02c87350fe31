/* What every test plug-in exposes besides winampGetInModule2, so that tests can see each
 * call the plug-in received. Exported with C linkage, cdecl, undecorated. */
#ifndef TEST_PLUGIN_API_H
#define TEST_PLUGIN_API_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct test_plugin_log {
    volatile LONG init_calls, quit_calls, play_calls, stop_calls, seek_calls;
    volatile LONG config_calls, about_calls, getfileinfo_calls, getlength_calls;
    volatile LONG out_open_calls, out_close_calls, out_flush_calls, eof_posts;
    volatile LONG last_seek_ms;       /* last SetOutputTime argument */
    volatile LONG last_flush_ms;      /* last Flush argument */
    volatile LONG ipc_version_answer; /* what IPC 0 answered at Init; -1 before */
    HWND main_window_at_init;         /* hMainWindow as Init saw it */
    HWND main_window_at_play;         /* hMainWindow as Play saw it */
    HWND config_parent, about_parent;
    volatile LONG decode_thread_alive; /* 1 while a decode thread runs (stays 1 if killed) */
    volatile LONG bytes_written;       /* total bytes handed to Write */
    char last_play_path[MAX_PATH];     /* ANSI path Play received (UTF-8: in_unicode.dll) */
    char last_info_path[MAX_PATH];     /* ANSI path GetFileInfo received (the same) */
    char calls[1024];                  /* "Init;Play;Stop;Quit;" - one entry per call */
    /* Output calls a decode thread made after Stop (keys sticky, write_stall_ms). */
    volatile LONG late_writes;     /* blocks written */
    volatile LONG late_can_write;  /* what the last CanWrite answered */
    volatile LONG late_is_playing; /* what the last IsPlaying answered */
    volatile LONG room_waits;      /* times the decode thread slept for want of room */
    volatile LONG command_posts;   /* songs ended with a main-window command (end_command) */
    /* in_ipc.dll: questions its decode thread and GetFileInfo sent the main window, those
     * answered, and the last answer. */
    volatile LONG ipc_asks, ipc_answers, ipc_last_answer;
} test_plugin_log;

/* Calls counted across processes: when the environment variable WA_TEST_COUNTERS names a
 * file mapping, every plug-in built from in_test.c maps it at Init, keeps it mapped, and
 * counts each call below in it. The test creates the mapping, at least this big. Fixed-width
 * fields only, so that a process of either bitness reads the same layout. */
typedef struct test_plugin_counters {
    volatile LONG init_calls, quit_calls, play_calls, info_calls;
    /* By the role of the process, as a plug-in host names it in its environment
     * (WINAMP_PLUGIN_HOST_ROLE): Inits in primaries, and Quits anywhere but in one. */
    volatile LONG primary_inits, quits_outside_primaries;
    /* Set by the test: this many Inits in plug-in hosts of the role kill_role (1 scan,
     * 2 primary, 3 playback; 0 any) end their process at once with exit code 0, as a
     * process ended from outside at its start would. */
    volatile LONG kill_inits, kill_role;
} test_plugin_counters;

#define TEST_PLUGIN_COUNTERS_ENV "WA_TEST_COUNTERS"

/* The plug-in's log (lives as long as the module). */
typedef test_plugin_log*(__cdecl* test_plugin_log_fn)(void);
/* Clears the log; decode_thread_alive, a state rather than a record, is kept. */
typedef void(__cdecl* test_plugin_reset_fn)(void);

#define TEST_PLUGIN_LOG_EXPORT "test_plugin_log"
#define TEST_PLUGIN_RESET_EXPORT "test_plugin_reset"

#ifdef __cplusplus
static_assert(sizeof(test_plugin_counters) == 32, "test_plugin_counters layout");
}
#else
_Static_assert(sizeof(test_plugin_counters) == 32, "test_plugin_counters layout");
#endif

#endif
