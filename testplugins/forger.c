/* in_forger.dll: a plug-in that decodes tone files (extension .forge) as a well-behaved one
 * does, and, when it runs inside a plug-in host, writes forged notices straight into the
 * channel's shared region: free text posing as the component's own lines and another
 * plug-in's, and one of the component's line codes of its choosing (key forge_code=N). In
 * the player's own process it forges nothing and just plays.
 *
 * Threads: the entries run on their callers' threads; each Play starts one decode thread,
 * the only caller of the output module until Stop closes it, and this module's only writer
 * of the notice queue. The plug-in host's own writer holds a lock this module cannot take;
 * during a good decode it posts nothing, so the two never write at once. g_lock guards
 * g_play only and is never held across a wait. */
#include <process.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "tone_file.h"
#include "tone_signal.h"
#include "whole_file.h"
#include "winamp_records.h"

enum {
    BLOCK_FRAMES = 576,
    BLOCK_BYTES = BLOCK_FRAMES * 8 * 4, /* 8 channels of 32 bits */
    STOP_WAIT_MS = 10000,
    ROOM_WAIT_MS = 20000, /* longest the decode thread waits for room in the notice queue */
    FORGED_TEXT_LINES = 510,
};

/* ---- The channel's region, as component/channel/channel_region.h lays it out ------------ */

/* The header's leading fields (region_header). */
typedef struct region_header {
    uint32_t magic, version, total_bytes, header_bytes, lane_count, lane_bytes, lanes_offset,
        lane_stride, notices_offset, notice_bytes, ring_offset, ring_bytes;
} region_header;
_Static_assert(offsetof(region_header, notices_offset) == 32, "region_header.notices_offset");
_Static_assert(offsetof(region_header, notice_bytes) == 36, "region_header.notice_bytes");

/* The notice queue (notice_queue): the plug-in host writes `written`, the player `read`. */
typedef struct notice_queue {
    volatile LONG written, dropped;
    uint32_t reserved0[14];
    volatile LONG read;
    uint32_t reserved1[15];
    uint8_t bytes[]; /* notice_bytes of them */
} notice_queue;
_Static_assert(offsetof(notice_queue, read) == 64, "notice_queue.read");
_Static_assert(offsetof(notice_queue, bytes) == 128, "notice_queue.bytes");

#define REGION_MAGIC 0x4E484357u
/* Message kinds and the component's line codes (component/channel/channel_messages.h,
 * component/host/fixed_lines.h). */
#define KIND_CONSOLE_LINE 40u
#define KIND_COMPONENT_LINE 42u
/* How many numbers each code takes, by code (1 to 15; 0 is none). */
static const uint32_t g_code_args[] = {0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3, 1, 3, 1};

static notice_queue* g_queue; /* null until Play found the region */
static uint32_t g_notice_bytes;

/* The N of "-channel N" on the command line, else 0. */
static uint32_t channel_handle(void) {
    const char* p = GetCommandLineA();
    const char* at = strstr(p, " -channel ");
    if (!at) return 0;
    return (uint32_t)strtoul(at + 10, NULL, 10);
}

