// Where a pull session's seek lands: the milliseconds asked of the plug-in, the exact
// target frame, and where a plug-in that moved resumes. Pure arithmetic.
#include "pull_seek_arith.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

// Flooring keeps the request at or before the wanted time: 0.2509 s is 250.9 ms and asks for 250.
// Negative times and NaN give 0, and values too large for an int stop at INT_MAX.
TEST(PullSeekArith, AsksForWholeMillisecondsRoundedDown) {
    const struct {
        double seconds;
        int ms;
    } cases[] = {{0.0, 0},
                 {2.5, 2500},
                 {0.2509, 250},
                 {0.0019, 1},
                 {-0.0019, 0},
                 {-1.5, 0},
                 {12.9999, 12999},
                 {1e12, INT_MAX},
                 {std::numeric_limits<double>::quiet_NaN(), 0},
                 {-std::numeric_limits<double>::infinity(), 0},
                 {std::numeric_limits<double>::infinity(), INT_MAX}};
    for (const auto& c : cases) EXPECT_EQ(wa::pull_seek_request_ms(c.seconds), c.ms) << c.seconds;
}

// Halves go up: 1/88200 s at 44100 Hz is frame 0.5 and gives 1, while 0.4 gives 0. A negative time
// or a rate of zero or less gives frame 0.
TEST(PullSeekArith, TargetIsTheNearestFrame) {
    const struct {
        double seconds;
        int rate;
        std::int64_t frame;
    } cases[] = {{2.5, 44100, 110250},    {0.0123, 44100, 542},
                 {1.0 / 88200, 44100, 1}, {0.4 / 44100, 44100, 0},
                 {-3.0, 44100, 0},        {1.0, 0, 0},
                 {1.0, -8000, 0},         {3600.0, 384000, 1382400000},
                 {1e12, 1000, 2147483647}};
    for (const auto& c : cases)
        EXPECT_EQ(wa::pull_seek_target_frame(c.seconds, c.rate), c.frame) << c.seconds;
}

TEST(PullSeekArith, ResumeFrameIsRoundedDownAndNeverPastTheTarget) {
    EXPECT_EQ(wa::pull_resume_frame(12, 44100), 529);  // 529.2
    EXPECT_EQ(wa::pull_resume_frame(0, 44100), 0);
    EXPECT_EQ(wa::pull_resume_frame(-5, 44100), 0);
    // The product, about 4.6e18, fits only in 64 bits, so it must be widened before multiplying.
    EXPECT_EQ(wa::pull_resume_frame(INT_MAX, INT_MAX), std::int64_t{INT_MAX} * INT_MAX / 1000);
    // Over many seek times and rates the frames dropped after a seek stay within one ms.
    for (int rate : {8000, 11025, 44100, 48000, 96000, 192000})
        for (int i = 0; i < 5000; ++i) {
            // A step below 1 ms makes the fraction lost to flooring vary.
            const double t = i * 0.0007318;
            const std::int64_t resume = wa::pull_resume_frame(wa::pull_seek_request_ms(t), rate);
            const std::int64_t target = wa::pull_seek_target_frame(t, rate);
            // Frames can be dropped up to the target, but a resume past it would leave a gap.
            ASSERT_LE(resume, target) << t << " s at " << rate;
            // At i = 1 and 44100 Hz the request is 0 ms, resume 0 and target 32, within the bound
            // of 45; the extra 1 covers rounding to frames.
            ASSERT_LE(target - resume, rate / 1000 + 1) << t << " s at " << rate;
        }
}

}  // namespace
