// The exact-sample seek rule as pure arithmetic: what the plug-in is asked for, where it
// is taken to resume, and how many frames are dropped so the host starts on the sample
// it asked for.
#include "seek_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace {

struct request_case {
    double seconds;
    int ms;
};
void PrintTo(const request_case& c, std::ostream* os) {
    *os << c.seconds << " s";
}
class SeekRequest : public ::testing::TestWithParam<request_case> {};

TEST_P(SeekRequest, AsksForTheFlooredMilliseconds) {
    EXPECT_EQ(wa::seek_request_ms(GetParam().seconds), GetParam().ms);
}

const double inf = std::numeric_limits<double>::infinity();
INSTANTIATE_TEST_SUITE_P(Times, SeekRequest,
                         ::testing::Values(request_case{2.5, 2500}, request_case{12.9, 12900},
                                           request_case{0.0, 0}, request_case{0.0009, 0},
                                           request_case{0.2509, 250}, request_case{-1.5, 0},
                                           request_case{-0.0001, 0}, request_case{1e12, INT_MAX},
                                           request_case{inf, INT_MAX}, request_case{-inf, 0},
                                           request_case{std::nan(""), 0}));

TEST(SeekTarget, RoundsToTheNearestFrame) {
    EXPECT_EQ(wa::seek_target_frame(2.5, 44100), 110250);
    EXPECT_EQ(wa::seek_target_frame(1.0 + 0.4 / 44100, 44100), 44100);
    EXPECT_EQ(wa::seek_target_frame(1.0 + 0.6 / 44100, 44100), 44101);
    EXPECT_EQ(wa::seek_target_frame(0.5 / 8000, 8000), 1);  // a half rounds up
    EXPECT_EQ(wa::seek_target_frame(-1.0, 44100), 0);
    EXPECT_EQ(wa::seek_target_frame(std::nan(""), 44100), 0);
    EXPECT_EQ(wa::seek_target_frame(2.0, 0), 0);
    EXPECT_EQ(wa::seek_target_frame(86400.0 * 365, 384000), 86400LL * 365 * 384000);
}

TEST(SeekFlushWindow, IsTheSecondUpToTheRequest) {
    EXPECT_TRUE(wa::flush_time_in_window(2500, 2500));
    EXPECT_TRUE(wa::flush_time_in_window(2500, 2000));
    EXPECT_TRUE(wa::flush_time_in_window(2500, 1500));
    EXPECT_FALSE(wa::flush_time_in_window(2500, 1499));
    EXPECT_FALSE(wa::flush_time_in_window(2500, 2501));
    EXPECT_TRUE(wa::flush_time_in_window(0, 0));
    EXPECT_TRUE(wa::flush_time_in_window(INT_MIN + 500, INT_MIN));  // no overflow
}

// Where the plug-in resumes, and what is dropped so that the first frame handed out is
// round(t x rate): the plug-in's own landing point when its Flush names one, else the
// request.
struct landing_case {
    const char* name;
    double seconds;
    bool flushed;
    int flush_ms;
    std::int64_t resume, drop;
};
void PrintTo(const landing_case& c, std::ostream* os) {
    *os << c.name;
}
class SeekLanding : public ::testing::TestWithParam<landing_case> {};

TEST_P(SeekLanding, DropsUpToTheTarget) {
    const landing_case& c = GetParam();
    const int ms = wa::seek_request_ms(c.seconds);
    const std::int64_t resume = wa::seek_resume_frame(ms, c.flushed, c.flush_ms, 44100);
    EXPECT_EQ(resume, c.resume);
    const std::int64_t drop =
        wa::seek_frames_to_drop(wa::seek_target_frame(c.seconds, 44100), resume);
    EXPECT_EQ(drop, c.drop);
    EXPECT_EQ(resume + drop, std::max(resume, wa::seek_target_frame(c.seconds, 44100)));
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, SeekLanding,
    ::testing::Values(
        // Lands where asked: 2.5 s is frame 110250 exactly.
        landing_case{"exact", 2.5, true, 2500, 110250, 0},
        // A plug-in that does not flush: taken to resume at the request.
        landing_case{"unflushed", 2.5, false, 0, 110250, 0},
        // Lands on the whole second before and says so in its Flush.
        landing_case{"whole_second", 2.5, true, 2000, 88200, 22050},
        // Below the request by a fraction of a millisecond: 0.0005 s asks for 0 ms.
        landing_case{"sub_millisecond", 0.0005, true, 0, 0, 22},
        // A Flush time outside the window says nothing about the landing point.
        landing_case{"flush_too_early", 2.5, true, 1000, 110250, 0},
        landing_case{"flush_too_late", 2.5, true, 2600, 110250, 0}),
    [](const ::testing::TestParamInfo<landing_case>& info) {
        return std::string(info.param.name);
    });

TEST(SeekResume, IsFlooredAndNeverNegative) {
    EXPECT_EQ(wa::seek_resume_frame(1, false, 0, 44100), 44);  // 44.1 frames
    EXPECT_EQ(wa::seek_resume_frame(INT_MAX, false, 0, 384000), 2147483647LL * 384);
    EXPECT_EQ(wa::seek_resume_frame(500, true, -500, 44100), 0);
    EXPECT_EQ(wa::seek_resume_frame(500, false, 0, 0), 0);
    EXPECT_EQ(wa::seek_frames_to_drop(100, 200), 0);
}

// Frames to drop in bytes, up to a seek so far past any end that they do not fit 64 bits.
TEST(SeekDrop, BytesSaturateInsteadOfOverflowing) {
    EXPECT_EQ(wa::seek_drop_bytes(110250, 88200, 4), 22050 * 4);
    EXPECT_EQ(wa::seek_drop_bytes(88200, 110250, 4), 0);
    EXPECT_EQ(wa::seek_drop_bytes(INT64_MAX, 0, 1), INT64_MAX);
    EXPECT_EQ(wa::seek_drop_bytes(INT64_MAX, 0, 0), 0);
    const std::int64_t inf_target =
        wa::seek_target_frame(std::numeric_limits<double>::infinity(), 44100);
    EXPECT_EQ(wa::seek_drop_bytes(inf_target, wa::seek_resume_frame(INT_MAX, false, 0, 44100), 4),
              INT64_MAX);
    EXPECT_EQ(wa::seek_drop_bytes(INT64_MAX / 4, 0, 4), INT64_MAX / 4 * 4);
    EXPECT_EQ(wa::seek_drop_bytes(INT64_MAX / 4 + 1, 0, 4), INT64_MAX);
}

// Over many seek times and rates a plug-in taken to resume at the request resumes at or
// before the target, and at most a millisecond's frames are dropped.
TEST(SeekResume, LiesWithinAMillisecondBeforeTheTarget) {
    for (int rate : {8000, 11025, 44100, 44600, 48000, 96000, 192000})
        for (int i = 0; i < 5000; ++i) {
            const double t = i * 0.0007318;
            const std::int64_t resume =
                wa::seek_resume_frame(wa::seek_request_ms(t), false, 0, rate);
            const std::int64_t target = wa::seek_target_frame(t, rate);
            ASSERT_LE(resume, target) << t << " s at " << rate;
            // A millisecond holds ceil(rate / 1000) frame starts, and the target rounds up.
            ASSERT_LE(target - resume, (rate + 999) / 1000 + 1) << t << " s at " << rate;
        }
}

}  // namespace
