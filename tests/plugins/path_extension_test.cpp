// The extension key of a path and the scanned folder's texts: pure text work.
#include "path_extension.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct extension_case {
    const char* path;
    const char* expected;
};
void PrintTo(const extension_case& c, std::ostream* os) {
    *os << c.path;
}

class PathExtension : public ::testing::TestWithParam<extension_case> {};

TEST_P(PathExtension, Table) {
    // The '#' fill leaves no terminator in the buffer, so path_extension has to write its own even
    // where the expected text is empty.
    char out[wa::extension_buffer_size];
    std::memset(out, '#', sizeof out);
    wa::path_extension(GetParam().path, out);
    EXPECT_STREQ(out, GetParam().expected);
}

// The longest extension that is kept has 31 characters, and one of 32 gives an empty text rather
// than a shortened one. Both strings live at namespace scope because the table keeps bare c_str()
// pointers into them; the + 2 in the expected text skips "a.".
const std::string ext31 = "a." + std::string(31, 'e');
const std::string ext32 = "a." + std::string(32, 'e');

INSTANTIATE_TEST_SUITE_P(
    Paths, PathExtension,
    ::testing::Values(
        extension_case{"C:\\music\\song.MP3", "MP3"}, extension_case{"C:\\music\\readme", ""},
        extension_case{"C:\\backup.old\\readme", ""},
        extension_case{"/home/x/backup.old/readme", ""}, extension_case{"C:\\music\\.ogg", "ogg"},
        extension_case{"C:\\music\\song.", ""}, extension_case{"a.b.c", "c"},
        extension_case{"http://host/x.ogg?sid=3", "ogg"}, extension_case{"x.?abc", ""},
        extension_case{"C:\\pack.zip|track.wav", "wav"}, extension_case{"C:song.flac", "flac"},
        extension_case{"", ""}, extension_case{ext31.c_str(), ext31.c_str() + 2},
        extension_case{ext32.c_str(), ""}));

TEST(PathExtension, NullPathGivesEmpty) {
    // A null path must still overwrite the old text, or a caller would read the previous path's
    // extension.
    char out[wa::extension_buffer_size] = "stale";
    wa::path_extension(nullptr, out);
    EXPECT_STREQ(out, "");
}

TEST(PluginSearchPattern, BackslashAddedOnlyWhenMissing) {
    // An empty or null folder also gets the backslash, so the pattern starts with one. A folder
    // that already ends in a backslash does not get a second.
    EXPECT_EQ(wa::plugin_search_pattern(""), "\\in_*.dll");
    EXPECT_EQ(wa::plugin_search_pattern(nullptr), "\\in_*.dll");
    EXPECT_EQ(wa::plugin_search_pattern("C:\\plugins"), "C:\\plugins\\in_*.dll");
    EXPECT_EQ(wa::plugin_search_pattern("C:\\plugins\\"), "C:\\plugins\\in_*.dll");
    EXPECT_EQ(wa::plugin_folder("C:\\plugins"), "C:\\plugins\\");
    EXPECT_EQ(wa::plugin_folder("C:\\plugins\\"), "C:\\plugins\\");
}

}  // namespace
