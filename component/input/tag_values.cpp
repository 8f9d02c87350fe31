/*
 * Splits and checks plug-in tag text without keeping state; both parsers strip blanks through the
 * shared trimming helper.
 */
#include "tag_values.h"

#include <cerrno>
#include <cstdlib>

namespace wa {

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

split_count split_tag_count(const std::string& value) {
    const std::size_t slash = value.find('/');
    split_count parts;
    // Without a slash, npos makes substr take the whole value: "3" gives number "3".
    parts.number = trimmed(value.substr(0, slash));
    if (slash != std::string::npos) parts.total = trimmed(value.substr(slash + 1));
    return parts;
}

int tagged_length_ms(const std::string& value) {
    const std::string digits = trimmed(value);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    // strtol leaves errno alone on success, so a stale ERANGE would reject a good length.
    errno = 0;
    const long ms = std::strtol(digits.c_str(), nullptr, 10);
    // Where long is 32 bits, only ERANGE reveals overflow, as for "2147483648".
    return errno == ERANGE || ms <= 0 || ms > 0x7FFFFFFFL ? 0 : static_cast<int>(ms);
}

}  // namespace wa
