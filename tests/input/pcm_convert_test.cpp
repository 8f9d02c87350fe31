// The integer-to-double rule, checked without any host object, and the SSE2 converters
// against the plain ones bit for bit.
#include "pcm_convert.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstring>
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

// The layouts with an SSE2 converter, as a stream's blocks come (flags as decode_chunk gives).
struct layout {
    const char* label;
    int bits;
    unsigned flags;
};

void PrintTo(const layout& l, std::ostream* os) {
    *os << l.label;
}

class FastConverter : public ::testing::TestWithParam<layout> {
protected:
    void SetUp() override {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("sse2")) GTEST_SKIP() << "no SSE2 on this CPU";
        fast_ = wa::pcm_sse2_converter(GetParam().bits, GetParam().flags);
        plain_ = wa::pcm_plain_converter(GetParam().bits, GetParam().flags);
        ASSERT_NE(fast_, nullptr);
        ASSERT_NE(fast_, plain_);
    }

    unsigned width() const { return static_cast<unsigned>(GetParam().bits) / 8; }

    // count values: the edges of the range in every lane position first, then random ones.
    // The edges hold an odd number of values, so that each meets every position of a step.
    std::vector<std::uint8_t> values(unsigned count) const {
        const int bits = GetParam().bits;
        const std::int64_t min = bits == 64 ? INT64_MIN : -(std::int64_t{1} << (bits - 1));
        const std::int64_t max = bits == 64 ? INT64_MAX : (std::int64_t{1} << (bits - 1)) - 1;
        std::vector<std::int64_t> edges = {min, max, 0, -1, 1, min + 1, max - 1};
        // One byte of ones among zeros and one of zeros among ones, at each byte of a value:
        // a mask or shift that is a byte off lets a neighbour's byte in or drops one.
        for (unsigned k = 0; k < width(); ++k) {
            const std::uint64_t byte = std::uint64_t{0xFF} << (8 * k);
            edges.push_back(static_cast<std::int64_t>(byte));
            edges.push_back(static_cast<std::int64_t>(~byte));
        }
        if (bits == 64) {
            // Halfway between two doubles (rounds to even, down and up), and low words with
            // their top bit set, which must count as unsigned.
            const std::int64_t half_ulp_at_2_62 = std::int64_t{1} << 9;
            edges.insert(edges.end(),
                         {(std::int64_t{1} << 62) + half_ulp_at_2_62,
                          (std::int64_t{1} << 62) + 3 * half_ulp_at_2_62,
                          -(std::int64_t{1} << 62) - half_ulp_at_2_62, (std::int64_t{1} << 53) + 1,
                          0x80000000LL, -0x80000000LL, 0x12345678FFFFFFFFLL,
                          static_cast<std::int64_t>(0x8000000080000000ULL)});
        }
        std::vector<std::uint8_t> bytes(count * width());
        std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
        for (unsigned i = 0; i < count; ++i) {
            std::uint64_t v;
            if (i < edges.size() * 17) {
                v = static_cast<std::uint64_t>(edges[i % edges.size()]);
            } else {
                seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
                v = seed ^ (seed >> 29);
            }
            for (unsigned k = 0; k < width(); ++k)
                bytes[i * width() + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
        return bytes;
    }

    // Converts count values from in with both converters, the fast one into out, and checks
    // the bits of every value and that nothing past out[count - 1] was written.
    void expect_same(const std::uint8_t* in, unsigned count, double* out) {
        std::vector<double> expected(count);
        plain_(in, count, expected.data());
        const double sentinel = -7.25;
        out[count] = sentinel;
        fast_(in, count, out);
        ASSERT_EQ(std::memcmp(out, expected.data(), count * sizeof(double)), 0)
            << count << " values from " << static_cast<const void*>(in) << " to " << out;
        ASSERT_EQ(out[count], sentinel) << count << " values";
    }

    wa::pcm_converter fast_ = nullptr, plain_ = nullptr;
};

TEST_P(FastConverter, MatchesThePlainConverterBitForBit) {
    const unsigned longest = 4099;
    const std::vector<std::uint8_t> bytes = values(longest);
    std::vector<std::uint8_t> in(bytes.size() + 16);
    std::vector<double> out_storage(longest + 4);
    // Host buffers may be only 8-byte aligned: start the output on 16 and on 8 mod 16.
    double* aligned = out_storage.data();
    if (reinterpret_cast<std::uintptr_t>(aligned) % 16) ++aligned;
    std::vector<unsigned> counts;
    for (unsigned n = 0; n <= 40; ++n) counts.push_back(n);
    counts.insert(counts.end(), {63, 64, 65, 1023, longest});
    for (unsigned in_offset : {0u, 1u, 3u, 7u}) {
        std::memcpy(in.data() + in_offset, bytes.data(), bytes.size());
        for (unsigned out_offset : {0u, 1u})
            for (unsigned n : counts) {
                expect_same(in.data() + in_offset, n, aligned + out_offset);
                if (HasFatalFailure()) return;
            }
    }
}

// The values end exactly where readable memory ends: a converter that reads past its last
// value faults here, whichever 16-byte phase of the output sets where its steps begin.
TEST_P(FastConverter, ReadsNothingPastItsLastValue) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const SIZE_T page = si.dwPageSize;
    auto* region = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(region, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(region + page, page, PAGE_NOACCESS, &old));
    const std::vector<std::uint8_t> bytes = values(64);
    std::vector<double> out_storage(67);
    double* aligned = out_storage.data();
    if (reinterpret_cast<std::uintptr_t>(aligned) % 16) ++aligned;
    for (unsigned out_offset : {0u, 1u})
        for (unsigned n = 1; n <= 64 && !HasFatalFailure(); ++n) {
            std::uint8_t* in = region + page - n * width();
            std::memcpy(in, bytes.data(), n * width());
            expect_same(in, n, aligned + out_offset);
        }
    VirtualFree(region, 0, MEM_RELEASE);
}

TEST_P(FastConverter, IsWhatAStreamOnThisCpuUses) {
    wa::pcm_stream_converter stream;
    EXPECT_EQ(stream.pick(GetParam().bits, GetParam().flags), fast_);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FastConverter,
                         ::testing::Values(layout{"u8", 8, 9}, layout{"s16", 16, 5},
                                           layout{"s24", 24, 5}, layout{"s32", 32, 5},
                                           layout{"s64", 64, 5}));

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
