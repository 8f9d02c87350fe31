/* The tag functions of the tag test plug-ins (in_tagsw.dll, in_tagsa.dll), exported beside
 * the decoder of in_test.c. Answers come from the item's lines "#@field=value", which the
 * tone parser takes for comments; a field without a line is refused. Two lines act out
 * faults real plug-ins have:
 *   #@!fill=FIELD     the answer fills all of out_len with digits and no terminator
 *   #@!refuse=FIELD   junk is written into the buffer, and the answer is 0 all the same
 * A value may span lines, as some plug-ins' format information does: in a value "\n"
 * stands for a line break and "\\" for a backslash.
 * Built with TP_TAGS_WIDE it exports both functions, the ANSI one answering "ansi:" before
 * each value so that a caller preferring it shows; without, the ANSI one only. Field names
 * are matched ignoring case; the file is read anew at every call, as real plug-ins do. An
 * item that is a tone file with crash=tag makes both functions fault. */
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "faults.h"
#include "tone_file.h"
#include "winamp_records.h"

enum { MAX_TAG_FILE = 64 * 1024, MAX_VALUE = 8192 };

/* The item's bytes, NUL-terminated; NULL when it cannot be read. A tone asking for it
 * faults here, before any answer. */
static char* read_item(HANDLE f) {
    if (f == INVALID_HANDLE_VALUE) return NULL;
    char* text = (char*)malloc(MAX_TAG_FILE + 1);
    DWORD got = 0;
    if (text && !ReadFile(f, text, MAX_TAG_FILE, &got, NULL)) got = 0;
    CloseHandle(f);
    if (!text) return NULL;
    text[got] = '\0';
    tone_config* tone = (tone_config*)malloc(sizeof *tone);
    if (tone && tone_parse(text, got, tone, NULL, 0) && tone->crash == TONE_CRASH_TAG)
        tp_crash(tone->crash);
    free(tone);
    return text;
}

typedef enum { ANSWER_NONE, ANSWER_VALUE, ANSWER_FILL, ANSWER_REFUSE } answer_kind;

/* Copies n bytes of a line's value into value (MAX_VALUE bytes), undoing its escapes. */
static void copy_value(const char* v, size_t n, char* value) {
    size_t out = 0;
    for (size_t i = 0; i < n && out < MAX_VALUE - 1; ++i) {
        char c = v[i];
        if (c == '\\' && i + 1 < n && (v[i + 1] == 'n' || v[i + 1] == '\\'))
            c = v[++i] == 'n' ? '\n' : '\\';
        value[out++] = c;
    }
    value[out] = '\0';
}

/* Finds the line for field in text; a value is copied into value (MAX_VALUE bytes). */
static answer_kind find_answer(const char* text, const char* field, char* value) {
    answer_kind found = ANSWER_NONE;
    for (const char* line = text; line && *line;) {
        const char* end = strchr(line, '\n');
        size_t n = end ? (size_t)(end - line) : strlen(line);
        if (n > 0 && line[n - 1] == '\r') --n;
        if (n > 2 && line[0] == '#' && line[1] == '@') {
            const char* key = line + 2;
            const char* eq = memchr(key, '=', n - 2);
            if (eq) {
                size_t key_len = (size_t)(eq - key), value_len = n - 2 - key_len - 1;
                const char* v = eq + 1;
                size_t field_len = strlen(field);
                int is_fill = key_len == 5 && memcmp(key, "!fill", 5) == 0;
                int is_refuse = key_len == 7 && memcmp(key, "!refuse", 7) == 0;
                if ((is_fill || is_refuse) && value_len == field_len &&
                    _strnicmp(v, field, field_len) == 0)
                    found = is_fill ? ANSWER_FILL : ANSWER_REFUSE;
                else if (!is_fill && !is_refuse && key_len == field_len &&
                         _strnicmp(key, field, field_len) == 0 && found == ANSWER_NONE) {
                    copy_value(v, value_len, value);
                    found = ANSWER_VALUE;
                }
            }
        }
        line = end ? end + 1 : NULL;
    }
    return found;
}

static int answer_ansi(const char* text, const char* field, char* out, int out_len,
                       const char* prefix) {
    if (!text || !field || !out || out_len <= 0) return 0;
    char value[MAX_VALUE];
    switch (find_answer(text, field, value)) {
        case ANSWER_VALUE: {
            size_t room = (size_t)out_len - 1;
            size_t p = strlen(prefix), v = strlen(value);
            if (p > room) p = room;
            if (v > room - p) v = room - p;
            memcpy(out, prefix, p);
            memcpy(out + p, value, v);
            out[p + v] = '\0';
            return 1;
        }
        case ANSWER_FILL:
            for (int i = 0; i < out_len; ++i) out[i] = (char)('0' + i % 10);
            return 1;
        case ANSWER_REFUSE:
            lstrcpynA(out, "junk", out_len);
            return 0;
        default:
            return 0;
    }
}

__declspec(dllexport) int __cdecl winampGetExtendedFileInfo(const char* path, const char* field,
                                                            char* out, int out_len) {
    if (!path) return 0;
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    char* text = read_item(f);
#if defined(TP_TAGS_WIDE)
    int answered = answer_ansi(text, field, out, out_len, "ansi:");
#else
    int answered = answer_ansi(text, field, out, out_len, "");
#endif
    free(text);
    return answered;
}

#if defined(TP_TAGS_WIDE)
/* The item's lines are UTF-8 for the wide function. */
__declspec(dllexport) int __cdecl winampGetExtendedFileInfoW(const wchar_t* path, const char* field,
                                                             wchar_t* out, int out_len) {
    if (!path || !field || !out || out_len <= 0) return 0;
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    char* text = read_item(f);
    if (!text) return 0;
    char value[MAX_VALUE];
    int answered = 0;
    switch (find_answer(text, field, value)) {
        case ANSWER_VALUE: {
            int n = MultiByteToWideChar(CP_UTF8, 0, value, -1, out, out_len);
            if (n == 0) out[out_len - 1] = L'\0';
            answered = 1;
            break;
        }
        case ANSWER_FILL:
            for (int i = 0; i < out_len; ++i) out[i] = (wchar_t)(L'0' + i % 10);
            answered = 1;
            break;
        case ANSWER_REFUSE:
            lstrcpynW(out, L"junk", out_len);
            break;
        default:
            break;
    }
    free(text);
    return answered;
}
#endif
