// Text rules for a URL's path that the component and the minimal host apply alike: the
// decoding of its escapes (strict_utf8.h says whether a decoded name is used). Header-only
// and free of Win32, like utf8_buffer.h, so that each module carries its own copy and the
// fuzz targets build it natively.
#pragma once

#include <cstddef>
#include <string>

namespace host {

inline int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every "%XX" escape (two hex digits) becomes its byte; a '%' not followed by two hex
// digits stays as it is. A decoded NUL or control byte (below 0x20, or 0x7F) becomes '_'.
inline std::string percent_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
        if (low < 0) {
            out += text[i];
            continue;
        }
        const unsigned char byte = static_cast<unsigned char>(high * 16 + low);
        out += byte < 0x20 || byte == 0x7F ? '_' : static_cast<char>(byte);
        i += 2;
    }
    return out;
}

}  // namespace host
