// Seeks through the decoder service when the plug-in resumes later than asked, as plug-ins
// that can only resume on a grid of their own do (the test plug-in's seek_granule_after,
// seek_late_ms): the component asks again, earlier, until the plug-in lands at or before the
// request, and the host gets exactly the samples from round(t x rate); when that cannot be,
// it gets what follows where the plug-in resumed, and one line says so. The table runs in
// this process and, as InHosts.*, with the plug-in in a plug-in host, where the tries run on
// the playback's writing thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "input_fixture.h"
#include "ramp_item.h"

namespace {

constexpr int rate = 8000;
constexpr int channels = 2;

constexpr std::int64_t landing_unknown = -2;

struct late_case {
    const char* name;
    const char* keys;  // how the plug-in seeks
    double item_seconds;
    std::vector<double> seeks;  // one after the other; the last counts
    // The first frame the host gets: -1 for round(t x rate) of the last seek, else where the
    // plug-in resumed.
    std::int64_t first_frame;  // or landing_unknown: old audio may come first
    int severity;              // of the one line said, 0 for none
    const char* line;          // its words after the plug-in's name, ITEM standing for the item
};
void PrintTo(const late_case& c, std::ostream* os) {
    *os << c.name;
}

class LateSeek : public input_test::decoder_fixture,
                 public ::testing::WithParamInterface<late_case> {
protected:
    LateSeek() : decoder_fixture("late_seek") {}

    // The item's values from `first` to its end, as the host gets them.
    static std::vector<double> ramp_from(std::int64_t first, std::int64_t frames) {
        std::vector<double> out;
        for (std::int64_t f = first; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                out.push_back(testsupport::ramp_value(f, c, channels));
        return out;
    }
    std::string tone_item(const late_case& c) {
        return item(std::string(c.name) + ".tone",
                    "signal=ramp\nrate=" + std::to_string(rate) +
                        "\nchannels=" + std::to_string(channels) +
                        "\nseconds=" + std::to_string(c.item_seconds) + "\n" + c.keys);
    }
};

const char* const rows = "seek_granule_ms=120\nseek_granule_after=1\n";  // a tracker's rows
const char* const rows_each = "seek_granule_ms=120\nseek_granule_after=1\nseek_flushes=2\n";
const char* const rows_lagging = "seek_granule_ms=120\nseek_granule_after=1\nseek_lag_ms=30\n";
const char* const seconds = "seek_granule_ms=1000\nseek_granule_after=1\n";
const char* const five_seconds = "seek_granule_ms=5000\nseek_granule_after=1\n";

// From the seek on, the host gets the ramp from the row's first frame to the item's end,
// bit for bit, and nothing else is said but the row's line.
TEST_P(LateSeek, HostGetsTheSamplesFromWhereTheRowSays) {
    const late_case& c = GetParam();
    const std::string path = tone_item(c);
    const size_t from = host_->console_lines().size();
    wa::wa_input* o = open(path);
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(input_test::plays(o));
    EXPECT_FALSE(decode(o, 4096).empty());  // playing, with the queue filled
    for (double t : c.seeks) ASSERT_TRUE(o->seek(t));
    const std::vector<double> after = decode(o);
    o->release();

    const std::int64_t frames = std::llround(c.item_seconds * rate);
    const std::int64_t first =
        c.first_frame >= 0 ? c.first_frame : std::llround(c.seeks.back() * rate);
    const std::vector<double> want_after = ramp_from(first, frames);
    if (c.first_frame == landing_unknown) {
        // A plug-in without Flush may write old audio after the request before it seeks:
        // what follows is the ramp from the request on.
        ASSERT_GE(after.size(), want_after.size());
        EXPECT_TRUE(std::equal(want_after.begin(), want_after.end(),
                               after.end() - static_cast<std::ptrdiff_t>(want_after.size())))
            << "does not end with the ramp from frame " << first;
    } else {
        EXPECT_EQ(after.size(), want_after.size());
        EXPECT_TRUE(after == want_after) << "not the ramp from frame " << first;
    }

    const std::vector<mh::console_line> lines = host_->console_lines();
    std::string said;
    for (size_t i = from; i < lines.size(); ++i)
        said += "[" + std::to_string(lines[i].severity) + "] " + lines[i].message + "\n";
    std::string want;
    if (c.severity != 0) {
        std::string words = c.line;
        words.replace(words.find("ITEM"), 4, path);
        want = "[" + std::to_string(c.severity) + "] in_testwav.dll: " + words + "\n";
    }
    EXPECT_EQ(said, want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LateSeek,
    ::testing::Values(
        // Grids of 1 ms, 120 ms, 1 s and 5 s, on and off the grid.
        late_case{"millisecond_grid",
                  "seek_granule_ms=1\nseek_granule_after=1\n",
                  20,
                  {7.0004},
                  -1,
                  0,
                  ""},
        late_case{"rows_on_a_row", rows, 20, {2.4}, -1, 0, ""},
        late_case{"rows_between_rows", rows, 20, {10.05}, -1, 0, ""},
        late_case{"seconds_on_a_second", seconds, 20, {3.0}, -1, 0, ""},
        late_case{"seconds_just_before_one", seconds, 20, {10.999}, -1, 0, ""},  // three tries
        late_case{"five_seconds_just_before_one", five_seconds, 20, {14.999}, -1, 0, ""},  // six
        late_case{"five_seconds_on_one", five_seconds, 20, {10.0}, -1, 0, ""},
        late_case{"whole_second_at_or_before", "seek_granule_ms=1000\n", 20, {10.5}, -1, 0, ""},
        // Near the start (no try before 0) and near the end (where it lands is past the end).
        late_case{"rows_near_the_start", rows, 20, {0.05}, -1, 0, ""},
        late_case{"rows_near_the_end", rows, 20, {19.95}, -1, 0, ""},
        late_case{"five_seconds_near_the_end", five_seconds, 20, {19.5}, -1, 0, ""},
        // Seeks one after the other: a Flush for each, or one for the last; a seek made while
        // the plug-in is still to be asked again for the one before.
        late_case{"repeated_a_flush_each", rows_each, 20, {12.07, 5.05, 3.01}, -1, 0, ""},
        late_case{"repeated_one_flush", rows_lagging, 20, {12.07, 5.05, 3.01}, -1, 0, ""},
        late_case{"seek_during_the_tries", five_seconds, 20, {14.999, 7.3}, -1, 0, ""},
        // The tries run out: it resumes 600 ms after whatever it is asked, asked at 100 ms;
        // or its 30 s grid needs more than six tries.
        late_case{"tries_spent_near_the_start",
                  "seek_late_ms=600\n",
                  5,
                  {0.1},
                  4800,
                  2,
                  "resumed 500 ms after the seek to 0.100 s in ITEM"},
        late_case{"tries_spent_on_a_long_grid",
                  "seek_granule_ms=30000\nseek_granule_after=1\n",
                  40,
                  {29.999},
                  240000,
                  2,
                  "resumed 1 ms after the seek to 29.999 s in ITEM"},
        // No Flush: taken as landing where asked, said once.
        late_case{"no_flush",
                  "seek_flushes=0\n",
                  20,
                  {10.05, 4.2},
                  landing_unknown,
                  3,
                  "gives no time after a seek; seeks in ITEM are taken as landing where asked"},
        // A Flush 12 s after the request says nothing: taken as landing where asked.
        late_case{
            "time_far_after",
            "seek_late_ms=12000\n",
            20,
            {2.0},
            12 * rate + 2 * rate,
            3,
            "gave a time 12 s after the seek to 2.000 s in ITEM; taken as landing where asked"}),
    [](const ::testing::TestParamInfo<late_case>& i) { return std::string(i.param.name); });

// A Stop while the plug-in is still being asked again ends the tries: the decoder goes at
// once, nothing is said, and the plug-in plays the next item whole.
TEST_F(LateSeek, ReleaseDuringTheTriesEndsThem) {
    const late_case c{
        "released", "seek_granule_ms=5000\nseek_granule_after=1\nseek_lag_ms=100\n", 20, {}, 0, 0,
        ""};
    const std::string path = tone_item(c);
    const size_t from = host_->console_lines().size();
    wa::wa_input* o = open(path);
    ASSERT_NE(o, nullptr);
    EXPECT_FALSE(decode(o, 4096).empty());
    ASSERT_TRUE(o->seek(14.999));  // six tries of 100 ms each would follow
    const ULONGLONG began = GetTickCount64();
    o->release();
    EXPECT_LT(GetTickCount64() - began, 5000u);

    wa::wa_input* next = open(path);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(decode(next) == ramp_from(0, 20 * rate));
    next->release();
    EXPECT_EQ(host_->console_lines().size(), from);
}

}  // namespace
