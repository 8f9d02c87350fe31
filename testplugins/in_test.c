/* A Winamp input plug-in for tests, built as several DLLs by compile definitions. It decodes
 * PCM RIFF WAV files and generates tone files, drives the output module the way real
 * plug-ins do, acts out the faults a tone file asks for, and logs every call it receives
 * (and counts some in a mapping another process reads, when asked: test_plugin_api.h).
 *
 * Threads: Init, Quit, Play, Stop, SetOutputTime, GetLength and GetFileInfo run on their
 * callers' threads; each Play starts one decode thread, the only caller of the output module
 * (Stop closes it). The decode thread's loop takes no lock and allocates nothing, so a host
 * that terminates it leaves no lock or heap held. g_lock guards g_play only, and is never
 * held across a call into the host or a wait. */
#include <limits.h>
#include <process.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "faults.h"
#include "riff_wav.h"
#include "settings_plugin.h"
#include "test_plugin_api.h"
#include "tone_file.h"
#include "tone_signal.h"
#include "whole_file.h"
#include "winamp_records.h"

#if defined(TP_PULL_EXTENSION)
/* The extended-read plug-ins (extended_read.c); Play plays the same files. */
#define TP_DESCRIPTION "Test direct reader (" TP_PULL_EXTENSION ")"
#define TP_EXTENSIONS TP_PULL_EXTENSION "\0Test files read directly\0"
#define TP_USES_OUTPUT 1
#elif defined(TP_VARIANT_NOOUT)
#define TP_DESCRIPTION "Test decoder without output"
#define TP_EXTENSIONS "noout\0Test files played without output\0"
#define TP_USES_OUTPUT 0
#elif defined(TP_VARIANT_TWIN)
#define TP_DESCRIPTION "Twin WAV decoder"
#define TP_EXTENSIONS "twav\0Test RIFF WAV files\0"
#define TP_USES_OUTPUT 1
#elif defined(TP_VARIANT_TAGS_WIDE) /* with tag_exports.c */
#define TP_DESCRIPTION "Tagged tone decoder (wide tags)"
#define TP_EXTENSIONS "wtag\0Tone files with tags\0"
#define TP_USES_OUTPUT 1
#elif defined(TP_VARIANT_TAGS_ANSI) /* with tag_exports.c */
#define TP_DESCRIPTION "Tagged tone decoder (ANSI tags)"
#define TP_EXTENSIONS "atag\0Tone files with tags\0"
#define TP_USES_OUTPUT 1
#elif defined(TP_VARIANT_UNICODE) /* with unicode_entries.c, which holds its record's export */
#define TP_DESCRIPTION "Unicode test decoder"
#define TP_EXTENSIONS "uni\0Unicode test tone files\0"
#define TP_USES_OUTPUT 1
#elif defined(TP_VARIANT_SHORT_EXTENSION) /* an extension that survives an 8.3 name */
#define TP_DESCRIPTION "Test tone decoder (short extension)"
#define TP_EXTENSIONS "tns\0Test tone files\0"
#define TP_USES_OUTPUT 1
#elif defined(TP_VARIANT_SETTINGS) /* with settings_plugin.c */
#define TP_DESCRIPTION "Test decoder with settings"
#define TP_EXTENSIONS "settings\0Test files with settings\0"
#define TP_USES_OUTPUT 1
#elif defined(TP_VARIANT_IPC)
#define TP_DESCRIPTION "Test decoder asking its main window"
#define TP_EXTENSIONS "ipc\0Test files asking the main window\0"
#define TP_USES_OUTPUT 1
/* Faults no item can ask for: these modules live apart, in bin/testplugins-faulting. */
#elif defined(TP_VARIANT_INIT_CRASH)
#define TP_DESCRIPTION "Test decoder faulting in Init"
#define TP_EXTENSIONS "initcrash\0Test files\0"
#define TP_USES_OUTPUT 1
#elif defined(TP_VARIANT_INIT_HANG)
#define TP_DESCRIPTION "Test decoder hanging in Init"
#define TP_EXTENSIONS "inithang\0Test files\0"
#define TP_USES_OUTPUT 1
#elif defined(TP_VARIANT_QUIT_CRASH)
#define TP_DESCRIPTION "Test decoder faulting in Quit"
#define TP_EXTENSIONS "quitcrash\0Test files\0"
#define TP_USES_OUTPUT 1
#elif defined(TP_VARIANT_NAMED_BY_FILE)
/* Claims the extension its own file name gives (in_lib07.dll claims lib07), so that one
 * build copied under many names makes a folder of many plug-ins. The texts are made in
 * winampGetInModule2: the host reads the record before it calls Init. */
static char g_named_description[96];
static char g_named_extensions[96];
#define TP_DESCRIPTION g_named_description
#define TP_EXTENSIONS g_named_extensions
#define TP_USES_OUTPUT 1
#elif defined(TP_VARIANT_ANSI)
/* Windows-1252 bytes outside ASCII (e acute, A grave), as a plug-in built for that code page
 * ships them. */
