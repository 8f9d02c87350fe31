// The integer-to-double rule, checked without any host object.
#include "pcm_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct conversion_case {
    const char* label;
    int bits;
    unsigned flags;
    std::vector<std::uint8_t> bytes;
    std::vector<double> expected;
};

void PrintTo(const conversion_case& c, std::ostream* os) {
    *os << c.label;
}

class PcmConversion : public ::testing::TestWithParam<conversion_case> {};

TEST_P(PcmConversion, GivesExactValues) {
    const conversion_case& c = GetParam();
    const unsigned count = wa::pcm_value_count(static_cast<int>(c.bytes.size()), c.bits);
    ASSERT_EQ(count, c.expected.size());
    std::vector<double> out(count + 1, 42.0);  // the extra slot must stay untouched
    wa::pcm_to_double(c.bytes.data(), count, c.bits, c.flags, out.data());
    for (unsigned i = 0; i < count; ++i) EXPECT_EQ(out[i], c.expected[i]) << "value " << i;
    EXPECT_EQ(out[count], 42.0);
}

const double two39 = std::ldexp(1.0, 39);

INSTANTIATE_TEST_SUITE_P(
    Widths, PcmConversion,
    ::testing::Values(
        conversion_case{"u8", 8, 9, {0x00, 0x80, 0xFF}, {-1.0, 0.0, 0.9921875}},
        conversion_case{"s16",
                        16,
                        5,
                        {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00},
                        {-1.0, 32767.0 / 32768.0, 1.0 / 32768.0}},
        conversion_case{"s24",
                        24,
                        5,
                        {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF},
                        {-1.0, 8388607.0 / 8388608.0, -1.0 / 8388608.0}},
        conversion_case{"s32",
                        32,
                        5,
                        {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80},
                        {2147483647.0 / 2147483648.0, -1.0}},
        conversion_case{"s40",
                        40,
                        5,
                        {0, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 0},
                        {-1.0, (two39 - 1) / two39, 1.0 / two39}},
        conversion_case{"s48",
                        48,
                        5,
                        {0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                        {-1.0, -std::ldexp(1.0, -47)}},
        conversion_case{"s56",
                        56,
                        5,
                        {0, 0, 0, 0, 0, 0, 0x80, 2, 0, 0, 0, 0, 0, 0},
                        {-1.0, std::ldexp(1.0, -54)}},
        conversion_case{"s64",
                        64,
                        5,
                        {0, 0, 0, 0, 0, 0, 0, 0x80, 1, 0, 0, 0, 0, 0, 0, 0},
                        {-1.0, std::ldexp(1.0, -63)}},
        // Widths the rule does not know give silence, one value per bits / 8 bytes.
        conversion_case{"12 bits", 12, 5, {0xFF, 0x7F, 0x80}, {0.0, 0.0, 0.0}},
        conversion_case{"20 bits", 20, 5, {0xFF, 0x7F, 0x80, 0x01}, {0.0, 0.0}},
        conversion_case{"72 bits", 72, 5, std::vector<std::uint8_t>(9, 0x7F), {0.0}},
        // The flag bits themselves: unsigned 16-bit and big-endian signed 16-bit.
        conversion_case{
            "u16", 16, 1, {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF}, {-1.0, 0.0, 32767.0 / 32768.0}},
        conversion_case{"s16 big-endian", 16, 6, {0x80, 0x00, 0x00, 0x01}, {-1.0, 1.0 / 32768.0}}));

TEST(PcmConversion, TwelveBitBlockOfHundredBytesGivesHundredZeros) {
    std::vector<std::uint8_t> bytes(100, 0x5A);
    const unsigned count = wa::pcm_value_count(100, 12);
    ASSERT_EQ(count, 100u);
    std::vector<double> out(count, 1.0);
    wa::pcm_to_double(bytes.data(), count, 12, 5, out.data());
    for (double v : out) EXPECT_EQ(v, 0.0);
}

// The little-endian loops and the generic reader must agree: the same values stored in the
// other byte order go through the generic one.
TEST(PcmConversion, FastLoopsAgreeWithTheGenericReader) {
    std::uint32_t seed = 12345;
    for (int bits : {16, 24, 32}) {
        const unsigned width = static_cast<unsigned>(bits) / 8;
        const unsigned count = 997;
        std::vector<std::uint8_t> le(count * width), be(count * width);
        for (auto& b : le)
            b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
        for (unsigned i = 0; i < count; ++i)
            for (unsigned k = 0; k < width; ++k) be[i * width + k] = le[i * width + width - 1 - k];
        std::vector<double> a(count), b(count);
        wa::pcm_to_double(le.data(), count, bits, 5, a.data());
        wa::pcm_to_double(be.data(), count, bits, 5 | wa::pcm_flag_big_endian, b.data());
        EXPECT_EQ(a, b) << bits << " bits";
    }
}

TEST(PcmConversion, ValueCountTruncatesTheByteWidthAndRefusesNarrowWidths) {
    struct {
        int bytes, bits;
        unsigned count;
    } cases[] = {{100, 12, 100}, {100, 24, 33}, {1024, 16, 512}, {9, 64, 1},
                 {0, 16, 0},     {10, 7, 0},    {10, 0, 0},      {-4, 16, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(wa::pcm_value_count(c.bytes, c.bits), c.count) << c.bytes << "/" << c.bits;
    EXPECT_FALSE(wa::pcm_convertible(4, 2));
    EXPECT_FALSE(wa::pcm_convertible(16, 0));
    EXPECT_TRUE(wa::pcm_convertible(8, 1));
    EXPECT_EQ(wa::pcm_flags_for(8), 9u);
    EXPECT_EQ(wa::pcm_flags_for(24), 5u);
}

TEST(PcmStreamConverter, PicksAgainWhenTheWidthOrFlagsChange) {
    wa::pcm_stream_converter stream;
    const struct {
        int bits;
        unsigned flags;
    } blocks[] = {{16, 5}, {16, 5}, {24, 5}, {24, 7}, {8, 9}, {40, 5}, {16, 5}};
    for (const auto& b : blocks)
        EXPECT_EQ(stream.pick(b.bits, b.flags), wa::pcm_converter_for(b.bits, b.flags))
            << b.bits << " bits, flags " << b.flags;
}

}  // namespace
