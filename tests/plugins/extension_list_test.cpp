// The extension-list walk with a recording comparison: which tokens reach it, and in which
// form (a terminated copy, in place terminated, or in place bounded by its length).
#include "extension_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string g_list;
std::string g_seen;

// Marks each token c: (copy), p: (in place, terminated) or L: (in place with its length).
bool recording_equals(const char* token, std::ptrdiff_t length, const char* key) {
    const bool in_place = token >= g_list.data() && token < g_list.data() + g_list.size();
    const std::string text = length < 0 ? std::string(token) : std::string(token, length);
    if (!g_seen.empty()) g_seen += ',';
    g_seen += (length >= 0 ? "L:" : in_place ? "p:" : "c:") + text;
    return text == key;
}

std::string list(std::initializer_list<std::string> parts) {
    std::string s;
    for (const std::string& p : parts) s.append(p).push_back('\0');
    s.push_back('\0');
    return s;
}

struct walk_case {
    const char* what;
    std::string extensions;  // empty: a null list
    const char* key;
    bool found;
    std::string seen;
};
void PrintTo(const walk_case& c, std::ostream* os) {
    *os << c.what;
}

class ExtensionListWalk : public ::testing::TestWithParam<walk_case> {};

TEST_P(ExtensionListWalk, HandsOverEachTokenWithinItsGroup) {
    const walk_case& c = GetParam();
    g_list = c.extensions;
    g_seen.clear();
    const char* list_text = g_list.empty() ? nullptr : g_list.c_str();
    EXPECT_EQ(wa::list_has_extension(list_text, c.key, recording_equals), c.found);
    EXPECT_EQ(g_seen, c.seen);
}

const std::string y31(31, 'y');
const std::string y32(32, 'y');

INSTANTIATE_TEST_SUITE_P(
    Lists, ExtensionListWalk,
    ::testing::Values(
        walk_case{"groups_not_descriptions", list({"mp3;mp2", "wav", "wav", "Wave"}), "wav", true,
                  "c:mp3,p:mp2,p:wav"},
        walk_case{"stops_at_the_first_match", list({"a;b", "d", "b", "d"}), "a", true, "c:a"},
        walk_case{"token_of_31_is_copied", list({y31 + ";x", "d"}), "?", false,
                  "c:" + y31 + ",p:x"},
        walk_case{"token_of_32_stays_in_place", list({y32 + ";x", "d"}), "?", false,
                  "L:" + y32 + ",p:x"},
        walk_case{"trailing_semicolon_gives_an_empty_token", list({"ogg;", "d"}), "", true,
                  "c:ogg,p:"},
        walk_case{"empty_tokens_between_semicolons", list({";;", "d"}), "x", false, "c:,c:,p:"},
        walk_case{"ends_at_a_missing_description", list({"aac", "", "flac", "d"}), "flac", false,
                  "p:aac"},
        walk_case{"null_list", "", "", false, ""}),
    [](const ::testing::TestParamInfo<walk_case>& info) { return std::string(info.param.what); });

}  // namespace
