// Format, queue and time arithmetic of the dummy output, kept free of Win32 so that it can
// be checked on its own. Every answer is computed in 64 bits or bounded first, so hostile
// format values from a plug-in can neither overflow nor divide by zero.
#pragma once

#include <climits>
#include <cstdint>

namespace wa {

// The formats a sound has: what a plug-in may open its output with, answer to a direct
// reading's open, or send from a plug-in host. Anything beyond is a fault of the plug-in's.
inline constexpr int max_sample_rate = 1000000;
inline constexpr int max_channels = 32;
inline bool sound_format(int sample_rate, int channels, int bits_per_sample) {
    const bool width = bits_per_sample == 8 || bits_per_sample == 16 || bits_per_sample == 24 ||
                       bits_per_sample == 32;
    return width && channels >= 1 && channels <= max_channels && sample_rate >= 1 &&
           sample_rate <= max_sample_rate;
}
// The longest Write taken: far beyond any block a decoder hands over (a second of 32
// channels of 32 bits at 192 kHz is 24 MiB, but nobody writes a second at once).
inline constexpr int max_write_bytes = 16 << 20;

// A block of PCM holds this many sample frames: 32768 bytes of 16-bit stereo, about
// 186 ms at 44.1 kHz. It is the most get_pcm (and a direct read) hands out at once.
inline constexpr int frames_per_buffer = 8192;

// Bytes of one block for a format; -1 when the format is negative or the size would not
// fit an int32. Formats under 8 bits or with no channel give 0.
inline int buffer_capacity(int bits_per_sample, int channels) {
    if (bits_per_sample < 0 || channels < 0) return -1;
    // Below 2^60, so the frame size itself fits; the buffer may not.
    const std::int64_t frame = std::int64_t{bits_per_sample / 8} * channels;
    if (frame > INT_MAX / frames_per_buffer) return -1;
    return static_cast<int>(frame * frames_per_buffer);
}

// The queue between the plug-in and the consumer holds queue_blocks blocks. A plug-in
// that finds less room than its next block sleeps about 20 ms, time in which a fast one
// writes far more than a few blocks: 64 of them (2 MiB of CD audio, 12 s) keep a consumer
// that is late by a few milliseconds from ever leaving it without room.
inline constexpr int queue_blocks = 64;
static_assert(queue_blocks >= 4 && (queue_blocks & (queue_blocks - 1)) == 0);
// The largest queue made for any format.
inline constexpr std::int64_t max_queue_bytes = std::int64_t{1} << 30;

// Bytes per block of the queue for a format: buffer_capacity, or -1 when the whole queue
// would exceed max_queue_bytes.
inline int block_bytes_for(int bits_per_sample, int channels) {
    const int block = buffer_capacity(bits_per_sample, channels);
    if (block < 0 || std::int64_t{block} * queue_blocks > max_queue_bytes) return -1;
    return block;
}

// Positions in a queue of `size` bytes run over [0, 2 x size), so that a full queue
// (write position one size ahead of the read position) and an empty one (both equal) are
// told apart without a count. Every step is at most `size` bytes.
//
//   size 8:   storage   [ . . x x x x . . ]      x: queued
//             read 2, write 6: distance 4        (or read 10, write 14; or read 14, write 2)
inline std::uint32_t ring_advance(std::uint32_t pos, std::uint32_t n, std::uint32_t size) {
    const std::uint32_t next = pos + n;
    return next >= 2 * size ? next - 2 * size : next;
}
inline std::uint32_t ring_distance(std::uint32_t from, std::uint32_t to, std::uint32_t size) {
    return to >= from ? to - from : to + 2 * size - from;
}
// Where a position lies in the storage.
inline std::uint32_t ring_offset(std::uint32_t pos, std::uint32_t size) {
    return pos >= size ? pos - size : pos;
}
// Where n bytes from position pos lie in the storage: `first` bytes at `offset`, then the
// `second` that wrap around to its start (0 when they do not). n is at most size.
struct ring_span {
    std::uint32_t offset;
    std::uint32_t first;
    std::uint32_t second;
};
inline ring_span ring_span_at(std::uint32_t pos, std::uint32_t n, std::uint32_t size) {
    const std::uint32_t offset = ring_offset(pos, size);
    const std::uint32_t first = n < size - offset ? n : size - offset;
    return {offset, first, n - first};
}
// Room to write, from the oldest byte the consumer still holds to the write position.
// Positions read at different moments may be out of step; the answer then stays within
// [0, size] instead of wrapping.
inline std::uint32_t ring_room(std::uint32_t oldest, std::uint32_t write, std::uint32_t size) {
    const std::uint32_t used = ring_distance(oldest, write, size);
    return used >= size ? 0 : size - used;
}

// Whole bytes per millisecond, truncated: 16-bit stereo at 44100 Hz gives 176. A format
// whose bytes per second do not fit 64 bits answers the largest value of its sign.
inline std::int64_t bytes_per_ms(int bits_per_sample, int channels, int sample_rate) {
    const std::int64_t frame = std::int64_t{bits_per_sample / 8} * channels;  // |frame| < 2^60
    const std::int64_t rate = sample_rate;
    const std::int64_t frame_size = frame < 0 ? -frame : frame;
    const std::int64_t rate_size = rate < 0 ? -rate : rate;
    if (frame_size != 0 && rate_size > INT64_MAX / frame_size)
        return (frame < 0) != (rate < 0) ? INT64_MIN / 1000 : INT64_MAX / 1000;
    return frame * rate / 1000;
}

// Milliseconds that `bytes` stand for; 0 when the format has no whole byte per ms.
inline int bytes_to_ms(std::int64_t bytes, std::int64_t per_ms) {
    if (per_ms <= 0 || bytes <= 0) return 0;
    const std::int64_t ms = bytes / per_ms;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace wa
