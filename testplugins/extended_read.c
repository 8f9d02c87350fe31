/* The extended-read exports of the test plug-ins in_pull.dll (ANSI open and setTime) and
 * in_pullw.dll (wide open only, no setTime). Each is linked with in_test.c, whose Play
 * plays the same files, so a host that falls back to Play still gets the item. They read
 * tone files and PCM WAV files through testplugin_formats; a tone's pull_* keys make them
 * misbehave (pull_overrun=1: getData writes and answers twice the asked length), and
 * crash=pull makes getData fault. Asked for one channel, they downmix. By default they give
 * the item's own depth whatever depth is asked, as plug-ins that read PCM as it is stored
 * do; the key pull_depth makes them answer the request as other real plug-ins do
 * (tone_file.h), converting the samples: a wider depth shifts them up, a narrower one drops
 * their low bits.
 *
 * Threads: any thread may call any export; a handle is used by one caller at a time. The
 * log's counters are interlocked; g_gate is set by tests between calls. */
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "faults.h"
#include "pull_plugin_api.h"
#include "riff_wav.h"
#include "tone_file.h"
#include "tone_signal.h"
#include "whole_file.h"

#define TP_EXPORT __declspec(dllexport)

enum {
    MAX_CHANNELS = 8,
    MAX_FRAME_BYTES = MAX_CHANNELS * 4,
    GATE_WAIT_MS = 10000,
};

static pull_call_log g_log = {.killswitch_at_close = -1};
static HANDLE volatile g_gate_entered, g_gate_release;

TP_EXPORT pull_call_log* __cdecl test_pull_log(void) {
    return &g_log;
}

TP_EXPORT void __cdecl test_pull_reset(void) {
    memset(&g_log, 0, sizeof g_log);
    g_log.killswitch_at_close = -1;
}

TP_EXPORT void __cdecl test_pull_gate(HANDLE entered, HANDLE release) {
    g_gate_entered = entered;
    g_gate_release = release;
}

/* Counts a call as inside the exports for its length. */
static void enter_call(void) {
    LONG now = InterlockedIncrement(&g_log.inside);
    LONG most = g_log.most_inside;
    while (now > most) {
        LONG seen = InterlockedCompareExchange(&g_log.most_inside, now, most);
        if (seen == most) break;
        most = seen;
    }
}
static void leave_call(void) {
    InterlockedDecrement(&g_log.inside);
}

/* ---- One open item ---------------------------------------------------------------------- */

typedef struct pull_item {
    int is_tone;
    tone_config tone;
    unsigned char* file; /* a WAV file's bytes */
    wav_format wav;
    int rate, channels, bits;
    uint32_t frames;
    int out_channels; /* 1 when downmixing */
    int out_bits;     /* the depth of what getData writes */
    uint32_t pos;     /* the next frame to render */
    unsigned char part[MAX_FRAME_BYTES];
    int part_at, part_len; /* a rendered frame partly handed over */
    int* killswitch;       /* as the last getData received it */
} pull_item;

/* Fills *item from the file's bytes; 0 when they are neither a usable WAV nor a tone. */
static int load_item(unsigned char* data, size_t size, pull_item* item) {
    if (!data) return 0;
    if (size >= 4 && memcmp(data, "RIFF", 4) == 0) {
        if (!wav_parse(data, size, &item->wav)) {
            free(data);
            return 0;
        }
        item->file = data;
        item->rate = item->wav.rate;
        item->channels = item->wav.channels;
        item->bits = item->wav.bits;
        item->frames = item->wav.data_size / (uint32_t)item->wav.block_align;
        return 1;
    }
    int ok = tone_parse((const char*)data, size, &item->tone, NULL, 0);
    free(data);
    if (!ok) return 0;
    item->is_tone = 1;
    item->rate = item->tone.rate;
    item->channels = item->tone.channels;
    item->bits = item->tone.bits;
    item->frames = item->tone.frames;
    return 1;
}

static int64_t signed_of(uint32_t pattern, int bits) {
    if (bits == 8) return (int64_t)(pattern & 0xFFu) - 128;
    if (bits == 32) return (int32_t)pattern;
    uint32_t sign = 1u << (bits - 1);
    pattern &= (sign << 1) - 1u;
    return (int64_t)(pattern ^ sign) - (int64_t)sign;
}

