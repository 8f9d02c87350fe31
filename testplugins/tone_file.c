/* Parser of the tone file. Strict on purpose: a misspelt key or an out-of-range value fails
 * the whole file, so a test never plays something other than what it wrote. */
#include "tone_file.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Turns the text of a tone file into a tone_config in one pass over its lines. tone_parse starts
   from defaults in a local config, cuts each line at its first '=' and hands the trimmed pair to
   apply, which looks first in the table of integer keys and then at the keys that need their own
   handling. Seconds, frames and the sight of a signal key are carried beside the config, because
   they can be settled only after the last line. The first error ends the parse with 0, and the
   caller's struct is written only on success. */
enum { LINE_MAX_BYTES = TONE_TITLE_MAX + 64 };
enum { MAX_SECONDS = 3600 };

/* A NULL key leaves out the ": key" part, for errors that belong to a whole line or file. snprintf
   cuts a message that does not fit and still terminates it. */
static void set_error(char* error, size_t size, const char* what, const char* key) {
    if (size > 0) snprintf(error, size, "%s%s%s", what, key ? ": " : "", key ? key : "");
}

/* Takes a whole decimal number within lo..hi, both included; on failure *out keeps its value. */
static int parse_int(const char* s, long lo, long hi, int* out) {
    char* end = NULL;
    /* strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
       otherwise refuse a good number. */
    errno = 0;
    long v = strtol(s, &end, 10);
    /* end == s catches an empty value, and a leftover character catches input such as "16x".
       ERANGE matters where long is no wider than int: an overflow is clamped to LONG_MAX, which
       would pass a hi of INT_MAX. */
    if (end == s || *end != '\0' || errno == ERANGE || v < lo || v > hi) return 0;
    *out = (int)v;
    return 1;
}

static int parse_seconds(const char* s, double* out) {
    char* end = NULL;
    double v = strtod(s, &end);
    /* Written as !(v >= 0.0) so that a NaN, which strtod accepts as "nan", fails too; infinity
       fails the upper bound. */
    if (end == s || *end != '\0' || !(v >= 0.0) || v > MAX_SECONDS) return 0;
    *out = v;
    return 1;
}

/* Works in place: the end is cut off with NULs and the result points into the same buffer.
   Stripping '\r' lets files with CRLF line ends parse. */
static char* trim(char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    size_t n = strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r')) s[--n] = '\0';
    return s;
}

typedef struct int_key {
    const char* name;
    size_t offset;
    long lo, hi;
    /* 0 can mean none because offset 0 belongs to rate, the first member of tone_config, so no
       flag can lie there. */
    size_t has_offset; /* offset of the matching has_ flag, or 0 for none */
} int_key;

#define TONE_FIELD(f) offsetof(tone_config, f)
/* Both offsets must name members of type int, since apply writes through an int pointer. A plain
   integer key needs only a row here. */
