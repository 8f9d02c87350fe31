// The page's words written from values and read back, as the page writes them and the host
// program's page reader reads them: every value comes back, and texts the page never writes
// are not taken for one.
#include "page_words.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using wa::plugin_offers;
using wa::plugin_state;
using kind = plugin_state::kind;

TEST(PageWords, SupportReadsBackAndNothingElseDoes) {
    for (bool supported : {false, true}) {
        // Starts as the opposite of the expected value, so a reader that returns true without
        // storing anything fails the next check.
        bool read = !supported;
        EXPECT_TRUE(wa::read_support(wa::support_text(supported), &read));
        EXPECT_EQ(read, supported);
    }
    EXPECT_STREQ(wa::support_text(true), "Support");
    EXPECT_STREQ(wa::support_text(false), "Non support");
    // Matching is exact: a change of case, a longer word or a trailing space is enough to be
    // refused.
    for (const char* text : {"", "support", "Supported", "Non support "}) {
        bool read = true;
        EXPECT_FALSE(wa::read_support(text, &read)) << text;
        EXPECT_TRUE(read) << "untouched by " << text;
    }
}

TEST(PageWords, EveryOffersSetReadsBack) {
    // Every combination of the three flags the field shows, the bit order tags, direct
    // reading, UTF-16 paths.
    const char* const expected[8] = {"Play only",
                                     "tags",
                                     "direct reading",
                                     "tags, direct reading",
                                     "UTF-16 paths",
                                     "tags, UTF-16 paths",
                                     "direct reading, UTF-16 paths",
                                     "tags, direct reading, UTF-16 paths"};
    // The loop value doubles as the index into expected, so the table's order must follow the
    // bits: 5 is binary 101, tags and unicode without direct_read, giving "tags, UTF-16 paths".
    for (unsigned bits = 0; bits < 8; ++bits) {
        plugin_offers offers;
        offers.tags = bits & 1;
        offers.direct_read = bits & 2;
        offers.unicode = bits & 4;
        offers.seekable = true;  // not the field's: written nowhere, read back untouched
        const std::string text = wa::offers_text(offers);
        EXPECT_EQ(text, expected[bits]);
        plugin_offers read;
        // All four flags start opposite to tags. Over the eight rounds each shown flag must be
        // both set and cleared by the reader: bits 0 starts them true and needs them false, bits 7
        // the reverse. It also gives seekable a known value to keep.
        read.tags = read.direct_read = read.unicode = read.seekable = !(bits & 1);
        ASSERT_TRUE(wa::read_offers(text, &read)) << text;
        EXPECT_EQ(read.tags, offers.tags) << text;
        EXPECT_EQ(read.direct_read, offers.direct_read) << text;
        EXPECT_EQ(read.unicode, offers.unicode) << text;
        EXPECT_EQ(read.seekable, !(bits & 1)) << text;
    }
}

TEST(PageWords, OffersTheFieldNeverShowsAreRefused) {
    // Near misses of the written form: a repeated word, words out of order, a separator without
    // its space, a dangling separator at either end, "Play only" joined to an offer, wrong case
    // and an unknown word.
    for (const char* text : {"", "tags, tags", "UTF-16 paths, tags", "tags,direct reading",
                             "tags, ", ", tags", "Play only, tags", "play only", "video"}) {
        plugin_offers read;
        read.unicode = true;
        EXPECT_FALSE(wa::read_offers(text, &read)) << text;
        EXPECT_TRUE(read.unicode) << "untouched by " << text;
    }
}

struct state_case {
    plugin_state state;
    const char* description;
    const char* text;  // the Name column
};

TEST(PageWords, EveryRowStateReadsBack) {
    // The description shows only for a loaded plug-in; the other states replace it. 4294967295 is
    // the largest 32-bit unsigned count and must survive both directions.
    const state_case cases[] = {
        {{kind::loaded, 0, ""}, "Test WAV decoder", "Test WAV decoder"},
        {{kind::disabled, 0, ""}, "", "disabled"},
        {{kind::crashed, 6, ""}, "Test WAV decoder", "disabled: crashed 6 times"},
        {{kind::crashed, 4294967295u, ""}, "", "disabled: crashed 4294967295 times"},
        {{kind::not_loaded, 0, "not loaded: 64-bit DLL"}, "", "not loaded: 64-bit DLL"},
        {{kind::not_loaded, 0, "not loaded: its start took down the plug-in host (0xC0000005)"},
         "",
         "not loaded: its start took down the plug-in host (0xC0000005)"},
    };
    for (const state_case& c : cases) {
        EXPECT_EQ(wa::state_text(c.state, c.description), c.text);
        // Only the text is passed, so a description cannot be recovered. For a module that did not
        // load, reason comes back as the whole text, prefix included.
        const plugin_state read = wa::read_state(c.text);
        EXPECT_EQ(read.what, c.state.what) << c.text;
        EXPECT_EQ(read.crashes, c.state.crashes) << c.text;
        EXPECT_EQ(read.reason, c.state.reason) << c.text;
    }
    // A reason given without its prefix still reads back as not loaded.
    const plugin_state bare{kind::not_loaded, 0, "64-bit DLL"};
    // The prefix is added only when missing; the table's reasons that already carry it are not
    // given a second one.
    EXPECT_EQ(wa::state_text(bare, ""), "not loaded: 64-bit DLL");
}

TEST(PageWords, DescriptionsThatResembleStatesReadAsLoaded) {
    // Loaded is the fallback for text that is not exactly a written state. A count must be plain
    // digits without a leading zero or sign, and 4294967296 is one past the 32-bit limit, so it is
    // not wrapped to 0.
    for (const char* text : {"", "Disabled", "disabled ", "not loaded", "disabled: crashed times",
                             "disabled: crashed  times", "disabled: crashed 06 times",
                             "disabled: crashed -1 times", "disabled: crashed 4294967296 times",
                             "disabled: crashed 3 times!", "disabled: crashed often"}) {
        EXPECT_EQ(wa::read_state(text).what, kind::loaded) << text;
    }
}

}  // namespace