/* The stored pattern of one of the item's own samples. */
static uint32_t sample_of(const pull_item* item, uint32_t frame, int channel) {
    if (!item->is_tone) {
        const unsigned char* p = item->file + item->wav.data_offset +
                                 (size_t)frame * item->wav.block_align +
                                 (size_t)channel * (item->bits / 8);
        uint32_t v = 0;
        for (int i = 0; i < item->bits / 8; ++i) v |= (uint32_t)p[i] << (8 * i);
        return v;
    }
    if (item->tone.signal == TONE_RAMP) return tone_sample(frame, channel, item->bits, 0);
    if (item->tone.signal == TONE_SINE)
        return tone_sine_sample(frame, channel, item->bits, item->rate);
    return tone_store_value(0, item->bits);
}

/* A signed sample of `from` bits at `to` bits: shifted up, or its low bits dropped. */
static int64_t rescale(int64_t value, int from, int to) {
    if (to >= from) return value * ((int64_t)1 << (to - from));
    return value >> (from - to); /* arithmetic: the floor, as dropping the low bytes gives */
}

/* One frame as handed over: the item's own samples, or their mean (truncated) when mono
 * was asked for, at the depth answered. */
static void render_frame(const pull_item* item, uint32_t frame, unsigned char* out) {
    int width = item->out_bits / 8;
    if (item->out_channels == item->channels && item->out_bits == item->bits) {
        for (int c = 0; c < item->channels; ++c)
            tone_put(out + c * width, sample_of(item, frame, c), item->bits);
        return;
    }
    if (item->out_channels == item->channels) {
        for (int c = 0; c < item->channels; ++c) {
            int64_t v = signed_of(sample_of(item, frame, c), item->bits);
            tone_put(out + c * width,
                     tone_store_value(rescale(v, item->bits, item->out_bits), item->out_bits),
                     item->out_bits);
        }
        return;
    }
    int64_t sum = 0;
    for (int c = 0; c < item->channels; ++c)
        sum += signed_of(sample_of(item, frame, c), item->bits);
    tone_put(
        out,
        tone_store_value(rescale(sum / item->channels, item->bits, item->out_bits), item->out_bits),
        item->out_bits);
}

/* The depth of the data for a request of `asked` bits; 0 when the open is refused. *bps gets
 * the answer, which tone keys may make a lie. */
static int answer_depth(const pull_item* item, int asked, int* bps) {
    int bits = item->bits;
    switch (item->tone.pull_depth) {
        case TONE_DEPTH_OWN:
            break;
        case TONE_DEPTH_HONOUR:
            if (asked == 16 || asked == 24 || asked == 32) bits = asked;
            break;
        case TONE_DEPTH_ALWAYS16:
            bits = 16;
            break;
        case TONE_DEPTH_UNCHANGED:
            return 16; /* *bps stays as the caller left it */
        case TONE_DEPTH_ONLY16:
            if (asked != 16) return 0;
            bits = 16;
            break;
    }
    *bps = bits;
    return bits;
}

/* Busy work standing for a decoder's own cost per call. */
static void spend_microseconds(int us) {
    if (us <= 0) return;
    LARGE_INTEGER f, start, now;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&start);
    const LONGLONG ticks = f.QuadPart * us / 1000000;
    do {
        QueryPerformanceCounter(&now);
    } while (now.QuadPart - start.QuadPart < ticks);
}

static intptr_t open_item(unsigned char* data, size_t size, int* out_size, int* bps, int* nch,
                          int* srate) {
    LONG open_number = InterlockedIncrement(&g_log.opens);
    if (open_number <= 16)
        InterlockedExchange(&g_log.asked_bits_by_open[open_number - 1], bps ? *bps : 0);
    g_log.open_thread = GetCurrentThreadId();
    InterlockedExchange(&g_log.asked_size, out_size ? *out_size : 0);
    InterlockedExchange(&g_log.asked_bits, bps ? *bps : 0);
    InterlockedExchange(&g_log.asked_channels, nch ? *nch : 0);
    InterlockedExchange(&g_log.asked_rate, srate ? *srate : 0);
    pull_item* item = (pull_item*)calloc(1, sizeof *item);
    if (!item || !out_size || !bps || !nch || !srate || !load_item(data, size, item) ||
        item->tone.pull_open_fails) {
        if (item) free(item->file);
        free(item);
        return 0;
    }
    const tone_config* t = &item->tone;
    item->out_bits = answer_depth(item, *bps, bps);
    if (!item->out_bits) {
        free(item->file);
        free(item);
        return 0;
    }
    item->out_channels = (*nch == 1 && item->channels > 1) ? 1 : item->channels;
    if (t->has_pull_bits) *bps = t->pull_bits;
    *nch = t->has_pull_channels ? t->pull_channels : item->out_channels;
    *srate = t->has_pull_rate ? t->pull_rate : item->rate;
    *out_size = (int)item->frames * item->out_channels * (item->out_bits / 8);
    return (intptr_t)item;
}

