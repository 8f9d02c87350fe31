// The host's UTF-8 system-call layer over the wide Win32 calls. Each call converts its
// texts UTF-8 -> UTF-16 on the way in and UTF-16 -> UTF-8 on the way out, so names outside
// the ANSI code page survive. Nothing here throws: allocation failure inside a conversion
// is caught and answers as the Win32 call would on failure.
#include "utf8_api.h"

#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace u8 {

namespace {

// Converts at most `bytes` bytes of UTF-8 (no terminator needed). Invalid sequences become
// U+FFFD, as MultiByteToWideChar does without MB_ERR_INVALID_CHARS.
std::wstring widen_n(const char* utf8, int bytes) {
    std::wstring out;
    if (!utf8 || bytes <= 0) return out;
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, bytes, nullptr, 0);
    if (n <= 0) return out;
    out.resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, utf8, bytes, &out[0], n);
    return out;
}

std::string narrow_n(const wchar_t* wide, int count) {
    std::string out;
    if (!wide || count <= 0) return out;
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, count, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return out;
    out.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, wide, count, &out[0], n, nullptr, nullptr);
    return out;
}

// A class name may be an atom (MAKEINTATOM), which is passed on untouched.
struct class_name_arg {
    explicit class_name_arg(const char* name) {
        if (IS_INTRESOURCE(name)) {
            ptr = reinterpret_cast<const wchar_t*>(name);
        } else {
            text = widen(name);
            ptr = text.c_str();
        }
    }
    std::wstring text;
    const wchar_t* ptr;
};

class find_enumerator_impl final : public find_enumerator {
public:
    find_enumerator_impl(HANDLE handle, const WIN32_FIND_DATAW& first)
        : handle_(handle), name_(narrow(first.cFileName)) {}

    int next() override {
        try {
            WIN32_FIND_DATAW data;
            if (!FindNextFileW(handle_, &data)) return 0;
            name_ = narrow(data.cFileName);
            return 1;
        } catch (...) {
            return 0;
        }
    }
    const char* get_name() override { return name_.c_str(); }
    void destroy(unsigned flags) override {
        if (flags & 1) {
            delete this;
        } else {
            this->~find_enumerator_impl();
        }
    }

private:
    ~find_enumerator_impl() { FindClose(handle_); }

    HANDLE handle_;
    std::string name_;
};

// The picker's COM apartment: uninitialised on every way out of the picker, when the
// picker was the one to initialise it.
class com_apartment {
public:
    // The new-style dialog needs an STA; a thread already in the MTA gets the old style.
    com_apartment()
        : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~com_apartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    com_apartment(const com_apartment&) = delete;
    com_apartment& operator=(const com_apartment&) = delete;
    bool initialised() const { return SUCCEEDED(result_); }

private:
    HRESULT result_;
};

struct pidl_free {
    void operator()(ITEMIDLIST* pidl) const { CoTaskMemFree(pidl); }
};

int real_folder_picker(HWND owner, const char* title, host::utf8_string* out) {
    std::wstring wtitle = widen(title);
    com_apartment com;
    BROWSEINFOW info = {};
    info.hwndOwner = owner;
    info.lpszTitle = wtitle.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | (com.initialised() ? BIF_NEWDIALOGSTYLE : 0);
    // Freed before the apartment ends.
    std::unique_ptr<ITEMIDLIST, pidl_free> pidl(SHBrowseForFolderW(&info));
    if (!pidl) return 0;
    wchar_t path[MAX_PATH];
    if (!SHGetPathFromIDListW(pidl.get(), path)) return 0;
    if (out) out->assign(narrow(path).c_str(), host::utf8_string::npos);
    return 1;
}

std::atomic<folder_picker_fn> folder_picker{nullptr};

}  // namespace

std::wstring widen(const char* utf8) {
    if (!utf8) return std::wstring();
    return widen_n(utf8, static_cast<int>(std::char_traits<char>::length(utf8)));
}

std::string narrow(const wchar_t* wide) {
    if (!wide) return std::string();
    return narrow_n(wide, static_cast<int>(std::char_traits<wchar_t>::length(wide)));
}

find_enumerator* find_first_file(const char* pattern) {
    try {
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(widen(pattern).c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) return nullptr;
        find_enumerator* e = new (std::nothrow) find_enumerator_impl(h, data);
        if (!e) FindClose(h);
        return e;
    } catch (...) {
        return nullptr;
    }
}

