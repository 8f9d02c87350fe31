/* in_settings.dll's settings: a value in memory between Init and Quit, a file beside the
 * module, and a Config dialog built from a template in memory. */
#include "settings_plugin.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

enum {
    PATH_ROOM = 1024,
    FILE_MAX = 64,        /* the longest settings file read */
    TEMPLATE_WORDS = 512, /* room for the dialog's template */
};

static volatile LONG g_value;

/* SETTINGS_FILE_NAME in the module's own folder; 0 when the path does not fit. */
static int settings_path(HINSTANCE module, wchar_t* path) {
    static const wchar_t name[] = L"" SETTINGS_FILE_NAME;
    DWORD n = GetModuleFileNameW(module, path, PATH_ROOM);
    if (n == 0 || n >= PATH_ROOM) return 0;
    wchar_t* slash = wcsrchr(path, L'\\');
    size_t folder = slash ? (size_t)(slash - path) + 1 : 0;
    if (folder + wcslen(name) >= PATH_ROOM) return 0;
    wcscpy(path + folder, name);
    return 1;
}

/* A file that is missing or says something else counts as the default, 0. */
void settings_load(HINSTANCE module) {
    int value = 0;
    wchar_t path[PATH_ROOM];
    if (settings_path(module, path)) {
        HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        if (f != INVALID_HANDLE_VALUE) {
            char text[FILE_MAX + 1];
            DWORD got = 0;
            if (!ReadFile(f, text, FILE_MAX, &got, NULL)) got = 0;
            CloseHandle(f);
            text[got] = '\0';
            if (sscanf(text, "value=%d", &value) != 1) value = 0;
        }
    }
    InterlockedExchange(&g_value, value);
}

/* Several processes may quit at once: each writes the whole file, and one that finds it
 * busy leaves it to the others. */
void settings_save(HINSTANCE module) {
    wchar_t path[PATH_ROOM];
    if (!settings_path(module, path)) return;
    char text[32];
    int n = snprintf(text, sizeof text, "value=%ld\r\n", (long)g_value);
    HANDLE f = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD done = 0;
    WriteFile(f, text, (DWORD)n, &done, NULL);
    CloseHandle(f);
}

void settings_title(char* title, size_t size) {
    snprintf(title, size, "value=%ld", (long)g_value);
}

/* ---- The Config dialog -------------------------------------------------------------------- */

static INT_PTR CALLBACK settings_proc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
    (void)lp;
    switch (msg) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wp) == IDOK) {
                InterlockedIncrement(&g_value);
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (LOWORD(wp) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            break;
        case WM_CLOSE:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            break;
    }
    return FALSE;
}

/* ASCII text as the template's UTF-16, terminated. */
static WORD* put_text(WORD* p, const char* text) {
    while (*text) *p++ = (WORD)(unsigned char)*text++;
    *p++ = 0;
    return p;
}

/* One control of a predefined class (0x80 button, 0x82 static); items start on a DWORD. */
static WORD* put_item(WORD* p, DWORD style, short x, short y, short cx, short cy, WORD id,
                      WORD class_atom, const char* text) {
    p = (WORD*)(((ULONG_PTR)p + 3) & ~(ULONG_PTR)3);
    DLGITEMTEMPLATE* item = (DLGITEMTEMPLATE*)p;
    item->style = style | WS_CHILD | WS_VISIBLE;
    item->dwExtendedStyle = 0;
    item->x = x;
    item->y = y;
    item->cx = cx;
    item->cy = cy;
    item->id = id;
    p = (WORD*)(item + 1);
    *p++ = 0xFFFF;
    *p++ = class_atom;
    p = put_text(p, text);
    *p++ = 0; /* no creation data */
    return p;
}

void settings_config(HINSTANCE module, HWND parent) {
    DWORD buffer[TEMPLATE_WORDS / 2];
    memset(buffer, 0, sizeof buffer);
    DLGTEMPLATE* d = (DLGTEMPLATE*)buffer;
    d->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
    d->cdit = 3;
    d->cx = 150;
    d->cy = 54;
    WORD* p = (WORD*)(d + 1);
    *p++ = 0; /* no menu */
    *p++ = 0; /* the dialog class */
    p = put_text(p, SETTINGS_DIALOG_CAPTION);
    char value[32];
    settings_title(value, sizeof value);
    p = put_item(p, SS_LEFT, 8, 8, 134, 10, 0xFFFF, 0x0082, value);
    p = put_item(p, BS_DEFPUSHBUTTON | WS_TABSTOP, 36, 32, 50, 14, IDOK, 0x0080, "OK");
    put_item(p, BS_PUSHBUTTON | WS_TABSTOP, 92, 32, 50, 14, IDCANCEL, 0x0080, "Cancel");
    DialogBoxIndirectParamW(module, (LPCDLGTEMPLATEW)buffer, parent, settings_proc, 0);
}
