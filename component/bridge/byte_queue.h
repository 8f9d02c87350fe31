// The dummy output's queue of PCM bytes: a single-producer, single-consumer ring of
// queue_blocks blocks in one storage (positions as in output_arith.h), and a spill for bytes
// a plug-in writes beyond the room it was told. No Win32, no waits and no lock of its own:
// the output decides who waits and holds its lock where this file says so.
//
// Threads and locks:
// - The ring has three positions: [oldest, handed) is the block the consumer holds (handed
//   out, valid until its next take), [handed, write) is queued, the rest is room. Only the
//   producer's write() advances write, by a compare-exchange after it has copied its bytes
//   in; only the consumer advances handed and oldest. Every position is atomic, so room()
//   and write() read them without a lock: room() is a pure function of the positions and
//   never blocks.
// - Everything else (open, forget, drop_queued, the spill, every consumer step) runs under
//   the owner's exclusive lock. A drop moves write back to handed; a write() racing one
//   finds its position gone and its bytes are dropped with the rest.
// - open() keeps the storage of the open before for one more open, for a write() of another
//   thread that may still be copying into it, and the consumer's held storage keeps its
//   block alive until its next take.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace wa {

// The format the plug-in opened its output with.
struct pcm_format {
    int rate = 0, channels = 0, bits = 0;
};

class byte_queue {
public:
    using storage_ptr = std::shared_ptr<std::vector<char>>;

    // Storage for blocks of block_bytes, made before the owner's lock is taken.
    struct storage {
        storage_ptr ring, gathered;
        explicit operator bool() const { return ring && gathered; }
    };
    // Null parts when the memory cannot be had (or block_bytes is not above 0).
    static storage make_storage(int block_bytes);

    // ---- Under the owner's lock ---------------------------------------------------------
    // Takes made storage (empty: the queue stays unusable) for PCM of a format whose frames
    // are whole bytes; the storage given up is handed back, to be freed once the lock is
    // left.
    storage open(storage made, pcm_format format);
    // Unusable and empty until the next open; its storage stays (a write may still copy).
    void forget();
    // Every queued byte goes; what the consumer holds stays valid.
    void drop_queued();
    std::uint32_t queued() const;
    // What is queued, in whole frames (0 while unusable).
    std::uint32_t whole_frames() const;
    // Takes n queued bytes, the ring's first, then the spill's, copying them to copy_to when
    // given; the consumer holds none of them afterwards.
    void consume(std::uint32_t n, char* copy_to);
    // Drops n queued bytes from the front, outside any hand-out.
    void drop_front(std::uint32_t n);
    // Hands out n queued bytes (whole frames, at most a block): in place when they lie in one
    // piece of the ring, else gathered into a block of their own. Valid until release_held.
    const char* hand_out(std::uint32_t n);
    // The consumer is done with its block: its storage, to be freed once the lock is left.
    storage_ptr release_held();
    // A write beyond the room: what fits goes into the ring, the rest into the spill, after
    // the ring's bytes (the whole of it while the spill holds bytes). False when the queue
    // is unusable; bytes that memory cannot be had for are dropped.
    bool write_beyond_room(const char* bytes, std::uint32_t n);

    // ---- Without a lock -----------------------------------------------------------------
    // The producer's write within the room: true when done (the bytes stored, or dropped by
    // a drop that raced it, or nothing to store them in); false when they do not fit or the
    // spill holds bytes, for write_beyond_room under the lock.
    bool write(const char* bytes, std::uint32_t n);
    // The room CanWrite reports: 0 while the spill holds bytes or the queue is unusable.
    std::uint32_t room() const;
    // What is queued, read without the lock (the positions may be a step out of date).
    std::uint32_t queued_now() const;
    std::int64_t total_written() const { return total_written_.load(); }
    // Set by open, under the lock; 0 while unusable.
    std::uint32_t block_bytes() const { return block_bytes_; }
    std::uint32_t frame_bytes() const { return frame_bytes_; }
    pcm_format format() const { return format_; }
    // The milliseconds `bytes` of the format stand for; 0 while unusable.
    int ms_of(std::int64_t bytes) const;
    std::uint32_t size() const { return ring_size_.load(); }

    // Before an open: bytes accepted since count 0 again.
    void restart_count() { total_written_ = 0; }

private:
    storage_ptr ring_;
    storage_ptr gathered_;  // one block, for a hand-out that is not contiguous in ring_
    storage_ptr earlier_ring_;
    std::atomic<char*> ring_bytes_{nullptr};
    std::atomic<std::uint32_t> ring_size_{0};
    std::uint32_t block_bytes_ = 0;
    std::uint32_t frame_bytes_ = 0;
    pcm_format format_;
    // Bytes written beyond the room, in order after the ring's.
    std::vector<char> spill_;
    std::size_t spill_read_ = 0;
    std::atomic<std::uint32_t> spill_bytes_{0};

    // Each side's words have a cache line of their own, so that one side's writes do not
    // slow the other's reads. The producer's:
    alignas(64) std::atomic<std::uint32_t> write_pos_{0};  // the next byte written
    std::atomic<std::int64_t> total_written_{0};           // bytes accepted since the count began
    // The consumer's:
    alignas(64) std::atomic<std::uint32_t> handed_pos_{0};  // the next byte handed out
    std::atomic<std::uint32_t> oldest_pos_{0};  // the first byte the consumer still holds
    storage_ptr held_;                          // the storage of the block handed out last
};

}  // namespace wa
