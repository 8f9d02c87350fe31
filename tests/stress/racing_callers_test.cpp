// Host threads racing each other through the component's export, as a player's threads do:
// decoders opened and released on the Play path and through direct reading, for the same
// and for different items, file information, reloads of the plug-in folder from pages
// that are made and refreshed, and the end hook while decoders are still open. Every
// thread runs bounded; a run that does not end in time fails instead of hanging.
#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "component_export.h"
#include "eventually.h"
#include "host_sdk.h"
#include "minihost.h"
#include "plugin_counters.h"
#include "plugin_files.h"
#include "ramp_item.h"
#include "setting_blocks.h"
#include "test_plugin_api.h"

namespace {

constexpr int rate = 8000;
constexpr int channels = 2;
// The race runs in rounds; in the last part of each the decoders start nothing new, so that
// the pages' reloads, refused while any playback is open, find moments to go through.
constexpr int race_rounds = 6;
constexpr DWORD round_ms = 250;
constexpr DWORD quiet_ms = 50;
constexpr DWORD after_end_hook_ms = 300;
constexpr DWORD worker_limit_ms = 20000;
constexpr DWORD scenario_limit_ms = 60000;
constexpr int id_plugin_list = 1001;
constexpr int id_reload = 1009;

double ramp_value(std::int64_t frame, int channel) {
    return testsupport::ramp_value(frame, channel, channels);
}

std::string tone(int frames) {
    return "signal=ramp\nrate=" + std::to_string(rate) + "\nchannels=" + std::to_string(channels) +
           "\nframes=" + std::to_string(frames) + "\n";
}

std::string ramp_wav(int frames) {
    return testsupport::ramp_wav(rate, channels, frames);
}

struct item {
    std::string path;
    int frames;
    bool play_path;  // false: read directly by its plug-in
};

enum class decode_result { not_opened, complete, wrong };

class RacingCallers : public ::testing::Test {
protected:
    void SetUp() override {
        plugins_.copy_plugin(L"in_testwav.dll");
        plugins_.copy_plugin(L"in_pull.dll");
        plugins_.copy_plugin(L"in_pullw.dll");
        // Our own reference keeps the log of in_testwav.dll across the component's reloads, so
        // every load it made can be matched with a Quit; the direct readers are really unloaded.
        testwav_ = LoadLibraryW(plugins_.file(L"in_testwav.dll").c_str());
        ASSERT_NE(testwav_, nullptr);
        log_ = tp::log_of(testwav_);
        ASSERT_NE(log_, nullptr);

        module_ = LoadLibraryW(L"input_winamp.dll");
        ASSERT_NE(module_, nullptr);
        root_ = testsupport::component_root_of(module_, &host_);
        ASSERT_NE(root_, nullptr);
        if (isolated_) {
            // Counts of every process's Inits and Quits, which the plug-in hosts inherit.
            counter_mapping_ = std::make_unique<testsupport::plugin_counters>();
            counters_ = counter_mapping_->get();
            ASSERT_NE(counters_, nullptr);
        }
        const std::vector<std::uint8_t> block =
            testsupport::folder_block(plugins_.utf8(), isolated_);
        root_->load_settings(block.data(), static_cast<unsigned>(block.size()));
        for (host::service_node* n = root_->first_service(); n; n = n->next) {
            if (IsEqualGUID(n->cls, host::input_service_class)) input_node_ = n;
            if (IsEqualGUID(n->cls, host::startup_hooks_class))
                hooks_ = static_cast<host::startup_hooks*>(n->create());
            if (IsEqualGUID(n->cls, host::config_page_class))
                page_ = static_cast<host::config_page*>(n->create());
        }
        ASSERT_TRUE(input_node_ && hooks_ && page_);
        root_->set_services_ready(true);
        hooks_->at_startup();
    }

    void TearDown() override {
        if (module_) FreeLibrary(module_);
        if (testwav_) FreeLibrary(testwav_);
        counter_mapping_.reset();
    }

    // Loads of in_testwav so far: in this process, or in plug-in hosts.
    LONG loads() const { return isolated_ ? counters_->init_calls : log_->init_calls; }

