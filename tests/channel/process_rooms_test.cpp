// The rooms of plug-in host processes, driven directly with real plug-in hosts and our test
// plug-ins: the pool's spare, idle processes and retirement, the primaries' limit (a dialog's
// among them) and replacement, and the scan's replacement of a process killed at its start.
// Processes are counted as this process's children; every wait is bounded.
#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_processes.h"
#include "eventually.h"
#include "minihost.h"
#include "module_state.h"
#include "own_windows.h"
#include "plugin_counters.h"
#include "plugin_files.h"
#include "plugin_hosts.h"
#include "primary_set.h"
#include "process_pool.h"
#include "remote_ring.h"
#include "remote_session.h"
#include "settings_plugin.h"
#include "test_plugin_api.h"
#include "win_handles.h"

namespace {

using namespace wa::channel;

std::wstring host_exe() {
    return tp::bin_dir() + L"winamp_plugin_host.exe";
}

// The plug-in hosts this process started that still run, by id.
std::vector<DWORD> plugin_hosts_running() {
    return testsupport::children_running(L"winamp_plugin_host.exe");
}

size_t hosts_running() {
    return plugin_hosts_running().size();
}

// The bound of every wait for the processes to come or go.
constexpr DWORD settle_ms = 10000;

// Every test starts with no plug-in host of ours and must leave none behind.
class ProcessRooms : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(counters_.get(), nullptr);
        ASSERT_EQ(hosts_running(), 0u);
        wa::set_module_instance(GetModuleHandleW(nullptr));
        wa::set_host_api(&host_);
        item_ = folder_.write("item.tone", "signal=ramp\nframes=3000\n");
    }
    void TearDown() override {
        EXPECT_TRUE(testsupport::eventually([] { return hosts_running() == 0; }, settle_ms))
            << hosts_running() << " plug-in hosts left running";
        wa::set_host_api(nullptr);
    }

    // A copy of a test plug-in (in_testwav.dll unless told) under file_name in the test's
    // folder: a plug-in of its own.
    remote_plugin plugin(const wchar_t* file_name, const wchar_t* from = L"in_testwav.dll") {
        EXPECT_TRUE(
            CopyFileW(tp::plugin_file(from).c_str(), folder_.file(file_name).c_str(), FALSE));
        remote_plugin p;
        p.file_name = tp::narrow(file_name);
        p.module_path = tp::narrow(folder_.file(file_name));
        return p;
    }
    std::unique_ptr<wa::decoder_session> open(process_pool& pool, const remote_plugin& p) {
        return open_remote_session(pool, p, item_, item_, 0, nullptr).session;
    }
    // Reads a session to its end: the bytes it gave.
    static int drain(wa::decoder_session& s) {
        const void* data = nullptr;
        int bytes = 0, rate = 0, bits = 0, channels = 0, total = 0;
        while (s.get_pcm(&data, &bytes, &rate, &bits, &channels) > 0) total += bytes;
        return total;
    }
    // A playback to its end, its process given back.
    void play(process_pool& pool, const remote_plugin& p) {
        auto s = open(pool, p);
        ASSERT_NE(s, nullptr) << p.file_name;
        EXPECT_EQ(drain(*s), whole_item);
    }
    size_t error_lines() const {
        size_t n = 0;
        for (const mh::console_line& l : host_.console_lines()) n += l.severity == 1;
        return n;
    }

    // item_: 3000 frames of 16-bit stereo.
    static constexpr int whole_item = 3000 * 2 * 2;

    // Counts of the plug-ins' calls across every process: in place before any starts.
    testsupport::plugin_counters counters_;
    tp::scratch_dir folder_{L"rooms"};  // outlives every process that loaded from it
    mh::host_api host_;
    std::string item_;
};

