// A single-producer, single-consumer ring of PCM blocks: the way decoded PCM travels from a
// thread that reads a plug-in ahead of its decoder to the thread that hands it to the host.
// Fixed storage allocated once: a power-of-two count of slots, each a block header and room
// for one block. Positions run over [0, 2 x slots) as the dummy output's do (output_arith.h),
// so a full ring and an empty one are told apart without a count; the producer alone advances
// `written`, the consumer alone `released`. Everything the two sides share lies in the
// ring's own memory as fixed-width words, so that the same layout can lie in memory shared
// with another process.
//
// Waking: a side that finds nothing to do raises its waiting flag, looks again, and sleeps;
// the other side wakes it only when the flag is up and enough is there for it (a quarter of
// the ring's blocks for the consumer, half of its room for the producer, so that a quick
// producer fills several slots a wake), or at once for an end block or a kick.
// Between two threads of one process the sleep is on a condition variable: at these speeds
// a kernel event per block would cost a third of the time. Between two processes (a ring in
// memory shared with a plug-in host) it is on an auto-reset event of each side, together with
// the other process's handle, so that a side whose peer died stops waiting at once; the
// flags keep the events to a few per ring's worth of blocks.
//
// A ring shared with another process trusts nothing of it: every position read from the
// shared words is checked before use, and a position out of range marks the ring corrupt
// (corrupt()), from which on it is empty and full for this side. The consumer of such a ring
// copies each block out with take() rather than reading it in place.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "win_handles.h"

namespace wa {

// One block's header; its data follows it. Fixed-width fields only.
struct pcm_block {
    enum kind_t : std::int32_t { data = 0, end = 1, failed = 2 };
    std::int32_t epoch;  // the consumer's seek count the block was read for
    std::int32_t kind;
    std::int32_t bytes;  // of data: whole frames
    std::int32_t rate;
    std::int32_t bits;
    std::int32_t channels;
    std::int32_t reserved[2];

    char* payload() { return reinterpret_cast<char*>(this + 1); }
    const char* payload() const { return reinterpret_cast<const char*>(this + 1); }
};
static_assert(sizeof(pcm_block) == 32, "a block's data starts 32 bytes into its slot");

class pcm_ring {
public:
    // A ring of `slots` slots (a power of two, at least 1), each with room for slot_bytes of
    // data; null when memory runs out.
    static std::unique_ptr<pcm_ring> create(std::uint32_t slots, std::uint32_t slot_bytes);

    // Memory another process shares, laid out as by create (bytes_for tells how much a ring
    // needs; memory 64-byte aligned). The consumer sleeps on consumer_wake, the producer on
    // producer_wake (auto-reset events both sides have); peer_process is the other process
    // (SYNCHRONIZE). None is owned. Null when the memory is too small or the shape is not
    // one create takes.
    struct shared_handles {
        HANDLE consumer_wake;
        HANDLE producer_wake;
        HANDLE peer_process;
    };
    static std::unique_ptr<pcm_ring> attach(void* memory, std::uint32_t memory_bytes,
                                            std::uint32_t slots, std::uint32_t slot_bytes,
                                            const shared_handles& handles);
    // Bytes a ring of that shape takes, 0 when create would refuse it.
    static std::uint32_t bytes_for(std::uint32_t slots, std::uint32_t slot_bytes);
    ~pcm_ring();
    pcm_ring(const pcm_ring&) = delete;
    pcm_ring& operator=(const pcm_ring&) = delete;

    std::uint32_t slot_bytes() const { return slot_bytes_; }
    // Empties the ring: positions, flags and kick to 0. Only while neither side uses it (a
    // shared ring: by the producer before the consumer is told it may read).
    void reset();
    // A shared position was out of range (shared rings only).
    bool corrupt() const { return corrupt_; }

    // ---- The producer's thread ----------------------------------------------------------
    // The next free slot, to fill and publish; null while the ring is full.
    pcm_block* writable();
    // Makes the slot writable() gave the consumer's, and wakes a waiting consumer when a
    // quarter of the ring is queued or the block ends the stream.
    void publish();
    // Waits up to ms until a slot is free or kick() was called; false on timeout. A kick is
    // taken by the wait it ends (or the next one, when it came before).
    bool wait_for_room(DWORD ms);
    // Waits up to ms for kick() alone.
    bool wait_for_kick(DWORD ms);

    // ---- The consumer's thread ----------------------------------------------------------
    // The oldest published block, valid until release(); null while none is queued.
    const pcm_block* readable();
    // Gives the slot of readable() back; wakes a waiting producer once half is free.
    void release();
    // Waits up to ms until a block is queued; false when none is after it (the time ran out,
    // or the wake was only a hint): callers keep their own bound.
    bool wait_for_block(DWORD ms);
    // For a ring shared with an untrusted producer: copies the oldest block's header (read
    // once) into *header and, when its kind is data and 0 <= bytes <= capacity, its data
    // into payload, then releases the slot. False when none is queued; a block whose bytes
    // are out of range is released with kind failed and bytes 0.
    bool take(pcm_block* header, void* payload, std::uint32_t capacity);
    // Ends the producer's wait at once (a command for it: a seek, a stop).
    void kick();

private:
    struct shared_words;

    pcm_ring(std::uint32_t slots, std::uint32_t slot_bytes, std::unique_ptr<char[]> memory,
             char* base, const shared_handles* handles);
    pcm_block* slot(std::uint32_t position) const;
    // The shared positions, checked: false, the ring marked corrupt, when one is out of range.
    bool positions(std::uint32_t* written, std::uint32_t* released);
    std::uint32_t queued();
    // This side's sleep and the other side's wake: on the events between processes, on the
    // condition variable between threads, where the sleep is taken with lock_ held.
    void sleep(CONDITION_VARIABLE& cv, DWORD ms);
    void sleep(CONDITION_VARIABLE& cv, DWORD ms, srw_exclusive& held);
    void wake(CONDITION_VARIABLE& cv);

    const std::uint32_t slots_;
    const std::uint32_t slot_bytes_;
    const std::uint32_t stride_;      // bytes from one slot to the next
    const std::uint32_t wake_level_;  // a quarter of the ring, at least one slot
    const std::uint32_t room_level_;  // half of the ring, at least one slot
    std::unique_ptr<char[]> memory_;  // a private ring's: the shared words, then the slots
    shared_words* words_;
    const bool shared_;  // between processes, with the handles below
    shared_handles handles_{};
    bool corrupt_ = false;

    SRWLOCK lock_ = SRWLOCK_INIT;  // only around the condition variables' waits and wakes
    CONDITION_VARIABLE consumer_wake_ = CONDITION_VARIABLE_INIT;
    CONDITION_VARIABLE producer_wake_ = CONDITION_VARIABLE_INIT;
};

}  // namespace wa