    host::input_service* new_decoder() {
        return static_cast<host::input_service*>(input_node_->create());
    }

    void record(const std::string& what) {
        std::lock_guard<std::mutex> guard(mutex_);
        problems_.push_back(what);
    }

    // Reads the rest of an opened item and checks every sample from `frame` on.
    decode_result read_to_end(host::input_service* decoder, const item& it, std::int64_t frame) {
        mh::sample_block block;
        while (decoder->decode_chunk(&block) > 0) {
            if (block.sample_rate() != rate || block.channels() != channels) {
                record(it.path + ": a block in another format");
                return decode_result::wrong;
            }
            const double* s = block.sample_buffer();
            for (unsigned f = 0; f < block.sample_count(); ++f)
                for (int c = 0; c < channels; ++c)
                    if (s[f * channels + c] != ramp_value(frame + f, c)) {
                        record(it.path + ": frame " + std::to_string(frame + f) +
                               " is not the item's");
                        return decode_result::wrong;
                    }
            frame += block.sample_count();
        }
        if (frame != it.frames) {
            record(it.path + ": ended after " + std::to_string(frame) + " of " +
                   std::to_string(it.frames) + " frames");
            return decode_result::wrong;
        }
        return decode_result::complete;
    }

    // One decoder as the host uses it: claimed, opened, maybe seeked, read to its end and
    // released. An open that fails is a clean failure; one that works must give it all.
    decode_result decode_once(const item& it, double seek_seconds) {
        host::input_service* decoder = new_decoder();
        if (!decoder) return decode_result::not_opened;
        const char* extension = std::strrchr(it.path.c_str(), '.') + 1;
        mh::item_info info(it.path.c_str());
        const bool opened_after_end = end_hook_returned_.load();
        decode_result result = decode_result::not_opened;
        if (decoder->accepts_file(it.path.c_str(), extension) &&
            decoder->open(nullptr, &info,
                          host::input_service::open_info | host::input_service::open_decode)) {
            if (opened_after_end) record(it.path + ": opened after the end hook");
            if (it.play_path && ++play_path_open_ > 1) ++overlapping_plays_;
            std::int64_t frame = 0;
            if (seek_seconds > 0 && decoder->seek(seek_seconds))
                frame = std::llround(seek_seconds * rate);
            result = read_to_end(decoder, it, frame);
            if (it.play_path) --play_path_open_;
        }
        decoder->release();
        return result;
    }

    // Runs body on a thread of its own; the handle is the caller's.
    static HANDLE start(std::function<void()>* body) {
        return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &run_body, body, 0, nullptr));
    }
    static unsigned __stdcall run_body(void* arg) {
        try {
            (*static_cast<std::function<void()>*>(arg))();
        } catch (...) {
        }
        return 0;
    }

    void race();

    // Runs the scenario on a thread of its own within its bound and reports its problems.
    void run_race() {
        std::function<void()> scenario = [this] { race(); };
        HANDLE director = start(&scenario);
        ASSERT_NE(director, nullptr);
        if (WaitForSingleObject(director, scenario_limit_ms) != WAIT_OBJECT_0) {
            // A deadlock: nothing in this process can be trusted to end, so end it here.
            std::fprintf(stderr, "the racing callers did not finish within %lu ms\n",
                         static_cast<unsigned long>(scenario_limit_ms));
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        CloseHandle(director);
        for (const std::string& p : problems_) ADD_FAILURE() << p;
    }

    bool isolated_ = false;  // the plug-ins in plug-in host processes
    std::unique_ptr<testsupport::plugin_counters> counter_mapping_;
    test_plugin_counters* counters_ = nullptr;
    tp::scratch_dir plugins_{L"race_plugins"};
    tp::scratch_dir items_{L"race_items"};
    mh::host_api host_;
    HMODULE testwav_ = nullptr;
    test_plugin_log* log_ = nullptr;
    HMODULE module_ = nullptr;
    host::component_root* root_ = nullptr;
    host::service_node* input_node_ = nullptr;
    host::startup_hooks* hooks_ = nullptr;
    host::config_page* page_ = nullptr;

    std::mutex mutex_;
    std::vector<std::string> problems_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> quiet_{false};
    std::atomic<bool> end_hook_returned_{false};
    std::atomic<int> play_path_open_{0};
    std::atomic<int> overlapping_plays_{0};
    std::atomic<int> play_complete_{0}, pull_complete_{0}, described_{0}, reload_clicks_{0};
};

