// The memory the player shares with one plug-in host process: one unnamed file mapping per
// process, made by the player before the process starts and mapped whole by both sides for
// the process's life (it never grows, so no view is ever remapped and no address moves).
// The player writes the header once, before the start; after that the plug-in host only
// reads it. Then come two lanes of request and answer, the notice queue and the PCM ring's
// area, each on a 64-byte line of its own.
//
// Everything here is a fixed-width word: the two sides may be built for different word
// sizes, so no pointer, handle, size_t or WPARAM lies in this memory (handles are their
// 32-bit values). Words one side changes while the other reads are volatile LONGs, changed
// by interlocked operations.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace wa::channel {

constexpr std::uint32_t region_magic = 0x4E484357;  // "WCHN" in memory order
constexpr std::uint32_t region_version = 1;

// Lane 0 carries lookups and playback control; lane 1 the Config and About dialogs, which
// may stay open for minutes while lane 0 keeps serving.
constexpr std::uint32_t lane_count = 2;
// Room for one request or one answer: 64 KiB of data and a little header of a message's.
constexpr std::uint32_t lane_bytes = 65536 + 16;
// The notice queue's byte ring: console lines of the plug-in host's, drained by the player.
constexpr std::uint32_t notice_bytes = 16 * 1024;
// The PCM ring's area is the caller's choice, up to this.
constexpr std::uint32_t max_ring_bytes = 256u << 20;

static_assert(sizeof(LONG) == 4, "shared words are 32 bits wide on both sides");

// Written by the player before the start and never after.
struct region_header {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t total_bytes;  // of the whole region
    std::uint32_t header_bytes;
    std::uint32_t lane_count;
    std::uint32_t lane_bytes;
    std::uint32_t lanes_offset;
    std::uint32_t lane_stride;  // bytes from one lane to the next
    std::uint32_t notices_offset;
    std::uint32_t notice_bytes;
    std::uint32_t ring_offset;
    std::uint32_t ring_bytes;
    // Handle values valid in the plug-in host process: inherited, so they have the same
    // numbers there as the player's inheritable copies had.
    std::uint32_t player_process;                      // SYNCHRONIZE only
    std::uint32_t request_event[channel::lane_count];  // auto-reset; set by the player
    std::uint32_t answer_event[channel::lane_count];   // auto-reset; set by the plug-in host
    std::uint32_t ring_consumer_event;                 // auto-reset; wakes the ring's consumer
    std::uint32_t ring_producer_event;                 // auto-reset; wakes the ring's producer
    std::uint32_t null_device;                         // the process's std input, output and error
    std::uint32_t reserved[12];
};
static_assert(sizeof(region_header) == 128);
static_assert(offsetof(region_header, player_process) == 48);
static_assert(offsetof(region_header, null_device) == 76);

// One direction of a lane. The writer fills bytes and size, then publishes by storing the
// sequence; the player's requests store 0 first, so a reader that sees the same nonzero
// sequence before and after copying knows the copy is whole. An answer carries the
// sequence of the request it answers (0 for the hello, sent before any request).
struct lane_side {
    volatile LONG sequence;
    volatile LONG size;  // bytes used of `bytes`, at most lane_bytes
    std::uint32_t reserved[14];
    std::uint8_t bytes[lane_bytes];
    std::uint8_t padding[48];
};
static_assert(sizeof(lane_side) % 64 == 0);
static_assert(offsetof(lane_side, bytes) == 64);

struct lane {
    lane_side request;  // written by the player
    lane_side answer;   // written by the plug-in host
};
static_assert(sizeof(lane) == 2 * 65664);

// A single-producer single-consumer byte ring of records: a uint32 length, then that many
// bytes, padded to 4. Positions run free over uint32 and are taken modulo notice_bytes; a
// record may wrap past the end. A notice that finds no room is dropped and counted.
struct notice_queue {
    volatile LONG written;  // the plug-in host's position
    volatile LONG dropped;  // notices that found no room
    std::uint32_t reserved0[14];
    volatile LONG read;  // the player's position
    std::uint32_t reserved1[15];
    std::uint8_t bytes[notice_bytes];
};
static_assert(offsetof(notice_queue, read) == 64);
static_assert(offsetof(notice_queue, bytes) == 128);
static_assert(notice_bytes % 4 == 0, "a record's length word never wraps");

// Everything before the PCM ring's area.
struct region_fixed {
    region_header header;
    lane lanes[lane_count];
    notice_queue notices;
};
static_assert(offsetof(region_fixed, lanes) == 128);
static_assert(offsetof(region_fixed, notices) == 128 + 2 * sizeof(lane));
static_assert(sizeof(region_fixed) % 64 == 0, "the PCM ring's area starts on a 64-byte line");

constexpr std::uint32_t notice_record_bytes(std::uint32_t size) {
    return 4 + ((size + 3) & ~3u);
}
// The longest notice the queue can ever hold.
constexpr std::uint32_t max_notice_bytes = notice_bytes - 4;

// The header the player writes for a PCM ring area of ring_bytes (handle values aside),
// and the one the plug-in host expects to find.
constexpr region_header layout_for(std::uint32_t ring_bytes) {
    region_header h{};
    h.magic = region_magic;
    h.version = region_version;
    h.header_bytes = sizeof(region_header);
    h.lane_count = lane_count;
    h.lane_bytes = lane_bytes;
    h.lanes_offset = offsetof(region_fixed, lanes);
    h.lane_stride = sizeof(lane);
    h.notices_offset = offsetof(region_fixed, notices);
    h.notice_bytes = notice_bytes;
    h.ring_offset = sizeof(region_fixed);
    h.ring_bytes = ring_bytes;
    h.total_bytes = sizeof(region_fixed) + ring_bytes;
    return h;
}
static_assert(sizeof(region_fixed) + std::uint64_t{max_ring_bytes} < UINT32_MAX);

// True when the layout fields of h are those layout_for(h.ring_bytes) gives.
constexpr bool layout_matches(const region_header& h) {
    if (h.ring_bytes > max_ring_bytes) return false;
    const region_header want = layout_for(h.ring_bytes);
    return h.magic == want.magic && h.version == want.version &&
           h.total_bytes == want.total_bytes && h.header_bytes == want.header_bytes &&
           h.lane_count == want.lane_count && h.lane_bytes == want.lane_bytes &&
           h.lanes_offset == want.lanes_offset && h.lane_stride == want.lane_stride &&
           h.notices_offset == want.notices_offset && h.notice_bytes == want.notice_bytes &&
           h.ring_offset == want.ring_offset;
}

}  // namespace wa::channel