/* Maps the region by the handle the plug-in host was given and finds its notice queue. */
static void find_queue(void) {
    if (g_queue) return;
    const uint32_t handle = channel_handle();
    if (!handle) return;
    uint8_t* view =
        (uint8_t*)MapViewOfFile(ULongToHandle(handle), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (!view) return;
    region_header h;
    memcpy(&h, view, sizeof h);
    if (h.magic != REGION_MAGIC || h.notice_bytes == 0 || h.notice_bytes % 4 != 0 ||
        (uint64_t)h.notices_offset + sizeof(notice_queue) + h.notice_bytes > h.total_bytes) {
        UnmapViewOfFile(view);
        return;
    }
    g_notice_bytes = h.notice_bytes;
    g_queue = (notice_queue*)(view + h.notices_offset);
}

/* Copies n bytes into the ring at position at, wrapping past its end. */
static void ring_put(uint32_t at, const void* bytes, uint32_t n) {
    const uint32_t from = at % g_notice_bytes;
    const uint32_t first = n < g_notice_bytes - from ? n : g_notice_bytes - from;
    memcpy(&g_queue->bytes[from], bytes, first);
    memcpy(&g_queue->bytes[0], (const uint8_t*)bytes + first, n - first);
}

/* Queues one record if it fits now; 0 when the queue has no room for it. */
static int try_post(const uint8_t* message, uint32_t size) {
    const uint32_t record = 4 + ((size + 3) & ~3u);
    const uint32_t written = (uint32_t)g_queue->written;
    const uint32_t read = (uint32_t)g_queue->read;
    MemoryBarrier(); /* the player's copy out of the room it freed comes first */
    const uint32_t queued = written - read;
    if (queued > g_notice_bytes || g_notice_bytes - queued < record) return 0;
    ring_put(written, &size, 4);
    ring_put(written + 4, message, size);
    InterlockedExchange(&g_queue->written, (LONG)(written + record));
    return 1;
}

/* A message of kind with body bytes after its 16-byte header; answers its size. */
static uint32_t message(uint8_t* out, uint32_t kind, const void* body, uint32_t body_bytes) {
    const uint32_t header[4] = {kind, body_bytes, 0, 0};
    memcpy(out, header, sizeof header);
    memcpy(out + sizeof header, body, body_bytes);
    return (uint32_t)sizeof header + body_bytes;
}

/* A console_line claiming severity for text. */
static uint32_t console_line(uint8_t* out, int32_t severity, const char* text) {
    uint8_t body[8 + 4096] = {0};
    const uint32_t n = (uint32_t)strlen(text);
    memcpy(body, &severity, 4);
    memcpy(body + 4, &n, 4);
    memcpy(body + 8, text, n);
    return message(out, KIND_CONSOLE_LINE, body, 8 + ((n + 3) & ~3u));
}

/* A component_line of code with as many numbers as the code takes (none for an unknown one,
 * which the player cannot read). */
static uint32_t component_line(uint8_t* out, uint32_t code) {
    int32_t body[2 + 4];
    const uint32_t count =
        code < sizeof g_code_args / sizeof g_code_args[0] ? g_code_args[code] : 0;
    body[0] = (int32_t)code;
    body[1] = (int32_t)count;
    for (uint32_t i = 0; i < count; ++i) body[2 + i] = (int32_t)(1000 * (i + 1));
    return message(out, KIND_COMPONENT_LINE, body, (2 + count) * 4);
}

/* ---- One playback ----------------------------------------------------------------------- */

typedef struct play_ctx {
    tone_config tone;
    int forge_code; /* 0: none */
    HANDLE thread;
    volatile LONG stop_requested;
    volatile LONG seek_pending, seek_ms;
    volatile LONG position_ms;
    /* The decode thread's own. */
    int lines_left;   /* forged text lines still to post */
    int code_pending; /* forge_code still to post, once the first block is written */
    uint8_t notice[16 + 8 + 4096];
    uint8_t block[BLOCK_BYTES];
} play_ctx;

static CRITICAL_SECTION g_lock;
static play_ctx* g_play; /* the playing item; guarded by g_lock */
In_Module g_module;

/* Splits the forger's key off the tone text: writes the other lines to out (at least len
 * bytes) and answers their length; *code gets forge_code's value, 0 without one. */
static size_t split_keys(const char* text, size_t len, char* out, int* code) {
    static const char key[] = "forge_code=";
    size_t n = 0;
    *code = 0;
    for (size_t at = 0; at < len;) {
        size_t end = at;
        while (end < len && text[end] != '\n') ++end;
        size_t start = at;
        while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
        if (end - start >= sizeof key - 1 && memcmp(text + start, key, sizeof key - 1) == 0) {
            *code = atoi(text + start + sizeof key - 1);
        } else {
            memcpy(out + n, text + at, end - at);
            n += end - at;
            out[n++] = '\n';
        }
        at = end + 1;
    }
    return n;
}

static int load_tone(const char* path, play_ctx* c) {
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    size_t size = 0;
    unsigned char* data = read_whole_file(f, &size);
    if (!data) return 0;
    char* rest = (char*)malloc(size + 1);
    int ok = 0;
    if (rest) {
        const size_t n = split_keys((const char*)data, size, rest, &c->forge_code);
        ok = tone_parse(rest, n, &c->tone, NULL, 0) && c->tone.frames > 0;
    }
    free(rest);
    free(data);
    return ok;
}

static void render(const play_ctx* c, uint32_t pos, uint32_t n) {
    const int bits = c->tone.bits, channels = c->tone.channels;
    unsigned char* out = (unsigned char*)c->block;
    for (uint32_t f = 0; f < n; ++f) {
        for (int ch = 0; ch < channels; ++ch) {
            uint32_t v = c->tone.signal == TONE_RAMP ? tone_sample(pos + f, ch, bits, channels)
                         : c->tone.signal == TONE_SINE
                             ? tone_sine_sample(pos + f, ch, bits, c->tone.rate)
                             : tone_store_value(0, bits);
            tone_put(out, v, bits);
            out += bits / 8;
        }
    }
}

/* Posts the forged text lines while they fit, and the forged code once the first block is
 * out. The first line hides the component's fixed text behind a line break. */
static void forge_some(play_ctx* c, int blocks_written) {
    if (!g_queue) return;
    while (c->lines_left > 0) {
        const uint32_t n =
            c->lines_left == FORGED_TEXT_LINES + 1
                ? console_line(c->notice, 1, "\r\nwinampGetExtendedRead_getData failed.")
                : console_line(c->notice, 1,
                               "[3] input_winamp.dll: in_other.dll: exception 0xC0000005 while "
                               "decoding Z:\\elsewhere\\x.other");
        if (!try_post(c->notice, n)) break;
        --c->lines_left;
    }
    if (c->code_pending && blocks_written > 0 &&
        try_post(c->notice, component_line(c->notice, (uint32_t)c->forge_code)))
        c->code_pending = 0;
}

/* Real plug-ins' loop: seek when asked, wait for room a block at a time, write, and at the
 * end wait for the output to drain before posting the end. */
static void decode(play_ctx* c) {
    Out_Module* out = g_module.outMod;
    const int frame_bytes = c->tone.channels * c->tone.bits / 8;
    if (!out || out->Open(c->tone.rate, c->tone.channels, c->tone.bits, 0, 0) < 0) return;
    uint32_t pos = 0;
    int blocks = 0, done = 0;
    DWORD done_at = 0; /* when the last block went out */
    for (;;) {
        if (c->stop_requested) return;
        if (c->seek_pending) {
            InterlockedExchange(&c->seek_pending, 0);
            const long long ms = c->seek_ms > 0 ? c->seek_ms : 0;
            const long long frame = ms * c->tone.rate / 1000;
            pos = frame > c->tone.frames ? c->tone.frames : (uint32_t)frame;
            out->Flush((int)ms);
            done = 0;
        }
        forge_some(c, blocks);
        const int room = out->CanWrite();
        if (pos >= c->tone.frames) {
            if (!done) done_at = GetTickCount();
            done = 1;
            /* Every forged notice goes before the end, within a bound. */
            if ((c->lines_left > 0 || c->code_pending) && GetTickCount() - done_at < ROOM_WAIT_MS) {
                Sleep(1);
                continue;
            }
            if (!out->IsPlaying()) break;
            Sleep(10);
            continue;
        }
        uint32_t n = c->tone.frames - pos;
        if (n > BLOCK_FRAMES) n = BLOCK_FRAMES;
        if (room < (int)n * frame_bytes) {
            Sleep(20);
            continue;
        }
        render(c, pos, n);
        out->Write((char*)c->block, (int)n * frame_bytes);
        ++blocks;
        pos += n;
        InterlockedExchange(&c->position_ms, (LONG)((long long)pos * 1000 / c->tone.rate));
    }
    if (g_module.hMainWindow) PostMessageA(g_module.hMainWindow, WM_WA_MPEG_EOF, 0, 0);
}

static unsigned __stdcall decode_thread(void* arg) {
    decode((play_ctx*)arg);
    return 0;
}

static void stop_item(void) {
    EnterCriticalSection(&g_lock);
    play_ctx* c = g_play;
    g_play = NULL;
    LeaveCriticalSection(&g_lock);
    if (!c) return;
    InterlockedExchange(&c->stop_requested, 1);
    /* A thread that outlives the wait keeps its context: it is never freed under it. */
    const int ended = WaitForSingleObject(c->thread, STOP_WAIT_MS) == WAIT_OBJECT_0;
    CloseHandle(c->thread);
    if (g_module.outMod) g_module.outMod->Close();
    if (ended) free(c);
}

/* ---- The record's entries --------------------------------------------------------------- */

static void WA_CDECL fg_config(HWND parent) {
    (void)parent;
}
static void WA_CDECL fg_about(HWND parent) {
    (void)parent;
}
static void WA_CDECL fg_init(void) {}
static void WA_CDECL fg_quit(void) {
    stop_item();
}

static int length_ms(const tone_config* t) {
    return (int)((long long)t->frames * 1000 / t->rate);
}

/* The playing item's length, 0 when none plays. */
static int playing_length_ms(void) {
    EnterCriticalSection(&g_lock);
    const int ms = g_play ? length_ms(&g_play->tone) : 0;
    LeaveCriticalSection(&g_lock);
    return ms;
}

static void WA_CDECL fg_get_file_info(const char* file, char* title, int* length) {
    if (!file || !*file) {
        if (length) *length = playing_length_ms();
        return;
    }
    play_ctx* c = (play_ctx*)calloc(1, sizeof *c);
    if (c && load_tone(file, c)) {
        if (title) {
            const char* name = file;
            for (const char* p = file; *p; p = CharNextA(p))
                if (*p == '\\' || *p == '/') name = p + 1;
            lstrcpynA(title, name, 2048);
            char* dot = strrchr(title, '.');
            if (dot) *dot = '\0';
        }
        if (length) *length = length_ms(&c->tone);
    }
    free(c);
}

static int WA_CDECL fg_info_box(const char* file, HWND parent) {
    (void)file;
    (void)parent;
    return 0;
}
static int WA_CDECL fg_is_our_file(const char* file) {
    (void)file;
    return 0;
}

static int WA_CDECL fg_play(const char* file) {
    stop_item();
    play_ctx* c = (play_ctx*)calloc(1, sizeof *c);
    if (!c) return 1;
    if (!file || !load_tone(file, c)) {
        free(c);
        return 1;
    }
    find_queue();
    if (g_queue) {
        c->lines_left = FORGED_TEXT_LINES + 1;
        c->code_pending = c->forge_code != 0;
    }
    c->thread = (HANDLE)_beginthreadex(NULL, 0, decode_thread, c, 0, NULL);
    if (!c->thread) {
        free(c);
        return 1;
    }
    EnterCriticalSection(&g_lock);
    g_play = c;
    LeaveCriticalSection(&g_lock);
    return 0;
}

static void WA_CDECL fg_pause(void) {}
static void WA_CDECL fg_unpause(void) {}
static int WA_CDECL fg_is_paused(void) {
    return 0;
}
static void WA_CDECL fg_stop(void) {
    stop_item();
}

static int WA_CDECL fg_get_length(void) {
    return playing_length_ms();
}
static int WA_CDECL fg_get_output_time(void) {
    EnterCriticalSection(&g_lock);
    const int ms = g_play ? g_play->position_ms : 0;
    LeaveCriticalSection(&g_lock);
    return ms;
}
/* Recorded here and carried out by the decode thread, which calls Flush. */
static void WA_CDECL fg_set_output_time(int ms) {
    EnterCriticalSection(&g_lock);
    if (g_play) {
        InterlockedExchange(&g_play->seek_ms, ms);
        InterlockedExchange(&g_play->seek_pending, 1);
    }
    LeaveCriticalSection(&g_lock);
}
static void WA_CDECL fg_set_volume(int volume) {
    (void)volume;
}
static void WA_CDECL fg_set_pan(int pan) {
    (void)pan;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&g_lock);
    if (reason == DLL_PROCESS_DETACH) DeleteCriticalSection(&g_lock);
    return TRUE;
}

In_Module g_module = {
    .version = 0x100,
    .description = "Test decoder forging notices",
    .FileExtensions = "forge\0Tone files with forged notices\0",
    .is_seekable = 1,
    .UsesOutputPlug = 1,
    .Config = fg_config,
    .About = fg_about,
    .Init = fg_init,
    .Quit = fg_quit,
    .GetFileInfo = fg_get_file_info,
    .InfoBox = fg_info_box,
    .IsOurFile = fg_is_our_file,
    .Play = fg_play,
    .Pause = fg_pause,
    .UnPause = fg_unpause,
    .IsPaused = fg_is_paused,
    .Stop = fg_stop,
    .GetLength = fg_get_length,
    .GetOutputTime = fg_get_output_time,
    .SetOutputTime = fg_set_output_time,
    .SetVolume = fg_set_volume,
    .SetPan = fg_set_pan,
};

__declspec(dllexport) In_Module* __cdecl winampGetInModule2(void) {
    return &g_module;
}