// The scenario, on a thread of its own so that the test can bound it.
void RacingCallers::race() {
    const item play_items[] = {{items_.write("same.tone", tone(4000)), 4000, true},
                               {items_.write("other.twav", ramp_wav(3000)), 3000, true}};
    const item pull_items[] = {{items_.write("same.pull", tone(4000)), 4000, false},
                               {items_.write("other.pullw", tone(3000)), 3000, false}};
    const item held_play{items_.write("held.tone", tone(16000)), 16000, true};
    const item held_pull{items_.write("held.pull", tone(16000)), 16000, false};

    auto decoding = [&](const item* list, int index, std::atomic<int>* complete) {
        return [=] {
            for (unsigned n = 0; !stop_.load(); ++n) {
                while (quiet_.load() && !stop_.load()) Sleep(1);
                // Both threads of a kind take the same item every other round.
                const item& it = list[(n + static_cast<unsigned>(index) * (n % 2)) % 2];
                if (decode_once(it, n % 3 == 0 ? 0.1 : 0.0) == decode_result::complete) ++*complete;
                Sleep(n % 5);
            }
        };
    };
    std::vector<std::function<void()>> bodies = {
        decoding(play_items, 0, &play_complete_), decoding(play_items, 1, &play_complete_),
        decoding(pull_items, 0, &pull_complete_), decoding(pull_items, 1, &pull_complete_)};
    bodies.push_back([&] {
        const item* all[] = {&play_items[0], &play_items[1], &pull_items[0], &pull_items[1]};
        for (unsigned n = 0; !stop_.load(); ++n) {
            const item& it = *all[n % 4];
            host::input_service* decoder = new_decoder();
            mh::item_info info(it.path.c_str());
            if (decoder && decoder->open(nullptr, &info, host::input_service::open_info)) {
                if (std::fabs(info.get_length() - static_cast<double>(it.frames) / rate) > 0.0015)
                    record(it.path + ": information gave the length " +
                           std::to_string(info.get_length()));
                ++described_;
            }
            if (decoder) decoder->release();
        }
    });
    // The page, made on a thread of its own as a player makes it on its window thread,
    // pressing Reload and made anew now and then. (Only one: under Wine, edit controls
    // made on two threads at once can crash inside its text layout code.)
    bodies.push_back([&] {
        HWND parent = CreateWindowExW(0, WC_STATICW, L"", WS_OVERLAPPED, 0, 0, 640, 600, nullptr,
                                      nullptr, nullptr, nullptr);
        HWND dialog = nullptr;
        for (unsigned n = 0; !stop_.load(); ++n) {
            if (n % 4 == 0) {
                if (dialog) DestroyWindow(dialog);
                dialog = page_->create(parent);
            }
            if (!dialog) break;
            SendMessageW(GetDlgItem(dialog, id_reload), BM_CLICK, 0, 0);
            ++reload_clicks_;
            SendMessageW(GetDlgItem(dialog, id_plugin_list), LVM_GETITEMCOUNT, 0, 0);
            Sleep(1);
        }
        if (dialog) DestroyWindow(dialog);
        DestroyWindow(parent);
    });

    std::vector<HANDLE> threads;
    for (auto& body : bodies) threads.push_back(start(&body));
    const LONG loads_before = loads();
    for (int round = 0; round < race_rounds; ++round) {
        Sleep(round_ms - quiet_ms);
        quiet_ = true;
        Sleep(quiet_ms);
        // The last quiet part lasts until a reload has gone through, within a bound.
        if (round + 1 == race_rounds)
            testsupport::eventually([&] { return loads() != loads_before; }, worker_limit_ms / 4);
        quiet_ = false;
    }

    // Decoders of both kinds open across the end hook, while the others go on racing.
    host::input_service* play = nullptr;
    mh::item_info play_info(held_play.path.c_str());
    testsupport::eventually(
        [&] {
            play = new_decoder();
            if (play->open(nullptr, &play_info, host::input_service::open_decode)) return true;
            play->release();
            play = nullptr;
            return false;
        },
        worker_limit_ms);
    host::input_service* pull = new_decoder();
    mh::item_info pull_info(held_pull.path.c_str());
    const bool pull_opened = pull->open(nullptr, &pull_info, host::input_service::open_decode);
    hooks_->at_shutdown();
    end_hook_returned_ = true;
    Sleep(after_end_hook_ms);
    stop_ = true;
    if (WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE,
                               worker_limit_ms) != WAIT_OBJECT_0)
        record("a racing thread did not end in time");
    for (HANDLE t : threads) CloseHandle(t);

    if (!play) {
        record("no Play-path decoder could be opened before the end hook");
    } else {
        if (!play->seek(0.5)) record("the held decoder could not seek after the end hook");
        if (read_to_end(play, held_play, rate / 2) != decode_result::complete)
            record("the held Play-path decoder did not finish after the end hook");
        play->release();
    }
    if (!pull_opened) {
        record("the held direct reader did not open");
    } else if (read_to_end(pull, held_pull, 0) != decode_result::complete) {
        record("the held direct reader did not finish after the end hook");
    }
    pull->release();
}

