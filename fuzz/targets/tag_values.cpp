// A plug-in's tag answers as the file information reads them (input/tag_values): a count
// "3/12" becomes the trimmed text before the first '/' and the trimmed text after it, and
// nothing else; a length is the value of its digits when it is all digits, padded at most
// by spaces and tabs, above 0 and within an int, else 0; both as plain walks written here
// find them, on answers holding any byte.
#include "tag_values.h"

#include <climits>
#include <string>

#include "fuzz_check.h"

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

std::string plain_trim(const std::string& s) {
    std::size_t begin = 0, end = s.size();
    while (begin < end && blank(s[begin])) ++begin;
    while (end > begin && blank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

void check_trimmed(const std::string& text) {
    const std::string t = wa::trimmed(text);
    FUZZ_CHECK(t == plain_trim(text));
    FUZZ_CHECK(t.empty() || (!blank(t.front()) && !blank(t.back())));
    FUZZ_CHECK(text.find(t) != std::string::npos);
}

void check_count(const std::string& value) {
    const wa::split_count parts = wa::split_tag_count(value);
    std::size_t slash = 0;
    while (slash < value.size() && value[slash] != '/') ++slash;
    FUZZ_CHECK(parts.number == plain_trim(value.substr(0, slash)));
    FUZZ_CHECK(parts.number.find('/') == std::string::npos);
    FUZZ_CHECK(parts.total == (slash < value.size() ? plain_trim(value.substr(slash + 1)) : ""));
}

void check_length(const std::string& value) {
    const std::string digits = plain_trim(value);
    long long v = 0;
    bool number = !digits.empty();
    for (char c : digits) {
        if (c < '0' || c > '9') {
            number = false;
            break;
        }
        if (v <= INT_MAX) v = v * 10 + (c - '0');  // stops growing once past the range
    }
    const int expected = number && v >= 1 && v <= INT_MAX ? static_cast<int>(v) : 0;
    FUZZ_CHECK(wa::tagged_length_ms(value) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::exact_copy copy(data, size);
    const std::string value(copy.c_str(), size);
    check_trimmed(value);
    check_count(value);
    check_length(value);
    return 0;
}
