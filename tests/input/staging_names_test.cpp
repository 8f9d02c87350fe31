// Item-path classification and the reduction of outside names to safe file names.
#include "staging_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct classify_case {
    const char* path;
    wa::path_kind kind;
    std::size_t prefix_length;
    const char* name;  // the text from name_start on
};

void PrintTo(const classify_case& c, std::ostream* os) {
    *os << c.path;
}

class ClassifyPath : public ::testing::TestWithParam<classify_case> {};

TEST_P(ClassifyPath, GivesKindPrefixAndName) {
    const classify_case& c = GetParam();
    const wa::path_class r = wa::classify_path(c.path);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.prefix_length, c.prefix_length);
    ASSERT_LE(r.name_start, std::strlen(c.path));
    EXPECT_STREQ(c.path + r.name_start, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ClassifyPath,
    ::testing::Values(classify_case{"file://C:\\music\\a b.wav", wa::local, 7, "a b.wav"},
                      classify_case{"\\\\server\\share\\a.wav", wa::local, 0, "a.wav"},
                      classify_case{"C:\\m\\pack.zip|track.wav", wa::piped, 0, "track.wav"},
                      classify_case{"unpack://C:\\m\\pack.zip|dir/track.wav", wa::piped, 9,
                                    "track.wav"},
                      classify_case{"http://host/dir/song.mp3", wa::plain, 7, "song.mp3"},
                      classify_case{"a/song.wav", wa::plain, 0, "song.wav"},
                      classify_case{"/song.wav", wa::plain, 0, "song.wav"},
                      classify_case{"http://host/\xE6\x9B\xB2\xE5\x90\x8D.twav", wa::plain, 7,
                                    "\xE6\x9B\xB2\xE5\x90\x8D.twav"},
                      // "///" is two overlapping pairs and none of the three is a separator.
                      classify_case{"x:///a", wa::plain, 5, "a"},
                      // Bytes inside a multi-byte sequence are not looked at, not even a backslash.
                      classify_case{"x\xE0\\\\y", wa::plain, 0, "x\xE0\\\\y"},
                      // No separator: the name starts after the scheme's "//", or at the start.
                      classify_case{"http://host", wa::plain, 7, "host"},
                      classify_case{"song.wav", wa::plain, 0, "song.wav"},
                      classify_case{"", wa::plain, 0, ""},
                      classify_case{"ab/\xF0", wa::plain, 0, "\xF0"},
                      // A scheme other than file is never local, whatever the rest holds.
                      classify_case{"http://host/a\\..\\..\\x.twav", wa::plain, 7, "x.twav"},
                      classify_case{"http://Z:\\dir\\x.twav", wa::plain, 7, "x.twav"},
                      classify_case{"svn+ssh.2://h\\x.twav", wa::plain, 12, "x.twav"},
                      classify_case{"FILE://C:\\m\\x.twav", wa::local, 7, "x.twav"},
                      // A drive letter, or a name that cannot be a scheme, is none.
                      classify_case{"C://dir\\x.twav", wa::local, 4, "x.twav"},
                      classify_case{"1a://h\\x.twav", wa::local, 5, "x.twav"},
                      classify_case{"a b://h\\x.twav", wa::local, 6, "x.twav"}));

TEST(ClassifyPath, NamesTheSchemeAndWhetherItIsForeign) {
    const struct {
        const char* path;
        std::size_t scheme_length;
        bool foreign;
    } cases[] = {{"http://h/x", 4, true},       {"file://C:\\x", 4, false},
                 {"File:///C:/x", 4, false},    {"mem://C:\\m|x", 3, true},
                 {"C://x", 0, false},           {"http:/h/x", 0, false},
                 {"C:\\music\\x.wav", 0, false}};
    for (const auto& c : cases) {
        const wa::path_class r = wa::classify_path(c.path);
        EXPECT_EQ(r.scheme_length, c.scheme_length) << c.path;
        EXPECT_EQ(r.foreign_scheme, c.foreign) << c.path;
    }
}

TEST(ClassifyPath, CutSequenceNeverReadsPastTheTerminator) {
    // A separator sits right after the terminator; the scan must not see it.
    const char text[] = {'a', '\xFC', '\0', '\\', '|', '/', 'x', '\0'};
    const wa::path_class r = wa::classify_path(text);
    EXPECT_EQ(r.kind, wa::plain);
    EXPECT_EQ(r.name_start, 0u);
    EXPECT_EQ(r.prefix_length, 0u);
}

struct name_case {
    const char* name;
    bool ascii_only;
    const char* safe;
};

void PrintTo(const name_case& c, std::ostream* os) {
    *os << c.name;
}

class SafeFileName : public ::testing::TestWithParam<name_case> {};

TEST_P(SafeFileName, StaysOneFileInsideTheFolder) {
    const name_case& c = GetParam();
    const std::string safe = wa::safe_file_name(c.name, c.ascii_only);
    EXPECT_EQ(safe, c.safe);
    EXPECT_EQ(safe.find_first_of("<>:\"/\\|?*"), std::string::npos);
    EXPECT_NE(safe, ".");
    EXPECT_NE(safe, "..");
}