TEST_F(RacingCallers, NoCrashNoDeadlockOnePlaybackAtATimeEveryDecodeWholeOrRefused) {
    ASSERT_NO_FATAL_FAILURE(run_race());
    EXPECT_EQ(overlapping_plays_.load(), 0) << "two Play-path playbacks were open at once";
    EXPECT_GT(play_complete_.load(), 0);
    EXPECT_GT(pull_complete_.load(), 0);
    EXPECT_GT(described_.load(), 0);
    EXPECT_GT(reload_clicks_.load(), 0);
    // Every load of the plug-in, the first and each reload's, was ended by exactly one Quit,
    // and once the last decoder went nothing of the folder stayed loaded but our own hold.
    EXPECT_GE(log_->init_calls, 2) << "no reload went through";
    EXPECT_EQ(log_->quit_calls, log_->init_calls);
    EXPECT_EQ(GetModuleHandleW(plugins_.file(L"in_pull.dll").c_str()), nullptr);
    EXPECT_EQ(GetModuleHandleW(plugins_.file(L"in_pullw.dll").c_str()), nullptr);
    std::printf("decodes: %d played, %d read directly; %d described; %d reloads of %d clicks\n",
                play_complete_.load(), pull_complete_.load(), described_.load(),
                static_cast<int>(log_->init_calls) - 1, reload_clicks_.load());
}

}  // namespace

namespace {

// The same race with every plug-in in plug-in host processes: several Play playbacks may now
// be open at once; what must hold instead is that only primaries call Quit, each once for its
// Init, and that every decode is still whole or refused.
class RacingCallersIsolated : public RacingCallers {
protected:
    void SetUp() override {
        isolated_ = true;
        RacingCallers::SetUp();
    }
};

TEST_F(RacingCallersIsolated, NoCrashNoDeadlockOnlyPrimariesQuitEveryDecodeWholeOrRefused) {
    ASSERT_NO_FATAL_FAILURE(run_race());
    EXPECT_GT(play_complete_.load(), 0);
    EXPECT_GT(pull_complete_.load(), 0);
    EXPECT_GT(described_.load(), 0);
    EXPECT_GT(reload_clicks_.load(), 0);
    EXPECT_EQ(log_->init_calls, 0) << "no plug-in was loaded in the player's process";
    EXPECT_GE(counters_->primary_inits, 1);
    EXPECT_EQ(counters_->quit_calls, counters_->primary_inits)
        << "every primary's Init ended by exactly one Quit";
    EXPECT_EQ(counters_->quits_outside_primaries, 0) << "a playback or scan process quit";
    std::printf(
        "decodes: %d played, %d read directly; %d described; %ld loads, %ld in primaries; "
        "%d reload clicks\n",
        play_complete_.load(), pull_complete_.load(), described_.load(),
        static_cast<long>(counters_->init_calls), static_cast<long>(counters_->primary_inits),
        reload_clicks_.load());
}

}  // namespace
