// The host's UTF-8 system-call layer: UTF-8 forms of the Win32 calls that take or give
// text, over the wide calls. Arguments follow the Win32 call's order; answers are the
// Win32 call's. Paths with characters outside the ANSI code page survive every call.
#pragma once

#include <windows.h>

#include <string>

#include "host_sdk.h"

namespace u8 {

// Walks the entries of a directory search, "." and ".." included when the pattern matches
// them, as FindFirstFile does. Returned standing on the first entry; after next() answers 0
// get_name keeps giving the last entry.
class find_enumerator {
public:
    virtual int next() = 0;                    // 0: 1 while a following entry exists
    virtual const char* get_name() = 0;        // 1: current entry's name, no folder
    virtual void destroy(unsigned flags) = 0;  // 2: deleting destructor

protected:
    ~find_enumerator() = default;
};

// Null when nothing matches.
find_enumerator* find_first_file(const char* pattern);
inline void close_find(find_enumerator* e) {
    if (e) e->destroy(1);
}

HMODULE load_library(const char* path);
BOOL unregister_class(const char* class_name, HINSTANCE instance);
HWND create_window_ex(DWORD ex_style, const char* class_name, const char* title, DWORD style, int x,
                      int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                      void* param);
LONG_PTR get_window_long(HWND window, int index);
LONG_PTR set_window_long(HWND window, int index, LONG_PTR value);
LRESULT def_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Fills out with the temporary folder (ending in a backslash); false on failure, out then
// unchanged.
bool get_temp_path(host::utf8_string* out);
HANDLE create_file(const char* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE template_file);
BOOL delete_file(const char* path);
// Appends text's upper-case form (length ~0u: up to the terminator).
void append_upper(host::utf8_string* out, const char* text, unsigned length);
BOOL set_dlg_item_text(HWND dialog, int id, const char* text);
// WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH carry UTF-8 (sizes and answers in bytes; a
// cut text ends on a character boundary). Every other message, the ANSI list-view messages
// among them, reaches the control unchanged through the ANSI call.
LRESULT send_dlg_item_message(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);
// 1 when the user chose a folder, whose path is then in out.
int browse_for_folder(HWND owner, const char* title, host::utf8_string* out);
// 0 when equal; otherwise the sign of the first differing code point. Case-sensitive;
// null reads as "".
int strcmp(const char* a, const char* b);

// Tests replace the folder picker; null restores the real one.
using folder_picker_fn = int (*)(HWND owner, const char* title, host::utf8_string* out);
void set_folder_picker(folder_picker_fn picker);

// The conversions the layer itself uses. Invalid UTF-8 becomes U+FFFD.
std::wstring widen(const char* utf8);
std::string narrow(const wchar_t* wide);

}  // namespace u8
