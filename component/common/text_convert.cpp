// UTF-8 <-> ANSI conversions through UTF-16. Every failure yields the empty text.
#include "text_convert.h"

#include <windows.h>

#include <new>

namespace wa {
namespace {

std::wstring to_wide(UINT code_page, DWORD flags, const char* text) {
    if (!text || !*text) return std::wstring();
    int n = MultiByteToWideChar(code_page, flags, text, -1, nullptr, 0);
    if (n <= 1) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(code_page, flags, text, -1, &wide[0], n) != n) return std::wstring();
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

// *lossy (when given) reports whether a character had no exact counterpart.
std::string from_wide(UINT code_page, DWORD flags, const std::wstring& wide, bool* lossy) {
    if (lossy) *lossy = false;
    if (wide.empty()) return std::string();
    BOOL used_default = FALSE;
    // CP_UTF8 refuses a default-character argument, so it is only asked for the ANSI page.
    BOOL* used = code_page == CP_UTF8 ? nullptr : &used_default;
    int n = WideCharToMultiByte(code_page, flags, wide.c_str(), -1, nullptr, 0, nullptr, used);
    if (n <= 1) {
        if (lossy) *lossy = true;
        return std::string();
    }
    std::string out(static_cast<size_t>(n), '\0');
    if (WideCharToMultiByte(code_page, flags, wide.c_str(), -1, &out[0], n, nullptr, used) != n) {
        if (lossy) *lossy = true;
        return std::string();
    }
    out.resize(static_cast<size_t>(n - 1));
    if (lossy) *lossy = used_default != FALSE;
    return out;
}

}  // namespace

std::string utf8_to_ansi(const char* utf8) {
    try {
        return from_wide(CP_ACP, WC_NO_BEST_FIT_CHARS, to_wide(CP_UTF8, 0, utf8), nullptr);
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

std::string ansi_to_utf8(const char* ansi) {
    try {
        return from_wide(CP_UTF8, 0, to_wide(CP_ACP, 0, ansi), nullptr);
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

std::wstring ansi_to_wide(const char* ansi) {
    try {
        return to_wide(CP_ACP, 0, ansi);
    } catch (const std::bad_alloc&) {
        return std::wstring();
    }
}

bool converts_exactly_to_ansi(const char* utf8) {
    if (!utf8 || !*utf8) return true;
    try {
        // Invalid UTF-8 has no exact form at all.
        std::wstring wide = to_wide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8);
        if (wide.empty()) return false;
        bool lossy = false;
        std::string ansi = from_wide(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, &lossy);
        if (lossy || ansi.empty()) return false;
        // The round trip catches what the default-character flag cannot: a character that
        // maps to a different one on the way back.
        return to_wide(CP_ACP, 0, ansi.c_str()) == wide;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace wa
