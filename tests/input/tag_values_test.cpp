// Tag answers as plug-ins give them: counts with and without a total, padded or cut, and
// lengths that are or are not a count of milliseconds within an int.
#include "tag_values.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// One raw tag answer with the two texts it must split into; a half that is absent is expected as
// an empty string.
struct count_case {
    const char* value;
    const char* number;
    const char* total;
};
// The quotes show where a padded or blank value begins and ends in a failure message.
void PrintTo(const count_case& c, std::ostream* os) {
    *os << '"' << c.value << '"';
}
class TagCount : public ::testing::TestWithParam<count_case> {};

// Blanks around each half are dropped, so " 3 /\t12 " gives "3" and "12". A later slash stays in
// the total: "1/2/3" gives "1" and "2/3".
TEST_P(TagCount, SplitsAtTheFirstSlash) {
    const wa::split_count parts = wa::split_tag_count(GetParam().value);
    EXPECT_EQ(parts.number, GetParam().number);
    EXPECT_EQ(parts.total, GetParam().total);
}

INSTANTIATE_TEST_SUITE_P(Values, TagCount,
                         ::testing::Values(count_case{"3/12", "3", "12"},
                                           count_case{" 3 /\t12 ", "3", "12"},
                                           count_case{"3", "3", ""}, count_case{"/12", "", "12"},
                                           count_case{"3/", "3", ""},
                                           count_case{"1/2/3", "1", "2/3"},
                                           count_case{" / ", "", ""}, count_case{"", "", ""}));

TEST(TagLength, IsDigitsAboveZeroWithinAnInt) {
    EXPECT_EQ(wa::tagged_length_ms("2500"), 2500);
    EXPECT_EQ(wa::tagged_length_ms(" \t2500 "), 2500);
    EXPECT_EQ(wa::tagged_length_ms("2147483647"), 2147483647);
    // Zero is the answer for every refused text, so "0" itself cannot be told from no length;
    // 2147483648 is one above the largest int.
    for (const char* refused : {"0", "", "  ", "2147483648", "99999999999999999999", "-5", "+5",
                                "2.5", "25 00", "0x10"})
        EXPECT_EQ(wa::tagged_length_ms(refused), 0) << '"' << refused << '"';
}

}  // namespace
