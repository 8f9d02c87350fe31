// The dummy output's format, queue and time arithmetic, without threads or windows.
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

// A block is 8192 frames of the format, or a refusal; the queue's block is also refused
// when the whole queue of it would pass max_queue_bytes.
class BufferCapacity : public ::testing::TestWithParam<capacity_case> {};

TEST_P(BufferCapacity, IsEightThousandFramesOrRefusal) {
    const capacity_case c = GetParam();
    EXPECT_EQ(wa::buffer_capacity(c.bits, c.channels), c.capacity);
    EXPECT_EQ(wa::block_bytes_for(c.bits, c.channels), c.capacity);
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

TEST(QueueBlock, IsRefusedWhenTheWholeQueueWouldPassItsLimit) {
    // The most 32-bit channels whose queue stays within max_queue_bytes.
    constexpr int widest = static_cast<int>(wa::max_queue_bytes / wa::queue_blocks / (4 * 8192));
    EXPECT_EQ(wa::block_bytes_for(32, widest), widest * 4 * 8192);
    EXPECT_EQ(wa::block_bytes_for(32, widest + 1), -1);
    EXPECT_EQ(wa::buffer_capacity(32, widest + 1), (widest + 1) * 4 * 8192);
}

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

// Positions run over twice the size, so that full and empty differ:
//
//   size 8    [ . . . . . . . . ]   oldest 0, write 0: empty, room 8
//             [ x x x x x x x x ]   oldest 0, write 8: full, room 0
//             [ x x . . . . x x ]   oldest 14, write 2: 4 queued across the end, room 4
TEST(RingPositions, WrapAtTwiceTheSizeAndTellFullFromEmpty) {
    const std::uint32_t size = 8;
    EXPECT_EQ(wa::ring_room(0, 0, size), 8u);
    EXPECT_EQ(wa::ring_room(0, 8, size), 0u);
    EXPECT_EQ(wa::ring_advance(14, 4, size), 2u);
    EXPECT_EQ(wa::ring_distance(14, 2, size), 4u);
    EXPECT_EQ(wa::ring_room(14, 2, size), 4u);
    EXPECT_EQ(wa::ring_offset(14, size), 6u);
    EXPECT_EQ(wa::ring_offset(2, size), 2u);
    EXPECT_EQ(wa::ring_advance(15, 8, size), 7u);  // full again, one turn later
    EXPECT_EQ(wa::ring_room(15, 7, size), 0u);
}

// CanWrite reads the positions one after the other without the lock; positions from two
// moments never make it answer more room than the queue has, nor wrap below zero.
TEST(RingPositions, RoomStaysWithinTheSizeForPositionsOutOfStep) {
    const std::uint32_t size = 262144;
    for (std::uint32_t oldest = 0; oldest < 2 * size; oldest += 4093) {
        for (std::uint32_t write :
             {oldest, wa::ring_advance(oldest, 1, size), wa::ring_advance(oldest, size, size),
              wa::ring_advance(oldest, size - 1, size)}) {
            EXPECT_LE(wa::ring_room(oldest, write, size), size);
            // The oldest read after the consumer passed the write read before it.
            EXPECT_LE(wa::ring_room(wa::ring_advance(write, 100, size), write, size), size);
        }
    }
}

}  // namespace
