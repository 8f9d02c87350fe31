// Pull sessions over our extended-read plug-ins, loaded for real under Wine: what open
// asks and accepts, whole frames from cut reads, read errors, exact seeks with and without
// setTime, the killswitch, and the plug-in's lock between threads.
#include "pull_session.h"

#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "component_test_host.h"
#include "line_sink.h"
#include "module_state.h"
#include "pull_plugin_api.h"
#include "tone_signal.h"
#include "winamp_input_plug.h"

namespace {

using bytes = std::vector<unsigned char>;

// The ramp's frames [from, to) as the plug-in stores them.
bytes ramp(std::uint32_t from, std::uint32_t to, int channels, int bits) {
    bytes out;
    unsigned char sample[4];
    for (std::uint32_t f = from; f < to; ++f)
        for (int c = 0; c < channels; ++c) {
            tone_put(sample, tone_sample(f, c, bits, channels), bits);
            out.insert(out.end(), sample, sample + bits / 8);
        }
    return out;
}

struct plugin_case {
    const wchar_t* dll;
    bool set_time;
};

class PullSession : public ::testing::Test {
protected:
    void TearDown() override {
        wa::set_extended_read_lock_timeout_for_tests(0);
        for (auto& p : plugins) p.reset();
        for (const std::wstring& f : files) DeleteFileW(f.c_str());
    }

    // Loads a plug-in as the registry does and answers its reader.
    wa::extended_read& load(const wchar_t* dll) {
        HMODULE module = LoadLibraryW((L"testplugins\\" + std::wstring(dll)).c_str());
        EXPECT_NE(module, nullptr);
        plugins.push_back(std::make_unique<wa::winamp_input_plug>(module, "in_pull.dll"));
        EXPECT_TRUE(plugins.back()->load(nullptr));
        auto fn = [module](const char* name) {
            return reinterpret_cast<void (*)()>(GetProcAddress(module, name));
        };
        log = reinterpret_cast<test_pull_log_fn>(fn(TEST_PULL_LOG_EXPORT))();
        reset = reinterpret_cast<test_pull_reset_fn>(fn(TEST_PULL_RESET_EXPORT));
        reset();
        gate = reinterpret_cast<test_pull_gate_fn>(fn(TEST_PULL_GATE_EXPORT));
        wa::extended_read* reader = plugins.back()->extended_reader();
        EXPECT_NE(reader, nullptr);
        return *reader;
    }

    std::string item(const std::wstring& name, const std::string& keys) {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        const std::wstring path = folder + std::to_wstring(GetCurrentProcessId()) + L"_" + name;
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD done = 0;
        WriteFile(f, keys.data(), static_cast<DWORD>(keys.size()), &done, nullptr);
        CloseHandle(f);
        files.push_back(path);
        char utf8[MAX_PATH * 3];
        WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, utf8, sizeof utf8, nullptr, nullptr);
        return utf8;
    }

    // Every byte up to the end, checking that each chunk holds whole frames.
    bytes drain(wa::pull_session& s, size_t limit = 64 << 20) {
        bytes all;
        const int frame = s.format().bits / 8 * s.format().channels;
        for (;;) {
            const void* data = nullptr;
            int n = 0, rate = 0, bits = 0, channels = 0;
            const int got = s.get_pcm(&data, &n, &rate, &bits, &channels);
            if (got == 0) break;
            EXPECT_EQ(got, n);
            EXPECT_EQ(n % frame, 0) << "a chunk of part frames";
            EXPECT_LE(n / frame, 8192);
            EXPECT_EQ(rate, s.format().rate);
            EXPECT_EQ(bits, s.format().bits);
            EXPECT_EQ(channels, s.format().channels);
            const auto* p = static_cast<const unsigned char*>(data);
            all.insert(all.end(), p, p + n);
            if (all.size() > limit) break;
        }
        return all;
    }
    // The first frames after a seek, at most `frames` of them.
    bytes first_frames(wa::pull_session& s, std::uint32_t frames) {
        const void* data = nullptr;
        int n = 0, rate = 0, bits = 0, channels = 0;
        const int frame = s.format().bits / 8 * s.format().channels;
        if (s.get_pcm(&data, &n, &rate, &bits, &channels) == 0) return {};
        const auto* p = static_cast<const unsigned char*>(data);
        const int take = std::min<int>(n, static_cast<int>(frames) * frame);
        return bytes(p, p + take);
    }

