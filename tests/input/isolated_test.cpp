// The decoder object with plug-ins in plug-in host processes of their own: the same samples
// as in this process on both paths, several items through one plug-in at once, and nothing
// of a playback decoded here.
#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "child_processes.h"
#include "eventually.h"
#include "input_fixture.h"
#include "own_windows.h"
#include "plugin_counters.h"
#include "setting.h"
#include "test_plugin_api.h"
#include "wa_input.h"
#include "winamp_player.h"

namespace {

using input_test::registry_environment;

class Isolated : public input_test::decoder_fixture {
protected:
    Isolated() : decoder_fixture("isolated") {}
    void SetUp() override {
        input_test::decoder_fixture::SetUp();
        isolate(true);
    }
    void TearDown() override {
        isolate(false);
        wa::direct_read().set(true);
        input_test::decoder_fixture::TearDown();
    }
    // The switch takes effect at the next scan.
    void isolate(bool on) {
        wa::isolation().set(on);
        EXPECT_TRUE(registry()->reload());
    }
    // The whole item, and part of it, a seek and the rest.
    std::vector<double> whole_and_sought(const std::string& path, int channels, int rate) {
        wa::wa_input* o = open(path);
        EXPECT_NE(o, nullptr);
        if (!o) return {};
        std::vector<double> got = decode(o);
        o->release();
        o = open(path);
        EXPECT_NE(o, nullptr);
        if (!o) return got;
        std::vector<double> part = decode(o, 999 * static_cast<size_t>(channels));
        EXPECT_TRUE(o->seek(12345.4 / rate));
        std::vector<double> rest = decode(o);
        o->release();
        got.insert(got.end(), part.begin(), part.end());
        got.insert(got.end(), rest.begin(), rest.end());
        return got;
    }
};

TEST_F(Isolated, GivesTheSamplesOfThisProcessOnBothPaths) {
    const struct {
        const char* extension;
        int bits, channels, rate;
        bool direct;
    } cases[] = {{"tone", 16, 2, 44100, false}, {"tone", 24, 6, 48000, false},
                 {"pull", 8, 1, 8000, true},    {"pull", 16, 2, 44100, true},
                 {"pull", 24, 3, 96000, true},  {"pullw", 32, 8, 32000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.extension << " " << c.bits << " bits, " << c.channels
                                        << " channels, " << c.rate << " Hz");
        const std::string path = item(std::string("same.") + c.extension,
                                      "signal=ramp\nframes=40011\nbits=" + std::to_string(c.bits) +
                                          "\nchannels=" + std::to_string(c.channels) + "\nrate=" +
                                          std::to_string(c.rate) + "\npull_depth=honour\n");
        isolate(false);
        const std::vector<double> here = whole_and_sought(path, c.channels, c.rate);
        isolate(true);
        const std::vector<double> there = whole_and_sought(path, c.channels, c.rate);
        EXPECT_EQ(here.size(), (40011u + 999u + 40011u - 12345u) * c.channels);
        EXPECT_EQ(there, here);
        EXPECT_EQ(registry_environment::pull_log("in_pull.dll"), nullptr)
            << "no plug-in is loaded in this process";
    }
    EXPECT_EQ(host_->console_lines().size(), 0u);
}

// Where the test plug-in keeps its log, from its module's base: the same in every copy of
// the module, so read off one loaded here for the moment; 0 when it cannot be loaded.
std::uintptr_t log_offset(const char* dll) {
    HMODULE here = LoadLibraryW(input_test::widen(std::string("testplugins\\") + dll).c_str());
    if (!here) return 0;
    auto log_of = reinterpret_cast<test_plugin_log_fn>(
        reinterpret_cast<void*>(GetProcAddress(here, TEST_PLUGIN_LOG_EXPORT)));
    const std::uintptr_t offset =
        log_of ? reinterpret_cast<std::uintptr_t>(log_of()) - reinterpret_cast<std::uintptr_t>(here)
               : 0;
    FreeLibrary(here);
    return offset;
}

// The test plug-in's logs in the plug-in hosts this process started that have it loaded, by
// process id, each read from that process's memory.
std::map<DWORD, test_plugin_log> logs_in_plugin_hosts(const char* dll, std::uintptr_t offset) {
    std::map<DWORD, test_plugin_log> logs;
    if (!offset) return logs;
    for (const auto& loaded : testsupport::module_in_children(L"winamp_plugin_host.exe",
                                                              input_test::widen(dll).c_str())) {
        HANDLE reading = OpenProcess(PROCESS_VM_READ, FALSE, loaded.first);
        test_plugin_log log{};
        SIZE_T read = 0;
        if (reading &&
            ReadProcessMemory(reading, loaded.second + offset, &log, sizeof log, &read) &&
            read == sizeof log)
            logs[loaded.first] = log;
        if (reading) CloseHandle(reading);
    }
    return logs;
}

// Reading ahead takes all of a short item from Play before the host asks: a seek then comes
// after the plug-in has ended, and still lands where it would in process.
TEST_F(Isolated, ASeekAfterThePluginHasDecodedTheWholeItemStillLands) {
    wa::direct_read().set(false);
    const std::string path = item("short.pull", "signal=ramp\nframes=3000\nrate=8000\n");
    constexpr LONG item_bytes = 3000 * 2 * 2;
    const std::uintptr_t offset = log_offset("in_pull.dll");
    ASSERT_NE(offset, 0u);
    std::vector<double> got[2];
    for (int isolated = 0; isolated < 2; ++isolated) {
        isolate(isolated == 1);
        const test_plugin_log* here = registry_environment::log("in_pull.dll");
        const LONG written_before = here ? here->bytes_written : 0;
        const std::map<DWORD, test_plugin_log> before = logs_in_plugin_hosts("in_pull.dll", offset);
        // In this process the plug-in writes the whole item and waits for it to be taken; in
        // its plug-in host the reading ahead takes it, and the plug-in posts its end.
        auto decoded_whole_item = [&] {
            if (!isolated) return here && here->bytes_written - written_before == item_bytes;
            for (const auto& host : logs_in_plugin_hosts("in_pull.dll", offset)) {
                const auto earlier = before.find(host.first);
                const LONG ends_before = earlier == before.end() ? 0 : earlier->second.eof_posts;
                if (host.second.eof_posts > ends_before && !host.second.decode_thread_alive)
                    return true;
            }
            return false;
        };
        wa::wa_input* o = open(path);
        ASSERT_NE(o, nullptr);
        EXPECT_TRUE(input_test::plays(o));
        ASSERT_TRUE(testsupport::eventually(decoded_whole_item, 10000));
        EXPECT_TRUE(o->seek(0.1));
        got[isolated] = decode(o);
        o->release();
    }
    EXPECT_EQ(got[0].size(), (3000u - 800u) * 2);
    EXPECT_EQ(got[1], got[0]);
}

// Each playback has a plug-in of its own, so one plug-in plays eight items at once through
// Play, where in this process a second would be refused; ending one disturbs no other.
TEST_F(Isolated, EightItemsPlayThroughOnePluginAtOnce) {
    wa::direct_read().set(false);
    std::vector<wa::wa_input*> decoders;
    std::vector<std::vector<double>> got(8), want(8);
    for (int i = 0; i < 8; ++i) {
        const std::string path = item("eight" + std::to_string(i) + ".pull",
                                      "signal=ramp\nframes=" + std::to_string(30000 + 1000 * i) +
                                          "\nchannels=" + std::to_string(1 + i % 3) + "\n");
        decoders.push_back(open(path));
        ASSERT_NE(decoders.back(), nullptr) << i;
        EXPECT_TRUE(input_test::plays(decoders.back()));
    }
    isolate(false);
    for (int i = 0; i < 8; ++i) {
        wa::wa_input* here = open(dir_.file("eight" + std::to_string(i) + ".pull"));
        ASSERT_NE(here, nullptr);
        want[i] = decode(here);
        here->release();
    }
    EXPECT_EQ(host_->count_lines("Plugin is using."), 0u);
    mh::sample_block chunk;
    for (int round = 0, left = 8; left > 0; ++round) {
        left = 0;
        for (int i = 0; i < 8; ++i) {
            if (!decoders[i]) continue;
            if (i == 5 && round == 2) {  // ended half-way; the others go on
                decoders[i]->release();
                decoders[i] = nullptr;
                continue;
            }
            if (decoders[i]->decode_chunk(&chunk) == 0) continue;
            ++left;
            got[i].insert(got[i].end(), chunk.sample_buffer(),
                          chunk.sample_buffer() + chunk.sample_count() * chunk.channels());
        }
    }
    for (int i = 0; i < 8; ++i) {
        if (i == 5) continue;
        EXPECT_EQ(got[i], want[i]) << i;
        decoders[i]->release();
    }
    EXPECT_EQ(registry()->idle_processes(), 2u) << "two wait with the plug-in loaded";
    EXPECT_EQ(host_->console_lines().size(), 0u);
}

// A plug-in that faults or hangs ends its own process: that item fails with one line that
// names the plug-in, the item and what happened, and the next item plays.
TEST_F(Isolated, AFaultOrAHangEndsOneItemAndTheNextPlays) {
    wa::set_request_timeout_for_tests(300);
    // A decode thread's fault may come before the open has answered: such rows take either.
    enum { fails = 0, opens = 1, either = 2 };
    const struct {
        const char* what;
        const char* extension;
        const char* keys;
        int open;
        const char* happened;  // in the error line, between the plug-in's file and the item
    } rows[] = {
        {"a fault on the decode thread", "tone", "crash=decode\n", either, "exception 0xC0000005"},
        {"a fault in Play", "tone", "crash=play\n", fails, "exception 0xC0000005"},
        {"a fault in GetFileInfo", "tone", "crash=info\n", fails, "exception 0xC0000005"},
        {"a fault in a tag call", "wtag", "crash=tag\n", fails, "exception 0xC0000005"},
        {"a fault in getData", "pull", "crash=pull\n", either, "exception 0xC0000005"},
        {"abort on the decode thread", "tone", "crash=abort\n", either,
         "its plug-in host ended unexpectedly (exit code 3)"},
        {"a stack overflow on the decode thread", "tone", "crash=stack\n", either,
         "exception 0xC00000FD"},
        {"Play that never returns", "tone", "hang=play\n", fails, "Play did not return in time"},
        {"GetFileInfo that never returns", "tone", "hang=info\n", fails, "no answer in 10 s"},
    };
    const char* plugin_of[][2] = {
        {"tone", "in_testwav.dll"}, {"wtag", "in_tagsw.dll"}, {"pull", "in_pull.dll"}};
    int row = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        isolate(true);  // a reload forgets the plug-ins' crashes, which would disable one
        std::string plugin;
        for (const auto& p : plugin_of)
            if (std::string(p[0]) == r.extension) plugin = p[1];
        // Each row an item of its own: an item that crashed twice is refused.
        const std::string bad = item("bad" + std::to_string(row++) + "." + r.extension,
                                     std::string("signal=ramp\nframes=100000\n") + r.keys);
        const size_t lines_before = host_->console_lines().size();
        wa::wa_input* o = open(bad);
        if (r.open != either) {
            EXPECT_EQ(o != nullptr, r.open == opens);
        }
        if (o) {
            decode(o);
            o->release();
        }
        const std::string happened = plugin + ": " + r.happened + " while ";
        size_t errors = 0;
        bool named = false;
        std::string said;
        const std::vector<mh::console_line> lines = host_->console_lines();
        for (size_t i = lines_before; i < lines.size(); ++i) {
            said += "\n  [" + std::to_string(lines[i].severity) + "] " + lines[i].message;
            if (lines[i].severity != 1) continue;
            ++errors;
            const std::string& m = lines[i].message;
            named =
                named || (m.compare(0, happened.size(), happened) == 0 && m.size() > bad.size() &&
                          m.compare(m.size() - bad.size(), bad.size(), bad) == 0);
        }
        EXPECT_EQ(errors, 1u) << said;
        EXPECT_TRUE(named) << "no line " << happened << "... " << bad << said;

        wa::wa_input* next =
            open(item(std::string("next.") + r.extension, "signal=ramp\nframes=20000\n"));
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(decode(next).size(), 40000u);
        next->release();
    }
    wa::set_request_timeout_for_tests(0);
}

