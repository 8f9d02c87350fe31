// The concrete utf8_string: text taken from the buffer itself, where growing moves it.
#include <gtest/gtest.h>

#include <string>

#include "utf8_buffer.h"

namespace {

TEST(utf8_buffer, AppendingItsOwnTextSurvivesTheBufferMoving) {
    host::utf8_buffer s("abc");
    std::string expected = "abc";
    for (int i = 0; i < 8; ++i) {  // doubles past several capacities
        s.append(s.text(), host::utf8_string::npos);
        expected += expected;
    }
    EXPECT_EQ(std::string(s.text()), expected);

    s.assign("0123456789", host::utf8_string::npos);
    s.append(s.text() + 7, 2);  // a piece from the middle
    EXPECT_STREQ(s.text(), "012345678978");
    s.assign(s.text() + 4, 3);  // overlapping shift down
    EXPECT_STREQ(s.text(), "456");
    EXPECT_EQ(s.length(), 3u);
}

}  // namespace
