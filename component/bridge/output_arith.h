// Format and time arithmetic of the dummy output, kept free of Win32 so that it can be
// checked on its own. Every answer is computed in 64 bits, so hostile format values from
// a plug-in can neither overflow nor divide by zero.
#pragma once

#include <climits>
#include <cstdint>

namespace wa {

// Each hand-off buffer holds this many sample frames: 32768 bytes of 16-bit stereo,
// enough for about 186 ms at 44.1 kHz, so one get_pcm slice rarely drains it dry.
inline constexpr int frames_per_buffer = 8192;

// Bytes per hand-off buffer for a format; -1 when the format is negative or the size
// would not fit an int32. Formats under 8 bits or with no channel give 0.
inline int buffer_capacity(int bits_per_sample, int channels) {
    if (bits_per_sample < 0 || channels < 0) return -1;
    // Below 2^60, so the frame size itself fits; the buffer may not.
    const std::int64_t frame = std::int64_t{bits_per_sample / 8} * channels;
    if (frame > INT_MAX / frames_per_buffer) return -1;
    return static_cast<int>(frame * frames_per_buffer);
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

// The size a buffer of `size` bytes grows to so that it holds `needed` bytes: doubled
// until it fits, at most INT_MAX. Answers size itself when it already fits.
inline std::int64_t grown_size(std::int64_t size, std::int64_t needed) {
    if (needed <= size) return size;
    if (needed > INT_MAX) return INT_MAX;
    std::int64_t grown = size > 0 ? size : needed;
    while (grown < needed) grown *= 2;
    return grown > INT_MAX ? INT_MAX : grown;
}

}  // namespace wa