TEST_F(ProcessRooms, TheSpareIsTakenAndTheNextOneComesUp) {
    process_pool pool(host_exe(), remote_ring_bytes());
    EXPECT_FALSE(pool.has_spare()) << "nothing starts before it is asked for";
    pool.warm_up();
    ASSERT_TRUE(testsupport::eventually([&] { return pool.has_spare(); }, settle_ms));
    const std::vector<DWORD> spare = plugin_hosts_running();
    ASSERT_EQ(spare.size(), 1u);
    EXPECT_EQ(pool.tally().started, 1u);

    bool loaded = true;
    std::string why;
    std::unique_ptr<plugin_host_process> taken =
        pool.acquire("in_x.dll", "in_x.dll", &loaded, &why);
    ASSERT_NE(taken, nullptr) << why;
    EXPECT_FALSE(loaded);
    EXPECT_EQ(taken->process_id(), spare[0]);
    EXPECT_EQ(pool.tally().spares_taken, 1u);
    EXPECT_EQ(pool.tally().started, 1u) << "the acquire started no process of its own";

    ASSERT_TRUE(testsupport::eventually([&] { return pool.has_spare(); }, settle_ms));
    EXPECT_EQ(pool.tally().started, 2u);
    EXPECT_EQ(hosts_running(), 2u);
}

// A spare asked for and not up yet is nearer than a process started now.
TEST_F(ProcessRooms, AnAcquireRightAfterWarmUpWaitsForThatSpare) {
    process_pool pool(host_exe(), remote_ring_bytes());
    pool.warm_up();
    bool loaded = true;
    std::string why;
    std::unique_ptr<plugin_host_process> taken =
        pool.acquire("in_x.dll", "in_x.dll", &loaded, &why);
    ASSERT_NE(taken, nullptr) << why;
    const process_pool::counts c = pool.tally();
    EXPECT_EQ(c.spares_taken, 1u);
    EXPECT_EQ(c.started, 1u);
    // Whatever was started, the pool holds one spare and no more.
    ASSERT_TRUE(testsupport::eventually([&] { return pool.has_spare(); }, settle_ms));
    EXPECT_TRUE(testsupport::eventually([] { return hosts_running() == 2; }, settle_ms))
        << hosts_running();
}

TEST_F(ProcessRooms, AProcessBackFromACleanPlaybackIsKeptThenEndsAfterTheIdleLimit) {
    const remote_plugin testwav = plugin(L"in_testwav.dll");
    process_pool pool(host_exe(), remote_ring_bytes());
    play(pool, testwav);
    EXPECT_EQ(pool.idle_count(), 1u);
    ASSERT_TRUE(testsupport::eventually([&] { return pool.has_spare(); }, settle_ms));
    EXPECT_EQ(hosts_running(), 2u) << "the idle process and the spare";

    // The next playback of the plug-in gets it back with the plug-in loaded.
    const process_pool::counts before = pool.tally();
    play(pool, testwav);
    const process_pool::counts after = pool.tally();
    EXPECT_EQ(after.started, before.started);
    EXPECT_EQ(after.spares_taken, before.spares_taken);
    EXPECT_EQ(counters_->init_calls, 1);
    EXPECT_EQ(counters_->play_calls, 2);
    EXPECT_EQ(pool.idle_count(), 1u);

    pool.set_idle_limit_ms(300);
    EXPECT_TRUE(testsupport::eventually(
        [&] { return pool.idle_count() == 0 && hosts_running() == 1; }, settle_ms))
        << pool.idle_count() << " idle, " << hosts_running() << " running";
    EXPECT_TRUE(pool.has_spare()) << "the spare is not idle and stays";
    EXPECT_EQ(counters_->quit_calls, 0) << "a playback's process ends without Quit";
}

// The cap counts the processes of one plug-in; another plug-in's have room of their own.
TEST_F(ProcessRooms, AtMostTwoProcessesOfOnePluginWaitIdle) {
    const remote_plugin testwav = plugin(L"in_testwav.dll");
    const remote_plugin other = plugin(L"in_other.dll");
    process_pool pool(host_exe(), remote_ring_bytes());
    std::unique_ptr<wa::decoder_session> sessions[3];
    for (auto& s : sessions) {
        s = open(pool, testwav);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(drain(*s), whole_item);
    }
    for (auto& s : sessions) s.reset();
    EXPECT_EQ(pool.idle_count(), pooled_per_plugin);
    ASSERT_TRUE(testsupport::eventually([&] { return pool.has_spare(); }, settle_ms));
    EXPECT_EQ(hosts_running(), pooled_per_plugin + 1) << "the third ended; the spare stays";

    play(pool, other);
    EXPECT_EQ(pool.idle_count(), pooled_per_plugin + 1);
}

