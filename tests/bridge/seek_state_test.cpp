// The steps of a seek as a plain class, with the clock given: which Flush is taken for which
// request, when the plug-in is asked again after landing late and for what, when the tries
// end, what is held, dropped and said. At 1000 Hz with frames of one byte a drop of N bytes
// means the plug-in was taken to resume N ms before the target.
#include "seek_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "seek_rule.h"

namespace {

using wa::seek_state;

constexpr std::uint32_t everything = 1u << 30;

class SeekState : public ::testing::Test {
protected:
    // The player's steps for a host seek: begin, the request about to reach the plug-in
    // with `queued` bytes of the old position, and SetOutputTime returned.
    std::uint32_t seek(double seconds, std::uint32_t queued = 0) {
        s.begin(seconds, wa::seek_request_ms(seconds), now);
        s.reached(queued);
        return s.requested(now);
    }
    // The consumer's step for a try: the time asked for, -1 when none was.
    int ask_again() {
        const int ms = s.begin_retry(now);
        if (ms >= 0) s.retry_sent(true, now);
        return ms;
    }
    // Once landed: how many ms before the target the plug-in is taken to resume.
    std::int64_t drop() { return s.bytes_to_drop(everything, 1000, 1); }
    // The line due once the first bytes went out (the drop worked out before, as the
    // consumer does); "" when none.
    std::string line_after_hand_out() {
        drop();
        s.handed_out();
        wa::seek_line l{};
        if (!s.take_line(&l)) return "";
        std::string text = std::to_string(static_cast<int>(l.code));
        for (std::uint32_t i = 0; i < l.count; ++i) text += " " + std::to_string(l.args[i]);
        return text;
    }
    static std::string code(wa::fixed_line c) { return std::to_string(static_cast<int>(c)); }

