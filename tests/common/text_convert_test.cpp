// Conversions between UTF-8 and the ANSI code page. The tests run with code page 1252,
// as Wine gives a process started under a C.UTF-8 locale.
#include "text_convert.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

class TextConvert : public ::testing::Test {
protected:
    void SetUp() override {
        if (GetACP() != 1252) GTEST_SKIP() << "needs ANSI code page 1252, have " << GetACP();
    }
};

TEST_F(TextConvert, Utf8ToAnsiNeverMapsToALookAlike) {
    EXPECT_EQ(wa::utf8_to_ansi("C:\\caf\xc3\xa9.wav"), "C:\\caf\xe9.wav");
    // U+0100 (A with macron) has the best-fit look-alike 'A' in 1252: a path holding it
    // must not become the name of another file.
    EXPECT_EQ(wa::utf8_to_ansi("C:\\\xc4\x80.wav"), "C:\\?.wav");
    EXPECT_EQ(wa::utf8_to_ansi("\xe6\x97\xa5.wav"), "?.wav");
    EXPECT_EQ(wa::utf8_to_ansi(""), "");
    EXPECT_EQ(wa::utf8_to_ansi(nullptr), "");
}

TEST_F(TextConvert, AnsiToUtf8) {
    EXPECT_EQ(wa::ansi_to_utf8("Caf\xe9 \x80"), "Caf\xc3\xa9 \xe2\x82\xac");
    EXPECT_EQ(wa::ansi_to_utf8(nullptr), "");
}

struct exact_case {
    const char* utf8;
    bool exact;
};
void PrintTo(const exact_case& c, std::ostream* os) {
    *os << c.utf8;
}
class ConvertsExactly : public ::testing::TestWithParam<exact_case> {
protected:
    void SetUp() override {
        if (GetACP() != 1252) GTEST_SKIP() << "needs ANSI code page 1252";
    }
};

TEST_P(ConvertsExactly, Table) {
    EXPECT_EQ(wa::converts_exactly_to_ansi(GetParam().utf8), GetParam().exact) << GetParam().utf8;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ConvertsExactly,
    ::testing::Values(exact_case{"C:\\music\\a.wav", true}, exact_case{"", true},
                      exact_case{"C:\\caf\xc3\xa9\\\xe2\x82\xac.wav", true},  // in 1252
                      exact_case{"C:\\\xc4\x80.wav", false},                  // best-fit only
                      exact_case{"C:\\\xe6\x97\xa5\xe6\x9c\xac.wav", false},  // not in 1252
                      exact_case{"C:\\\xf0\x9f\x8e\xb5.wav", false},          // beyond the BMP
                      exact_case{"C:\\bad\xff.wav", false}));                 // not UTF-8

}  // namespace