/* ---- The exports ------------------------------------------------------------------------ */

#if defined(TP_PULL_ANSI)
TP_EXPORT intptr_t __cdecl winampGetExtendedRead_open(const char* path, int* size, int* bps,
                                                      int* nch, int* srate) {
    enter_call();
    lstrcpynA(g_log.last_path, path ? path : "", MAX_PATH);
    size_t n = 0;
    unsigned char* data =
        path ? read_whole_file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, NULL),
                               &n)
             : NULL;
    intptr_t handle = open_item(data, n, size, bps, nch, srate);
    leave_call();
    return handle;
}
#else
TP_EXPORT intptr_t __cdecl winampGetExtendedRead_openW(const wchar_t* path, int* size, int* bps,
                                                       int* nch, int* srate) {
    enter_call();
    lstrcpynW(g_log.last_path_w, path ? path : L"", MAX_PATH);
    size_t n = 0;
    unsigned char* data =
        path ? read_whole_file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, NULL),
                               &n)
             : NULL;
    intptr_t handle = open_item(data, n, size, bps, nch, srate);
    leave_call();
    return handle;
}
#endif

TP_EXPORT intptr_t __cdecl winampGetExtendedRead_getData(intptr_t handle, char* dest, int len,
                                                         int* killswitch) {
    enter_call();
    InterlockedIncrement(&g_log.get_data_calls);
    g_log.get_data_thread = GetCurrentThreadId();
    pull_item* item = (pull_item*)handle;
    item->killswitch = killswitch;
    if (killswitch && *killswitch) InterlockedIncrement(&g_log.killswitch_raised_calls);
    HANDLE release = g_gate_release;
    if (release) {
        if (g_gate_entered) SetEvent(g_gate_entered);
        WaitForSingleObject(release, GATE_WAIT_MS);
    }
    const tone_config* t = &item->tone;
    if (t->crash == TONE_CRASH_PULL) tp_crash(t->crash);
    spend_microseconds(t->cost_us_per_block);
    if (t->has_pull_error_at && item->pos >= (uint32_t)t->pull_error_at && !item->part_len) {
        leave_call();
        return -1;
    }
    uint32_t end = item->frames;
    if (t->has_pull_error_at && (uint32_t)t->pull_error_at < end) end = (uint32_t)t->pull_error_at;
    int limit = len < 0 ? 0 : len;
    if (t->pull_piece && limit > t->pull_piece) limit = t->pull_piece;
    /* pull_overrun: as a reader that takes the asked length for samples where it is bytes. */
    const int overrun = t->pull_overrun && limit > 0 && limit <= INT_MAX / 2;
    if (overrun) limit *= 2;

    const int frame_bytes = item->out_channels * (item->out_bits / 8);
    int done = 0;
    while (done < limit) {
        if (item->part_at < item->part_len) {
            int n = item->part_len - item->part_at;
            if (n > limit - done) n = limit - done;
            memcpy(dest + done, item->part + item->part_at, (size_t)n);
            item->part_at += n;
            done += n;
            continue;
        }
        item->part_at = item->part_len = 0;
        if (item->pos >= end) break;
        if (limit - done >= frame_bytes) {
            render_frame(item, item->pos++, (unsigned char*)dest + done);
            done += frame_bytes;
        } else {
            render_frame(item, item->pos++, item->part);
            item->part_len = frame_bytes;
        }
    }
    if (overrun && done < limit) {
        memset(dest + done, 0, (size_t)(limit - done));
        done = limit;
    }
    leave_call();
    return done;
}

#if defined(TP_PULL_SET_TIME)
TP_EXPORT int __cdecl winampGetExtendedRead_setTime(intptr_t handle, int ms) {
    enter_call();
    InterlockedIncrement(&g_log.set_time_calls);
    InterlockedExchange(&g_log.last_set_time_ms, ms);
    pull_item* item = (pull_item*)handle;
    long long frame = ms > 0 ? (long long)ms * item->rate / 1000 : 0;
    item->pos = frame > item->frames ? item->frames : (uint32_t)frame;
    item->part_at = item->part_len = 0;
    leave_call();
    return 1;
}
#endif

TP_EXPORT void __cdecl winampGetExtendedRead_close(intptr_t handle) {
    enter_call();
    InterlockedIncrement(&g_log.closes);
    g_log.close_thread = GetCurrentThreadId();
    pull_item* item = (pull_item*)handle;
    if (item) {
        InterlockedExchange(&g_log.killswitch_at_close, item->killswitch ? *item->killswitch : -1);
        free(item->file);
        free(item);
    }
    leave_call();
}
