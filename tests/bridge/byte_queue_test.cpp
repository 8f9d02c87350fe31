// The output's byte queue on its own, on one thread: what goes in comes out in order across
// the storage's end and through the spill, the room counts the block the consumer holds,
// drops and opens keep what may still be read or written. Mono 8-bit PCM keeps the numbers
// small: a frame is a byte, a block 8192 bytes, the ring queue_blocks blocks.
#include "byte_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "output_arith.h"

namespace {

using wa::byte_queue;

constexpr std::uint32_t block = 8192;
constexpr std::uint32_t ring = block * wa::queue_blocks;

// Bytes numbered from `first`, so that a byte names where it was written.
std::vector<char> numbered(std::uint32_t first, std::uint32_t count) {
    std::vector<char> bytes(count);
    for (std::uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((first + i) * 7 % 251);
    return bytes;
}
bool holds_numbered(const char* bytes, std::uint32_t first, std::uint32_t count) {
    const std::vector<char> want = numbered(first, count);
    return std::memcmp(bytes, want.data(), count) == 0;
}

class ByteQueue : public ::testing::Test {
protected:
    void SetUp() override {
        byte_queue::storage made = byte_queue::make_storage(block);
        ASSERT_TRUE(made);
        q.open(std::move(made), {8000, 1, 8});
        ASSERT_EQ(q.size(), ring);
    }
    // The producer's Write: within the room without a lock, else beyond it.
    void write(std::uint32_t first, std::uint32_t count) {
        const std::vector<char> bytes = numbered(first, count);
        if (!q.write(bytes.data(), count)) ASSERT_TRUE(q.write_beyond_room(bytes.data(), count));
        written += count;
    }
    // The consumer's take: the block before is released, then n bytes handed out.
    bool take_checked(std::uint32_t n) {
        q.release_held();
        const char* out = q.hand_out(n);
        const bool ok = holds_numbered(out, taken, n);
        taken += n;
        return ok;
    }

    byte_queue q;
    std::uint32_t written = 0, taken = 0;
};

//   storage  [ h h h q q q q . . . . . . ]   h: held by the consumer, q: queued, .: room
// The room is what neither the consumer holds nor is queued, and comes back only when the
// consumer lets go of its block.
TEST_F(ByteQueue, RoomCountsTheHeldBlockAndWritesComeOutInOrderAcrossTheEnd) {
    EXPECT_EQ(q.room(), ring);
    write(0, 3 * block + 100);
    EXPECT_EQ(q.room(), ring - (3 * block + 100));
    ASSERT_TRUE(take_checked(block));
    EXPECT_EQ(q.room(), ring - (3 * block + 100)) << "the held block is not room";
    q.release_held();
    EXPECT_EQ(q.room(), ring - (2 * block + 100));
    // Round and round the storage in pieces that never meet its end on a boundary.
    for (int round = 0; round < 8; ++round) {
        while (q.room() >= 5000) write(written, 5000);
        while (q.whole_frames() >= block) ASSERT_TRUE(take_checked(block)) << "round " << round;
    }
    ASSERT_TRUE(take_checked(q.queued()));
    EXPECT_EQ(taken, written);
    EXPECT_EQ(q.total_written(), written);
}

// A plug-in that writes past the room loses nothing: the ring takes what fits, the spill the
// rest, and later writes go after the spill's bytes. Meanwhile the room is 0.
TEST_F(ByteQueue, WritesBeyondTheRoomWaitInTheSpillInOrder) {
    write(0, ring - 1000);
    write(written, 3000);  // 2000 of it spills
    EXPECT_EQ(q.room(), 0u);
    EXPECT_FALSE(q.write(numbered(0, 10).data(), 10)) << "the spill holds bytes: under the lock";
    write(written, 500);
    EXPECT_EQ(q.queued(), ring + 2500);
    while (q.queued() >= block) ASSERT_TRUE(take_checked(block));
    ASSERT_TRUE(take_checked(q.queued()));
    q.release_held();
    EXPECT_EQ(taken, written);
    EXPECT_EQ(q.room(), ring) << "the spill is gone once read";
}

// A drop empties the queue and the spill at once; the block the consumer holds stays as it
// was, whether it lies in the ring (the room leaves it out) or was gathered across the
// storage's end.
TEST_F(ByteQueue, DropLeavesTheHeldBlockAsItWas) {
    write(0, 3 * block);
    const char* in_place = q.hand_out(block);
    q.drop_queued();
    EXPECT_EQ(q.queued(), 0u);
    EXPECT_EQ(q.room(), ring - block);
    write(100000, ring - block);  // the whole room
    EXPECT_TRUE(holds_numbered(in_place, 0, block));

    q.release_held();
    q.drop_front(ring - block - 100);  // 100 bytes left before the storage's end
    write(200000, 3000);
    const char* gathered = q.hand_out(2000);
    q.drop_queued();
    write(300000, q.room());
    EXPECT_TRUE(holds_numbered(gathered, 100000 + ring - block - 100, 100));
    EXPECT_TRUE(holds_numbered(gathered + 100, 200000, 1900));
}

// An open keeps the storage before it for one more open (a Write of another thread may still
// copy into it) and hands back the one before that; storage that could not be made leaves
// the queue unusable, its writes dropped and its room 0.
TEST_F(ByteQueue, OpenGivesUpStorageOneOpenLateAndRefusesWhatCannotBeStored) {
    write(0, 100);
    q.hand_out(100);  // in place: the consumer holds the first ring
    const std::weak_ptr<std::vector<char>> first_ring = q.release_held();
    ASSERT_FALSE(first_ring.expired());

    byte_queue::storage freed = q.open(byte_queue::make_storage(block), {8000, 1, 8});
    EXPECT_FALSE(freed.ring) << "the first ring is kept one open longer";
    EXPECT_FALSE(first_ring.expired());
    EXPECT_EQ(q.queued(), 0u);
    freed = q.open(byte_queue::make_storage(block * 2), {44100, 2, 8});
    EXPECT_EQ(freed.ring.get(), first_ring.lock().get()) << "now it goes";
    freed = byte_queue::storage();
    EXPECT_TRUE(first_ring.expired());
    EXPECT_EQ(q.frame_bytes(), 2u);
    EXPECT_EQ(q.ms_of(8800), 100);

    freed = q.open(byte_queue::storage(), {44100, 2, 16});
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(q.room(), 0u);
    EXPECT_TRUE(q.write(numbered(0, 64).data(), 64)) << "dropped, not left for the lock";
    EXPECT_FALSE(q.write_beyond_room(numbered(0, 64).data(), 64));
    EXPECT_EQ(q.queued(), 0u);
    EXPECT_EQ(q.ms_of(176400), 0);
    EXPECT_FALSE(byte_queue::make_storage(0));
}

}  // namespace
