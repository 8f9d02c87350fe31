/*
 * Escapes a request target in one pass, byte by byte, without decoding UTF-8.
 */
#include "request_target.h"

namespace mh {
namespace detail {

std::string percent_encoded_target(const std::string& utf8) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size());
    // Unsigned keeps c >> 4 within 0 to 15: 0xC3 gives 12 and 3, hence "%C3".
    for (unsigned char c : utf8) {
        if (c > 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace detail
}  // namespace mh