#define TP_DESCRIPTION "D\351codeur \300 l'essai"
#define TP_EXTENSIONS "ansi\0Fichiers d'essai\0"
#define TP_USES_OUTPUT 1
#else
#define TP_DESCRIPTION "Test WAV decoder"
#define TP_EXTENSIONS "twav\0Test RIFF WAV files\0tone\0Test tone files\0"
#define TP_USES_OUTPUT 1
#endif
#define TP_SEEKABLE TP_USES_OUTPUT
#if defined(TP_VARIANT_IPC)
#define TP_ASKS_MAIN_WINDOW 1
#else
#define TP_ASKS_MAIN_WINDOW 0
#endif
#if defined(TP_VARIANT_UNICODE)
#define TP_WIDE_TITLE 1
#else
#define TP_WIDE_TITLE 0
#endif

#define TP_EXPORT __declspec(dllexport)

enum {
    BLOCK_FRAMES = 576,                                /* what real decoders hand over per Write */
    MAX_FRAME_BYTES = 8 * 4,                           /* 8 channels of 32 bits */
    BLOCK_BUFFER = 2 * BLOCK_FRAMES * MAX_FRAME_BYTES, /* room for a DSP that doubles */
    OVERWRITE_ROOM_MAX = 512 * 1024,                   /* largest room honoured when overwriting */
    TITLE_BUFFER = 2048, /* the title buffer size plug-ins are written for */
    STOP_WAIT_MS = 10000,
    STICKY_STOP_WAIT_MS = 100,
    STICKY_LINGER_MS = 2000, /* how long a sticky thread outlives Stop */
    IDLE_WAIT_MS = 60000,    /* longest a decode thread waits for Stop */
    LINGER_WAIT_MS = 3000,
    WINDOW_SEND_MS = 2000,
    IPC_ANSWER_MS = 5000, /* how long in_ipc.dll waits for its main window */
    SEEK_KEPT = 8,        /* requests kept for seek_flushes=2 */
};

/* Not static: the variant without the export must still compile without unused warnings. */
In_Module g_module;

/* ---- The log ---------------------------------------------------------------------------- */

static test_plugin_log g_log = {.ipc_version_answer = -1};
static volatile LONG g_calls_used; /* bytes reserved in g_log.calls */

/* Lock-free append: each caller reserves its own range, so a thread ended mid-call can never
 * leave a lock behind; once the text would overflow, later entries are dropped. */
static void log_call(const char* name) {
    LONG n = (LONG)strlen(name) + 1;
    LONG at = InterlockedExchangeAdd(&g_calls_used, n);
    if (at < 0 || at + n >= (LONG)sizeof g_log.calls) return;
    memcpy(g_log.calls + at, name, (size_t)n - 1);
    g_log.calls[at + n - 1] = ';';
}

static void copy_path(char* dst, size_t size, const char* src) {
    size_t n = src ? strlen(src) : 0;
    if (n >= size) n = size - 1;
    if (n) memcpy(dst, src, n);
    dst[n] = '\0';
}

/* Exported as test_plugin_log by log_export.c. */
test_plugin_log* tp_log_address(void) {
    return &g_log;
}

/* Whether a decode thread runs is a state, not a log entry, so it survives a reset. */
TP_EXPORT void __cdecl test_plugin_reset(void) {
    LONG alive = g_log.decode_thread_alive;
    memset(&g_log, 0, sizeof g_log);
    g_log.ipc_version_answer = -1;
    g_log.decode_thread_alive = alive;
    InterlockedExchange(&g_calls_used, 0);
}

/* ---- Counters shared with a test in another process -------------------------------------- */

static test_plugin_counters* g_counters; /* NULL unless WA_TEST_COUNTERS names a mapping */

/* Maps the counters once; the view keeps the mapping alive for the module's life. */
static void open_counters(void) {
    if (g_counters) return;
    char name[MAX_PATH];
    DWORD n = GetEnvironmentVariableA(TEST_PLUGIN_COUNTERS_ENV, name, sizeof name);
    if (n == 0 || n >= sizeof name) return;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
    if (!mapping) return;
    g_counters =
        (test_plugin_counters*)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof *g_counters);
    CloseHandle(mapping);
}

/* The role of the plug-in host this module runs in, as the counters number it: 1 scan,
 * 2 primary, 3 playback; 0 in the player's own process (or anywhere without the variable). */
static int host_role(void) {
    char role[16] = "";
    const DWORD n = GetEnvironmentVariableA("WINAMP_PLUGIN_HOST_ROLE", role, sizeof role);
    if (n == 0 || n >= sizeof role) return 0;
    if (strcmp(role, "scan") == 0) return 1;
    if (strcmp(role, "primary") == 0) return 2;
    return strcmp(role, "playback") == 0 ? 3 : 0;
}

static int in_primary(void) {
    return host_role() == 2;
}

/* Ends this plug-in host at once when the test asked for it (kill_inits, kill_role). */
static void end_process_if_asked(void) {
    const int here = host_role();
    if (!g_counters || here == 0) return;
    const LONG role = g_counters->kill_role;
    if (role != 0 && role != here) return;
    for (LONG left = g_counters->kill_inits; left > 0; left = g_counters->kill_inits) {
        if (InterlockedCompareExchange(&g_counters->kill_inits, left - 1, left) == left)
            TerminateProcess(GetCurrentProcess(), 0);
    }
}

#define COUNT_CALL(field)                                         \
    do {                                                          \
        if (g_counters) InterlockedIncrement(&g_counters->field); \
    } while (0)

/* ---- Sources: a WAV file or a tone file ------------------------------------------------- */