// A process killed at its start costs nothing but itself: the scan asks a new one for the
// same module, a playback starts in a new one. Only a module that took two down is named for
// it, and the scan goes on after it.
TEST_F(Isolated, AProcessKilledAtItsStartIsReplacedOnce) {
    testsupport::plugin_counters counters;
    isolate(true);
    const unsigned loaded = registry()->get_count();
    const unsigned failures = registry()->get_failure_count();
    const size_t lines_before = host_->console_lines().size();

    counters->kill_role = 1;  // the scan
    counters->kill_inits = 1;
    isolate(true);
    EXPECT_EQ(counters->kill_inits, 0);
    EXPECT_EQ(registry()->get_count(), loaded) << "the module was asked again, and loaded";
    EXPECT_EQ(registry()->get_failure_count(), failures);
    EXPECT_EQ(host_->console_lines().size(), lines_before);

    counters->kill_inits = 2;
    isolate(true);
    EXPECT_EQ(registry()->get_count(), loaded - 1) << "the one module twice killed, no other";
    ASSERT_EQ(registry()->get_failure_count(), failures + 1);
    host::utf8_buffer name, reason;
    bool named = false;
    for (unsigned i = 0; i < registry()->get_failure_count(); ++i) {
        if (!registry()->get_failure(i, &name, &reason)) continue;
        named = named || std::string(reason.text()) ==
                             "not loaded: its start took down the plug-in host (its plug-in "
                             "host ended unexpectedly (exit code 0))";
    }
    EXPECT_TRUE(named);

    // The spare the fixture's scan started knows nothing of the counters: an item takes it,
    // and the one started for the next item does.
    isolate(true);
    wa::wa_input* first = open(item("first.tone", "signal=ramp\nframes=300\n"));
    ASSERT_NE(first, nullptr);
    first->release();
    registry()->drain_processes();
    ASSERT_TRUE(testsupport::eventually([&] { return registry()->spare_process(); }, 10000));
    counters->kill_role = 3;  // playbacks
    counters->kill_inits = 1;
    const std::string song = item("replaced.tone", "signal=ramp\nframes=30000\n");
    wa::wa_input* o = open(song);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(counters->kill_inits, 0);
    EXPECT_EQ(decode(o).size(), 60000u);
    o->release();
    EXPECT_EQ(host_->count_lines("in_testwav.dll", 1), 0u) << "no error for a replaced process";

    registry()->drain_processes();  // no process with the plug-in loaded is left to reuse
    counters->kill_inits = 2;
    const std::string killed = item("killed.tone", "signal=ramp\nframes=30000\n");
    EXPECT_EQ(open(killed), nullptr);
    const std::string line = "in_testwav.dll: its plug-in host ended unexpectedly (exit code 0) "
                             "while loading the plug-in for " + killed;
    EXPECT_EQ(host_->count_lines(line.c_str(), 1), 1u);
    counters->kill_inits = 0;
}

// The scan leaves a spare process started, so the first item of a run starts in it.
TEST_F(Isolated, TheFirstItemAfterAScanStartsInTheSpare) {
    isolate(true);
    ASSERT_TRUE(testsupport::eventually([&] { return registry()->spare_process(); }, 10000));
    const wa::inputWinamp::process_counts before = registry()->pooled_processes();
    wa::wa_input* o = open(item("first.tone", "signal=ramp\nframes=3000\n"));
    ASSERT_NE(o, nullptr);
    const wa::inputWinamp::process_counts after = registry()->pooled_processes();
    EXPECT_EQ(after.spares_taken, before.spares_taken + 1);
    EXPECT_EQ(decode(o).size(), 6000u);
    o->release();
}

// The plug-in is chosen once for an item: a reload between its steps (allowed while items
// open in plug-in hosts) neither switches the plug-in under it nor lets one the user has
// just disabled start a process for it.
class OneChoice : public Isolated {
protected:
    void SetUp() override {
        Isolated::SetUp();
        const char* twins[][2] = {{"testplugins", "in_pull.dll"},
                                  {"testplugins-twins", "in_pullb.dll"}};
        for (const auto& twin : twins) {
            const std::string from = std::string(twin[0]) + "\\" + twin[1];
            ASSERT_TRUE(CopyFileW(input_test::widen(from).c_str(),
                                  input_test::widen(plugins_.file(twin[1])).c_str(), FALSE));
        }
        wa::plugin_path().set(plugins_.path().c_str());
        isolate(true);
    }
    void TearDown() override {
        wa::plugin_order().set({});
        wa::disabled_plugins().set({});
        wa::plugin_path().set(registry_environment::plugin_folder().c_str());
        Isolated::TearDown();
    }
    input_test::scratch_folder plugins_{"one_choice_plugins"};
};

TEST_F(OneChoice, AReloadBetweenTheStepsCannotSwitchPlugins) {
    // A read error at frame 100 names the plug-in that read.
    const std::string path = item("twins.pull", "signal=ramp\nframes=30000\npull_error_at=100\n");
    wa::item_choice choice = registry()->choose(path.c_str(), true);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice.model().file_name, "in_pull.dll");
    wa::plugin_order().set({"in_pullb.dll"});
    ASSERT_TRUE(registry()->reload()) << "an item opening in a plug-in host refuses no reload";
    std::unique_ptr<wa::decoder_session> session =
        registry()->open_session(choice, path.c_str(), path, 0);
    ASSERT_NE(session, nullptr);
    const void* data = nullptr;
    int bytes = 0, rate = 0, bits = 0, channels = 0;
    while (session->get_pcm(&data, &bytes, &rate, &bits, &channels) > 0) {
    }
    session.reset();
    const std::string named = "in_pull.dll: getData failed while decoding " + path;
    EXPECT_EQ(host_->count_lines(named.c_str(), 1), 1u);
    EXPECT_EQ(host_->count_lines(("in_pullb.dll: getData failed while decoding " + path).c_str()),
              0u);
    // The next item is the new first plug-in's.
    EXPECT_EQ(registry()->choose(path.c_str(), true).model().file_name, "in_pullb.dll");
}

TEST_F(OneChoice, APluginDisabledBeforeTheDecodeBeganStartsNoProcess) {
    const std::string path = item("disabled.pull", "signal=ramp\nframes=3000\n");
    wa::item_choice choice = registry()->choose(path.c_str(), true);
    ASSERT_TRUE(choice);
    wa::disabled_plugins().set({"in_pull.dll", "in_pullb.dll"});
    ASSERT_TRUE(registry()->reload());
    const wa::inputWinamp::process_counts before = registry()->pooled_processes();
    const size_t lines = host_->console_lines().size();
    EXPECT_EQ(registry()->open_session(choice, path.c_str(), path, 0), nullptr);
    const wa::inputWinamp::process_counts after = registry()->pooled_processes();
    EXPECT_EQ(after.spares_taken, before.spares_taken) << "no process was taken for it";
    EXPECT_EQ(after.started, before.started);
    EXPECT_EQ(host_->console_lines().size(), lines);
}

// Presses OK in the settings plug-in's Config dialog once it shows, from another thread.
unsigned __stdcall press_ok(void*) {
    HWND dialog = testsupport::wait_for_own_window("in_settings config", 5000);
    if (!dialog) return 0;
    PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    return 1;
}

// A plug-in that crashed more than five times within a minute is left unused until the next
// reload: its items are refused at once, with a line, and the page shows why.
TEST_F(Isolated, APluginThatCrashesTooOftenIsLeftUnusedUntilTheNextReload) {
    unsigned index = registry()->get_count();
    for (unsigned i = 0; i < registry()->get_count(); ++i) {
        host::utf8_buffer name;
        if (registry()->get_file_name(i, &name) && std::string(name.text()) == "in_testwav.dll")
            index = i;
    }
    for (int i = 0; i < 6; ++i) {
        wa::wa_input* o = open(item("crash" + std::to_string(i) + ".tone",
                                    "signal=ramp\nframes=100000\ncrash=play\n"));
        if (o) o->release();
    }
    EXPECT_EQ(registry()->crash_disabled(index), 6u);
    const std::string good = item("good.tone", "signal=ramp\nframes=2000\n");
    EXPECT_EQ(open(good), nullptr);
    const std::string refused = "in_testwav.dll: disabled: crashed 6 times; not opening " + good;
    EXPECT_EQ(host_->count_lines(refused.c_str(), 2), 1u);
    isolate(true);  // a reload gives it another chance
    EXPECT_EQ(registry()->crash_disabled(index), 0u);
    wa::wa_input* o = open(good);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(decode(o).size(), 4000u);
    o->release();
}

// A plug-in keeps its settings in memory from Init and writes them in Quit: only the
// primary quits, after its Config, so the change is in effect for what comes after, survives
// a restart, and no playback's older copy ever overwrites it.
TEST_F(Isolated, OnlyThePrimaryQuitsSoConfigChangesAreKept) {
    testsupport::plugin_counters counters;
    isolate(true);  // processes from here on see the counters
    const std::string ini = registry_environment::plugin_folder() + "\\in_settings.ini";
    DeleteFileA(ini.c_str());
    const std::string song = item("song.settings", "signal=ramp\nframes=20000\n");
    auto title = [&] {
        mh::item_info info(song.c_str());
        auto* o = new wa::wa_input(registry());
        std::string t = o->open(nullptr, &info, host::input_service::open_info)
                            ? info.get_meta_field("title", 0) ? info.get_meta_field("title", 0) : ""
                            : "(not opened)";
        o->release();
        return t;
    };
    EXPECT_EQ(title(), "value=0");
    wa::wa_input* playing = open(song);  // a playback process, started before the change
    ASSERT_NE(playing, nullptr);
    unsigned index = 0;
    for (unsigned i = 0; i < registry()->get_count(); ++i) {
        host::utf8_buffer name;
        if (registry()->get_file_name(i, &name) && std::string(name.text()) == "in_settings.dll")
            index = i;
    }
    HANDLE presser =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &press_ok, nullptr, 0, nullptr));
    EXPECT_TRUE(registry()->config(nullptr, index));
    WaitForSingleObject(presser, 10000);
    DWORD pressed = 0;
    GetExitCodeThread(presser, &pressed);
    CloseHandle(presser);
    EXPECT_EQ(pressed, 1u) << "the dialog never showed";
    EXPECT_EQ((*counters).quit_calls, 1) << "the primary quit after its Config";
    EXPECT_EQ(title(), "value=1") << "the next primary read what Quit saved";
    EXPECT_EQ(decode(playing).size(), 40000u);
    playing->release();  // ends without Quit: its copy says 0
    wa::wa_input* later = open(song);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(decode(later).size(), 40000u);
    later->release();
    registry()->drain_processes();

    isolate(true);  // a restart of the plug-ins: the primary quits, the next one reads
    EXPECT_EQ(title(), "value=1");
    isolate(false);
    std::ifstream saved(ini);
    std::string line;
    std::getline(saved, line);
    EXPECT_EQ(line, "value=1");
    EXPECT_EQ((*counters).quit_calls, 3) << "one Quit per primary, none from playbacks";
    EXPECT_GE((*counters).init_calls, 5);
    saved.close();
    DeleteFileA(ini.c_str());
}

// The plug-in's SendMessage to its main window is answered in every process that loads it:
// from GetFileInfo in its primary and from its decode thread in a playback.
TEST_F(Isolated, APluginsMainWindowAnswersInEveryProcess) {
    const std::string song = item("talk.ipc", "signal=ramp\nframes=20000\n");
    mh::item_info info(song.c_str());
    auto* o = new wa::wa_input(registry());
    ASSERT_TRUE(o->open(nullptr, &info, host::input_service::open_info | 2u));
    ASSERT_NE(info.get_meta_field("title", 0), nullptr);
    EXPECT_STREQ(info.get_meta_field("title", 0), "ipc ok");
    EXPECT_EQ(decode(o).size(), 40000u) << "the decode thread was answered";
    o->release();
}

struct dialog_watch {
    HWND parent;
    bool parent_disabled = false;
    bool killed = false;
};

// Waits for the settings dialog, sees its owner disabled, and ends the process that shows it.
unsigned __stdcall kill_dialog_process(void* arg) {
    auto* w = static_cast<dialog_watch*>(arg);
    HWND dialog = testsupport::wait_for_own_window("in_settings config", 5000);
    if (!dialog) return 0;
    // The dialog's modal loop disables its owner once it runs.
    w->parent_disabled = testsupport::eventually([w] { return !IsWindowEnabled(w->parent); }, 5000);
    DWORD pid = 0;
    GetWindowThreadProcessId(dialog, &pid);
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (process) {
        w->killed = TerminateProcess(process, 1) != FALSE;
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
    return 0;
}

// A plug-in's dialog is owned by the player's window across processes; when its process is
// ended under it, the player's window is usable again.
TEST_F(Isolated, APlayersWindowIsEnabledAgainWhenTheDialogsProcessEnds) {
    HWND parent = CreateWindowExA(0, "STATIC", "player", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    unsigned index = registry()->get_count();
    for (unsigned i = 0; i < registry()->get_count(); ++i) {
        host::utf8_buffer name;
        if (registry()->get_file_name(i, &name) && std::string(name.text()) == "in_settings.dll")
            index = i;
    }
    dialog_watch watch{parent};
    HANDLE killer = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, &kill_dialog_process, &watch, 0, nullptr));
    EXPECT_FALSE(registry()->config(parent, index));
    WaitForSingleObject(killer, 10000);
    CloseHandle(killer);
    EXPECT_TRUE(watch.killed);
    EXPECT_TRUE(watch.parent_disabled) << "the dialog was modal to the player's window";
    EXPECT_TRUE(IsWindowEnabled(parent));
    EXPECT_EQ(host_->count_lines("in_settings.dll: its plug-in host ended unexpectedly (exit code 1) in its Config dialog", 1), 1u);
    DestroyWindow(parent);
    // The next lookup starts a new primary.
    const std::string song = item("after.settings", "signal=ramp\nframes=100\n");
    wa::wa_input* o = open(song);
    ASSERT_NE(o, nullptr);
    o->release();
}

}  // namespace