    testsupport::component_test_host host;
    std::vector<std::unique_ptr<wa::winamp_input_plug>> plugins;
    pull_call_log* log = nullptr;
    test_pull_reset_fn reset = nullptr;
    test_pull_gate_fn gate = nullptr;
    std::vector<std::wstring> files;
};

// The ramp's frames at out_bits, from an item of item_bits: shifted up, or its low bits
// dropped, as plug-ins that honour a depth give them.
bytes ramp_at(std::uint32_t from, std::uint32_t to, int channels, int item_bits, int out_bits) {
    bytes out;
    unsigned char sample[4];
    for (std::uint32_t f = from; f < to; ++f)
        for (int c = 0; c < channels; ++c) {
            const std::uint32_t stored = tone_sample(f, c, item_bits, channels);
            std::int64_t v = item_bits == 8    ? std::int64_t(stored) - 128
                             : item_bits == 32 ? std::int64_t(std::int32_t(stored))
                                               : std::int64_t(stored ^ (1u << (item_bits - 1))) -
                                                     (std::int64_t{1} << (item_bits - 1));
            v = out_bits >= item_bits ? v * (std::int64_t{1} << (out_bits - item_bits))
                                      : v >> (item_bits - out_bits);
            tone_put(sample, tone_store_value(v, out_bits), out_bits);
            out.insert(out.end(), sample, sample + out_bits / 8);
        }
    return out;
}

// Open asks for 24 bits first and takes 8, 16, 24 or 32; a refusal, another answer, or a size
// that does not match the item's length asks again for 16, and the session keeps the request
// that gave its format. Each depth behaviour seen in real plug-ins, on items of each depth.
TEST_F(PullSession, OpenAsksForTheSourcesDepthThenSixteen) {
    const struct {
        const char* depth;  // the plug-in's way with the request (pull_depth)
        int item_bits;
        double known_seconds;
        std::vector<long> asked;  // *bps as each open found it
        int answered, requested;
        long closes;
    } cases[] = {
        {"own", 16, 0, {24}, 16, 24, 0},
        {"own", 24, 0, {24}, 24, 24, 0},
        {"own", 8, 1, {24}, 8, 24, 0},
        {"honour", 16, 0, {24}, 24, 24, 0},
        {"honour", 24, 1, {24}, 24, 24, 0},
        {"honour", 8, 0, {24}, 24, 24, 0},
        // A 32-bit integer source read at 24 keeps 24 of its bits.
        {"honour", 32, 1, {24}, 24, 24, 0},
        {"always16", 24, 1, {24}, 16, 24, 0},
        // Leaves *bps as it found it and writes 16 bits: the size gives it away.
        {"unchanged", 24, 1, {24, 16}, 16, 16, 1},
        {"only16", 24, 1, {24, 16}, 16, 16, 0},
    };
    wa::extended_read& reader = load(L"in_pullw.dll");  // no setTime: a seek behind reopens
    const std::uint32_t frames = 44100;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << ", " << c.item_bits << "-bit item");
        reset();
        const std::string path =
            item(L"depth.pull", std::string("signal=ramp\nframes=") + std::to_string(frames) +
                                    "\nbits=" + std::to_string(c.item_bits) +
                                    "\npull_depth=" + c.depth + "\n");
        auto s = wa::pull_session::open(reader, path.c_str(), c.known_seconds);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(log->opens, long(c.asked.size()));
        for (size_t i = 0; i < c.asked.size(); ++i)
            EXPECT_EQ(log->asked_bits_by_open[i], c.asked[i]);
        EXPECT_EQ(log->closes, c.closes);
        EXPECT_EQ(log->asked_size, -1);
        EXPECT_EQ(log->asked_channels, 0);
        EXPECT_EQ(log->asked_rate, 0);
        EXPECT_EQ(s->format().bits, c.answered);
        EXPECT_EQ(s->format().channels, 2);
        EXPECT_EQ(s->format().rate, 44100);
        EXPECT_EQ(s->format().size, int(frames) * 2 * c.answered / 8);
        EXPECT_EQ(s->requested_bits(), c.requested);
        EXPECT_EQ(drain(*s), ramp_at(0, frames, 2, c.item_bits, c.answered));
        // A reopen (a seek behind, without setTime's help) asks what gave the format.
        ASSERT_TRUE(s->seek(0.5));
        EXPECT_EQ(log->asked_bits, c.requested);
        EXPECT_EQ(drain(*s), ramp_at(frames / 2, frames, 2, c.item_bits, c.answered));
    }
    EXPECT_EQ(host->console_lines().size(), 0u);
}