typedef struct source {
    int is_tone;
    tone_config tone; /* faults and signal; zero faults for WAV files */
    unsigned char* file;
    wav_format wav;
    int rate, channels, bits;
    uint32_t frames;
    int length_ms;
    char title[TONE_TITLE_MAX];
} source;

/* Where the file name starts and how long its stem is (the name without its extension),
 * walking by characters so that a double-byte code page's trail bytes are never taken for a
 * separator. */
static const char* name_and_stem(const char* path, size_t* stem) {
    const char* name = path;
    const char* dot = NULL;
    for (const char* p = path; *p; p = CharNextA(p)) {
        if (*p == '\\' || *p == '/' || *p == ':') {
            name = p + 1;
            dot = NULL;
        } else if (*p == '.') {
            dot = p;
        }
    }
    *stem = dot ? (size_t)(dot - name) : strlen(name);
    return name;
}

/* The file name without folder and extension. */
static void title_from_path(char* dst, size_t size, const char* path) {
    size_t n;
    const char* name = name_and_stem(path, &n);
    if (n >= size) n = size - 1;
    memcpy(dst, name, n);
    dst[n] = '\0';
}

static unsigned char* read_file(const char* path, size_t* size) {
#if defined(TP_VARIANT_UNICODE)
    /* This variant's entries hand the decoder UTF-8 paths. */
    wchar_t wide[MAX_PATH];
    if (!MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, MAX_PATH)) return NULL;
    HANDLE f = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
#else
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
#endif
    return read_whole_file(f, size);
}

/* Whether every companion a tone file names lies beside the item at path and holds a byte
 * at least, as a format that reads a sidecar or further parts needs them. */
static int companions_present(const char* path, const char* list) {
    size_t stem;
    const char* name = name_and_stem(path, &stem);
    for (const char* t = list; *t;) {
        char want[4096];
        size_t n = (size_t)(name - path);
        if (n >= sizeof want) return 0;
        memcpy(want, path, n);
        for (; *t && *t != ';'; ++t) {
            const char* part = t;
            size_t len = 1;
            if (t[0] == '%' && (t[1] == 'n' || t[1] == 's')) {
                part = name;
                len = t[1] == 'n' ? strlen(name) : stem;
                ++t;
            }
            if (n + len >= sizeof want) return 0;
            memcpy(want + n, part, len);
            n += len;
        }
        want[n] = '\0';
        if (*t == ';') ++t;
        size_t size = 0;
        unsigned char* data = read_file(want, &size);
        int found = data != NULL && size > 0;
        free(data);
        if (!found) return 0;
    }
    return 1;
}

/* Fills *s from the file; 0 when it is neither a usable WAV nor a tone file, or a tone file
 * whose companions are missing. A file that starts as RIFF is only ever read as WAV. */
static int load_source(const char* path, source* s) {
    memset(s, 0, sizeof *s);
    if (!path) return 0;
    size_t size = 0;
    unsigned char* data = read_file(path, &size);
    if (!data) return 0;
    if (size >= 4 && memcmp(data, "RIFF", 4) == 0) {
        if (!wav_parse(data, size, &s->wav)) {
            free(data);
            return 0;
        }
        s->file = data;
        s->rate = s->wav.rate;
        s->channels = s->wav.channels;
        s->bits = s->wav.bits;
        s->frames = s->wav.data_size / (uint32_t)s->wav.block_align;
        /* A WAV file has no keys: it behaves as a tone file without faults does. */
        s->tone.eof_after_ms = 300;
        s->tone.seek_flushes = 1;
    } else {
        int ok = tone_parse((const char*)data, size, &s->tone, NULL, 0);
        free(data);
        if (!ok || (s->tone.companion[0] && !companions_present(path, s->tone.companion))) return 0;
        s->is_tone = 1;
        s->rate = s->tone.rate;
        s->channels = s->tone.channels;
        s->bits = s->tone.bits;
        s->frames = s->tone.frames;
    }
    s->length_ms =
        s->tone.has_length_ms ? s->tone.length_ms : (int)((long long)s->frames * 1000 / s->rate);
    if (s->is_tone && s->tone.title[0])
        memcpy(s->title, s->tone.title, sizeof s->title);
    else
        title_from_path(s->title, sizeof s->title, path);
    return 1;
}

static void free_source(source* s) {
    free(s->file);
    s->file = NULL;
}

/* Writes frames [pos, pos + n) in the given format into out. */
static void render(const source* s, unsigned char* out, uint32_t pos, uint32_t n, int channels,
                   int bits) {
    if (!s->is_tone) {
        memcpy(out, s->file + s->wav.data_offset + (size_t)pos * s->wav.block_align,
               (size_t)n * s->wav.block_align);
        return;
    }
    int bytes = bits / 8;
    for (uint32_t f = 0; f < n; ++f) {
        for (int c = 0; c < channels; ++c) {
            uint32_t v;
            if (s->tone.signal == TONE_RAMP)
                v = tone_sample(pos + f, c, bits, channels);
            else if (s->tone.signal == TONE_SINE)
                v = tone_sine_sample(pos + f, c, bits, s->rate);
            else
                v = tone_store_value(0, bits);
            tone_put(out, v, bits);
            out += bytes;
        }
    }
}

/* ---- One playback ----------------------------------------------------------------------- */