INSTANTIATE_TEST_SUITE_P(
    Names, SafeFileName,
    ::testing::Values(
        name_case{"song.twav", false, "song.twav"},
        // A name reaches here without its query: a '?' left in it is a character like others.
        name_case{"what?.twav", false, "what_.twav"}, name_case{"..", false, "item"},
        name_case{".", false, "item"}, name_case{"", false, "item"},
        name_case{"..\\..\\evil.wav", false, ".._.._evil.wav"},
        name_case{"dir//file.wav", false, "dir__file.wav"},
        name_case{"C:evil.wav", false, "C_evil.wav"},
        name_case{"a.wav:stream", false, "a.wav_stream"},
        name_case{"bad<>\"*.wav", false, "bad____.wav"}, name_case{"a\tb.wav", false, "a_b.wav"},
        name_case{"tail. . ", false, "tail"}, name_case{"con.wav", false, "_con.wav"},
        name_case{"LPT1", false, "_LPT1"}, name_case{"console.wav", false, "console.wav"},
        name_case{"lpt\xC2\xB3.wav", false, "_lpt\xC2\xB3.wav"},
        name_case{"COM\xC2\xB9", false, "_COM\xC2\xB9"},
        name_case{"COM\xC2\xB4.wav", false, "COM\xC2\xB4.wav"},
        name_case{"\xE6\x9B\xB2.wav", false, "\xE6\x9B\xB2.wav"},
        name_case{"\xE6\x9B\xB2 caf\xC3\xA9.wav", true, "_ caf_.wav"},
        // A stray lead byte takes no separator into a sequence with it.
        name_case{"a\xC3/b.wav", false, "a\xC3_b.wav"}, name_case{"a\xF0\\..", false, "a\xF0_"},
        name_case{"a\xE6:\xE6\x9B\xB2.wav", true, "a___.wav"}));

struct item_name_case {
    const char* path;
    const char* name;
};

void PrintTo(const item_name_case& c, std::ostream* os) {
    *os << c.path;
}

class ItemName : public ::testing::TestWithParam<item_name_case> {};

TEST_P(ItemName, IsTheNameTheUserKnows) {
    EXPECT_EQ(wa::item_name(GetParam().path), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ItemName,
    ::testing::Values(
        // A URL's name comes from its path alone, decoded.
        item_name_case{"http://host/ok/song.twav?a=b/c", "song.twav"},
        item_name_case{"http://host/x.twav#part/2", "x.twav"},
        item_name_case{"http://host/x.twav?#/y", "x.twav"},
        item_name_case{"http://host/caf%C3%A9%20bar.tw%61v", "caf\xC3\xA9 bar.twav"},
        item_name_case{"http://host/a\\..\\x.twav", "x.twav"},
        // Escaped separators and dots are part of the name, which staging makes safe.
        item_name_case{"http://host/d/%2e%2e", ".."},
        item_name_case{"http://host/a%5c..%5cx.twav", "a\\..\\x.twav"},
        item_name_case{"http://host/%2Fetc%2Fx.twav", "/etc/x.twav"},
        item_name_case{"http://host/what%3F.twav", "what?.twav"},
        // Decoded NUL and control bytes are no characters of a name.
        item_name_case{"http://host/x%00y%1F%7F.twav", "x_y__.twav"},
        // Escapes that are none stay; a name that would not decode to UTF-8 stays as it is.
        item_name_case{"http://host/100%.twav%4", "100%.twav%4"},
        item_name_case{"http://host/%zz%%41", "%zz%A"},
        item_name_case{"http://host/bad%E9.twav", "bad%E9.twav"},
        item_name_case{"http://host", "host"}, item_name_case{"http://host/", ""},
        // Any other path: the text after its last separator, without a query, as it is.
        item_name_case{"C:\\music\\a b%20c.wav", "a b%20c.wav"},
        item_name_case{"file://C:\\m\\100%25.wav", "100%25.wav"},
        item_name_case{"mem://C:\\m\\pack.zip|track%20a.twav?3", "track%20a.twav"},
        item_name_case{"a/x.ogg?sid=3", "x.ogg"}));

TEST(TypePath, IsAUrlsNameOrThePathItself) {
    EXPECT_EQ(wa::type_path("http://host/ok/song.twav?a=b/c"), "song.twav");
    EXPECT_EQ(wa::type_path("http://host/x.tw%61v"), "x.twav");
    EXPECT_EQ(wa::type_path("C:\\m\\a.mod"), "C:\\m\\a.mod");
    EXPECT_EQ(wa::type_path("C:\\m\\pack.zip|t.twav"), "C:\\m\\pack.zip|t.twav");
}

TEST(NameStem, IsTheNameWithoutItsExtension) {
    EXPECT_EQ(wa::name_stem("a.b.twav"), "a.b");
    EXPECT_EQ(wa::name_stem("noext"), "noext");
    EXPECT_EQ(wa::name_stem(".txth"), "");
}

TEST(SafeFileName, LongNameIsShortenedKeepingItsExtension) {
    const std::string safe = wa::safe_file_name(std::string(300, 'a') + ".twav", false);
    EXPECT_LE(safe.size(), 120u);
    EXPECT_EQ(wa::name_extension(safe), "twav");
    // A multi-byte character is never cut in half.
    std::string accents;
    for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
    const std::string wide = wa::safe_file_name(accents + ".twav", false);
    EXPECT_LE(wide.size(), 120u);
    EXPECT_EQ(wide.find("\xC3."), std::string::npos);
    EXPECT_EQ(wa::name_extension(wide), "twav");
}

TEST(SafeFileName, ShortenedNameEndsOnNoDotOrSpaceAndIsNoDeviceName) {
    EXPECT_EQ(wa::safe_file_name("x" + std::string(200, ' ') + "y", false), "x");
    EXPECT_EQ(wa::safe_file_name("CON" + std::string(200, ' ') + "y", false), "_CON");
    // Stray continuation bytes are cut where they stand, not backed over down to nothing.
    EXPECT_EQ(wa::safe_file_name("h" + std::string(139, '\x92'), false).size(), 120u);
}

}  // namespace
