/* The tone file: a few key=value lines that describe a deterministic signal and the faults a
 * test plug-in should act out while playing it. Parsing only; pure C, no Win32. */
#ifndef TONE_FILE_H
#define TONE_FILE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tone_kind { TONE_RAMP, TONE_SINE, TONE_SILENCE } tone_kind;

/* How a direct reader answers the depth asked of it in open's *bps, as real ones were seen
 * to: its own depth whatever is asked (the default); 16, 24 and 32 honoured and its own depth
 * otherwise; always 16; *bps left as it was while 16-bit data is written; no handle for any
 * depth but 16. */
typedef enum tone_pull_depth {
    TONE_DEPTH_OWN,
    TONE_DEPTH_HONOUR,
    TONE_DEPTH_ALWAYS16,
    TONE_DEPTH_UNCHANGED,
    TONE_DEPTH_ONLY16
} tone_pull_depth;

/* Where a plug-in faults for real (crash=) or stops for good (hang=), as real ones were seen
 * to; TONE_CRASH_NONE and TONE_HANG_NONE by default. The decode thread's faults come after
 * its first block was written (at once in a plug-in without output). */
typedef enum tone_crash {
    TONE_CRASH_NONE,
    TONE_CRASH_DECODE, /* a null-pointer write on the decode thread */
    TONE_CRASH_PLAY,   /* the same in Play */
    TONE_CRASH_INFO,   /* in GetFileInfo */
    TONE_CRASH_TAG,    /* in winampGetExtendedFileInfo and its wide form */
    TONE_CRASH_PULL,   /* in winampGetExtendedRead_getData */
    TONE_CRASH_ABORT,  /* abort() on the decode thread */
    TONE_CRASH_STACK   /* unbounded recursion on the decode thread: a stack overflow */
} tone_crash;

typedef enum tone_hang {
    TONE_HANG_NONE,
    TONE_HANG_PLAY,  /* Play never returns */
    TONE_HANG_INFO,  /* GetFileInfo never returns */
    TONE_HANG_DECODE /* the decode thread sleeps for good */
} tone_hang;

enum { TONE_TITLE_MAX = 4096, TONE_COMPANION_MAX = 512 };

typedef struct tone_config {
    int rate, channels, bits;
    uint32_t frames;
    tone_kind signal;
    char title[TONE_TITLE_MAX]; /* empty: the file name is the title */
    /* Files that must lie beside the item, each holding a byte at least, or the item cannot
     * be read: names separated by ';', in which "%n" stands for the item's file name and
     * "%s" for that name without its extension ("%n.txth", "%s.2", ".txth"). Empty: none. */
    char companion[TONE_COMPANION_MAX];
    /* Faults to act out; all 0 by default. */
    int play_result;
    int no_canwrite, no_eof, sticky, close_window, second_open;
    int info_silent, title_fill;
    int info_pump;
    int overwrite;
    int hang_play_ms, hang_stop_ms, hang_seek_ms;
    int has_length_ms, length_ms;
    int eof_after_ms; /* for plug-ins that do not use the output module; default 300 */
    int has_open_channels, open_channels, has_open_bits, open_bits, has_open_rate, open_rate;
    /* The decode thread's first Write is called with this length, whatever its block holds,
     * as a hostile plug-in would; later Writes are its own. */
    int has_write_len, write_len;
    /* GetFileInfo writes this many 't' (wide ones in a Unicode plug-in) instead of the title,
     * and a terminator only when that is below the 2048 it assumes. */
    int has_title_bytes, title_bytes;
    int write_stall_ms; /* after Stop: held this long in the write step, then one late block */
    /* How the decode thread seeks: the pause before it does, its granule (and whether it is
     * the one at or after the request), how much later than that it lands, and whether it
     * gives no Flush, one for each landing, or one for each request (seek_flushes 0, 1, 2). */
    int seek_lag_ms, seek_granule_ms, seek_granule_after, seek_late_ms, seek_flushes;
    int end_command;       /* ends the song with this WM_COMMAND instead of the end message */
    int drain_poll_lag_ms; /* at the end: this long between its look for a seek and IsPlaying */
    /* Extended read (pull decoding) only; Play ignores these. The answer open gives
     * instead of the item's own format, an open that gives no handle, a read error once
     * the frame is reached, and the most bytes one getData hands over (0: what is asked). */
    int has_pull_bits, pull_bits, has_pull_channels, pull_channels, has_pull_rate, pull_rate;
    int pull_open_fails;
    int has_pull_error_at, pull_error_at;
    int pull_piece;
    int pull_overrun; /* getData writes twice the asked length and answers that count */
    tone_pull_depth pull_depth;
    int cost_us_per_block; /* busy work per getData call, in microseconds */
    tone_crash crash;
    tone_hang hang;
} tone_config;

/* Parses text (len bytes, need not be NUL-terminated). Returns 1 and fills *out, or returns 0
 * and writes a reason into error (when error_size > 0). The key signal is required, so that
 * an empty or unrelated file is not taken for a tone. */
int tone_parse(const char* text, size_t len, tone_config* out, char* error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif
