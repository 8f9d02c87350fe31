// The player with its window thread, driving our test plug-ins for real under Wine.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dummy_output.h"
#include "eventually.h"
#include "minihost.h"
#include "module_state.h"
#include "player_fixture.h"
#include "stragglers.h"
#include "test_plugin_api.h"
#include "tone_signal.h"
#include "winamp_input_plug.h"
#include "winamp_player.h"
#include "wrapper_window.h"

namespace {

std::string wav_file(int rate, int channels, int bits, const std::vector<char>& data) {
    auto u32 = [](std::string& s, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
    };
    auto u16 = [](std::string& s, std::uint16_t v) {
        s += static_cast<char>(v);
        s += static_cast<char>(v >> 8);
    };
    const int align = channels * bits / 8;
    std::string s = "RIFF";
    u32(s, 36 + static_cast<std::uint32_t>(data.size()));
    s += "WAVEfmt ";
    u32(s, 16);
    u16(s, 1);
    u16(s, static_cast<std::uint16_t>(channels));
    u32(s, rate);
    u32(s, rate * align);
    u16(s, static_cast<std::uint16_t>(align));
    u16(s, static_cast<std::uint16_t>(bits));
    s += "data";
    u32(s, static_cast<std::uint32_t>(data.size()));
    s.append(data.begin(), data.end());
    return s;
}

struct wav_case {
    int rate, channels, bits, frames;
};
void PrintTo(const wav_case& c, std::ostream* os) {
    *os << c.rate << " Hz " << c.bits << " bits x" << c.channels;
}
class PlayerEndToEnd : public PlayerTest, public ::testing::WithParamInterface<wav_case> {};

TEST_P(PlayerEndToEnd, DeliversTheDataChunkBitForBit) {
    const wav_case c = GetParam();
    std::vector<char> data(static_cast<size_t>(c.frames) * c.channels * c.bits / 8);
    std::uint32_t seed = 12345;
    for (char& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<char>(seed >> 16);
    }
    load("in_testwav.dll");
    start();
    ASSERT_TRUE(
        player->play(write_file("twav", wav_file(c.rate, c.channels, c.bits, data)).c_str()));

    std::vector<char> got;
    for (const pcm_chunk& chunk : collect()) {
        EXPECT_EQ(chunk.rate, c.rate);
        EXPECT_EQ(chunk.bits, c.bits);
        EXPECT_EQ(chunk.channels, c.channels);
        got.insert(got.end(), chunk.bytes.begin(), chunk.bytes.end());
    }
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);