// Processes of a plug-in acquired before its settings changed come back only to end; those
// acquired after are kept, and another plug-in's idle process is not touched.
TEST_F(ProcessRooms, ARetiredPluginsProcessesEndAndTheNextAreKept) {
    const remote_plugin testwav = plugin(L"in_testwav.dll");
    const remote_plugin other = plugin(L"in_other.dll");
    process_pool pool(host_exe(), remote_ring_bytes());
    auto idle = open(pool, testwav);
    auto playing = open(pool, testwav);
    ASSERT_NE(idle, nullptr);
    ASSERT_NE(playing, nullptr);
    EXPECT_EQ(drain(*idle), whole_item);
    EXPECT_EQ(drain(*playing), whole_item);
    idle.reset();
    play(pool, other);
    ASSERT_EQ(pool.idle_count(), 2u);

    pool.retire(testwav.module_path);
    EXPECT_EQ(pool.idle_count(), 1u) << "its idle process ended, the other plug-in's stays";
    playing.reset();
    EXPECT_EQ(pool.idle_count(), 1u) << "acquired before the retirement: not kept";
    ASSERT_TRUE(testsupport::eventually([&] { return pool.has_spare(); }, settle_ms));
    EXPECT_EQ(hosts_running(), 2u) << "the other plug-in's idle process and the spare";

    play(pool, testwav);
    EXPECT_EQ(pool.idle_count(), 2u) << "acquired after the retirement: kept";
}

TEST_F(ProcessRooms, PastEightPrimariesTheLeastRecentlyUsedQuits) {
    std::vector<remote_plugin> plugins;
    for (int i = 0; i <= static_cast<int>(max_primaries); ++i)
        plugins.push_back(plugin((L"in_p" + std::to_wstring(i) + L".dll").c_str()));
    int crashes = 0;
    primary_set primaries(host_exe());
    auto ask = [&](int i) {
        wa::file_description d;
        const bool answered =
            primaries.file_info(plugins[i].file_name, plugins[i].module_path, item_.c_str(), item_,
                                nullptr, 0, &d, [&](const std::string&) { ++crashes; });
        EXPECT_EQ(d.title, "item");
        return answered;
    };
    for (int i = 0; i < static_cast<int>(max_primaries); ++i) ASSERT_TRUE(ask(i)) << i;
    EXPECT_EQ(counters_->primary_inits, 8);
    EXPECT_EQ(hosts_running(), 8u);
    ASSERT_TRUE(ask(0));  // the first started is now the last used: in_p1.dll is the oldest
    EXPECT_EQ(counters_->primary_inits, 8);
    EXPECT_EQ(counters_->quit_calls, 0);

    ASSERT_TRUE(ask(8));
    EXPECT_EQ(counters_->primary_inits, 9);
    EXPECT_EQ(counters_->quit_calls, 1) << "the one that ended saved its settings";
    EXPECT_TRUE(testsupport::eventually([] { return hosts_running() == 8; }, settle_ms))
        << hosts_running();
    ASSERT_TRUE(ask(0));
    EXPECT_EQ(counters_->primary_inits, 9) << "in_p0.dll, used last, kept its primary";
    ASSERT_TRUE(ask(1));
    EXPECT_EQ(counters_->primary_inits, 10) << "in_p1.dll was the one that quit";
    EXPECT_EQ(counters_->quit_calls, 2);
    EXPECT_EQ(counters_->quits_outside_primaries, 0);
    EXPECT_EQ(crashes, 0);
    EXPECT_EQ(host_.console_lines().size(), 0u);
}

