// A plug-in's extension list against a key: every token handed to the comparison lies
// inside its group (or is a terminated copy of one that fits the token buffer), the
// tokens come in list order, and the answer is that of a plain walk written here.
// Input: the key up to the first zero byte, then the list; the target ends the list
// with the empty string a plug-in's list ends with.
#include "extension_list.h"

#include <string>
#include <vector>

#include "fuzz_check.h"

namespace {

const char* g_list = nullptr;
std::size_t g_list_size = 0;
std::vector<std::string> g_seen;

bool ascii_equal_ignoring_case(const std::string& a, const char* key) {
    const std::size_t n = std::strlen(key);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char x = a[i], y = key[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool inside_list(const char* p) {
    return p >= g_list && p < g_list + g_list_size;
}

// The native stand-in for lstrcmpiA: checks where the token lies, then compares it.
bool checked_equals(const char* token, std::ptrdiff_t length, const char* key) {
    std::string text;
    if (length >= 0) {
        FUZZ_CHECK(static_cast<std::size_t>(length) >= wa::extension_token_buffer_size);
        FUZZ_CHECK(inside_list(token));
        FUZZ_CHECK(static_cast<std::size_t>(length) < g_list_size - (token - g_list));
        FUZZ_CHECK(token[length] == ';');
        text.assign(token, static_cast<std::size_t>(length));
    } else if (inside_list(token)) {
        FUZZ_CHECK(std::memchr(token, 0, g_list_size - (token - g_list)) != nullptr);
        text = token;
    } else {
        // A copy: terminated inside the token buffer.
        FUZZ_CHECK(std::memchr(token, 0, wa::extension_token_buffer_size) != nullptr);
        text = token;
    }
    FUZZ_CHECK(text.find(';') == std::string::npos && text.find('\0') == std::string::npos);
    g_seen.push_back(text);
    return ascii_equal_ignoring_case(text, key);
}

// The list's groups: the strings at even positions before the first empty one.
std::vector<std::string> plain_groups(const char* list, std::size_t size) {
    std::vector<std::string> groups;
    std::size_t at = 0;
    for (unsigned position = 0; at < size && list[at] != '\0'; ++position) {
        const std::string s(list + at);
        if (position % 2 == 0) groups.push_back(s);
        at += s.size() + 1;
    }
    return groups;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(text, 0, size);
    const std::size_t key_length = nul ? static_cast<const char*>(nul) - text : size;
    const std::string key_text(text, key_length);
    const std::size_t rest = nul ? size - key_length - 1 : 0;
    const std::string list_text = std::string(text + size - rest, rest) + std::string(2, '\0');

    fuzz::exact_copy key(key_text.data(), key_text.size());
    fuzz::exact_copy list(list_text.data(), list_text.size());
    g_list = list.c_str();
    g_list_size = list.size() + 1;
    g_seen.clear();

    const std::vector<std::string> groups = plain_groups(g_list, g_list_size);
    std::vector<std::string> visited;
    wa::for_each_extension_group(g_list, [&](const char* group) {
        FUZZ_CHECK(inside_list(group));
        visited.emplace_back(group);
        return false;
    });
    FUZZ_CHECK(visited == groups);

    const bool found = wa::list_has_extension(g_list, key.c_str(), checked_equals);

    // The plain walk: every ';'-separated token of every group, up to the first match.
    std::vector<std::string> expected;
    bool expected_found = false;
    for (const std::string& group : groups) {
        for (std::size_t start = 0;;) {
            const std::size_t semi = group.find(';', start);
            expected.push_back(group.substr(start, semi - start));
            if (ascii_equal_ignoring_case(expected.back(), key.c_str())) expected_found = true;
            if (expected_found || semi == std::string::npos) break;
            start = semi + 1;
        }
        if (expected_found) break;
    }
    FUZZ_CHECK(found == expected_found);
    FUZZ_CHECK(g_seen == expected);
    return 0;
}
