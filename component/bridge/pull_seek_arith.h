// Where a seek lands, as pure arithmetic: the plug-in is asked for whole milliseconds and
// the frames between where it resumes and the exact target are dropped, so that the first
// sample after seek(t) is sample round(t × rate). No Win32, so it is checked on its own.
#pragma once

#include <cmath>
#include <cstdint>

namespace wa {

// The latest time a seek asks for: INT_MAX milliseconds, so that every answer fits.
inline constexpr double pull_seek_max_seconds = 2147483.647;

inline double pull_seek_clamped_seconds(double seconds) {
    if (!(seconds > 0.0)) return 0.0;  // negative and NaN
    return seconds > pull_seek_max_seconds ? pull_seek_max_seconds : seconds;
}

// The milliseconds asked of the plug-in: floor(t × 1000), t < 0 (and NaN) asking for 0.
inline int pull_seek_request_ms(double seconds) {
    return static_cast<int>(std::floor(pull_seek_clamped_seconds(seconds) * 1000.0));
}

// The first frame the host gets after the seek: round(t × rate), halves rounded up.
inline std::int64_t pull_seek_target_frame(double seconds, int rate) {
    if (rate <= 0) return 0;
    return static_cast<std::int64_t>(std::floor(pull_seek_clamped_seconds(seconds) * rate + 0.5));
}

// Where a plug-in that moved to ms resumes: frame floor(ms × rate / 1000).
inline std::int64_t pull_resume_frame(int ms, int rate) {
    if (ms <= 0 || rate <= 0) return 0;
    return std::int64_t{ms} * rate / 1000;
}

}  // namespace wa
