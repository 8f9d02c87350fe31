// The concrete utf8_string: text taken from the buffer itself, where growing moves it.
#include "utf8_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(utf8_buffer, AppendingItsOwnTextSurvivesTheBufferMoving) {
    host::utf8_buffer s("abc");
    std::string expected = "abc";
    for (int i = 0; i < 8; ++i) {  // doubles past several capacities
        s.append(s.text(), host::utf8_string::npos);
        expected += expected;
    }
    EXPECT_EQ(std::string(s.text()), expected);

    host::utf8_buffer t("0123456789abcde");  // 15 bytes: a full first allocation
    // Offsets measured at run time: with constants the compiler warns about the empty-text
    // branch of text(), which cannot be taken here.
    const unsigned third = static_cast<unsigned>(std::strlen(t.text())) / 3;  // 5
    t.append(t.text() + third, third);  // a piece from the middle, while growing
    EXPECT_STREQ(t.text(), "0123456789abcde56789");
    t.assign(t.text() + third - 1, 3);  // overlapping shift down
    EXPECT_STREQ(t.text(), "456");
    EXPECT_EQ(t.length(), 3u);
}

}  // namespace