typedef struct play_ctx {
    volatile LONG refs; /* Play's reference and the decode thread's */
    source src;
    HANDLE stop_event; /* manual reset, set by Stop */
    volatile LONG stop_requested;
    volatile LONG stop_tick;
    volatile LONG seek_pending, seek_ms;
    /* Every request in the order it came, for seek_flushes=2: SetOutputTime writes slot
     * seek_asked % SEEK_KEPT, then counts it; the decode thread carries them out up to it. */
    volatile LONG seek_kept[SEEK_KEPT];
    volatile LONG seek_asked;
    LONG seek_done; /* the decode thread's */
    volatile LONG position_ms;
    unsigned char* buffer;
    size_t buffer_size;
} play_ctx;

static HINSTANCE g_instance; /* this module, from DllMain */
static CRITICAL_SECTION g_lock;
static play_ctx* g_play;   /* the playing item; guarded by g_lock */
static HANDLE g_lingering; /* a decode thread that outlived Stop; Play, Stop and Quit only */

static void ctx_release(play_ctx* c) {
    if (InterlockedDecrement(&c->refs) != 0) return;
    free_source(&c->src);
    free(c->buffer);
    if (c->stop_event) CloseHandle(c->stop_event);
    free(c);
}

/* The playing item with a reference taken, or NULL. */
static play_ctx* ctx_current(void) {
    EnterCriticalSection(&g_lock);
    play_ctx* c = g_play;
    if (c) InterlockedIncrement(&c->refs);
    LeaveCriticalSection(&g_lock);
    return c;
}

static int ms_of_frame(const play_ctx* c, uint32_t frame) {
    return (int)((long long)frame * 1000 / c->src.rate);
}

/* Counted before the post: the window may end the stream before this thread runs on. */
static void post_eof(void) {
    HWND w = g_module.hMainWindow;
    if (!w) return;
    InterlockedIncrement(&g_log.eof_posts);
    if (!PostMessageA(w, WM_WA_MPEG_EOF, 0, 0)) InterlockedDecrement(&g_log.eof_posts);
}

/* How some plug-ins end a song: they ask the main window for the next one. */
static void post_end_command(WPARAM command) {
    HWND w = g_module.hMainWindow;
    if (!w) return;
    InterlockedIncrement(&g_log.command_posts);
    if (!PostMessageA(w, WM_COMMAND, command, 0)) InterlockedDecrement(&g_log.command_posts);
}

static void close_main_window(void) {
    HWND w = g_module.hMainWindow;
    DWORD_PTR answer = 0;
    if (w) SendMessageTimeoutA(w, WM_CLOSE, 0, 0, SMTO_NORMAL, WINDOW_SEND_MS, &answer);
}

/* A sticky thread acts as if it never heard Stop, for a bounded while. */
static void linger_after_stop(play_ctx* c, Out_Module* out) {
    if (WaitForSingleObject(c->stop_event, IDLE_WAIT_MS) != WAIT_OBJECT_0) return;
    while (GetTickCount() - (DWORD)c->stop_tick < STICKY_LINGER_MS) {
        if (out) InterlockedExchange(&g_log.late_can_write, out->CanWrite());
        Sleep(20);
    }
}

/* A thread held in its write step past Stop (as if blocked in a lock there) that then
 * finishes the step: one more block of the item, and the questions that follow a Write. */
static void write_after_stall(play_ctx* c, Out_Module* out, uint32_t pos, int channels, int bits) {
    Sleep((DWORD)c->src.tone.write_stall_ms);
    uint32_t n = c->src.frames - pos < BLOCK_FRAMES ? c->src.frames - pos : BLOCK_FRAMES;
    render(&c->src, c->buffer, pos, n, channels, bits);
    out->Write((char*)c->buffer, (int)n * channels * bits / 8);
    InterlockedExchange(&g_log.late_can_write, out->CanWrite());
    InterlockedExchange(&g_log.late_is_playing, out->IsPlaying());
    InterlockedIncrement(&g_log.late_writes);
}

/* The faults a tone asks of the decode thread. */
static void decode_thread_faults(const tone_config* t) {
    if (t->crash == TONE_CRASH_DECODE || t->crash == TONE_CRASH_ABORT ||
        t->crash == TONE_CRASH_STACK)
        tp_crash(t->crash);
    if (t->hang == TONE_HANG_DECODE) tp_hang();
}

static void run_without_output(play_ctx* c) {
    decode_thread_faults(&c->src.tone); /* nothing to write first */
    if (c->src.tone.close_window) close_main_window();
    if (WaitForSingleObject(c->stop_event, (DWORD)c->src.tone.eof_after_ms) == WAIT_TIMEOUT)
        post_eof();
    if (c->src.tone.sticky) linger_after_stop(c, NULL);
}

/* Where a request lands: on the request, or on the granule at or before it (at or after it
 * with seek_granule_after), then seek_late_ms later; within the int range. */
static long long landing_ms(const tone_config* t, long long ms) {
    if (ms < 0) ms = 0;
    if (t->seek_granule_ms) {
        const long long below = ms - ms % t->seek_granule_ms;
        ms = t->seek_granule_after && below != ms ? below + t->seek_granule_ms : below;
    }
    ms += t->seek_late_ms;
    return ms > INT_MAX ? INT_MAX : ms;
}