static const int_key int_keys[] = {
    {"rate", TONE_FIELD(rate), 1, 384000, 0},
    {"channels", TONE_FIELD(channels), 1, 8, 0},
    {"bits", TONE_FIELD(bits), 8, 32, 0},
    {"play_result", TONE_FIELD(play_result), INT_MIN, INT_MAX, 0},
    {"no_canwrite", TONE_FIELD(no_canwrite), 0, 1, 0},
    {"no_eof", TONE_FIELD(no_eof), 0, 1, 0},
    {"sticky", TONE_FIELD(sticky), 0, 1, 0},
    {"close_window", TONE_FIELD(close_window), 0, 1, 0},
    {"second_open", TONE_FIELD(second_open), 0, 1, 0},
    {"info_silent", TONE_FIELD(info_silent), 0, 1, 0},
    {"title_fill", TONE_FIELD(title_fill), 0, 1, 0},
    {"info_pump", TONE_FIELD(info_pump), 0, 1, 0},
    {"overwrite", TONE_FIELD(overwrite), 0, 1 << 20, 0},
    {"hang_play_ms", TONE_FIELD(hang_play_ms), 0, 60000, 0},
    {"hang_stop_ms", TONE_FIELD(hang_stop_ms), 0, 60000, 0},
    {"hang_seek_ms", TONE_FIELD(hang_seek_ms), 0, 60000, 0},
    {"eof_after_ms", TONE_FIELD(eof_after_ms), 0, 60000, 0},
    {"length_ms", TONE_FIELD(length_ms), INT_MIN, INT_MAX, TONE_FIELD(has_length_ms)},
    {"open_channels", TONE_FIELD(open_channels), INT_MIN, INT_MAX, TONE_FIELD(has_open_channels)},
    {"open_bits", TONE_FIELD(open_bits), INT_MIN, INT_MAX, TONE_FIELD(has_open_bits)},
    {"open_rate", TONE_FIELD(open_rate), INT_MIN, INT_MAX, TONE_FIELD(has_open_rate)},
    {"write_len", TONE_FIELD(write_len), INT_MIN, INT_MAX, TONE_FIELD(has_write_len)},
    {"title_bytes", TONE_FIELD(title_bytes), 0, 1 << 24, TONE_FIELD(has_title_bytes)},
    {"write_stall_ms", TONE_FIELD(write_stall_ms), 0, 60000, 0},
    {"seek_lag_ms", TONE_FIELD(seek_lag_ms), 0, 60000, 0},
    {"seek_granule_ms", TONE_FIELD(seek_granule_ms), 0, 60000, 0},
    {"seek_flushes", TONE_FIELD(seek_flushes), 0, 2, 0},
    {"seek_granule_after", TONE_FIELD(seek_granule_after), 0, 1, 0},
    {"seek_late_ms", TONE_FIELD(seek_late_ms), 0, 60000, 0},
    {"end_command", TONE_FIELD(end_command), 0, 65535, 0},
    {"drain_poll_lag_ms", TONE_FIELD(drain_poll_lag_ms), 0, 60000, 0},
    {"pull_bits", TONE_FIELD(pull_bits), INT_MIN, INT_MAX, TONE_FIELD(has_pull_bits)},
    {"pull_channels", TONE_FIELD(pull_channels), INT_MIN, INT_MAX, TONE_FIELD(has_pull_channels)},
    {"pull_rate", TONE_FIELD(pull_rate), INT_MIN, INT_MAX, TONE_FIELD(has_pull_rate)},
    {"pull_open_fails", TONE_FIELD(pull_open_fails), 0, 1, 0},
    {"pull_error_at", TONE_FIELD(pull_error_at), 0, INT_MAX, TONE_FIELD(has_pull_error_at)},
    {"pull_piece", TONE_FIELD(pull_piece), 0, 1 << 20, 0},
    {"pull_overrun", TONE_FIELD(pull_overrun), 0, 1, 0},
    {"cost_us_per_block", TONE_FIELD(cost_us_per_block), 0, 1000000, 0},
};

/* The index of value among names, or -1. */
static int name_index(const char* value, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (strcmp(value, names[i]) == 0) return (int)i;
    return -1;
}

/* Applies one key=value pair; 0 with the error written when it is not acceptable. */
static int apply(tone_config* c, const char* key, const char* value, double* seconds,
                 long long* frames, int* have_signal, char* error, size_t error_size) {
    /* A key given twice is simply applied twice, so the last value wins. */
    for (size_t i = 0; i < sizeof int_keys / sizeof int_keys[0]; ++i) {
        const int_key* k = &int_keys[i];
        if (strcmp(key, k->name) != 0) continue;
        if (!parse_int(value, k->lo, k->hi, (int*)((char*)c + k->offset))) {
            set_error(error, error_size, "bad value", key);
            return 0;
        }
        /* The flag tells a key that was given from one that was not, which the value cannot do:
           length_ms=0 and a missing length_ms both leave 0 there. */
        if (k->has_offset) *(int*)((char*)c + k->has_offset) = 1;
        return 1;
    }
    if (strcmp(key, "seconds") == 0) {
        if (!parse_seconds(value, seconds)) {
            set_error(error, error_size, "bad value", key);
            return 0;
        }
        return 1;
    }
    if (strcmp(key, "frames") == 0) {
        int f = 0;
        if (!parse_int(value, 0, INT_MAX, &f)) {
            set_error(error, error_size, "bad value", key);
            return 0;
        }
        *frames = f;
        return 1;
    }
    if (strcmp(key, "signal") == 0) {
        if (strcmp(value, "ramp") == 0) {
            c->signal = TONE_RAMP;
        } else if (strcmp(value, "sine") == 0) {
            c->signal = TONE_SINE;
        } else if (strcmp(value, "silence") == 0) {
            c->signal = TONE_SILENCE;
        } else {
            set_error(error, error_size, "bad value", key);
            return 0;
        }
        *have_signal = 1;
        return 1;
    }
    if (strcmp(key, "pull_depth") == 0) {
        /* The index is cast straight to tone_pull_depth, so the names must keep that enum's order:
           "always16" is 2, TONE_DEPTH_ALWAYS16. */
        static const char* const names[] = {"own", "honour", "always16", "unchanged", "only16"};
        int i = name_index(value, names, sizeof names / sizeof names[0]);
        if (i < 0) {
            set_error(error, error_size, "bad value", key);
            return 0;
        }
        c->pull_depth = (tone_pull_depth)i;
        return 1;
    }
    if (strcmp(key, "crash") == 0) {
        /* In the order of tone_crash, after TONE_CRASH_NONE. */
        static const char* const names[] = {"decode", "play",  "info", "tag",
                                            "pull",   "abort", "stack"};
        int i = name_index(value, names, sizeof names / sizeof names[0]);
        if (i < 0) {
            set_error(error, error_size, "bad value", key);
            return 0;
        }
        /* Index 0 maps to the first real fault, past the NONE value: "info" is index 2, and 1 + 2
           gives TONE_CRASH_INFO. */
        c->crash = (tone_crash)(TONE_CRASH_DECODE + i);
        return 1;
    }
    if (strcmp(key, "hang") == 0) {
        static const char* const names[] = {"play", "info", "decode"};
        int i = name_index(value, names, sizeof names / sizeof names[0]);
        if (i < 0) {
            set_error(error, error_size, "bad value", key);
            return 0;
        }
        c->hang = (tone_hang)(TONE_HANG_PLAY + i);
        return 1;
    }
    if (strcmp(key, "title") == 0) {
        /* A title over 4095 bytes is cut to fit, whereas a companion list that is too long is
           refused below. */
        snprintf(c->title, sizeof c->title, "%s", value);
        return 1;
    }
    if (strcmp(key, "companion") == 0) {
        if (strlen(value) >= sizeof c->companion) {
            set_error(error, error_size, "bad value", key);
            return 0;
        }
        snprintf(c->companion, sizeof c->companion, "%s", value);
        return 1;
    }
    set_error(error, error_size, "unknown key", key);
    return 0;
}