    EXPECT_TRUE(player->stop());
    EXPECT_EQ(log->stop_calls, 1);
    player.reset();
    EXPECT_EQ(plugin->record()->hMainWindow, nullptr);
    EXPECT_TRUE(host->console_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, PlayerEndToEnd,
                         ::testing::Values(wav_case{44100, 2, 16, 66150},
                                           wav_case{22050, 1, 8, 9000},
                                           wav_case{48000, 6, 24, 20000}));

TEST_F(PlayerTest, PlugInWritingPastTheRoomLosesNoByte) {
    load("in_testwav.dll");
    start();
    ASSERT_TRUE(player->play(tone("signal=ramp\nseconds=2\noverwrite=5000\n").c_str()));
    size_t total = 0;
    for (const pcm_chunk& chunk : collect()) total += chunk.bytes.size();
    EXPECT_GT(total, 2u * 176400u);
    EXPECT_EQ(total, static_cast<size_t>(log->bytes_written));
}

TEST_F(PlayerTest, SecondOpenSwitchesFormatWithoutMixingBytes) {
    const std::uint32_t frames = 88200;
    load("in_testwav.dll");
    start();
    ASSERT_TRUE(player->play(tone("signal=ramp\nframes=88200\nsecond_open=1\n").c_str()));
    std::vector<char> stereo, mono;
    for (const pcm_chunk& chunk : collect()) {
        EXPECT_EQ(chunk.rate, 44100);
        if (chunk.bits == 16 && chunk.channels == 2) {
            EXPECT_TRUE(mono.empty()) << "old-format bytes after the second Open";
            stereo.insert(stereo.end(), chunk.bytes.begin(), chunk.bytes.end());
        } else {
            ASSERT_EQ(chunk.bits, 8);
            ASSERT_EQ(chunk.channels, 1);
            mono.insert(mono.end(), chunk.bytes.begin(), chunk.bytes.end());
        }
    }
    // The 16-bit part is the ramp from its start; the 8-bit part is the ramp up to its end.
    ASSERT_EQ(stereo.size() % 4, 0u);
    for (std::uint32_t f = 0; f < stereo.size() / 4; ++f) {
        for (int ch = 0; ch < 2; ++ch) {
            unsigned char want[2];
            tone_put(want, tone_sample(f, ch, 16, 2), 16);
            ASSERT_EQ(std::memcmp(&stereo[f * 4 + ch * 2], want, 2), 0) << "frame " << f;
        }
    }
    ASSERT_FALSE(mono.empty());
    ASSERT_LE(mono.size(), frames / 2);
    const std::uint32_t first = frames - static_cast<std::uint32_t>(mono.size());
    for (std::uint32_t i = 0; i < mono.size(); ++i) {
        ASSERT_EQ(static_cast<unsigned char>(mono[i]), tone_sample(first + i, 0, 8, 1) & 0xFF)
            << "frame " << first + i;
    }
}

TEST_F(PlayerTest, PlugInWithoutOutputGivesSilenceUntilItsEndMessage) {
    load("in_noout.dll");
    start();
    ASSERT_TRUE(player->play(write_file("noout", "signal=silence\neof_after_ms=300\n").c_str()));
    EXPECT_EQ(plugin->record()->outMod, nullptr);
    EXPECT_EQ(player->output()->state(), wa::idle);

    int silent_blocks = 0;
    for (int calls = 0; calls < 2000; ++calls) {
        const void* data = nullptr;
        int length = -1, rate = 0, bits = 0, channels = 0, result = -1;
        ASSERT_TRUE(player->get_pcm(&data, &length, &rate, &bits, &channels, &result));
        if (result == 0) {
            EXPECT_EQ(length, 0);
            break;
        }
        ASSERT_EQ(result, 1024);
        ASSERT_EQ(length, 1024);
        EXPECT_EQ(rate, 11025);
        EXPECT_EQ(bits, 16);
        EXPECT_EQ(channels, 2);
        const std::vector<char> zeros(1024, 0);
        ASSERT_EQ(std::memcmp(data, zeros.data(), 1024), 0);
        ++silent_blocks;
        Sleep(5);  // the end message comes after a timed wait in the plug-in
    }
    EXPECT_GT(silent_blocks, 0);
    EXPECT_EQ(player->output()->state(), wa::eof);
    EXPECT_EQ(log->eof_posts, 1);
}

class PlayerRefusal : public PlayerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PlayerRefusal, FailsWithoutAMessageAndStopsCleanly) {
    load("in_testwav.dll");
    start();
    const bool tone_file = std::strncmp(GetParam(), "RIFF", 4) != 0;
    EXPECT_FALSE(player->play(write_file(tone_file ? "tone" : "twav", GetParam()).c_str()));
    double seconds = -1;
    EXPECT_FALSE(player->get_length(&seconds));
    EXPECT_EQ(seconds, -1);
    EXPECT_TRUE(player->stop());
    EXPECT_TRUE(host->console_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, PlayerRefusal,
                         ::testing::Values("signal=ramp\nseconds=1\nplay_result=-1\n",
                                           "RIFF not a wave file"));

TEST_F(PlayerTest, PlugInThatNeverAsksForRoomFailsPlayWithItsMessage) {
    load("in_testwav.dll");
    start();
    EXPECT_FALSE(player->play(tone("signal=ramp\nseconds=5\nno_canwrite=1\n").c_str()));
    EXPECT_EQ(lines("Time out of wait can_write.", 1), 1u);
    EXPECT_EQ(host->console_lines().size(), 1u);
}

TEST_F(PlayerTest, SecondStartReturnsAtOnceWithTheSameWindow) {
    load("in_testwav.dll");
    start();
    const HWND window = player->window();
    EXPECT_TRUE(player->start());
    EXPECT_EQ(player->window(), window);
    EXPECT_EQ(plugin->record()->hMainWindow, window);
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    EXPECT_STREQ(name, "Winamp wrapper");
    EXPECT_FALSE(IsWindowVisible(window));
}

TEST_F(PlayerTest, IpcAnswers) {
    load("in_testwav.dll");
    start();
    const HWND w = player->window();
    EXPECT_EQ(SendMessageA(w, WM_WA_IPC, 0, WA_IPC_GETVERSION), 8345);
    EXPECT_EQ(SendMessageA(w, WM_WA_IPC, 0, WA_IPC_GETLISTPOS), 1);
    EXPECT_EQ(SendMessageA(w, WM_WA_IPC, 0, 1), 0);
    EXPECT_EQ(SendMessageA(w, WM_WA_IPC, 0, 126), 0);
    EXPECT_EQ(SendMessageA(w, WM_WA_IPC, 0, WA_IPC_GETSKIN), 0);
    // The skin query gives a terminated path and touches nothing past it.
    char skin[8];
    std::memset(skin, 'x', sizeof skin);
    EXPECT_EQ(SendMessageA(w, WM_WA_IPC, reinterpret_cast<WPARAM>(skin), WA_IPC_GETSKIN), 0);
    EXPECT_STREQ(skin, "0");
    EXPECT_EQ(skin[2], 'x');
}

// Main-window commands, whole wParam only: stop stops the plug-in; play and next, once the
// play has written output, end the stream as the end-of-file message would (plug-ins that
// end a song that way never post the message); the others do nothing.
struct command_case {
    WPARAM wparam;
    bool stops, ends;
};
void PrintTo(const command_case& c, std::ostream* os) {
    *os << "wParam " << LOWORD(c.wparam) << " (high word " << HIWORD(c.wparam) << ")";
}
class PlayerCommand : public PlayerTest, public ::testing::WithParamInterface<command_case> {};

TEST_P(PlayerCommand, StopStopsPlayAndNextEndTheStream) {
    play_long_tone();
    ASSERT_FALSE(collect_one().empty());  // output has been written
    SendMessageA(player->window(), WM_COMMAND, GetParam().wparam, 0);
    EXPECT_EQ(plugin->playing(), !GetParam().stops);
    EXPECT_EQ(log->stop_calls, GetParam().stops ? 1 : 0);
    EXPECT_EQ(player->output()->state() == wa::eof, GetParam().ends);
}

INSTANTIATE_TEST_SUITE_P(Commands, PlayerCommand,
                         ::testing::Values(command_case{40047, true, false},
                                           command_case{40044, false, false},
                                           command_case{40045, false, true},
                                           command_case{40046, false, false},
                                           command_case{40048, false, true},
                                           command_case{MAKEWPARAM(40047, 1), false, false},
                                           command_case{MAKEWPARAM(40045, 1), false, false},
                                           command_case{MAKEWPARAM(40048, 0x300), false, false}));

// A plug-in that ends its songs with the play or next command once IsPlaying is 0, and
// never posts the end-of-file message: the item ends there, whole, without waiting out
// the hand-off's 30 s.
class PlayerEndCommand : public PlayerTest, public ::testing::WithParamInterface<int> {};

TEST_P(PlayerEndCommand, EndsTheItemWhole) {
    load("in_testwav.dll");
    start();
    const std::string keys =
        "signal=ramp\nframes=100000\nend_command=" + std::to_string(GetParam()) + "\n";
    ASSERT_TRUE(player->play(tone(keys).c_str()));
    const DWORD began = GetTickCount();
    size_t total = 0;
    for (const pcm_chunk& chunk : collect()) total += chunk.bytes.size();
    EXPECT_LT(GetTickCount() - began, 10000u);
    EXPECT_EQ(total, 100000u * 4);
    EXPECT_EQ(log->command_posts, 1);
    EXPECT_EQ(log->eof_posts, 0);
    EXPECT_EQ(player->output()->state(), wa::eof);
    EXPECT_TRUE(host->console_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, PlayerEndCommand, ::testing::Values(40045, 40048));

// Before any output the commands are not an end: a plug-in without output plays on.
TEST_F(PlayerTest, PlayCommandBeforeAnyOutputDoesNothing) {
    load("in_noout.dll");
    start();
    ASSERT_TRUE(player->play(write_file("noout", "signal=silence\neof_after_ms=5000\n").c_str()));
    PostMessageA(player->window(), WM_COMMAND, 40045, 0);
    SendMessageA(player->window(), WM_COMMAND, 40048, 0);  // handled after the posted one
    EXPECT_EQ(player->output()->state(), wa::idle);
    const void* data = nullptr;
    int length = 0, rate = 0, bits = 0, channels = 0, result = 0;
    ASSERT_TRUE(player->get_pcm(&data, &length, &rate, &bits, &channels, &result));
    EXPECT_EQ(result, 1024);  // still silence, not the end
}

TEST_F(PlayerTest, UnknownRequestsAnswerZeroAndDoNothing) {
    play_long_tone();
    const std::string before = log->calls;
    EXPECT_EQ(SendMessageA(player->window(), WM_APP, 3, 0), 0);
    EXPECT_EQ(SendMessageA(player->window(), WM_APP, 100, 0), 0);
    EXPECT_EQ(std::string(log->calls), before);
    EXPECT_TRUE(plugin->playing());
}

// The request carries milliseconds, floor(t x 1000); a negative time asks for 0.
struct seek_case {
    double seconds;
    LONG milliseconds;
};
void PrintTo(const seek_case& c, std::ostream* os) {
    *os << c.seconds << " s";
}
class PlayerSeek : public PlayerTest, public ::testing::WithParamInterface<seek_case> {};

TEST_P(PlayerSeek, AsksForTheFlooredMilliseconds) {
    play_long_tone();
    EXPECT_TRUE(player->seek(GetParam().seconds));
    EXPECT_EQ(log->seek_calls, 1);
    EXPECT_EQ(log->last_seek_ms, GetParam().milliseconds);
}

INSTANTIATE_TEST_SUITE_P(Seconds, PlayerSeek,
                         ::testing::Values(seek_case{12.9, 12900}, seek_case{-0.5, 0},
                                           seek_case{-1.5, 0}, seek_case{0.7, 700},
                                           seek_case{3.0, 3000}, seek_case{2.0004, 2000}));

TEST_F(PlayerTest, SeekRequestCarriesMilliseconds) {
    play_long_tone();
    EXPECT_EQ(SendMessageA(player->window(), WM_APP, wa::request_seek, 12), 1);
    EXPECT_EQ(log->last_seek_ms, 12);
}

TEST_F(PlayerTest, LengthOnlyWhilePlaying) {
    load("in_testwav.dll");
    start();
    double seconds = -1;
    EXPECT_FALSE(player->get_length(&seconds));
    ASSERT_TRUE(player->play(tone("signal=ramp\nseconds=30\nlength_ms=1500\n").c_str()));
    EXPECT_TRUE(player->get_length(&seconds));
    EXPECT_DOUBLE_EQ(seconds, 1.5);
    EXPECT_TRUE(player->stop());
    seconds = -1;
    EXPECT_FALSE(player->get_length(&seconds));
    EXPECT_EQ(seconds, -1);
}

TEST_F(PlayerTest, DestructionWithoutStopStopsAndReleasesEverything) {
    play_long_tone();
    const HWND window = player->window();
    const Out_Module* owned = player->output()->out_module();
    ASSERT_EQ(plugin->record()->outMod, owned);
    player.reset();

    EXPECT_EQ(log->stop_calls, 1);
    EXPECT_FALSE(plugin->playing());
    EXPECT_EQ(plugin->record()->hMainWindow, nullptr);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(lines("Force TerminateThread.", 2), 0u);
    // What the plug-in still holds as its output must not lead into the freed player.
    Out_Module* kept = plugin->record()->outMod;
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept, owned);
    EXPECT_EQ(kept->Open(44100, 2, 16, 0, 0), -1);
    EXPECT_EQ(kept->CanWrite(), 0);
    kept->Close();
}

TEST_F(PlayerTest, WindowClosedByThePlugInFailsStopButNotDestruction) {
    load("in_testwav.dll");
    start();
    ASSERT_TRUE(player->play(tone("signal=ramp\nseconds=30\nclose_window=1\n").c_str()));
    ASSERT_TRUE(testsupport::eventually([&] { return !IsWindow(player->window()); }, 5000));
    EXPECT_FALSE(player->stop());
    player.reset();
    EXPECT_EQ(log->stop_calls, 1);
    EXPECT_EQ(lines("Force TerminateThread.", 2), 0u);
}

// ---- Threads that do not end in time are left to finish -------------------------------

constexpr char straggler_line[] = "Plug-in thread still running after stop; left to finish.";
// The bounds a release may spend on its threads: 2 s for the window thread, 500 ms for
// the decode thread, with room for a loaded machine.
constexpr DWORD release_bound_ms = 2000 + 500 + 1500;

bool stragglers_end_within(DWORD ms) {
    return testsupport::eventually([] { return wa::stragglers_running() == 0; }, ms);
}

// A plug-in that hangs inside Play holds the window thread: the request gives up, and the
// release leaves that thread to finish. When Play returns, the thread finds its player
// gone, closes the window and ends; the item it accepted too late finds no output.
TEST_F(PlayerTest, PlayThatHangsIsNotAnsweredAndItsThreadIsLeftToFinish) {
    wa::set_request_timeout_for_tests(300);
    load("in_testwav.dll");
    start();
    const HWND window = player->window();
    EXPECT_FALSE(player->play(tone("signal=ramp\nseconds=1\nhang_play_ms=3000\n").c_str()));
    EXPECT_FALSE(player->stop());  // not sent to a window thread known to be stuck
    const DWORD began = GetTickCount();
    player.reset();
    EXPECT_LT(GetTickCount() - began, release_bound_ms);
    EXPECT_EQ(lines(straggler_line, 2), 1u);
    EXPECT_EQ(lines("Force TerminateThread.", 2), 0u);
    EXPECT_EQ(plugin->record()->hMainWindow, nullptr);

    ASSERT_TRUE(stragglers_end_within(10000));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(plugin->playing());  // so unloading it later calls no Stop either
    EXPECT_EQ(plugin->record()->hMainWindow, nullptr);
    EXPECT_EQ(log->stop_calls, 0);
    EXPECT_EQ(host->console_lines().size(), 1u);
}

// A plug-in that hangs in Stop or SetOutputTime while playing: the request gives up, the
// window thread is left to finish (the decode thread, told to stop by the abort, runs out
// its item and ends), and destruction does not call the plug-in's Stop again on the host
// thread, where the same hang would hold it. The plug-in is then unloaded while the window
// thread still runs in it: its module stays loaded until that thread has ended, and is
// freed after.
struct hang_case {
    const char* name;
    const char* tone;
    bool (*request)(wa::winamp_player&);
    int stop_calls;  // by the end of destruction
};
void PrintTo(const hang_case& c, std::ostream* os) {
    *os << c.name;
}
class PlayerHang : public PlayerTest, public ::testing::WithParamInterface<hang_case> {};

TEST_P(PlayerHang, RequestIsNotAnsweredAndItsThreadsAreLeftToFinish) {
    wa::set_request_timeout_for_tests(300);
    play_long_tone(GetParam().tone);
    EXPECT_FALSE(GetParam().request(*player));
    EXPECT_FALSE(player->stop());
    const DWORD began = GetTickCount();
    player.reset();
    EXPECT_LT(GetTickCount() - began, release_bound_ms);
    EXPECT_EQ(lines(straggler_line, 2), 1u);
    EXPECT_EQ(lines("Force TerminateThread.", 2), 0u);
    EXPECT_EQ(log->stop_calls, GetParam().stop_calls);
    EXPECT_EQ(plugin->record()->hMainWindow, nullptr);
    EXPECT_FALSE(plugin->playing());  // so unloading it later calls no Stop either

    log = nullptr;  // lives in the module, which may go now
    plugin.reset();
    ASSERT_TRUE(stragglers_end_within(10000));
    EXPECT_EQ(GetModuleHandleA("in_testwav.dll"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, PlayerHang,
    ::testing::Values(hang_case{"stop", "hang_stop_ms=3000\n",
                                [](wa::winamp_player& p) { return p.stop(); }, 1},
                      hang_case{"seek", "hang_seek_ms=3000\n",
                                [](wa::winamp_player& p) { return p.seek(5.0); }, 0}),
    [](const ::testing::TestParamInfo<hang_case>& info) { return std::string(info.param.name); });

// Memory and handles the process holds; Wine answers 0 to PrivateUsage and to
// GetProcessHandleCount, so PagefileUsage and a probe of every handle value.
struct process_usage {
    double commit_mib;
    int handles;
};
process_usage usage_now() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    int handles = 0;
    for (ULONG_PTR value = 4; value <= 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++handles;
    }
    return {counters.PagefileUsage / 1048576.0, handles};
}

// A decode thread that outlives Stop (each one for 2 s): every release returns within its
// bounds and reports its straggler once, the next item plays, and once the threads have
// ended nothing of them is left (a killed thread kept about 1 MiB and a handle each).
TEST_F(PlayerTest, DecodeThreadsOutlivingStopAreLeftToFinishAndLeaveNothing) {
    load("in_testwav.dll");
    const std::string item = tone("signal=ramp\nseconds=30\nsticky=1\n");
    auto play_and_release = [&] {
        start();
        ASSERT_TRUE(player->play(item.c_str()));
        EXPECT_TRUE(player->stop());
        const DWORD began = GetTickCount();
        player.reset();
        EXPECT_LT(GetTickCount() - began, release_bound_ms);
    };
    play_and_release();  // what any first playback allocates is in the base
    ASSERT_TRUE(stragglers_end_within(10000));
    const process_usage before = usage_now();
    constexpr int items = 4;
    for (int i = 0; i < items; ++i) play_and_release();
    EXPECT_EQ(lines(straggler_line, 2), 1u + items);
    ASSERT_TRUE(stragglers_end_within(10000));
    EXPECT_EQ(log->late_can_write, 0);  // its playback's output was closed by Stop
    const process_usage after = usage_now();
    EXPECT_LT(after.commit_mib - before.commit_mib, items * 0.5);
    EXPECT_LT(after.handles - before.handles, items / 2);
    EXPECT_EQ(log->play_calls, 1 + items);
}

// A decode thread held in its write step past every bound writes once more after its
// playback has gone, while another plug-in plays: that block is dropped, and the playback
// that is current by then gets its own stream exactly, byte for byte.
TEST_F(PlayerTest, LateWriteOfAThreadLeftToFinishNeverReachesTheNextPlayback) {
    load("in_testwav.dll");
    start();
    ASSERT_TRUE(player->play(tone("signal=ramp\nseconds=30\nwrite_stall_ms=1500\n").c_str()));
    EXPECT_TRUE(player->stop());
    const DWORD began = GetTickCount();
    player.reset();
    EXPECT_LT(GetTickCount() - began, release_bound_ms);
    EXPECT_EQ(lines(straggler_line, 2), 1u);
    test_plugin_log* first_log = log;

    HMODULE twin_module = LoadLibraryA("testplugins\\in_twin.dll");
    ASSERT_NE(twin_module, nullptr);
    auto twin = std::make_unique<wa::winamp_input_plug>(twin_module, "in_twin.dll");
    ASSERT_TRUE(twin->load(nullptr));
    player = std::make_unique<wa::winamp_player>(twin.get());
    ASSERT_TRUE(player->start());
    const std::uint32_t frames = 44100 * 4;
    ASSERT_TRUE(player->play(tone("signal=ramp\nframes=176400\n").c_str()));
    // The second item plays (its plug-in fills the queue) while the first one's thread
    // comes back and writes.
    testsupport::eventually([&] { return first_log->late_writes != 0; }, 5000);
    ASSERT_EQ(first_log->late_writes, 1);
    EXPECT_EQ(first_log->late_can_write, 0);
    EXPECT_EQ(first_log->late_is_playing, 0);

    std::vector<char> got;
    for (const pcm_chunk& chunk : collect())
        got.insert(got.end(), chunk.bytes.begin(), chunk.bytes.end());
    ASSERT_EQ(got.size(), frames * 4u);
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (int ch = 0; ch < 2; ++ch) {
            unsigned char want[2];
            tone_put(want, tone_sample(f, ch, 16, 2), 16);
            ASSERT_EQ(std::memcmp(&got[f * 4 + ch * 2], want, 2), 0) << "frame " << f;
        }
    }
    EXPECT_TRUE(player->stop());
    player.reset();
    twin.reset();
    EXPECT_TRUE(stragglers_end_within(10000));
}

// When the hidden window cannot be created, the window thread says so once and ends by
// itself at once: the open fails, the release does not wait, and nothing is left behind.
TEST_F(PlayerTest, WindowThatCannotBeCreatedEndsItsThreadAtOnce) {
    load("in_testwav.dll");
    const std::string item = tone("signal=ramp\nseconds=5\n");
    wa::unregister_wrapper_class();
    auto open_and_release = [&] {
        player = std::make_unique<wa::winamp_player>(plugin.get());
        EXPECT_FALSE(player->start());
        EXPECT_EQ(player->window(), nullptr);
        EXPECT_FALSE(player->play(item.c_str()));
        const DWORD began = GetTickCount();
        player.reset();
        EXPECT_LT(GetTickCount() - began, 1000u);
    };
    open_and_release();
    const process_usage before = usage_now();
    constexpr int opens = 5;
    for (int i = 0; i < opens; ++i) open_and_release();
    const process_usage after = usage_now();
    EXPECT_EQ(lines("CreateWindowEx failed.", 1), 1u + opens);
    EXPECT_EQ(host->console_lines().size(), 1u + opens);
    EXPECT_LT(after.commit_mib - before.commit_mib, opens * 0.5);
    EXPECT_LT(after.handles - before.handles, opens / 2);
    EXPECT_EQ(log->play_calls, 0);
}

}  // namespace