/* With seek_lag_ms: one more block from where it was, then the pause. */
static void lag_before_seeking(play_ctx* c, Out_Module* out, uint32_t pos, int channels, int bits) {
    const tone_config* t = &c->src.tone;
    if (!t->seek_lag_ms) return;
    uint32_t n = c->src.frames - pos < BLOCK_FRAMES ? c->src.frames - pos : BLOCK_FRAMES;
    int len = (int)n * channels * bits / 8;
    if (n && out->CanWrite() >= len) {
        render(&c->src, c->buffer, pos, n, channels, bits);
        out->Write((char*)c->buffer, len);
        InterlockedExchangeAdd(&g_log.bytes_written, len);
    }
    Sleep((DWORD)t->seek_lag_ms);
}

/* Lands for a request of ms, with a Flush unless seek_flushes is 0; the new position. */
static uint32_t land(play_ctx* c, Out_Module* out, long long ms) {
    const tone_config* t = &c->src.tone;
    ms = landing_ms(t, ms);
    if (t->seek_flushes) {
        InterlockedIncrement(&g_log.out_flush_calls);
        InterlockedExchange(&g_log.last_flush_ms, (LONG)ms);
        out->Flush((int)ms);
    }
    long long frame = ms * c->src.rate / 1000;
    return frame > c->src.frames ? c->src.frames : (uint32_t)frame;
}

/* Carries out SetOutputTime on the decode thread, as real decoders do (lag_before_seeking,
 * landing_ms). Most keep one "seek needed" variable, and requests that came meanwhile are
 * covered by one landing on the last; with seek_flushes=2 each request is carried out in
 * turn (the oldest lost past SEEK_KEPT). Answers the new position. */
static uint32_t seek_as_asked(play_ctx* c, Out_Module* out, uint32_t pos, int channels, int bits) {
    if (c->src.tone.seek_flushes == 2) {
        InterlockedExchange(&c->seek_pending, 0);
        for (LONG asked = c->seek_asked; c->seek_done != asked; asked = c->seek_asked) {
            if (asked - c->seek_done > SEEK_KEPT) c->seek_done = asked - SEEK_KEPT;
            lag_before_seeking(c, out, pos, channels, bits);
            pos = land(c, out, c->seek_kept[c->seek_done % SEEK_KEPT]);
            ++c->seek_done;
        }
        return pos;
    }
    lag_before_seeking(c, out, pos, channels, bits);
    InterlockedExchange(&c->seek_pending, 0);
    return land(c, out, c->seek_ms);
}

/* The loop real decoders run: seek when asked, wait for room a block at a time, feed DSP and
 * visualisation, write, and at the end wait for the output to drain before posting the end. */
static void run_with_output(play_ctx* c) {
    const tone_config* t = &c->src.tone;
    Out_Module* out = g_module.outMod;
    if (!out) return;
    int rate = c->src.rate, channels = c->src.channels, bits = c->src.bits;
    InterlockedIncrement(&g_log.out_open_calls);
    if (out->Open(t->has_open_rate ? t->open_rate : rate,
                  t->has_open_channels ? t->open_channels : channels,
                  t->has_open_bits ? t->open_bits : bits, 0, 0) < 0)
        return;
    if (t->close_window) close_main_window();
    if (t->no_canwrite) {
        WaitForSingleObject(c->stop_event, IDLE_WAIT_MS);
        return;
    }

    uint32_t pos = 0;
    int done = c->src.frames == 0, reopened = 0, claim = t->has_write_len;
    for (;;) {
        if (c->stop_requested) {
            if (t->sticky) linger_after_stop(c, out);
            if (t->write_stall_ms && !done) write_after_stall(c, out, pos, channels, bits);
            return;
        }
        if (c->seek_pending) {
            pos = seek_as_asked(c, out, pos, channels, bits);
            done = pos >= c->src.frames;
        }
        if (t->second_open && !reopened && pos >= c->src.frames / 2) {
            reopened = 1;
            channels = 1;
            bits = 8;
            InterlockedIncrement(&g_log.out_open_calls);
            if (out->Open(rate, channels, bits, 0, 0) < 0) return;
        }
        int room = out->CanWrite();
        if (done) {
            /* A thread may be held up anywhere, here between its look for a seek and its
             * question whether the output still plays. */
            if (t->drain_poll_lag_ms) Sleep((DWORD)t->drain_poll_lag_ms);
            if (!out->IsPlaying()) break;
            Sleep(10);
            continue;
        }
        int frame_bytes = channels * bits / 8;
        uint32_t n = c->src.frames - pos;
        if (n > BLOCK_FRAMES) n = BLOCK_FRAMES;
        int len = (int)n * frame_bytes;
        if (room < len) {
            InterlockedIncrement(&g_log.room_waits);
            Sleep(20);
            continue;
        }
        if (t->overwrite) {
            /* The whole room and the excess on top, as many frames as that holds; what is
             * left after the item's last frame is silence. */
            len = (room < OVERWRITE_ROOM_MAX ? room : OVERWRITE_ROOM_MAX) + t->overwrite;
            uint32_t fit = (uint32_t)(len / frame_bytes);
            n = c->src.frames - pos;
            if (fit < n) n = fit;
            memset(c->buffer, 0, (size_t)len);
        }
        render(&c->src, c->buffer, pos, n, channels, bits);
        if (!t->overwrite && g_module.dsp_isactive && g_module.dsp_dosamples &&
            g_module.dsp_isactive()) {
            int got = g_module.dsp_dosamples((short*)c->buffer, (int)n, bits, channels, rate);
            if (got < 0) got = 0;
            if (got > 2 * BLOCK_FRAMES) got = 2 * BLOCK_FRAMES;
            len = got * frame_bytes;
        }
        int ms = ms_of_frame(c, pos);
        if (g_module.SAAddPCMData) g_module.SAAddPCMData(c->buffer, channels, bits, ms);
        if (g_module.VSAAddPCMData) g_module.VSAAddPCMData(c->buffer, channels, bits, ms);
        /* write_len: the length claimed once, for a buffer that holds one block; the log
         * counts the bytes the block really has. */
        out->Write((char*)c->buffer, claim ? t->write_len : len);
        claim = 0;
        InterlockedExchangeAdd(&g_log.bytes_written, len);
        pos += n;
        InterlockedExchange(&c->position_ms, ms_of_frame(c, pos));
        if (pos >= c->src.frames) done = 1;
        decode_thread_faults(t); /* as a decoder faulting on what follows its first block */
    }
    if (t->no_eof) {
        InterlockedIncrement(&g_log.out_close_calls);
        out->Close();
    } else if (t->end_command) {
        post_end_command((WPARAM)t->end_command);
    } else {
        post_eof();
    }
    if (t->sticky) linger_after_stop(c, out);
}

