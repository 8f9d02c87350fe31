/* The record of the Unicode test plug-in (in_unicode.dll): the well-behaved decoder of
 * in_test.c behind wide entry points. Like some real plug-ins it decides inside
 * winampGetInModule2, at every call, whether it is a Unicode plug-in: from in_unicode.ini
 * beside it ("[plugin]" "unicode=0" or "1"; 1 without the file). In either mode the
 * decoder underneath takes UTF-8 paths, so it opens any name; a wide path is first copied
 * into MAX_PATH characters, as most Unicode plug-ins do, and a longer one is cut there. */
#include <windows.h>

#include "winamp_records.h"

enum { TITLE_CHARS = 2048 }; /* the title buffer plug-ins are written for */

extern In_Module g_module; /* in_test.c */
/* in_test.c: the tone key title_bytes of the file (or the playing item), or -1. */
int tp_title_bytes(const char* utf8_file);

typedef void(WA_CDECL* core_info_fn)(const char* file, char* title, int* length_in_ms);
typedef int(WA_CDECL* core_play_fn)(const char* fn);
typedef int(WA_CDECL* core_box_fn)(const char* file, HWND parent);
typedef int(WA_CDECL* core_ours_fn)(const char* fn);

/* in_test.c's own entries, taken from the record before the first swap. */
static core_info_fn core_info;
static core_play_fn core_play;
static core_box_fn core_box;
static core_ours_fn core_ours;

/* UTF-8 of a wide path cut to MAX_PATH characters; "" for NULL. */
static void utf8_of_wide(const wchar_t* wide, char* out, int out_size) {
    wchar_t cut[MAX_PATH];
    lstrcpynW(cut, wide ? wide : L"", MAX_PATH);
    if (!WideCharToMultiByte(CP_UTF8, 0, cut, -1, out, out_size, NULL, NULL)) out[0] = '\0';
}

static void utf8_of_ansi(const char* ansi, char* out, int out_size) {
    wchar_t wide[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, ansi ? ansi : "", -1, wide, MAX_PATH)) wide[0] = L'\0';
    utf8_of_wide(wide, out, out_size);
}

enum { UTF8_PATH = MAX_PATH * 3 };

/* The tone key title_bytes in this variant: n characters of 't' in the title's width, and a
 * terminator only inside the buffer the plug-in was written for. */
static void fill_wide_title(wchar_t* title, int n) {
    for (int i = 0; i < n; ++i) title[i] = L't';
    if (n < TITLE_CHARS) title[n] = L'\0';
}

static void fill_ansi_title(char* title, int n) {
    for (int i = 0; i < n; ++i) title[i] = 't';
    if (n < TITLE_CHARS) title[n] = '\0';
}

static void WA_CDECL wide_info(const wchar_t* file, wchar_t* title, int* length_in_ms) {
    char path[UTF8_PATH], text[TITLE_CHARS] = {0};
    utf8_of_wide(file, path, sizeof path);
    core_info(file ? path : NULL, text, length_in_ms);
    const int forced = title ? tp_title_bytes(file ? path : NULL) : -1;
    if (forced >= 0)
        fill_wide_title(title, forced);
    else if (title && text[0] && !MultiByteToWideChar(CP_UTF8, 0, text, -1, title, TITLE_CHARS))
        title[TITLE_CHARS - 1] = L'\0';
}

static int WA_CDECL wide_play(const wchar_t* fn) {
    char path[UTF8_PATH];
    utf8_of_wide(fn, path, sizeof path);
    return core_play(path);
}

static int WA_CDECL wide_box(const wchar_t* file, HWND parent) {
    char path[UTF8_PATH];
    utf8_of_wide(file, path, sizeof path);
    return core_box(path, parent);
}

static int WA_CDECL wide_ours(const wchar_t* fn) {
    char path[UTF8_PATH];
    utf8_of_wide(fn, path, sizeof path);
    return core_ours(path);
}

static void WA_CDECL ansi_info(const char* file, char* title, int* length_in_ms) {
    char path[UTF8_PATH], text[TITLE_CHARS] = {0};
    wchar_t wide[TITLE_CHARS];
    utf8_of_ansi(file, path, sizeof path);
    core_info(file ? path : NULL, text, length_in_ms);
    const int forced = title ? tp_title_bytes(file ? path : NULL) : -1;
    if (forced >= 0)
        fill_ansi_title(title, forced);
    else if (title && text[0] && MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, TITLE_CHARS) &&
             !WideCharToMultiByte(CP_ACP, 0, wide, -1, title, TITLE_CHARS, NULL, NULL))
        title[TITLE_CHARS - 1] = '\0';
}

static int WA_CDECL ansi_play(const char* fn) {
    char path[UTF8_PATH];
    utf8_of_ansi(fn, path, sizeof path);
    return core_play(path);
}

static int WA_CDECL ansi_box(const char* file, HWND parent) {
    char path[UTF8_PATH];
    utf8_of_ansi(file, path, sizeof path);
    return core_box(path, parent);
}

static int WA_CDECL ansi_ours(const char* fn) {
    char path[UTF8_PATH];
    utf8_of_ansi(fn, path, sizeof path);
    return core_ours(path);
}

/* What in_unicode.ini beside this module says; 1 without it. */
static int unicode_wanted(void) {
    HMODULE self = NULL;
    wchar_t ini[MAX_PATH];
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            (LPCWSTR)(void*)unicode_wanted, &self))
        return 1;
    DWORD n = GetModuleFileNameW(self, ini, MAX_PATH);
    if (n < 4 || n >= MAX_PATH) return 1;
    lstrcpyW(ini + n - 4, L".ini");
    return GetPrivateProfileIntW(L"plugin", L"unicode", 1, ini) != 0;
}

__declspec(dllexport) In_Module* __cdecl winampGetInModule2(void) {
    if (!core_play) {
        core_info = (core_info_fn)g_module.GetFileInfo;
        core_play = (core_play_fn)g_module.Play;
        core_box = (core_box_fn)g_module.InfoBox;
        core_ours = (core_ours_fn)g_module.IsOurFile;
    }
    if (unicode_wanted()) {
        g_module.version = IN_UNICODE | 0x100;
        g_module.GetFileInfo = (core_info_fn)(void*)wide_info;
        g_module.Play = (core_play_fn)(void*)wide_play;
        g_module.InfoBox = (core_box_fn)(void*)wide_box;
        g_module.IsOurFile = (core_ours_fn)(void*)wide_ours;
    } else {
        g_module.version = 0x100;
        g_module.GetFileInfo = ansi_info;
        g_module.Play = ansi_play;
        g_module.InfoBox = ansi_box;
        g_module.IsOurFile = ansi_ours;
    }
    return &g_module;
}
