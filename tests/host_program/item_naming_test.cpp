// How the host program names an item's extension to the component, and how it finds the
// plug-in that claims it in the page's extension text. Pure functions; no Wine needed.
#include <gtest/gtest.h>

#include "item_extensions.h"

namespace {

struct extension_case {
    const char* path;
    // Without the dot and in the case the path has it; empty when the last name has no suffix.
    const char* extension;
};

class ItemExtension : public ::testing::TestWithParam<extension_case> {};

TEST_P(ItemExtension, IsTheLastNamesSuffix) {
    // The path is streamed because gtest would print this struct parameter only as raw bytes.
    EXPECT_EQ(app::item_extension(GetParam().path), GetParam().extension) << GetParam().path;
}

// A URL loses its query and fragment before the last name is taken, so "?sid=3&t=1.5" does not
// yield "5". Escapes are decoded before the dot is sought: "x%2Etone" gives "tone". In
// "caf%E9%2Etwav" the byte E9 before a dot is not UTF-8, so the name stays encoded, has no dot and
// gives "". Drive paths are not decoded.
INSTANTIATE_TEST_SUITE_P(Cases, ItemExtension,
                         ::testing::Values(extension_case{"Z:\\music\\song.TWAV", "TWAV"},
                                           extension_case{"Z:\\music\\a.b.tone", "tone"},
                                           extension_case{"Z:\\backup.old\\readme", ""},
                                           extension_case{"Z:\\music\\ends.", ""},
                                           extension_case{"http://host/dir/x.twav", "twav"},
                                           extension_case{"http://host/x.twav?sid=3&t=1.5", "twav"},
                                           extension_case{"http://host/x.twav#part.2", "twav"},
                                           extension_case{"http://host/list?next=/y.tone", ""},
                                           extension_case{"http://host/x.tw%61v", "twav"},
                                           extension_case{"http://host/x%2Etone", "tone"},
                                           extension_case{"http://host/100%.twav", "twav"},
                                           // Decoded as the component decodes it: not when
                                           // that gives no UTF-8, a control byte as '_'.
                                           extension_case{"http://host/caf%E9%2Etwav", ""},
                                           extension_case{"http://host/caf%C3%A9%2Etwav", "twav"},
                                           extension_case{"http://host/x.tw%01av", "tw_av"},
                                           extension_case{"Z:\\music\\x.tw%61v", "tw%61v"},
                                           extension_case{"http://host.example/", ""},
                                           extension_case{"Z:\\pack.zip|track.twav", "twav"}));

TEST(ExtensionListed, MatchesWholeTokensOfEveryGroupWithoutCase) {
    EXPECT_TRUE(app::extension_listed("twav/tone", "tone"));
    // A slash separates groups and a semicolon the extensions within one; this hit is the second
    // token of the first group.
    EXPECT_TRUE(app::extension_listed("mp3;mp2/wav", "MP2"));
    EXPECT_TRUE(app::extension_listed("mp3;mp2/wav", "wav"));
    EXPECT_FALSE(app::extension_listed("mp3;mp2/wav", "mp"));
    // The text occurs in the list, but a separator never matches as part of an extension.
    EXPECT_FALSE(app::extension_listed("mp3;mp2/wav", "mp3;mp2"));
    EXPECT_FALSE(app::extension_listed("", ""));
    // The trailing slash leaves an empty token, which must not claim an item that has no
    // extension.
    EXPECT_FALSE(app::extension_listed("twav/", ""));
}

}  // namespace