int tone_parse(const char* text, size_t len, tone_config* out, char* error, size_t error_size) {
    tone_config c;
    memset(&c, 0, sizeof c);
    c.rate = 44100;
    c.channels = 2;
    c.bits = 16;
    c.signal = TONE_RAMP;
    c.eof_after_ms = 300;
    c.seek_flushes = 1;
    double seconds = 1.0;
    /* Negative means no frames key was seen, as frames=0 is a valid empty tone. */
    long long frames = -1;
    int have_signal = 0;
    if (error_size > 0) error[0] = '\0';

    char line[LINE_MAX_BYTES];
    size_t pos = 0;
    while (pos < len) {
        size_t end = pos;
        while (end < len && text[end] != '\n') ++end;
        size_t n = end - pos;
        /* Keeps one byte for the terminator: the longest line accepted is 4159 bytes, counting a
           '\r'. */
        if (n >= sizeof line) {
            set_error(error, error_size, "line too long", NULL);
            return 0;
        }
        memcpy(line, text + pos, n);
        line[n] = '\0';
        pos = end + 1;
        /* Must come before the string functions, which would stop at an embedded NUL and silently
           ignore the rest of the line. */
        if (memchr(line, '\0', n) != NULL) {
            set_error(error, error_size, "not a text file", NULL);
            return 0;
        }
        char* s = trim(line);
        /* '#' starts a comment only as the first character of a trimmed line; later in a line it
           is part of the value. */
        if (*s == '\0' || *s == '#') continue;
        /* Only the first '=' separates, so a title may contain others. */
        char* eq = strchr(s, '=');
        if (eq == NULL) {
            set_error(error, error_size, "line without '='", NULL);
            return 0;
        }
        *eq = '\0';
        const char* key = trim(s);
        const char* value = trim(eq + 1);
        if (!apply(&c, key, value, &seconds, &frames, &have_signal, error, error_size)) return 0;
    }
    /* Needs its own flag because c.signal already holds TONE_RAMP, which is also a valid choice. */
    if (!have_signal) {
        set_error(error, error_size, "missing key", "signal");
        return 0;
    }
    /* The table admits 8 to 32; this leaves 8, 16, 24 and 32. */
    if (c.bits % 8 != 0) {
        set_error(error, error_size, "bad value", "bits");
        return 0;
    }
    /* Waits for the end of the file because rate may follow seconds. An explicit frames wins in
       either order. Half a frame rounds up: 0.5 s at 11025 Hz is 5512.5, giving 5513. */
    if (frames < 0) frames = (long long)(seconds * c.rate + 0.5);
    /* Seconds are already bounded, so this stops an explicit frames count above an hour, 158760000
       at 44100 Hz. At the highest rate the limit is 1382400000, which fits the uint32_t below. */
    if (frames > (long long)c.rate * MAX_SECONDS) {
        set_error(error, error_size, "too long", NULL);
        return 0;
    }
    c.frames = (uint32_t)frames;
    *out = c;
    return 1;
}