HMODULE load_library(const char* path) {
    try {
        return LoadLibraryW(widen(path).c_str());
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL unregister_class(const char* class_name, HINSTANCE instance) {
    try {
        class_name_arg name(class_name);
        return UnregisterClassW(name.ptr, instance);
    } catch (...) {
        return FALSE;
    }
}

HWND create_window_ex(DWORD ex_style, const char* class_name, const char* title, DWORD style, int x,
                      int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                      void* param) {
    try {
        class_name_arg name(class_name);
        std::wstring wtitle = widen(title);
        return CreateWindowExW(ex_style, name.ptr, title ? wtitle.c_str() : nullptr, style, x, y,
                               width, height, parent, menu, instance, param);
    } catch (...) {
        return nullptr;
    }
}

LONG_PTR get_window_long(HWND window, int index) {
    return GetWindowLongPtrW(window, index);
}

LONG_PTR set_window_long(HWND window, int index, LONG_PTR value) {
    return SetWindowLongPtrW(window, index, value);
}

LRESULT def_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The texts inside a message come in the window's own character set (an ANSI class
    // gets ANSI creation data and WM_SETTEXT), so its default handling must match it.
    return IsWindowUnicode(window) ? DefWindowProcW(window, message, wparam, lparam)
                                   : DefWindowProcA(window, message, wparam, lparam);
}

bool get_temp_path(host::utf8_string* out) {
    if (!out) return false;
    try {
        std::wstring buffer(MAX_PATH + 1, L'\0');
        DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), &buffer[0]);
        if (n > buffer.size()) {  // too small: n is the size needed, terminator included
            buffer.assign(n, L'\0');
            n = GetTempPathW(static_cast<DWORD>(buffer.size()), &buffer[0]);
            if (n >= buffer.size()) return false;
        }
        if (n == 0) return false;
        out->assign(narrow_n(buffer.c_str(), static_cast<int>(n)).c_str(), host::utf8_string::npos);
        return true;
    } catch (...) {
        return false;
    }
}

HANDLE create_file(const char* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE template_file) {
    try {
        return CreateFileW(widen(path).c_str(), access, share, security, disposition, flags,
                           template_file);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL delete_file(const char* path) {
    try {
        return DeleteFileW(widen(path).c_str());
    } catch (...) {
        return FALSE;
    }
}

void append_upper(host::utf8_string* out, const char* text, unsigned length) {
    if (!out || !text) return;
    try {
        size_t bytes = length;
        if (length == host::utf8_string::npos) {
            bytes = std::strlen(text);
        } else if (const void* nul = std::memchr(text, 0, length)) {
            bytes = static_cast<size_t>(static_cast<const char*>(nul) - text);
        }
        if (bytes == 0) return;
        std::wstring wide = widen_n(text, static_cast<int>(bytes));
        if (wide.empty()) return;
        CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
        std::string upper = narrow_n(wide.c_str(), static_cast<int>(wide.size()));
        out->append(upper.c_str(), static_cast<unsigned>(upper.size()));
    } catch (...) {
    }
}

BOOL set_dlg_item_text(HWND dialog, int id, const char* text) {
    try {
        return SetDlgItemTextW(dialog, id, widen(text).c_str());
    } catch (...) {
        return FALSE;
    }
}

LRESULT send_dlg_item_message(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
    try {
        switch (message) {
            case WM_SETTEXT: {
                std::wstring text = widen(reinterpret_cast<const char*>(lparam));
                return SendDlgItemMessageW(dialog, id, message, wparam,
                                           lparam ? reinterpret_cast<LPARAM>(text.c_str()) : 0);
            }
            case WM_GETTEXTLENGTH: {
                HWND control = GetDlgItem(dialog, id);
                if (!control) return 0;
                std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
                int n = GetWindowTextW(control, &text[0], static_cast<int>(text.size()));
                return static_cast<LRESULT>(narrow_n(text.c_str(), n).size());
            }
            case WM_GETTEXT: {
                // wparam is the caller's buffer size in bytes, terminator included; the text
                // is cut at a character boundary so the buffer never holds half a sequence.
                char* buffer = reinterpret_cast<char*>(lparam);
                if (!buffer || wparam == 0) return 0;
                HWND control = GetDlgItem(dialog, id);
                if (!control) {
                    buffer[0] = '\0';
                    return 0;
                }
                std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
                int n = GetWindowTextW(control, &text[0], static_cast<int>(text.size()));
                std::string utf8 = narrow_n(text.c_str(), n);
                size_t take = utf8.size();
                if (take > wparam - 1) {
                    take = wparam - 1;
                    while (take > 0 && (static_cast<unsigned char>(utf8[take]) & 0xC0) == 0x80)
                        --take;
                }
                std::memcpy(buffer, utf8.data(), take);
                buffer[take] = '\0';
                return static_cast<LRESULT>(take);
            }
            default:
                // Everything else goes unchanged through the ANSI call: the list-view "A"
                // messages keep their meaning, and a text the system marshals is read in
                // the ANSI code page rather than misread as UTF-16.
                return SendDlgItemMessageA(dialog, id, message, wparam, lparam);
        }
    } catch (...) {
        return 0;
    }
}

int browse_for_folder(HWND owner, const char* title, host::utf8_string* out) {
    try {
        folder_picker_fn picker = folder_picker.load();
        return picker ? picker(owner, title, out) : real_folder_picker(owner, title, out);
    } catch (...) {
        return 0;
    }
}

void set_folder_picker(folder_picker_fn picker) {
    folder_picker.store(picker);
}

int strcmp(const char* a, const char* b) {
    // Byte order of UTF-8 is code-point order, so unsigned bytes give the right sign.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a ? a : "");
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b ? b : "");
    while (*p && *p == *q) {
        ++p;
        ++q;
    }
    return (*p > *q) - (*p < *q);
}

}  // namespace u8
