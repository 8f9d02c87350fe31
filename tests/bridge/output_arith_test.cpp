// The dummy output's format and time arithmetic, without threads or windows.
#include "output_arith.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>

namespace {

struct capacity_case {
    int bits, channels, capacity;
};
void PrintTo(const capacity_case& c, std::ostream* os) {
    *os << c.bits << " bits x" << c.channels;
}

class BufferCapacity : public ::testing::TestWithParam<capacity_case> {};

TEST_P(BufferCapacity, IsEightThousandFramesOrRefusal) {
    const capacity_case c = GetParam();
    EXPECT_EQ(wa::buffer_capacity(c.bits, c.channels), c.capacity);
}

INSTANTIATE_TEST_SUITE_P(Formats, BufferCapacity,
                         ::testing::Values(capacity_case{16, 2, 32768}, capacity_case{8, 1, 8192},
                                           capacity_case{24, 2, 49152},
                                           capacity_case{32, 8, 262144},
                                           // No whole byte per frame: nothing to buffer.
                                           capacity_case{4, 2, 0}, capacity_case{16, 0, 0},
                                           // Hostile values are refused, never wrapped.
                                           capacity_case{16, 131072, -1},
                                           capacity_case{32, INT_MAX, -1},
                                           capacity_case{INT_MAX, INT_MAX, -1},
                                           capacity_case{16, -2, -1}, capacity_case{-16, 2, -1}));

TEST(OutputTimes, TruncateToWholeBytesPerMillisecond) {
    // 44100 Hz 16-bit stereo is 176.4 bytes per ms; the truncated 176 makes one second
    // of audio read as 1002 ms.
    EXPECT_EQ(wa::bytes_per_ms(16, 2, 44100), 176);
    EXPECT_EQ(wa::bytes_to_ms(176400, wa::bytes_per_ms(16, 2, 44100)), 1002);
    EXPECT_EQ(wa::bytes_per_ms(8, 1, 999), 0);
    EXPECT_EQ(wa::bytes_per_ms(4, 2, 44100), 0);
}

TEST(OutputTimes, ZeroRateAnswersZeroAndLongStreamsStayRight) {
    EXPECT_EQ(wa::bytes_to_ms(176400, 0), 0);
    EXPECT_EQ(wa::bytes_to_ms(176400, -5), 0);
    EXPECT_EQ(wa::bytes_to_ms(-1, 176), 0);
    // Past 2^31 bytes (about 3 h 23 min of CD audio) the count no longer fits 32 bits.
    const std::int64_t past = (std::int64_t{1} << 31) + 176 * 1000;
    EXPECT_EQ(wa::bytes_to_ms(past, 176), past / 176);
    // A hostile rate whose product overflows 32 bits still divides correctly.
    EXPECT_EQ(wa::bytes_per_ms(32, 8, INT_MAX), std::int64_t{32} * INT_MAX / 1000);
    // Bytes per second beyond 64 bits: the largest answer of the product's sign.
    EXPECT_EQ(wa::bytes_per_ms(INT_MAX, INT_MAX, INT_MAX), INT64_MAX / 1000);
    EXPECT_EQ(wa::bytes_per_ms(INT_MIN, INT_MIN, INT_MIN), INT64_MIN / 1000);
}

TEST(GrownSize, DoublesUntilTheWriteFitsAndStopsAtInt32) {
    EXPECT_EQ(wa::grown_size(32768, 32768), 32768);
    EXPECT_EQ(wa::grown_size(32768, 32769), 65536);
    EXPECT_EQ(wa::grown_size(32768, 200000), 262144);
    EXPECT_EQ(wa::grown_size(0, 100), 100);
    EXPECT_EQ(wa::grown_size(1 << 30, (std::int64_t{1} << 30) + 1), INT_MAX);
    EXPECT_EQ(wa::grown_size(32768, std::int64_t{INT_MAX} + 10), INT_MAX);
}

}  // namespace
