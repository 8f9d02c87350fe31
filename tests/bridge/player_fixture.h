// The player test fixture: the component's test host, the wrapper window class, one test plug-in
// loaded by hand with its call log, tone files, and reading a stream to its end.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "component_test_host.h"
#include "eventually.h"
#include "module_state.h"
#include "test_plugin_api.h"
#include "winamp_input_plug.h"
#include "winamp_player.h"
#include "wrapper_window.h"

// One get_pcm result, copied out with the format reported beside it, because a second Open can
// change the format in mid-stream.
struct pcm_chunk {
    std::vector<char> bytes;
    int rate, bits, channels;
};

class PlayerTest : public ::testing::Test {
protected:
    // Must come before start(): without the class the window thread cannot create its window and
    // start() fails.
    void SetUp() override { wa::register_wrapper_class(); }
    void TearDown() override {
        // The player goes first because it was built on the raw plugin pointer, and its window
        // must be gone before the class is unregistered.
        player.reset();
        plugin.reset();
        wa::unregister_wrapper_class();
        // Keeps a limit a test shortened, such as 300 ms, from carrying over into the next test.
        wa::set_request_timeout_for_tests(0);
        for (const std::string& f : files) DeleteFileA(f.c_str());
    }

    // A failed ASSERT returns from this helper only; the calling test runs on unless it checks for
    // fatal failures.
    void load(const char* dll) {
        const std::string path = std::string("testplugins\\") + dll;
        HMODULE module = LoadLibraryA(path.c_str());
        ASSERT_NE(module, nullptr) << path;
        auto log_fn = reinterpret_cast<test_plugin_log_fn>(
            reinterpret_cast<void*>(GetProcAddress(module, TEST_PLUGIN_LOG_EXPORT)));
        ASSERT_NE(log_fn, nullptr);
        log = log_fn();
        // The wrapper takes over the module handle, so resetting it can unload the DLL and the log
        // inside it.
        plugin = std::make_unique<wa::winamp_input_plug>(module, dll);
        ASSERT_TRUE(plugin->load(nullptr));
    }
    void start() {
        player = std::make_unique<wa::winamp_player>(plugin.get());
        ASSERT_TRUE(player->start());
        ASSERT_NE(player->window(), nullptr);
    }
    std::string write_file(const char* extension, const std::string& content) {
        char folder[MAX_PATH], name[MAX_PATH];
        GetTempPathA(MAX_PATH, folder);
        GetTempFileNameA(folder, "brg", 0, name);
        // GetTempFileNameA with 0 creates an empty file to reserve the name. The file with the
        // extension is a second one, so both are listed for deletion.
        files.push_back(name);
        std::string path = std::string(name) + "." + extension;
        files.push_back(path);
        HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD done = 0;
        WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &done, nullptr);
        CloseHandle(f);
        return path;
    }
    std::string tone(const std::string& keys) { return write_file("tone", keys); }
    // Starts a long tone playing; the plug-in then waits for room.
    void play_long_tone(const std::string& extra = "") {
        load("in_testwav.dll");
        start();
        // Extra keys follow the defaults, each ending in a newline. At 44100 Hz, 16-bit stereo, 30
        // s is 5,292,000 bytes.
        ASSERT_TRUE(player->play(tone("signal=ramp\nseconds=30\n" + extra).c_str()));
    }
    // One get_pcm's bytes; empty at the end.
    std::vector<char> collect_one() {
        const void* data = nullptr;
        int length = 0, rate = 0, bits = 0, channels = 0, result = -1;
        EXPECT_TRUE(player->get_pcm(&data, &length, &rate, &bits, &channels, &result));
        const char* p = static_cast<const char*>(data);
        return result > 0 ? std::vector<char>(p, p + result) : std::vector<char>();
    }
    // Every chunk up to the end of the stream.
    std::vector<pcm_chunk> collect() {
        std::vector<pcm_chunk> chunks;
        // The cap turns a stream that never reports its end into a finished loop instead of a
        // hang.
        for (int calls = 0; calls < 100000; ++calls) {
            const void* data = nullptr;
            int length = 0, rate = 0, bits = 0, channels = 0, result = -1;
            EXPECT_TRUE(player->get_pcm(&data, &length, &rate, &bits, &channels, &result));
            if (result == 0) break;
            const char* p = static_cast<const char*>(data);
            chunks.push_back({std::vector<char>(p, p + result), rate, bits, channels});
        }
        return chunks;
    }
    size_t lines(const char* message, int severity) { return host->count_lines(message, severity); }

    // Declared first and so destroyed last, after the player and plug-in.
    testsupport::component_test_host host;
    std::unique_ptr<wa::winamp_input_plug> plugin;
    std::unique_ptr<wa::winamp_player> player;
    // Null until load(); points into the plug-in's module, so don't read it once the module may be
    // unloaded.
    test_plugin_log* log = nullptr;
    std::vector<std::string> files;
};
