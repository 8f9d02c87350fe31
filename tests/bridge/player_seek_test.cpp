// Seeking through the player with the test plug-in acting as real plug-ins do: it only
// records SetOutputTime and seeks on its decode thread, after one more block from where
// it was (seek_lag_ms), landing where asked, on a whole second (seek_granule_ms) or on the
// next granule after the request (seek_granule_after), and calling Flush for each landing,
// for each request or never (seek_flushes). The host must get the ramp from frame
// round(t x rate) on, with nothing from before the seek, nothing lost, and the end only at
// the item's end.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "eventually.h"
#include "player_fixture.h"
#include "tone_signal.h"

namespace {

constexpr int rate = 44100;
constexpr std::uint32_t item_frames = 10 * rate;

// Index of the first frame of bytes (16-bit stereo) that is not the ramp from `first`;
// the frame count when all are.
size_t ramp_mismatch(const std::vector<char>& bytes, std::uint32_t first) {
    for (size_t f = 0; f < bytes.size() / 4; ++f) {
        for (int ch = 0; ch < 2; ++ch) {
            unsigned char want[2];
            tone_put(want, tone_sample(first + static_cast<std::uint32_t>(f), ch, 16, 2), 16);
            if (std::memcmp(&bytes[f * 4 + ch * 2], want, 2) != 0) return f;
        }
    }
    return bytes.size() / 4;
}

std::uint32_t target(double seconds) {
    return static_cast<std::uint32_t>(std::llround(seconds * rate));
}

class PlayerSeeking : public PlayerTest {
protected:
    void play_item(const std::string& style) {
        load("in_testwav.dll");
        start();
        ASSERT_TRUE(player->play(tone("signal=ramp\nseconds=10\n" + style).c_str()));
    }
    std::vector<char> rest_of_stream() {
        std::vector<char> all;
        for (const pcm_chunk& chunk : collect()) {
            all.insert(all.end(), chunk.bytes.begin(), chunk.bytes.end());
        }
        return all;
    }
};

struct landing_case {
    const char* style_name;
    const char* style;
    double seconds;
};
void PrintTo(const landing_case& c, std::ostream* os) {
    *os << c.style_name << " to " << c.seconds << " s";
}
class SeekLanding : public PlayerSeeking, public ::testing::WithParamInterface<landing_case> {};

// Mid-stream, with the queue full and the plug-in waiting for room: from the seek on, the
// host gets exactly the ramp from round(t x rate) to the item's last frame. (A plug-in
// that never flushes and is in the middle of a Write when the request comes would add
// that one block of its old position: nothing tells it apart.)
TEST_P(SeekLanding, HostGetsTheRampFromTheTargetToTheEnd) {
    play_item(GetParam().style);
    ASSERT_EQ(ramp_mismatch(collect_one(), 0), 8192u);
    // The queue holds the whole item: the plug-in writes the rest of it and waits for the drain.
    ASSERT_TRUE(testsupport::eventually(
        [&] { return log->bytes_written == static_cast<LONG>(item_frames * 4); }, 5000));
    ASSERT_TRUE(player->seek(GetParam().seconds));
    const std::vector<char> after = rest_of_stream();
    const std::uint32_t first = target(GetParam().seconds);
    EXPECT_EQ(after.size() / 4, item_frames - first);
    EXPECT_EQ(ramp_mismatch(after, first), after.size() / 4);
}

const char* const prompt = "";                // seeks at its next turn, one Flush
const char* const late = "seek_lag_ms=20\n";  // one more old block first
const char* const late_twice = "seek_lag_ms=20\nseek_flushes=2\n";  // a Flush per request
const char* const never_flushes = "seek_flushes=0\n";               // loses nothing, learnt as such
const char* const whole_seconds = "seek_lag_ms=20\nseek_granule_ms=1000\n";

std::vector<landing_case> landing_cases() {
    const std::pair<const char*, const char*> styles[] = {{"prompt", prompt},
                                                          {"late", late},
                                                          {"late_twice", late_twice},
                                                          {"never_flushes", never_flushes},
                                                          {"whole_seconds", whole_seconds}};
    std::vector<landing_case> cases;
    for (const auto& s : styles) {
        for (double t : {0.0, 2.5, 3.0, 4.00007, 9.99}) cases.push_back({s.first, s.second, t});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Styles, SeekLanding, ::testing::ValuesIn(landing_cases()));

// Seeks one after the other before anything is read: the last one counts.
TEST_F(PlayerSeeking, QuickSeeksInARowLandOnTheLast) {
    play_item(late);
    ASSERT_FALSE(collect_one().empty());
    for (double t : {1.0, 5.5, 7.125, 2.25}) ASSERT_TRUE(player->seek(t));
    const std::vector<char> after = rest_of_stream();
    EXPECT_EQ(after.size() / 4, item_frames - target(2.25));
    EXPECT_EQ(ramp_mismatch(after, target(2.25)), after.size() / 4);
}

TEST_F(PlayerSeeking, SeekRightAfterOpen) {
    play_item(late);
    ASSERT_TRUE(player->seek(6.0001));
    const std::vector<char> after = rest_of_stream();
    EXPECT_EQ(after.size() / 4, item_frames - target(6.0001));
    EXPECT_EQ(ramp_mismatch(after, target(6.0001)), after.size() / 4);
}

// A host may pass any time: one far past any end (infinity included) asks the plug-in
// for the largest time and drops whatever comes, here the old block of a plug-in that
// writes one more before it seeks and never flushes. The stream ends at once, cleanly,
// instead of waiting out the hand-off limit with a "get_pcm many timeout!." line.
class SeekFarPastTheEnd : public PlayerSeeking, public ::testing::WithParamInterface<double> {};

TEST_P(SeekFarPastTheEnd, EndsTheStream) {
    play_item("seek_lag_ms=20\nseek_flushes=0\n");
    ASSERT_FALSE(collect_one().empty());
    ASSERT_TRUE(player->seek(GetParam()));
    EXPECT_TRUE(rest_of_stream().empty());
    EXPECT_TRUE(host->console_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Times, SeekFarPastTheEnd,
                         ::testing::Values(1e300, std::numeric_limits<double>::infinity()));

// The consumer asks for the next block while the plug-in is still busy seeking: it waits
// for the plug-in's Flush instead of getting the block written before it, or the end.
TEST_F(PlayerSeeking, ConsumerWaitingAcrossTheSeekGetsTheTarget) {
    play_item("seek_lag_ms=150\n");
    ASSERT_FALSE(collect_one().empty());
    ASSERT_TRUE(player->seek(8.5));
    const std::vector<char> first = collect_one();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(ramp_mismatch(first, target(8.5)), first.size() / 4);
    EXPECT_EQ(log->out_flush_calls, 1);
}

// Seeks once the plug-in has decoded the whole item into the queue and only waits for it
// to drain. The request can come just after its look for a seek and before it asks
// IsPlaying; the queue's old bytes are dropped by then, and an IsPlaying of 0 would make it
// end the song instead of seeking.
class SeekAfterDecoding : public PlayerSeeking,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(SeekAfterDecoding, LandsInsteadOfEndingTheSong) {
    play_item(std::string("drain_poll_lag_ms=40\n") + GetParam());
    ASSERT_FALSE(collect_one().empty());
    DWORD pause_ms = 150;
    for (double t : {1.5, 7.25, 0.5, 4.0, 9.0, 2.75, 6.5, 3.125}) {
        // The plug-in writes the rest in a few ms, then only polls; pauses of different
        // lengths bring the request at different points of its polling.
        Sleep(pause_ms += 13);
        ASSERT_TRUE(player->seek(t));
        const std::vector<char> first = collect_one();
        ASSERT_FALSE(first.empty()) << "the seek to " << t << " s ended the stream";
        ASSERT_EQ(ramp_mismatch(first, target(t)), first.size() / 4) << t << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(Styles, SeekAfterDecoding, ::testing::Values(prompt, never_flushes));

// Many seeks, each followed by one block: a race between the seek, the plug-in's old
// block and its Flush shows up as a wrong first frame, an end, or a stall. The bound on
// a seek is generous; a stalled one took 10 to 30 s.
TEST_F(PlayerSeeking, TwoHundredSeeksEachStartOnTheTarget) {
    play_item("seek_lag_ms=2\n");
    std::uint32_t seed = 2024;
    DWORD slowest = 0;
    for (int i = 0; i < 200; ++i) {
        seed = seed * 1103515245u + 12345u;
        const double t = (seed >> 8) % 9000000 / 1000000.0;  // 0 to 9 s, microseconds
        const DWORD began = GetTickCount();
        ASSERT_TRUE(player->seek(t)) << "seek " << i;
        const std::vector<char> first = collect_one();
        slowest = std::max(slowest, GetTickCount() - began);
        ASSERT_FALSE(first.empty()) << "seek " << i << " to " << t << " s ended the stream";
        ASSERT_EQ(ramp_mismatch(first, target(t)), first.size() / 4)
            << "seek " << i << " to " << t << " s";
    }
    EXPECT_LT(slowest, 2000u);
}

// ---- Landing late: a plug-in that resumes at the next 120 ms row after the request --------

const char* const rows_after = "seek_granule_ms=120\nseek_granule_after=1\n";

class LateLanding : public PlayerSeeking {
protected:
    // Seeks to 5.05 s, which the plug-in carries out at 5.16 s, and waits for its Flush.
    void seek_and_land_late() {
        play_item(rows_after);
        ASSERT_FALSE(collect_one().empty());
        ASSERT_TRUE(player->seek(5.05));
        ASSERT_TRUE(testsupport::eventually([&] { return log->out_flush_calls >= 1; }, 5000));
        EXPECT_EQ(log->last_flush_ms, 5160);
    }
};

// The decode thread's late Flush only records it: nothing more is asked of the plug-in until
// the consumer asks for PCM. Then it is asked once more, 250 ms earlier (twice the overshoot,
// at least 250 ms), lands on a row at or before the request, and the host starts on the
// target.
TEST_F(LateLanding, TheConsumerAsksAgainAndTheHostStartsOnTheTarget) {
    ASSERT_NO_FATAL_FAILURE(seek_and_land_late());
    EXPECT_EQ(log->seek_calls, 1);
    const std::vector<char> after = rest_of_stream();
    EXPECT_EQ(log->seek_calls, 2);
    EXPECT_EQ(log->last_seek_ms, 4800);
    EXPECT_EQ(log->last_flush_ms, 4800);
    EXPECT_EQ(after.size() / 4, item_frames - target(5.05));
    EXPECT_EQ(ramp_mismatch(after, target(5.05)), after.size() / 4);
}

// A Stop, or a new seek, before the consumer asked again ends the tries: no further request
// reaches the plug-in for the seek it landed late for.
TEST_F(LateLanding, StopEndsTheTries) {
    ASSERT_NO_FATAL_FAILURE(seek_and_land_late());
    EXPECT_TRUE(player->stop());
    EXPECT_TRUE(collect().empty());
    EXPECT_EQ(log->seek_calls, 1);
}

TEST_F(LateLanding, NewSeekEndsTheTries) {
    ASSERT_NO_FATAL_FAILURE(seek_and_land_late());
    ASSERT_TRUE(player->seek(3.0));  // on a row
    const std::vector<char> after = rest_of_stream();
    EXPECT_EQ(log->seek_calls, 2);
    EXPECT_EQ(log->last_seek_ms, 3000);
    EXPECT_EQ(after.size() / 4, item_frames - target(3.0));
    EXPECT_EQ(ramp_mismatch(after, target(3.0)), after.size() / 4);
}

}  // namespace