/* in_ipc.dll: asks the main window for the version and waits a while for the answer;
 * whether it came. */
static int ask_main_window(void) {
    InterlockedIncrement(&g_log.ipc_asks);
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutA(g_module.hMainWindow, WM_WA_IPC, 0, WA_IPC_GETVERSION, SMTO_NORMAL,
                             IPC_ANSWER_MS, &answer))
        return 0;
    InterlockedIncrement(&g_log.ipc_answers);
    InterlockedExchange(&g_log.ipc_last_answer, (LONG)answer);
    return 1;
}

static unsigned __stdcall decode_thread(void* arg) {
    play_ctx* c = (play_ctx*)arg;
    /* Without an answer in_ipc.dll cannot go on, as a plug-in that needs one: it ends
     * without writing. */
    if (!TP_ASKS_MAIN_WINDOW || ask_main_window()) {
        if (TP_USES_OUTPUT)
            run_with_output(c);
        else
            run_without_output(c);
    }
    InterlockedDecrement(&g_log.decode_thread_alive);
    ctx_release(c);
    return 0;
}

static void wait_lingering(void) {
    if (!g_lingering) return;
    WaitForSingleObject(g_lingering, LINGER_WAIT_MS);
    CloseHandle(g_lingering);
    g_lingering = NULL;
}

/* ---- The record's entries --------------------------------------------------------------- */

static HANDLE g_thread; /* the playing item's decode thread; Play and Stop only */

/* Ends the playing item, if any: the decode thread first, then the output. */
static void stop_item(void) {
    EnterCriticalSection(&g_lock);
    play_ctx* c = g_play;
    g_play = NULL;
    LeaveCriticalSection(&g_lock);
    if (!c) return;
    c->stop_tick = (LONG)GetTickCount();
    InterlockedExchange(&c->stop_requested, 1);
    SetEvent(c->stop_event);
    DWORD wait =
        c->src.tone.sticky || c->src.tone.write_stall_ms ? STICKY_STOP_WAIT_MS : STOP_WAIT_MS;
    if (g_thread) {
        if (WaitForSingleObject(g_thread, wait) == WAIT_OBJECT_0) {
            CloseHandle(g_thread);
        } else {
            wait_lingering();
            g_lingering = g_thread;
        }
        g_thread = NULL;
    }
    if (TP_USES_OUTPUT && g_module.outMod) {
        InterlockedIncrement(&g_log.out_close_calls);
        g_module.outMod->Close();
    }
    ctx_release(c);
}

static void WA_CDECL tp_config(HWND parent) {
    log_call("Config");
    InterlockedIncrement(&g_log.config_calls);
    g_log.config_parent = parent;
#if defined(TP_VARIANT_SETTINGS)
    settings_config(g_instance, parent);
#endif
}

static void WA_CDECL tp_about(HWND parent) {
    log_call("About");
    InterlockedIncrement(&g_log.about_calls);
    g_log.about_parent = parent;
}

static void WA_CDECL tp_init(void) {
    log_call("Init");
    InterlockedIncrement(&g_log.init_calls);
    g_log.main_window_at_init = g_module.hMainWindow;
    /* Many plug-ins ask for the version first; with no window yet the answer is 0. */
    g_log.ipc_version_answer =
        (LONG)SendMessageA(g_module.hMainWindow, WM_WA_IPC, 0, WA_IPC_GETVERSION);
    open_counters();
    COUNT_CALL(init_calls);
    if (in_primary()) COUNT_CALL(primary_inits);
    end_process_if_asked();
#if defined(TP_VARIANT_INIT_CRASH)
    tp_null_write();
#elif defined(TP_VARIANT_INIT_HANG)
    tp_hang();
#elif defined(TP_VARIANT_SETTINGS)
    settings_load(g_instance);
#endif
}

static void WA_CDECL tp_quit(void) {
    log_call("Quit");
    InterlockedIncrement(&g_log.quit_calls);
    COUNT_CALL(quit_calls);
    if (!in_primary()) COUNT_CALL(quits_outside_primaries);
#if defined(TP_VARIANT_QUIT_CRASH)
    tp_null_write();
#endif
    stop_item();
    wait_lingering();
#if defined(TP_VARIANT_SETTINGS)
    settings_save(g_instance);
#endif
}

