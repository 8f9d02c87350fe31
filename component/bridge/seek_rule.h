// The exact-sample seek rule, free of Win32 so that every decoding path applies the same
// one: a seek to t seconds asks the plug-in for floor(t x 1000) ms, takes the plug-in to
// resume at that time (or at the time it gives its Flush, when that lies within the
// second before), and drops frames up to round(t x rate) so the host's first sample is
// exactly the one it asked for. A plug-in that resumes later than asked (on a grid of its
// own: pattern rows, frames, packets) is asked again, earlier, until it lands at or before
// the request; seek_state.h keeps the steps.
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

// The frame at ms milliseconds: floor(ms x rate / 1000); 0 for a time or rate not above 0.
inline std::int64_t seek_frame_at(int ms, int rate) {
    if (rate <= 0 || ms <= 0) return 0;
    return std::int64_t{ms} * rate / 1000;
}

// The frame the plug-in is taken to resume at: floor(ms x rate / 1000), where ms is the
// Flush time when one came and lies in the window, else the request.
inline std::int64_t seek_resume_frame(int request_ms, bool flushed, int flush_ms, int rate) {
    return seek_frame_at(
        flushed && flush_time_in_window(request_ms, flush_ms) ? flush_ms : request_ms, rate);
}

// ---- Landing late -------------------------------------------------------------------

// A Flush this far after the request at most counts as a late landing; beyond it the time
// is taken as meaningless (a plug-in giving its own clock, say).
inline constexpr int late_landing_limit_ms = 10000;
// Asking again: the first step back is twice the overshoot, at least this; each further
// try doubles it. At most seek_retries_max tries, and none sent once seek_retry_budget_ms
// have passed since the first late Flush: a 5 s grid then needs at most six tries, a 1 s
// grid three, a 120 ms grid one.
inline constexpr int first_retry_step_min_ms = 250;
inline constexpr int seek_retries_max = 6;
inline constexpr int seek_retry_budget_ms = 1500;

// Whether a Flush at flush_ms says where the plug-in landed for a request of request_ms on
// the way to a seek whose first request was original_ms: at or before the original request,
// and at most a second before this one. For the first request this is flush_time_in_window.
inline bool flush_time_taken(int original_ms, int request_ms, int flush_ms) {
    return flush_ms <= original_ms && std::int64_t{flush_ms} >= std::int64_t{request_ms} - 1000;
}

// Whether a Flush at flush_ms lands late for a seek whose first request was original_ms:
// after it, by at most late_landing_limit_ms.
inline bool flush_time_late(int original_ms, int flush_ms) {
    return flush_ms > original_ms &&
           std::int64_t{flush_ms} - original_ms <= std::int64_t{late_landing_limit_ms};
}

// The first step back after a late landing at flush_ms: twice the overshoot, at least
// first_retry_step_min_ms.
inline std::int64_t first_retry_step_ms(int original_ms, int flush_ms) {
    const std::int64_t twice = 2 * (std::int64_t{flush_ms} - original_ms);
    return twice > first_retry_step_min_ms ? twice : first_retry_step_min_ms;
}

// What try number `retry` (1 for the first) asks for: the original request less the first
// step doubled retry - 1 times, never before 0. Try 0 is the original request.
inline int retry_request_ms(int original_ms, std::int64_t first_step, int retry) {
    if (retry <= 0 || original_ms <= 0) return original_ms > 0 ? original_ms : 0;
    const std::int64_t step =
        first_step > first_retry_step_min_ms ? first_step : first_retry_step_min_ms;
    const int doublings = retry - 1;
    // Past 2^31 ms the step reaches before 0 from any request.
    if (doublings >= 31 || step > (std::int64_t{1} << (31 - doublings))) return 0;
    const std::int64_t ms = std::int64_t{original_ms} - (step << doublings);
    return ms > 0 ? static_cast<int>(ms) : 0;
}

// How late a plug-in that resumed at resume_frame landed for target_frame, in milliseconds
// rounded up, so that a frame late is said: 0 when it is not late, INT_MAX when that does
// not fit.
inline int seek_late_by_ms(std::int64_t target_frame, std::int64_t resume_frame, int rate) {
    if (rate <= 0 || resume_frame <= target_frame) return 0;
    const std::int64_t frames = resume_frame - target_frame;
    if (frames > (INT64_MAX - rate) / 1000) return INT_MAX;
    const std::int64_t ms = (frames * 1000 + rate - 1) / rate;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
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