// Whole items bit for bit: stereo and mono, 8 to 32 bits (a plug-in may give other widths
// than the 16 asked for), from reads cut anywhere in a frame.
TEST_F(PullSession, DeliversTheWholeItemInWholeFrames) {
    const struct {
        const wchar_t* dll;
        int channels, bits;
        std::uint32_t frames;
        int piece;
    } cases[] = {{L"in_pull.dll", 2, 16, 20000, 0},     {L"in_pull.dll", 1, 8, 9000, 0},
                 {L"in_pull.dll", 2, 24, 17000, 0},     {L"in_pull.dll", 3, 32, 5000, 0},
                 {L"in_pullw.dll", 2, 16, 20000, 1001}, {L"in_pullw.dll", 2, 24, 3000, 5},
                 {L"in_pullw.dll", 1, 16, 3000, 1}};
    wa::extended_read& pull = load(L"in_pull.dll");
    wa::extended_read& pullw = load(L"in_pullw.dll");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " x " << c.bits << " piece " << c.piece);
        wa::extended_read& reader = c.dll[7] == L'w' ? pullw : pull;
        const std::string keys = "signal=ramp\nchannels=" + std::to_string(c.channels) +
                                 "\nbits=" + std::to_string(c.bits) +
                                 "\nframes=" + std::to_string(c.frames) +
                                 "\npull_piece=" + std::to_string(c.piece) + "\n";
        auto s = wa::pull_session::open(reader, item(L"whole.pull", keys).c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->format().bits, c.bits);
        EXPECT_EQ(drain(*s), ramp(0, c.frames, c.channels, c.bits));
        EXPECT_FALSE(s->failed());
        const void* data = nullptr;
        int n = -1, rate = 0, bits = 0, channels = 0;
        EXPECT_EQ(s->get_pcm(&data, &n, &rate, &bits, &channels), 0) << "the end stays the end";
        EXPECT_EQ(n, 0);
    }
    EXPECT_EQ(host->console_lines().size(), 0u);
}

// Unusable answers are closed and refused, at 24 bits and again at 16, so the caller can
// play the item instead. Only an answer beyond any sound is a fault worth a line: one, though
// both opens give it.
TEST_F(PullSession, UnusableAnswersAreRefusedAndClosed) {
    const struct {
        const char* keys;
        long closes;
        size_t lines;
    } cases[] = {{"pull_open_fails=1\n", 0, 0},
                 {"pull_channels=0\n", 2, 0},
                 {"pull_channels=-2\n", 2, 0},
                 {"pull_rate=0\n", 2, 0},
                 {"pull_rate=-44100\n", 2, 0},
                 {"pull_bits=12\n", 2, 0},
                 {"pull_bits=0\n", 2, 0},
                 {"pull_bits=64\n", 2, 0},
                 {"pull_rate=2000000000\npull_channels=1000\n", 2, 1}};
    wa::extended_read& reader = load(L"in_pull.dll");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        reset();
        const size_t lines = host->console_lines().size();
        const std::string path = item(L"refused.pull", std::string("signal=ramp\n") + c.keys);
        EXPECT_EQ(wa::pull_session::open(reader, path.c_str(), 0.0,
                                         std::make_shared<wa::named_lines>("in_pull.dll", path)),
                  nullptr);
        EXPECT_EQ(log->opens, 2);
        EXPECT_EQ(log->closes, c.closes);
        EXPECT_EQ(host->console_lines().size() - lines, c.lines);
    }
}