/* title_bytes: n bytes of 't' from the title's start, as far as the plug-in likes, and a
 * terminator only inside the buffer it was written for. */
static void fill_title(char* title, int n) {
    memset(title, 't', (size_t)n);
    if (n < TITLE_BUFFER) title[n] = '\0';
}

/* GetFileInfo's answer about s, and the faults it acts out. */
static void write_info(const source* s, char* title, int* length) {
    if (s->tone.crash == TONE_CRASH_INFO) tp_crash(s->tone.crash);
    if (s->tone.hang == TONE_HANG_INFO) tp_hang();
    if (s->tone.info_silent) return;
    if (title && s->tone.has_title_bytes) {
        /* The Unicode variant writes its wide characters itself (unicode_entries.c). */
        if (!TP_WIDE_TITLE) fill_title(title, s->tone.title_bytes);
    } else if (title) {
        size_t n = strlen(s->title);
        if (n > TITLE_BUFFER - 1) n = TITLE_BUFFER - 1;
        memcpy(title, s->title, n);
        title[n] = '\0';
        if (s->tone.title_fill) title[TITLE_BUFFER - 1] = '\0';
    }
    if (length) *length = s->length_ms;
}

/* As a plug-in that keeps its windows alive while it reads: whatever the caller's thread has
 * waiting is dispatched here, inside the call. */
static void pump_messages(void) {
    MSG m;
    while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

/* Describes the file, or the playing item when file is empty or null. */
static void describe(const char* file, char* title, int* length) {
    if (!file || !*file) {
        play_ctx* c = ctx_current();
        if (c) {
            write_info(&c->src, title, length);
            ctx_release(c);
        }
        return;
    }
    source* s = (source*)malloc(sizeof *s);
    if (!s) return;
    if (load_source(file, s)) {
        if (s->tone.info_pump) pump_messages();
        write_info(s, title, length);
    }
    free_source(s);
    free(s);
}

/* The title_bytes of the file, or of the playing item when file is empty or null; -1 when
 * it has none. For unicode_entries.c, which writes those characters in its own width. */
int tp_title_bytes(const char* file) {
    int n = -1;
    if (!file || !*file) {
        play_ctx* c = ctx_current();
        if (c) {
            if (c->src.tone.has_title_bytes) n = c->src.tone.title_bytes;
            ctx_release(c);
        }
        return n;
    }
    source* s = (source*)malloc(sizeof *s);
    if (!s) return n;
    if (load_source(file, s) && s->tone.has_title_bytes) n = s->tone.title_bytes;
    free_source(s);
    free(s);
    return n;
}

static void WA_CDECL tp_get_file_info(const char* file, char* title, int* length) {
    log_call("GetFileInfo");
    InterlockedIncrement(&g_log.getfileinfo_calls);
    COUNT_CALL(info_calls);
    copy_path(g_log.last_info_path, sizeof g_log.last_info_path, file);
    describe(file, title, length);
    /* These titles tell a test what happened in this process, whatever the item. */
#if defined(TP_VARIANT_SETTINGS)
    if (title) settings_title(title, TITLE_BUFFER);
#endif
    if (TP_ASKS_MAIN_WINDOW) {
        const char* answer = ask_main_window() ? "ipc ok" : "no answer";
        if (title) lstrcpynA(title, answer, TITLE_BUFFER);
    }
}

static int WA_CDECL tp_info_box(const char* file, HWND parent) {
    (void)file;
    (void)parent;
    log_call("InfoBox");
    return 0;
}

static int WA_CDECL tp_is_our_file(const char* file) {
    (void)file;
    log_call("IsOurFile");
    return 0;
}

static int WA_CDECL tp_play(const char* file) {
    log_call("Play");
    InterlockedIncrement(&g_log.play_calls);
    COUNT_CALL(play_calls);
    copy_path(g_log.last_play_path, sizeof g_log.last_play_path, file);
    g_log.main_window_at_play = g_module.hMainWindow;
    stop_item();
    wait_lingering();

    play_ctx* c = (play_ctx*)calloc(1, sizeof *c);
    if (!c) return 1;
    c->refs = 1;
    if (!load_source(file, &c->src)) {
        ctx_release(c);
        return 1;
    }
    const tone_config* t = &c->src.tone;
    if (t->crash == TONE_CRASH_PLAY) tp_crash(t->crash);
    if (t->hang == TONE_HANG_PLAY) tp_hang();
    if (t->hang_play_ms) Sleep((DWORD)t->hang_play_ms);
    if (t->play_result != 0) {
        int result = t->play_result;
        ctx_release(c);
        return result;
    }
    c->buffer_size =
        t->overwrite ? (size_t)OVERWRITE_ROOM_MAX + (size_t)t->overwrite : (size_t)BLOCK_BUFFER;
    c->buffer = (unsigned char*)malloc(c->buffer_size);
    c->stop_event = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!c->buffer || !c->stop_event) {
        ctx_release(c);
        return 1;
    }
    /* Counted from here so that a test sees the thread alive even before it is scheduled. */
    InterlockedIncrement(&g_log.decode_thread_alive);
    InterlockedIncrement(&c->refs); /* the decode thread's */
    HANDLE thread = (HANDLE)_beginthreadex(NULL, 0, decode_thread, c, 0, NULL);
    if (!thread) {
        InterlockedDecrement(&g_log.decode_thread_alive);
        InterlockedDecrement(&c->refs);
        ctx_release(c);
        return 1;
    }
    g_thread = thread;
    EnterCriticalSection(&g_lock);
    g_play = c;
    LeaveCriticalSection(&g_lock);
    return 0;
}