// Runs body on a thread of its own. body holds, by value, what it uses: a test that gave up
// waiting for it leaves that to the thread. Null when no thread could start.
unsigned __stdcall run_job(void* arg) {
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(arg));
    (*job)();
    return 0;
}
HANDLE on_thread(std::function<void()> body) {
    auto* job = new std::function<void()>(std::move(body));
    HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &run_job, job, 0, nullptr));
    if (!t) delete job;
    return t;
}

// Two lookups of one plug-in at once, from two threads released together.
TEST_F(ProcessRooms, TwoLookupsAtOnceStartOnePrimary) {
    struct race {
        primary_set primaries{host_exe()};
        wa::unique_handle go{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        volatile LONG answered = 0;
    };
    auto r = std::make_shared<race>();
    const remote_plugin testwav = plugin(L"in_testwav.dll");
    const std::string item = item_;
    HANDLE threads[2] = {};
    for (HANDLE& t : threads) {
        t = on_thread([r, testwav, item] {
            if (WaitForSingleObject(r->go.get(), 10000) != WAIT_OBJECT_0) return;
            wa::file_description d;
            if (r->primaries.file_info(testwav.file_name, testwav.module_path, item.c_str(), item,
                                       nullptr, 0, &d, nullptr))
                InterlockedIncrement(&r->answered);
        });
        ASSERT_NE(t, nullptr);
    }
    SetEvent(r->go.get());
    const DWORD waited = WaitForMultipleObjects(2, threads, TRUE, 30000);
    for (HANDLE t : threads) CloseHandle(t);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the lookups did not end within 30 s";
    EXPECT_EQ(r->answered, 2);
    EXPECT_EQ(counters_->init_calls, 1);
    EXPECT_EQ(counters_->primary_inits, 1);
    EXPECT_EQ(hosts_running(), 1u);
}

// A primary showing a dialog is in use however long ago it was had: past eight, another one
// quits, and the dialog's process is never ended under it.
TEST_F(ProcessRooms, APrimaryShowingItsDialogIsNotTheOneThatQuits) {
    struct shown_dialog {
        primary_set primaries{host_exe()};
        volatile LONG answered = -1;  // what dialog() gave: 1 or 0; -1 while it runs
        volatile LONG crashes = 0;
    };
    auto s = std::make_shared<shown_dialog>();
    const remote_plugin settings = plugin(L"in_settings.dll", L"in_settings.dll");
    HANDLE thread = on_thread([s, settings] {
        const bool shown = s->primaries.dialog(
            settings.file_name, settings.module_path, nullptr, false,
            [s](const std::string&) { InterlockedIncrement(&s->crashes); }, nullptr);
        InterlockedExchange(&s->answered, shown ? 1 : 0);
    });
    ASSERT_NE(thread, nullptr);
    HWND dialog = nullptr;
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            dialog = testsupport::find_own_window(SETTINGS_DIALOG_CAPTION);
            return dialog != nullptr;
        },
        settle_ms));

    for (int i = 0; i < static_cast<int>(max_primaries); ++i) {
        const remote_plugin other = plugin((L"in_p" + std::to_wstring(i) + L".dll").c_str());
        wa::file_description d;
        EXPECT_TRUE(s->primaries.file_info(other.file_name, other.module_path, item_.c_str(), item_,
                                           nullptr, 0, &d, nullptr))
            << i;
    }
    EXPECT_TRUE(testsupport::eventually([] { return hosts_running() <= max_primaries; }, settle_ms))
        << hosts_running() << " running";
    EXPECT_TRUE(dialog && IsWindow(dialog)) << "the dialog is still shown";
    if (dialog) PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    const DWORD waited = WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the dialog did not end within 10 s";
    EXPECT_EQ(s->answered, 1);
    EXPECT_EQ(s->crashes, 0);
    EXPECT_EQ(error_lines(), 0u);
}