TEST_F(PullSession, ReadErrorEndsTheDecodeAsFailedWithoutCountingIt) {
    wa::extended_read& reader = load(L"in_pullw.dll");
    auto s = wa::pull_session::open(
        reader, item(L"err.pull", "signal=ramp\nframes=30000\npull_error_at=10001\npull_piece=3\n")
                    .c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(drain(*s), ramp(0, 10001, 2, 16)) << "what came before the error is kept";
    EXPECT_TRUE(s->failed());
    EXPECT_EQ(host->count_lines("winampGetExtendedRead_getData failed.", 1), 1u);
    const long calls = log->get_data_calls;
    EXPECT_EQ(drain(*s), bytes{});
    EXPECT_FALSE(s->seek(0.0));
    EXPECT_EQ(log->get_data_calls, calls) << "a failed session asks no more";
    EXPECT_EQ(host->console_lines().size(), 1u);
}

TEST_F(PullSession, KillswitchIsDownForEveryReadAndUpAtClose) {
    wa::extended_read& reader = load(L"in_pull.dll");
    {
        auto s =
            wa::pull_session::open(reader, item(L"k.pull", "signal=ramp\nframes=50000\n").c_str());
        ASSERT_NE(s, nullptr);
        drain(*s);
        s->seek(0.5);
        drain(*s);
    }
    EXPECT_GT(log->get_data_calls, 2);
    EXPECT_EQ(log->killswitch_raised_calls, 0);
    EXPECT_EQ(log->killswitch_at_close, 1);
    EXPECT_EQ(log->closes, 1);
}

// The first frame after seek(t) is frame round(t × rate), with setTime asked for
// floor(t × 1000) ms and without setTime by reading on or reopening.
struct seek_case {
    double seconds;
    int asked_ms;
    std::uint32_t first;
};

TEST_F(PullSession, SeekLandsOnTheExactFrame) {
    const std::uint32_t frames = 44100 * 3;
    const seek_case seeks[] = {{1.0, 1000, 44100}, {0.0, 0, 0},       {2.5, 2500, 110250},
                               {0.00001, 0, 0},    {0.0123, 12, 542}, {2.9999, 2999, 132296},
                               {1.5, 1500, 66150}, {-1.5, 0, 0},      {0.000011338, 0, 1},
                               {0.7, 700, 30870}};
    for (const wchar_t* dll : {L"in_pull.dll", L"in_pullw.dll"}) {
        SCOPED_TRACE(testing::Message() << (dll[7] == L'w' ? "without setTime" : "with setTime"));
        wa::extended_read& reader = load(dll);
        const bool set_time = reader.can_set_time();
        auto s = wa::pull_session::open(
            reader,
            item(L"seek.pull", "signal=ramp\nframes=" + std::to_string(frames) + "\n").c_str());
        ASSERT_NE(s, nullptr);
        first_frames(*s, 10);  // some reading first, so the seeks start mid-item
        for (const seek_case& c : seeks) {
            SCOPED_TRACE(c.seconds);
            ASSERT_TRUE(s->seek(c.seconds));
            if (set_time) {
                EXPECT_EQ(log->last_set_time_ms, c.asked_ms);
            }
            const std::uint32_t last = std::min(c.first + 16, frames);  // 2.9999 s: 4 left
            EXPECT_EQ(first_frames(*s, 16), ramp(c.first, last, 2, 16));
        }
        EXPECT_EQ(log->set_time_calls, set_time ? long(std::size(seeks)) : 0);
        if (!set_time) {
            EXPECT_GT(log->opens, 1) << "a target behind it reopens";
        }
        // Past the end: nothing more; then back into the item.
        ASSERT_TRUE(s->seek(10.0));
        EXPECT_EQ(drain(*s), bytes{});
        ASSERT_TRUE(s->seek(2.0));
        EXPECT_EQ(drain(*s), ramp(88200, frames, 2, 16));
        EXPECT_FALSE(s->failed());
        EXPECT_EQ(log->opens - log->closes, 1) << "one handle open";
    }
}

// A plug-in's calls are kept apart, but a call of another plug-in goes on meanwhile, and
// a call that waits too long for the lock fails the decode with a console line.
struct pull_job {
    wa::pull_session* session;
    bytes got;
};
unsigned __stdcall drain_job(void* arg) {
    auto* job = static_cast<pull_job*>(arg);
    for (;;) {
        const void* data = nullptr;
        int n = 0, rate = 0, bits = 0, channels = 0;
        if (job->session->get_pcm(&data, &n, &rate, &bits, &channels) == 0) break;
        job->got.insert(job->got.end(), static_cast<const unsigned char*>(data),
                        static_cast<const unsigned char*>(data) + n);
    }
    return 0;
}
HANDLE start_job(pull_job* job) {
    return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, drain_job, job, 0, nullptr));
}

