// Strict UTF-8, the one test every part applies to text from outside (a URL's decoded name,
// the stored lists' names, the channel's strings): no overlong form, no surrogate, nothing
// past U+10FFFF, nothing cut short. Header-only and free of Win32, so that each module
// carries its own copy and the fuzz targets build it natively.
#pragma once

#include <cstddef>
#include <string>

namespace host {

// Whether the size bytes at text are strict UTF-8, and if so how many characters they hold
// (a zero byte counts as one, as any ASCII byte). characters may be null.
inline bool strict_utf8(const void* text, std::size_t size, std::size_t* characters = nullptr) {
    const auto* s = static_cast<const unsigned char*>(text);
    std::size_t count = 0;
    for (std::size_t i = 0; i < size; ++count) {
        const unsigned char c = s[i];
        std::size_t more;
        unsigned long cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1, cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, cp = c & 0x07u;
        } else {
            return false;
        }
        if (size - i - 1 < more) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (s[i + k] & 0x3Fu);
        }
        if ((more == 2 && cp < 0x800) || (more == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += more + 1;
    }
    if (characters) *characters = count;
    return true;
}

inline bool valid_utf8(const std::string& text) {
    return strict_utf8(text.data(), text.size());
}

}  // namespace host