    seek_state s;
    std::uint64_t now = 100000;
};

// The first request's Flush: taken in the second up to the request; late by up to 10 s it
// calls for another try; beyond either it says nothing usable and the request is taken.
struct first_flush_case {
    const char* name;
    double seconds;
    int flush_ms;
    bool retry;         // the plug-in is to be asked again
    std::int64_t drop;  // else: ms dropped before the target
    std::string said;   // the line after the first bytes, as code and numbers
};
void PrintTo(const first_flush_case& c, std::ostream* os) {
    *os << c.name;
}
class FirstFlush : public SeekState, public ::testing::WithParamInterface<first_flush_case> {};

TEST_P(FirstFlush, IsTakenAskedAgainOrTakenAsAsked) {
    const first_flush_case& c = GetParam();
    seek(c.seconds);
    EXPECT_TRUE(s.holding());
    s.flush(c.flush_ms, now);
    EXPECT_EQ(s.retry_due(), c.retry);
    if (c.retry) return;
    EXPECT_FALSE(s.holding());
    EXPECT_EQ(drop(), c.drop);
    EXPECT_EQ(line_after_hand_out(), c.said);
}

const std::string meaningless =
    std::to_string(static_cast<int>(wa::fixed_line::seek_time_meaningless));
INSTANTIATE_TEST_SUITE_P(
    Times, FirstFlush,
    ::testing::Values(first_flush_case{"exact", 10.05, 10050, false, 0, ""},
                      first_flush_case{"row_before", 10.05, 9960, false, 90, ""},
                      first_flush_case{"second_before", 10.05, 9050, false, 1000, ""},
                      first_flush_case{"too_early", 10.05, 9049, false, 0, ""},
                      first_flush_case{"row_after", 10.05, 10079, true, 0, ""},
                      first_flush_case{"ten_seconds_after", 10.05, 20050, true, 0, ""},
                      first_flush_case{"beyond_ten_seconds", 10.05, 20051, false, 0,
                                       meaningless + " 10 10050"}),
    [](const ::testing::TestParamInfo<first_flush_case>& i) { return std::string(i.param.name); });

// A plug-in that resumes on the next granule at or after what it is asked: asked again with
// steps of max(2 x overshoot, 250 ms), doubled each try, it lands at or before the request
// and the drop reaches the target, within the tries the grid needs.
TEST_F(SeekState, GridPluginsLandAtOrBeforeTheRequestWithinTheirTries) {
    const struct { int granule_ms, most_tries; } grids[] = {{1, 0}, {120, 1}, {1000, 3}, {5000, 6}};
    for (const auto& g : grids) {
        int most = 0;
        for (int request = 0; request <= 30000; request += 7) {
            SCOPED_TRACE(testing::Message() << g.granule_ms << " ms grid, " << request << " ms");
            const auto landing = [&](int ms) {
                return (ms + g.granule_ms - 1) / g.granule_ms * g.granule_ms;
            };
            seek(request / 1000.0);
            s.flush(landing(request), now);
            int tries = 0;
            while (s.retry_due()) {
                const int asked = ask_again();
                ASSERT_GE(asked, 0);
                ++tries;
                now += 20;
                s.flush(landing(asked), now);
            }
            ASSERT_FALSE(s.holding());
            const int resumed = request - static_cast<int>(drop());
            EXPECT_LE(resumed, request);
            EXPECT_EQ(resumed % g.granule_ms, 0);
            EXPECT_EQ(line_after_hand_out(), "");
            most = std::max(most, tries);
            now += 5000;
        }
        EXPECT_EQ(most, g.most_tries) << g.granule_ms << " ms grid";
    }
}

// A plug-in that lands 600 ms after whatever it is asked, asked at 100 ms: the try at 0
// lands at 600 still, and none can go earlier. The host gets what follows 600 ms, with one
// line saying how late.
TEST_F(SeekState, TriesThatCannotGoEarlierLandWhereThePluginResumed) {
    seek(0.1);
    s.flush(700, now);
    EXPECT_EQ(ask_again(), 0);
    s.flush(600, now);
    EXPECT_FALSE(s.retry_due());
    EXPECT_FALSE(s.holding());
    EXPECT_EQ(drop(), 0);
    EXPECT_EQ(line_after_hand_out(), code(wa::fixed_line::seek_landed_late) + " 500 100");
}

// Six tries at most, and none sent once 1.5 s have passed since the first late Flush; a try
// already sent is waited for as any request (1 s), then the last landing is taken.
TEST_F(SeekState, TriesEndAfterSixOrOnceTheBudgetIsSpent) {
    seek(29.999);  // on a 30 s grid
    int tries = 0;
    for (s.flush(30000, now); s.retry_due(); s.flush(30000, now)) {
        ASSERT_GE(ask_again(), 0);
        ++tries;
    }
    EXPECT_EQ(tries, 6);
    EXPECT_EQ(line_after_hand_out(), code(wa::fixed_line::seek_landed_late) + " 1 29999");

    seek(14.999);
    s.flush(15000, now);
    ASSERT_EQ(ask_again(), 14749);
    now += 1400;
    s.flush(15000, now);
    ASSERT_EQ(ask_again(), 14499);  // 1.4 s in: sent
    now += 999;
    s.settle(now, false);
    EXPECT_TRUE(s.holding()) << "a try sent is waited for past the budget";
    s.flush(15000, now);
    EXPECT_FALSE(s.retry_due()) << "2.4 s in: no more tries";
    EXPECT_EQ(line_after_hand_out(), code(wa::fixed_line::seek_landed_late) + " 1 14999");

    // A try whose Flush does not come within its second: the last landing is taken.
    seek(10.05);
    s.flush(10079, now);
    ASSERT_EQ(ask_again(), 9800);
    now += 999;
    s.settle(now, false);
    EXPECT_TRUE(s.holding());
    now += 1;
    s.settle(now, false);
    EXPECT_FALSE(s.holding());
    EXPECT_EQ(line_after_hand_out(), code(wa::fixed_line::seek_landed_late) + " 29 10050");
}

// A new host seek ends the tries; so does the end of the stream (nothing said then); a try
// that could not be sent lands the seek where the plug-in resumed.
TEST_F(SeekState, NewSeekEndOrUnsentTryEndTheTries) {
    seek(5.05);
    s.flush(5079, now);
    ASSERT_TRUE(s.retry_due());
    seek(2.0);
    EXPECT_FALSE(s.retry_due());
    EXPECT_EQ(s.begin_retry(now), -1);
    s.flush(2000, now);
    EXPECT_EQ(drop(), 0);

    seek(5.05);
    s.flush(5079, now);
    s.settle(now, true);
    EXPECT_FALSE(s.retry_due());
    EXPECT_FALSE(s.holding());
    EXPECT_EQ(line_after_hand_out(), "");

    seek(5.05);
    s.flush(5079, now);
    ASSERT_EQ(s.begin_retry(now), 4800);
    s.retry_sent(false, now);
    EXPECT_FALSE(s.holding());
    EXPECT_EQ(line_after_hand_out(), code(wa::fixed_line::seek_landed_late) + " 29 5050");
}

// Plug-ins that keep each request give a Flush for each of two quick ones: the earlier
// one's Flush is ignored, whether it lies where its own landings are taken or late for it,
// and the hold goes on for the latest's.
TEST_F(SeekState, FlushOfAnEarlierRequestIsIgnored) {
    seek(8.0);
    seek(2.0);
    s.flush(8000, now);  // in the latest request's late window too
    EXPECT_TRUE(s.holding());
    EXPECT_FALSE(s.retry_due());
    s.flush(2000, now);
    EXPECT_FALSE(s.holding());
    EXPECT_EQ(drop(), 0);

    seek(2.05);
    seek(8.05);
    s.flush(2079, now);  // the earlier one's late landing
    EXPECT_TRUE(s.holding());
    EXPECT_FALSE(s.retry_due());
    s.flush(8079, now);
    EXPECT_TRUE(s.retry_due());

    // Late for both: it answers the one it lies nearer after. A plug-in with one variable
    // lands for the latest alone.
    seek(8.05);
    seek(2.0);
    s.flush(8160, now);
    EXPECT_FALSE(s.retry_due());
    s.flush(2000, now);
    EXPECT_FALSE(s.holding());
    seek(8.05);
    seek(3.05);
    s.flush(3160, now);
    EXPECT_TRUE(s.retry_due());

    // A request answered, or long gone, no longer claims a Flush.
    seek(3.0);
    s.flush(3000, now);
    s.handed_out();
    now += 6000;
    seek(5.0);
    seek(7.0);
    now += 6000;
    s.flush(5000, now);
    EXPECT_FALSE(s.holding()) << "taken as saying nothing for 7 s";
    EXPECT_EQ(drop(), 0);
}

// Without a Flush the hold ends after 300 ms while the habit is unknown, counted as a miss;
// three make the plug-in one that never flushes, whose writes are not held at all. Its
// seeks are said once a playback to land where asked; tries do not teach anything.
TEST_F(SeekState, HoldsWithoutAFlushTeachTheHabitAndAreSaidOnce) {
    for (int i = 0; i < 3; ++i) {
        seek(1.0);
        now += seek_state::learning_hold_ms - 1;
        s.settle(now, false);
        ASSERT_TRUE(s.holding());
        now += 1;
        s.settle(now, false);
        ASSERT_FALSE(s.holding());
        EXPECT_EQ(line_after_hand_out(),
                  i == 0 ? code(wa::fixed_line::seek_time_missing) : std::string());
    }
    EXPECT_EQ(s.habit().kind, wa::seek_habit::never_flushes);
    seek(2.0);
    EXPECT_FALSE(s.holding());
    s.reset();
    seek(2.0);
    EXPECT_EQ(line_after_hand_out(), code(wa::fixed_line::seek_time_missing)) << "a new play";

    s.set_habit({wa::seek_habit::flushes, 0});
    seek(10.05);
    s.flush(10079, now);
    ask_again();
    now += seek_state::flushing_hold_ms;
    s.settle(now, false);
    EXPECT_EQ(s.habit().kind, wa::seek_habit::flushes);
    EXPECT_EQ(s.habit().misses, 0);
}

// What the request leaves queued of the old position, and when an emptied queue still plays.
TEST_F(SeekState, OldBytesAndTheSongGoingOn) {
    EXPECT_EQ(seek(3.0, 4000), 4000u);
    s.begin(3.0, 3000, now);
    EXPECT_EQ(s.requested(now), seek_state::all_queued) << "never reached the plug-in";
    s.begin(3.0, 3000, now);
    s.reached(4000);
    EXPECT_TRUE(s.keeps_song_going(now)) << "before the request returned";
    s.flush(3000, now);
    EXPECT_EQ(s.requested(now), 0u) << "it flushed already";
    EXPECT_FALSE(s.keeps_song_going(now));

    seek(3.0);
    now += seek_state::seek_reach_ms - 1;
    EXPECT_TRUE(s.keeps_song_going(now));
    now += 1;
    EXPECT_FALSE(s.keeps_song_going(now));

    seek(3.05);
    s.flush(3079, now);  // late, at its end, say: it must not end the song before the try
    now += 5000;
    EXPECT_TRUE(s.keeps_song_going(now));
    s.cancel();
    EXPECT_FALSE(s.keeps_song_going(now));
}

}  // namespace