TEST_F(PullSession, OnePluginsCallsAreKeptApartAndOthersGoOn) {
    wa::extended_read& held = load(L"in_pull.dll");
    pull_call_log* held_log = log;
    test_pull_gate_fn held_gate = gate;
    wa::extended_read& other = load(L"in_pullw.dll");
    const std::string path = item(L"apart.pull", "signal=ramp\nframes=40000\n");
    auto a = wa::pull_session::open(held, path.c_str());
    auto b = wa::pull_session::open(held, path.c_str());
    auto c = wa::pull_session::open(other, path.c_str());
    ASSERT_TRUE(a && b && c);

    HANDLE entered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    held_gate(entered, release);
    pull_job ja{a.get(), {}}, jb{b.get(), {}}, jc{c.get(), {}};
    HANDLE ta = start_job(&ja);
    ASSERT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0) << "a is inside getData";
    HANDLE tb = start_job(&jb);
    HANDLE tc = start_job(&jc);
    ASSERT_EQ(WaitForSingleObject(tc, 10000), WAIT_OBJECT_0) << "the other plug-in went on";
    EXPECT_EQ(jc.got, ramp(0, 40000, 2, 16));
    EXPECT_EQ(WaitForSingleObject(entered, 200), WAIT_TIMEOUT) << "b entered beside a";
    EXPECT_EQ(held_log->inside, 1);

    held_gate(nullptr, nullptr);
    SetEvent(release);
    HANDLE both[] = {ta, tb};
    ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(held_log->most_inside, 1);
    EXPECT_EQ(ja.got, ramp(0, 40000, 2, 16));
    EXPECT_EQ(jb.got, ramp(0, 40000, 2, 16));
    for (HANDLE h : {ta, tb, tc, entered, release}) CloseHandle(h);
}

TEST_F(PullSession, ALockNotHadInTimeFailsTheDecode) {
    wa::extended_read& reader = load(L"in_pull.dll");
    const std::string path = item(L"late.pull", "signal=ramp\nframes=40000\n");
    auto a = wa::pull_session::open(reader, path.c_str());
    auto b = wa::pull_session::open(reader, path.c_str());
    ASSERT_TRUE(a && b);
    wa::set_extended_read_lock_timeout_for_tests(100);

    HANDLE entered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gate(entered, release);
    pull_job ja{a.get(), {}};
    HANDLE ta = start_job(&ja);
    ASSERT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0);
    const void* data = nullptr;
    int n = 0, rate = 0, bits = 0, channels = 0;
    EXPECT_EQ(b->get_pcm(&data, &n, &rate, &bits, &channels), 0);
    EXPECT_TRUE(b->failed());
    EXPECT_EQ(host->count_lines("Time out of wait extended read.", 1), 1u);

    gate(nullptr, nullptr);
    SetEvent(release);
    ASSERT_EQ(WaitForSingleObject(ta, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(ja.got, ramp(0, 40000, 2, 16));
    for (HANDLE h : {ta, entered, release}) CloseHandle(h);
}

}  // namespace
