// Item-path classification, the names items are known by, and safe temporary names.
#include "staging_names.h"

#include <cstring>

#include "file_names.h"

namespace wa {
namespace {

// Longest temporary name kept, in bytes: the folder, a unique subfolder and the name must
// stay well inside the MAX_PATH that ANSI plug-ins assume.
constexpr std::size_t max_name_bytes = 120;

unsigned leading_ones(unsigned char byte) {
    unsigned n = 0;
    while (n < 8 && (byte & (0x80u >> n))) ++n;
    return n;
}

bool forbidden(unsigned char c) {
    return c < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr;
}

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool scheme_char(char c) {
    return ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Bytes of a scheme before "://", 0 without one.
std::size_t scheme_length_of(const char* path) {
    if (!ascii_letter(path[0])) return 0;
    std::size_t n = 1;
    while (scheme_char(path[n])) ++n;
    return n >= 2 && std::strncmp(path + n, "://", 3) == 0 ? n : 0;
}

// Bytes of the multi-byte sequence starting at i: as many as its lead byte says when that
// many continuation bytes follow, else 1 (a stray byte). No byte below 0x80 is ever taken
// into a sequence, so a separator or control character cannot hide behind a stray lead.
std::size_t sequence_length(const std::string& s, std::size_t i) {
    const unsigned n = leading_ones(static_cast<unsigned char>(s[i]));
    if (n < 2 || n > 4 || n > s.size() - i) return 1;
    for (unsigned k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// Cuts s to at most n bytes without splitting a multi-byte sequence: a sequence runs at
// most 3 bytes before the cut. Stray continuation bytes are cut where they stand.
void cut_utf8(std::string& s, std::size_t n) {
    if (s.size() <= n) return;
    std::size_t start = n;
    while (start > 0 && n - start < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    if (start < n && sequence_length(s, start) > n - start) n = start;
    s.resize(n);
}

// What Windows would drop from a name (trailing dots and spaces) goes, an empty name
// becomes "item" and a device name gets a leading '_'.
void settle(std::string& s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    if (s.empty())
        s = "item";
    else if (host::windows_device_name(s))
        s.insert(0, 1, '_');
}

}  // namespace

path_class classify_path(const char* path) {
    path_class r;
    long last_sep = -1;
    std::size_t i = 0;
    while (path[i] != '\0') {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c & 0x80) {
            unsigned n = leading_ones(c);
            if (n < 1) n = 1;
            if (n > 7) n = 7;
            std::size_t k = 1;
            while (k < n && path[i + k] != '\0') ++k;
            i += k;
            continue;
        }
        if (c == '\\') {
            last_sep = static_cast<long>(i);
            if (r.kind == plain) r.kind = local;
        } else if (c == '|') {
            r.kind = piped;
            last_sep = static_cast<long>(i);
        } else if (c == '/') {
            if (path[i + 1] == '/')
                r.prefix_length = i + 2;
            else if (i + 1 != r.prefix_length)
                last_sep = static_cast<long>(i);
        }
        ++i;
    }
    r.name_start = last_sep >= 0 ? static_cast<std::size_t>(last_sep) + 1 : r.prefix_length;
    r.scheme_length = scheme_length_of(path);
    if (r.scheme_length) {
        std::string scheme(path, r.scheme_length);
        for (char& ch : scheme) ch = ascii_upper(ch);
        r.foreign_scheme = scheme != "FILE";
    }
    if (r.foreign_scheme && r.kind == local) r.kind = plain;
    return r;
}

std::string item_name(const char* item_path) {
    if (!item_path) return std::string();
    const path_class c = classify_path(item_path);
    if (!is_url(c)) {
        const std::string name(item_path + c.name_start);
        return name.substr(0, name.find('?'));
    }
    // The segments are split before decoding: an escaped '/' or '\' is part of the name.
    const char* rest = item_path + c.scheme_length + 3;
    const std::size_t end = std::strcspn(rest, "?#");
    std::size_t start = 0;
    for (std::size_t i = 0; i < end; ++i)
        if (rest[i] == '/' || rest[i] == '\\') start = i + 1;
    const std::string raw(rest + start, end - start);
    const std::string decoded = percent_decode(raw);
    return valid_utf8(decoded) ? decoded : raw;
}

std::string type_path(const char* item_path) {
    if (!item_path) return std::string();
    return is_url(classify_path(item_path)) ? item_name(item_path) : std::string(item_path);
}

std::string name_extension(const std::string& name) {
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string name_stem(const std::string& name) {
    return name.substr(0, name.rfind('.'));
}

std::string safe_file_name(const std::string& name, bool ascii_only) {
    std::string s = name;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c & 0x80) {
            const std::size_t n = sequence_length(s, i);
            if (ascii_only) {
                s.replace(i, n, "_");
                ++i;
            } else {
                i += n;
            }
            continue;
        }
        if (forbidden(c)) s[i] = '_';
        ++i;
    }
    settle(s);
    if (s.size() > max_name_bytes) {
        std::string ext = name_extension(s);
        if (ext.size() + 1 >= max_name_bytes / 2) ext.clear();
        std::string base = s.substr(0, s.size() - (ext.empty() ? 0 : ext.size() + 1));
        cut_utf8(base, max_name_bytes - (ext.empty() ? 0 : ext.size() + 1));
        s = ext.empty() ? base : base + "." + ext;
        // The cut may end on dots or spaces, or leave a device name's letters alone.
        settle(s);
    }
    return s;
}

}  // namespace wa