static void WA_CDECL tp_pause(void) {
    log_call("Pause");
}
static void WA_CDECL tp_unpause(void) {
    log_call("UnPause");
}
static int WA_CDECL tp_is_paused(void) {
    log_call("IsPaused");
    return 0;
}

static void WA_CDECL tp_stop(void) {
    log_call("Stop");
    InterlockedIncrement(&g_log.stop_calls);
    play_ctx* c = ctx_current();
    if (c) {
        int hang = c->src.tone.hang_stop_ms;
        ctx_release(c);
        if (hang) Sleep((DWORD)hang);
    }
    stop_item();
}

static int WA_CDECL tp_get_length(void) {
    log_call("GetLength");
    InterlockedIncrement(&g_log.getlength_calls);
    play_ctx* c = ctx_current();
    if (!c) return 0;
    int ms = c->src.length_ms;
    ctx_release(c);
    return ms;
}

static int WA_CDECL tp_get_output_time(void) {
    play_ctx* c = ctx_current();
    if (!c) return 0;
    int ms = c->position_ms;
    ctx_release(c);
    return ms;
}

static void WA_CDECL tp_set_output_time(int ms) {
    log_call("SetOutputTime");
    InterlockedIncrement(&g_log.seek_calls);
    InterlockedExchange(&g_log.last_seek_ms, ms);
    play_ctx* c = ctx_current();
    if (!c) return;
    if (c->src.tone.hang_seek_ms) Sleep((DWORD)c->src.tone.hang_seek_ms);
    InterlockedExchange(&c->seek_ms, ms);
    InterlockedExchange(&c->seek_kept[c->seek_asked % SEEK_KEPT], ms);
    InterlockedIncrement(&c->seek_asked);
    InterlockedExchange(&c->seek_pending, 1);
    ctx_release(c);
}

static void WA_CDECL tp_set_volume(int volume) {
    (void)volume;
}
static void WA_CDECL tp_set_pan(int pan) {
    (void)pan;
}

/* Stored at offset 140 so tests can see that nobody overwrites it; never meant to be called. */
static void WA_CDECL tp_eq_set(int on, char data[10], int preamp) {
    (void)on;
    (void)data;
    (void)preamp;
    log_call("EQSet");
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        g_instance = instance;
        InitializeCriticalSection(&g_lock);
    }
    if (reason == DLL_PROCESS_DETACH) DeleteCriticalSection(&g_lock);
    return TRUE;
}

In_Module g_module = {
    .version = 0x100,
    .description = TP_DESCRIPTION,
    .FileExtensions = TP_EXTENSIONS,
    .is_seekable = TP_SEEKABLE,
    .UsesOutputPlug = TP_USES_OUTPUT,
    .Config = tp_config,
    .About = tp_about,
    .Init = tp_init,
    .Quit = tp_quit,
    .GetFileInfo = tp_get_file_info,
    .InfoBox = tp_info_box,
    .IsOurFile = tp_is_our_file,
    .Play = tp_play,
    .Pause = tp_pause,
    .UnPause = tp_unpause,
    .IsPaused = tp_is_paused,
    .Stop = tp_stop,
    .GetLength = tp_get_length,
    .GetOutputTime = tp_get_output_time,
    .SetOutputTime = tp_set_output_time,
    .SetVolume = tp_set_volume,
    .SetPan = tp_set_pan,
    .EQSet = tp_eq_set,
};

#if defined(TP_VARIANT_NAMED_BY_FILE)
/* The module's file name without its folder, its "in_" and its ".dll", in lower case; the
 * texts stay empty, claiming nothing, when the name does not fit. */
static void name_from_module_file(void) {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(g_instance, path, sizeof path);
    if (n == 0 || n >= sizeof path) return;
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    if (_strnicmp(name, "in_", 3) == 0) name += 3;
    char ext[32];
    size_t len = 0;
    for (; name[len] && name[len] != '.'; ++len) {
        if (len + 1 >= sizeof ext) return;
        const char c = name[len];
        ext[len] = c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
    }
    ext[len] = '\0';
    if (len == 0) return;
    /* The list's pairs end with an empty string: the buffer's zeros after the last. */
    const int used = wsprintfA(g_named_extensions, "%s", ext);
    wsprintfA(g_named_extensions + used + 1, "Test tone files (%s)", ext);
    wsprintfA(g_named_description, "Test tone decoder (%s)", ext);
}

TP_EXPORT In_Module* __cdecl winampGetInModule2(void) {
    if (!g_named_extensions[0]) name_from_module_file();
    return &g_module;
}
#elif defined(TP_VARIANT_NULLREC)
TP_EXPORT In_Module* __cdecl winampGetInModule2(void) {
    return NULL;
}
#elif !defined(TP_VARIANT_NOEXPORT) && !defined(TP_VARIANT_UNICODE)
TP_EXPORT In_Module* __cdecl winampGetInModule2(void) {
    return &g_module;
}
#endif
