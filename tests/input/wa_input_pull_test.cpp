// The decoder object over plug-ins with extended-read exports: decoding without a player,
// several items at once, falling back to Play, the setting that turns it off, read errors,
// exact seeks, and the open session keeping its plug-in loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "eventually.h"
#include "input_fixture.h"
#include "read_ahead.h"
#include "setting.h"
#include "stragglers.h"
#include "tone_signal.h"
#include "wa_input.h"

namespace {

using input_test::registry_environment;

// The 16-bit ramp's values as the host gets them.
std::vector<double> ramp16(std::uint32_t from, std::uint32_t to, int channels) {
    std::vector<double> out;
    for (std::uint32_t f = from; f < to; ++f)
        for (int c = 0; c < channels; ++c)
            out.push_back(static_cast<std::int16_t>(tone_sample(f, c, 16, channels)) / 32768.0);
    return out;
}

class WaInputPull : public input_test::decoder_fixture {
protected:
    WaInputPull() : decoder_fixture("wa_input_pull") {}
    void TearDown() override {
        wa::direct_read().set(true);
        input_test::decoder_fixture::TearDown();
    }
    static pull_call_log* pull_log() { return registry_environment::pull_log("in_pull.dll"); }
    static test_pull_gate_fn pull_gate() {
        HMODULE m = GetModuleHandleW(
            input_test::widen(registry_environment::plugin_folder() + "\\in_pull.dll").c_str());
        return reinterpret_cast<test_pull_gate_fn>(
            reinterpret_cast<void*>(GetProcAddress(m, TEST_PULL_GATE_EXPORT)));
    }
    static test_plugin_log* play_log() { return registry_environment::log("in_pull.dll"); }
};

TEST_F(WaInputPull, DecodesThroughTheExportsSeveralItemsAtOnce) {
    const std::string a = item("a.pull", "signal=ramp\nframes=30000\ntitle=First\n");
    const std::string b = item("b.pullw", "signal=ramp\nframes=20000\npull_piece=999\n");
    const std::string c = item("c.tone", "signal=ramp\nframes=10000\n");
    wa::wa_input* first = open(a);
    wa::wa_input* second = open(a);
    wa::wa_input* third = open(b);
    ASSERT_TRUE(first && second && third);
    for (wa::wa_input* o : {first, second, third}) {
        EXPECT_TRUE(input_test::reads_directly(o));
        EXPECT_FALSE(input_test::plays(o));
        EXPECT_TRUE(o->can_seek());
    }
    EXPECT_FALSE(registry()->in_use()) << "pull sessions take no in-use mark";
    wa::wa_input* played = open(c);  // the one player meanwhile
    ASSERT_NE(played, nullptr);
    EXPECT_TRUE(input_test::plays(played));

    // Taken in turns, a chunk each, so that the sessions interleave.
    std::vector<double> got[3];
    wa::wa_input* decoders[3] = {first, second, third};
    mh::sample_block chunk;
    for (bool any = true; any;) {
        any = false;
        for (int i = 0; i < 3; ++i) {
            if (decoders[i]->decode_chunk(&chunk) == 0) continue;
            any = true;
            got[i].insert(got[i].end(), chunk.sample_buffer(),
                          chunk.sample_buffer() + chunk.sample_count() * 2);
        }
    }
    EXPECT_EQ(got[0], ramp16(0, 30000, 2));
    EXPECT_EQ(got[1], ramp16(0, 30000, 2));
    EXPECT_EQ(got[2], ramp16(0, 20000, 2));
    EXPECT_EQ(play_log()->play_calls, 0);
    EXPECT_EQ(pull_log()->opens, 2);
    EXPECT_EQ(decode(played), ramp16(0, 10000, 2));

    for (wa::wa_input* o : {first, second, third, played}) o->release();
    EXPECT_EQ(pull_log()->closes, 2);
    EXPECT_EQ(pull_log()->killswitch_at_close, 1);
    EXPECT_EQ(host_->console_lines().size(), 0u);
}

// A plug-in whose open gives nothing usable, at 24 bits and again at 16, plays the item
// through Play instead.
TEST_F(WaInputPull, FallsBackToPlayWhenTheOpenGivesNothingUsable) {
    const struct {
        const char* keys;
        long closes;
    } cases[] = {{"pull_open_fails=1\n", 0}, {"pull_rate=0\n", 2}, {"pull_bits=20\n", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        for (const char* dll : input_test::fixture_plugins) registry_environment::reset_log(dll);
        wa::wa_input* o =
            open(item("fallback.pull", std::string("signal=ramp\nframes=5000\n") + c.keys));
        ASSERT_NE(o, nullptr);
        EXPECT_FALSE(input_test::reads_directly(o));
        EXPECT_TRUE(input_test::plays(o));
        EXPECT_EQ(pull_log()->opens, 2);
        EXPECT_EQ(pull_log()->closes, c.closes);
        EXPECT_EQ(play_log()->play_calls, 1);
        EXPECT_EQ(decode(o), ramp16(0, 5000, 2));
        o->release();
    }
}

TEST_F(WaInputPull, SettingOffPlaysThroughPlay) {
    wa::direct_read().set(false);
    wa::wa_input* o = open(item("off.pull", "signal=ramp\nframes=3000\n"));
    ASSERT_NE(o, nullptr);
    EXPECT_FALSE(input_test::reads_directly(o));
    EXPECT_TRUE(input_test::plays(o));
    EXPECT_EQ(pull_log()->opens, 0);
    EXPECT_EQ(decode(o), ramp16(0, 3000, 2));
    o->release();
}

// A plug-in's call that fails gives the component's fixed line, then one naming the plug-in
// and the item; the item ends there, and what came before is kept. The same from a plug-in
// host, whose lines travel as codes (this suite runs in both modes).
class FailureLines : public input_test::decoder_fixture {
protected:
    FailureLines() : decoder_fixture("failure_lines") {}
};

TEST_F(FailureLines, NameThePluginAndTheItem) {
    const struct {
        const char* what;
        const char* name;
        const char* keys;
        std::uint32_t frames;  // decoded before the failure; 0: the open fails
        const char* fixed;
        const char* named;  // the item follows
    } rows[] = {
        {"Play that never starts its output", "stuck.tone", "seconds=5\nno_canwrite=1\n", 0,
         "Time out of wait can_write.",
         "in_testwav.dll: did not start its output within 4 s of Play while opening "},
        {"a direct reader whose getData fails", "broken.pull",
         "frames=50000\npull_error_at=12345\n", 12345, "winampGetExtendedRead_getData failed.",
         "in_pull.dll: getData failed while decoding "},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = item(r.name, std::string("signal=ramp\n") + r.keys);
        const size_t from = host_->console_lines().size();
        wa::wa_input* o = open(path);
        if (r.frames == 0) {
            EXPECT_EQ(o, nullptr);
        } else {
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(decode(o), ramp16(0, r.frames, 2));
        }
        if (o) o->release();
        std::vector<std::pair<int, std::string>> said;
        const std::vector<mh::console_line> lines = host_->console_lines();
        for (size_t i = from; i < lines.size(); ++i)
            said.emplace_back(lines[i].severity, lines[i].message);
        const std::vector<std::pair<int, std::string>> want = {{1, r.fixed}, {1, r.named + path}};
        EXPECT_EQ(said, want);
    }
}

// The first sample after seek(t) is sample round(t × rate), with and without setTime.
TEST_F(WaInputPull, SeekLandsOnTheExactSample) {
    const std::uint32_t frames = 48000 * 4;
    for (const char* name : {"exact.pull", "exact.pullw"}) {
        SCOPED_TRACE(name);
        wa::wa_input* o =
            open(item(name, "signal=ramp\nrate=48000\nframes=" + std::to_string(frames) + "\n"));
        ASSERT_NE(o, nullptr);
        ASSERT_TRUE(input_test::reads_directly(o));
        decode(o, 1000);
        for (double t : {2.5, 0.0104, 3.9999, 1.0, 0.0, 0.25002}) {
            SCOPED_TRACE(t);
            EXPECT_TRUE(o->seek(t));
            const auto first = static_cast<std::uint32_t>(std::floor(t * 48000 + 0.5));
            const std::uint32_t last = std::min(first + 64, frames);
            EXPECT_EQ(decode(o, (last - first) * 2), ramp16(first, last, 2));
        }
        o->release();
    }
}

TEST_F(WaInputPull, AnOpenSessionRefusesReloadsUntilReleased) {
    wa::wa_input* o = open(item("held.pull", "signal=ramp\nframes=3000\n"));
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(input_test::reads_directly(o));
    EXPECT_FALSE(registry()->reload());
    EXPECT_EQ(decode(o), ramp16(0, 3000, 2));
    o->release();
    EXPECT_TRUE(registry()->reload());
}

// Play and direct reading give the same doubles, sample for sample, for plug-ins that give
// the same depth on both paths: their own, or one they honour that holds the source whole.
TEST_F(WaInputPull, PlayAndDirectReadingGiveTheSameSamples) {
    const struct {
        int bits, channels, rate;
        const char* depth;
    } cases[] = {{8, 1, 8000, "own"},      {8, 2, 11025, "honour"}, {16, 1, 22050, "own"},
                 {16, 2, 44100, "honour"}, {16, 6, 48000, "own"},   {24, 2, 96000, "own"},
                 {24, 3, 44100, "honour"}, {24, 5, 7350, "own"},    {32, 4, 32000, "own"},
                 {32, 6, 88200, "own"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.channels << " channels, "
                                        << c.rate << " Hz, depth " << c.depth);
        const std::string path = item(
            "same.pull", "signal=ramp\nframes=20011\nbits=" + std::to_string(c.bits) +
                             "\nchannels=" + std::to_string(c.channels) +
                             "\nrate=" + std::to_string(c.rate) + "\npull_depth=" + c.depth + "\n");
        std::vector<double> whole[2], sought[2];
        for (int direct = 0; direct < 2; ++direct) {
            wa::direct_read().set(direct == 1);
            wa::wa_input* o = open(path);
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(input_test::reads_directly(o), direct == 1);
            whole[direct] = decode(o);
            o->release();
            // Part of the item, then a seek between two frames' times, then the rest.
            o = open(path);
            ASSERT_NE(o, nullptr);
            sought[direct] = decode(o, 999 * c.channels);
            EXPECT_TRUE(o->seek(12345.4 / c.rate));
            const std::vector<double> rest = decode(o);
            sought[direct].insert(sought[direct].end(), rest.begin(), rest.end());
            o->release();
        }
        EXPECT_EQ(whole[0].size(), 20011u * c.channels);
        EXPECT_EQ(whole[1], whole[0]);
        EXPECT_EQ(sought[0].size(), (999u + 20011u - 12345u) * c.channels);
        EXPECT_EQ(sought[1], sought[0]);
    }
    EXPECT_EQ(host_->console_lines().size(), 0u);
}

// Every call on the handle comes from the decoder's own reading thread, which keeps at most
// four blocks ahead of the host.
TEST_F(WaInputPull, ReadsAheadOnAThreadOfItsOwnAtMostARingsWorth) {
    wa::wa_input* o = open(item("ahead.pull", "signal=ramp\nframes=200000\n"));
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(input_test::reads_directly(o));
    const DWORD reader = o->session()->reader_thread_id();
    EXPECT_NE(reader, GetCurrentThreadId());
    EXPECT_EQ(pull_log()->open_thread, reader);
    const int ahead = static_cast<int>(wa::read_ahead_blocks);
    ASSERT_TRUE(
        testsupport::eventually([&] { return pull_log()->get_data_calls >= ahead; }, 5000));
    Sleep(100);  // time for one more read, which must not come
    EXPECT_EQ(pull_log()->get_data_calls, ahead) << "a ring of 8192-frame blocks, then a wait";
    EXPECT_EQ(decode(o), ramp16(0, 200000, 2));
    EXPECT_EQ(pull_log()->get_data_thread, reader);
    o->release();
    EXPECT_EQ(pull_log()->closes, 1);
    EXPECT_EQ(pull_log()->close_thread, reader) << "closed by the thread that opened it";
    EXPECT_EQ(pull_log()->killswitch_at_close, 1);
    EXPECT_EQ(host_->console_lines().size(), 0u);
}

// A release while the plug-in is inside a call raises the killswitch, waits half a second,
// then leaves the thread to finish: one console line, and the handle closed by that thread
// once the call returns.
TEST_F(WaInputPull, ReleaseDuringACallLeavesTheReaderToFinish) {
    wa::wa_input* o = open(item("held.pull", "signal=ramp\nframes=200000\n"));
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(input_test::reads_directly(o));
    const DWORD reader = o->session()->reader_thread_id();
    ASSERT_TRUE(testsupport::eventually([&] { return pull_log()->get_data_calls >= 4; }, 5000));
    HANDLE entered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE let_go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    pull_gate()(entered, let_go);
    // A second block taken gives the first one's slot back: room for a fifth read.
    EXPECT_EQ(decode(o, 8193 * 2), ramp16(0, 8193, 2));
    ASSERT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0);

    const int stragglers_before = wa::stragglers_running();
    const ULONGLONG began = GetTickCount64();
    o->release();
    EXPECT_LT(GetTickCount64() - began, 5000u) << "the release waited for the call";
    EXPECT_EQ(host_->count_lines("Plug-in thread still running after stop; left to finish.", 2),
              1u);
    EXPECT_EQ(wa::stragglers_running(), stragglers_before + 1);
    EXPECT_EQ(pull_log()->closes, 0);

    pull_gate()(nullptr, nullptr);
    SetEvent(let_go);
    EXPECT_TRUE(testsupport::eventually([&] { return pull_log()->closes == 1; }, 5000));
    EXPECT_EQ(pull_log()->close_thread, reader);
    EXPECT_EQ(pull_log()->killswitch_at_close, 1);
    EXPECT_TRUE(testsupport::eventually(
        [&] { return wa::stragglers_running() == stragglers_before; }, 5000));
    EXPECT_EQ(host_->console_lines().size(), 2u) << "the fixed line and the one naming the plug-in";
    CloseHandle(entered);
    CloseHandle(let_go);
}

}  // namespace