// A primary whose process dies while it loads its plug-in is replaced once: one death costs
// nothing, a second fails the lookup with one line, and no third process is tried.
TEST_F(ProcessRooms, APrimaryKilledAtItsStartIsReplacedOnce) {
    const remote_plugin testwav = plugin(L"in_testwav.dll");
    const struct {
        LONG kills;
        bool answers;
        LONG kills_left;
        size_t error_lines;
    } rows[] = {{1, true, 0, 0}, {3, false, 1, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.kills << " kills asked");
        host_.clear_console();
        counters_->primary_inits = 0;
        counters_->kill_role = 2;  // primaries
        counters_->kill_inits = r.kills;
        int crashes = 0;
        primary_set primaries(host_exe());
        auto ask = [&] {
            wa::file_description d;
            return primaries.file_info(testwav.file_name, testwav.module_path, item_.c_str(), item_,
                                       nullptr, 0, &d, [&](const std::string&) { ++crashes; });
        };
        EXPECT_EQ(ask(), r.answers);
        EXPECT_EQ(counters_->kill_inits, r.kills_left);
        EXPECT_EQ(counters_->primary_inits, 2) << "two processes loaded it, no third";
        EXPECT_EQ(crashes, r.answers ? 0 : 1);
        EXPECT_EQ(error_lines(), r.error_lines);
        if (!r.answers) {
            EXPECT_EQ(host_.count_lines("in_testwav.dll: its plug-in host ended unexpectedly (exit "
                                        "code 0) while starting its primary",
                                        1),
                      1u);
            counters_->kill_inits = 0;
            EXPECT_TRUE(ask()) << "the next lookup starts a new primary";
        }
    }
}

// A scan process killed at a module's Init is replaced and asked for the same module once
// more; a module that took two down gets its row, and the scan goes on after it (a single
// death of the next module's process costing nothing). Scan processes end with the scan;
// the pool's spare, started beside it, stays.
TEST_F(ProcessRooms, TheScanReplacesAProcessKilledAtItsStartOnce) {
    const std::vector<std::string> names = {"in_a.dll", "in_b.dll", "in_c.dll"};
    for (const std::string& name : names) plugin(tp::widen(name).c_str());
    const std::string reason =
        "not loaded: its start took down the plug-in host (its plug-in host ended unexpectedly "
        "(exit code 0))";
    const struct {
        LONG kills;
        std::vector<std::string> loaded;
        const char* failed;  // the module named, or null
        LONG inits;
    } rows[] = {{1, {"in_a.dll", "in_b.dll", "in_c.dll"}, nullptr, 4},
                {3, {"in_b.dll", "in_c.dll"}, "in_a.dll", 5}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.kills << " kills asked");
        host_.clear_console();
        counters_->init_calls = 0;
        counters_->kill_role = 1;  // scans
        counters_->kill_inits = r.kills;
        std::unique_ptr<plugin_hosts> hosts = plugin_hosts::beside_component();
        ASSERT_NE(hosts, nullptr) << "winamp_plugin_host.exe beside this program";
        const plugin_hosts::scan_result result = hosts->scan(folder_.utf8() + "\\", names);
        std::vector<std::string> loaded;
        for (const wa::plugin_model& m : result.loaded) loaded.push_back(m.file_name);
        EXPECT_EQ(loaded, r.loaded);
        EXPECT_EQ(counters_->kill_inits, 0);
        EXPECT_EQ(counters_->init_calls, r.inits);
        if (r.failed) {
            ASSERT_EQ(result.failures.size(), 1u);
            EXPECT_EQ(result.failures[0].file_name, r.failed);
            EXPECT_EQ(result.failures[0].reason, reason);
            const std::string line =
                "inputWinamp::load - new winamp_input_plug fail: " + std::string(r.failed) + ": " +
                reason;
            EXPECT_EQ(host_.count_lines(line.c_str(), 1), 1u);
        } else {
            EXPECT_TRUE(result.failures.empty());
        }
        EXPECT_EQ(error_lines(), r.failed ? 1u : 0u);
        EXPECT_TRUE(testsupport::eventually(
            [&] { return hosts->pool().has_spare() && hosts_running() == 1; }, settle_ms))
            << hosts_running() << " running";
    }
}

}  // namespace
