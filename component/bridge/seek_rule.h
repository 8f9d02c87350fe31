// The exact-sample seek rule, free of Win32 so that every decoding path applies the same
// one: a seek to t seconds asks the plug-in for floor(t x 1000) ms, takes the plug-in to
// resume at that time (or at the time it gives its Flush, when that lies within the
// second before), and drops frames up to round(t x rate) so the host's first sample is
// exactly the one it asked for.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

namespace wa {

// What a seek to `seconds` asks the plug-in for: floor(seconds x 1000) milliseconds;
// negative times and NaN ask for 0, times beyond the int range for INT_MAX. A time given
// in decimals is not quite its binary value (0.7 s is 0.69999...), so a nanosecond's
// tolerance keeps it from asking for the millisecond before.
inline int seek_request_ms(double seconds) {
    const double ms = std::floor(seconds * 1000.0 + 1e-6);
    if (!(ms > 0)) return 0;
    if (ms >= 2147483647.0) return INT_MAX;
    return static_cast<int>(ms);
}

// The first frame the host gets after a seek to `seconds` at `rate` Hz: round(seconds x
// rate), halves away from zero; 0 for negative times, NaN or a rate that is not positive.
inline std::int64_t seek_target_frame(double seconds, int rate) {
    if (rate <= 0) return 0;
    const double frame = std::round(seconds * rate);
    if (!(frame > 0)) return 0;
    if (frame >= 9.0e18) return INT64_MAX;
    return static_cast<std::int64_t>(frame);
}

// Whether the time a plug-in gives its Flush after a seek names where it resumed: the
// plug-in may land earlier than asked (on a frame or a second boundary), but not later and
// not more than a second earlier.
inline bool flush_time_in_window(int request_ms, int flush_ms) {
    return flush_ms <= request_ms && std::int64_t{flush_ms} >= std::int64_t{request_ms} - 1000;
}

// The frame the plug-in is taken to resume at: floor(ms x rate / 1000), where ms is the
// Flush time when one came and lies in the window, else the request.
inline std::int64_t seek_resume_frame(int request_ms, bool flushed, int flush_ms, int rate) {
    if (rate <= 0) return 0;
    const std::int64_t ms =
        flushed && flush_time_in_window(request_ms, flush_ms) ? flush_ms : request_ms;
    if (ms <= 0) return 0;
    return ms * rate / 1000;
}

// Frames to drop from the start of what the plug-in writes after the seek; none when it
// resumed at or past the target.
inline std::int64_t seek_frames_to_drop(std::int64_t target_frame, std::int64_t resume_frame) {
    return target_frame > resume_frame ? target_frame - resume_frame : 0;
}

// Those frames in bytes, for a frame of frame_bytes; INT64_MAX when that does not fit, as for
// a seek far past any end (a time of 1e300 s or infinity is INT64_MAX frames): everything
// that comes is then dropped.
inline std::int64_t seek_drop_bytes(std::int64_t target_frame, std::int64_t resume_frame,
                                    std::uint32_t frame_bytes) {
    const std::int64_t frames = seek_frames_to_drop(target_frame, resume_frame);
    if (frame_bytes != 0 && frames > INT64_MAX / frame_bytes) return INT64_MAX;
    return frames * frame_bytes;
}

}  // namespace wa
