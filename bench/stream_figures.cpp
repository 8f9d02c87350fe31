// Stream figures: the PCM of a long ramp tone from the well-behaved test plug-in, pulled
// through the player (get_pcm) and through the decoder service (decode_chunk, conversion
// included), each beside the same plug-in driven directly by an output that always has
// room; the time from opening an item to its first block; and the commit charge a long
// stream adds after its first minute. Prints; asserts nothing.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench_util.h"
#include "figures.h"
#include "input_winamp.h"
#include "minihost.h"
#include "process_probe.h"
#include "test_plugin_api.h"
#include "wa_input.h"
#include "winamp_input_plug.h"
#include "winamp_player.h"
#include "winamp_records.h"

namespace {

// The compared stream: 10 minutes of 44.1 kHz stereo 16-bit, each path timed from its
// first block to its last byte, so start-up costs stay out of the ratio.
constexpr int stream_seconds = 600;
constexpr int stream_rate = 44100, stream_channels = 2, stream_bits = 16;
constexpr int rounds = 10;  // each path's figure is its best round
constexpr int growth_seconds = 3600;
constexpr int first_block_opens = 20;
constexpr DWORD direct_limit_ms = 10 * 60 * 1000;

// Bytes per second between the first block and the last byte; the first block's own
// bytes are not counted, since the clock starts when it arrives.
struct rate_meter {
    double first_at = 0, last_at = 0, bytes_after_first = 0;
    bool started = false;

    void add(double bytes) {
        const double t = now_seconds();
        if (!started) {
            started = true;
            first_at = last_at = t;
            return;
        }
        bytes_after_first += bytes;
        last_at = t;
    }
    double rate() const {
        return last_at > first_at ? bytes_after_first / (last_at - first_at) : 0.0;
    }
};

// ---- The plug-in driven directly ------------------------------------------------------

rate_meter g_direct;
int WA_CDECL direct_open(int, int, int, int, int) {
    return 1;
}
void WA_CDECL direct_nothing() {}
int WA_CDECL direct_write(char*, int len) {
    g_direct.add(len);
    return 0;
}
int WA_CDECL direct_room() {
    return 1 << 20;
}
int WA_CDECL direct_zero() {
    return 0;
}
void WA_CDECL direct_flush(int) {}
int WA_CDECL direct_pause(int) {
    return 0;
}
void WA_CDECL direct_set(int) {}
void WA_CDECL direct_parent(HWND) {}

Out_Module* direct_output() {
    static Out_Module out = [] {
        Out_Module o{};
        o.version = 16;
        o.description = const_cast<char*>("Direct");
        o.Config = direct_parent;
        o.About = direct_parent;
        o.Init = direct_nothing;
        o.Quit = direct_nothing;
        o.Open = direct_open;
        o.Close = direct_nothing;
        o.Write = direct_write;
        o.CanWrite = direct_room;
        o.IsPlaying = direct_zero;
        o.Pause = direct_pause;
        o.SetVolume = direct_set;
        o.SetPan = direct_set;
        o.Flush = direct_flush;
        o.GetOutputTime = direct_zero;
        o.GetWrittenTime = direct_zero;
        return o;
    }();
    return &out;
}

// The end of the item arrives as the plug-in's end-of-file message on this thread's window.
LRESULT CALLBACK sink_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_WA_MPEG_EOF) {
        PostQuitMessage(0);
        return 0;
    }
    if (message == WM_WA_IPC) return lparam == 0 ? 8345 : 0;
    return DefWindowProcA(window, message, wparam, lparam);
}

double direct_rate(wa::winamp_input_plug* plugin, const std::string& path) {
    WNDCLASSEXA sink_class{};
    sink_class.cbSize = sizeof sink_class;
    sink_class.lpfnWndProc = sink_proc;
    sink_class.hInstance = GetModuleHandleA(nullptr);
    sink_class.lpszClassName = "bench direct sink";
    RegisterClassExA(&sink_class);
    HWND sink = CreateWindowExA(0, sink_class.lpszClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                sink_class.hInstance, nullptr);
    if (!sink) return 0;
    g_direct = rate_meter();
    plugin->set_main_window(sink);
    plugin->set_output(direct_output());
    if (plugin->play(path.c_str())) {
        const DWORD began = GetTickCount();
        bool ended = false;
        while (!ended && GetTickCount() - began < direct_limit_ms) {
            if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT) != WAIT_OBJECT_0)
                continue;
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) ended = true;
                DispatchMessageA(&msg);
            }
        }
        plugin->stop();
    }
    DestroyWindow(sink);
    UnregisterClassA(sink_class.lpszClassName, sink_class.hInstance);
    return g_direct.rate();
}

// ---- Through the component ------------------------------------------------------------

double bridge_rate(wa::inputWinamp* registry, const std::string& path) {
    wa::winamp_player* player = registry->open(path.c_str());
    if (!player) return 0;
    rate_meter meter;
    if (player->play(path.c_str())) {
        for (;;) {
            const void* data = nullptr;
            int length = 0, rate = 0, bits = 0, channels = 0, result = 0;
            player->get_pcm(&data, &length, &rate, &bits, &channels, &result);
            if (result <= 0) break;
            meter.add(result);
        }
    }
    player->stop();
    registry->release(player);
    return meter.rate();
}

// Calls each(bytes, decoder) for every block decode_chunk delivers; false when the item
// did not open.
template <typename Each>
bool decode_item(wa::inputWinamp* registry, const std::string& path, Each each) {
    mh::item_info info(path.c_str());
    wa::wa_input* decoder = new (std::nothrow) wa::wa_input(registry);
    if (!decoder) return false;
    const bool opened = decoder->open(nullptr, &info, host::input_service::open_decode);
    if (opened) {
        mh::sample_block chunk;
        for (;;) {
            const int n = decoder->decode_chunk(&chunk);
            if (n <= 0 || !each(n, chunk)) break;
        }
    }
    decoder->release();
    return opened;
}

double service_rate(wa::inputWinamp* registry, const std::string& path) {
    rate_meter meter;
    decode_item(registry, path, [&](int n, const mh::sample_block&) {
        meter.add(n);
        return true;
    });
    return meter.rate();
}

double times_real_time(double bytes_per_second) {
    return bytes_per_second / (double{stream_rate} * stream_channels * (stream_bits / 8));
}

// The call log of the test plug-in that the streams come from.
test_plugin_log* plugin_log() {
    HMODULE module = GetModuleHandleA("in_testwav.dll");
    auto log = reinterpret_cast<test_plugin_log_fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, TEST_PLUGIN_LOG_EXPORT)));
    return module && log ? log() : nullptr;
}

struct loaded_plugin {
    std::unique_ptr<wa::winamp_input_plug> plugin;
    explicit loaded_plugin(const char* plugin_dir) {
        const std::string dll = std::string(plugin_dir) + "\\in_testwav.dll";
        HMODULE module = LoadLibraryA(dll.c_str());
        if (!module) return;
        plugin = std::make_unique<wa::winamp_input_plug>(module, "in_testwav.dll");
        if (!plugin->load(nullptr)) plugin.reset();
    }
};

}  // namespace

void print_stream_figures(const char* plugin_dir) {
    std::printf(
        "Stream: %d s of %d Hz, %d channels, %d bits; best of %d rounds, each timed\n"
        "from its first block to its last byte\n",
        stream_seconds, stream_rate, stream_channels, stream_bits, rounds);
    wa::inputWinamp* registry = wa::inputWinamp::get_instance();
    loaded_plugin direct(plugin_dir);
    const std::string path = write_tone_file("stream_figures", stream_rate, stream_channels,
                                             stream_bits, stream_seconds);
    if (!registry || !direct.plugin || path.empty()) {
        std::printf("  no registry, plug-in or stream file: figures skipped\n");
        delete_file(path);
        return;
    }
    // Every path's rounds, interleaved so that a busy moment of a shared machine falls on
    // all of them alike; the plug-in's waits for room (20 ms each) show a queue that filled.
    test_plugin_log* log = plugin_log();
    struct path {
        const char* what;
        double best = 0, worst = 0;
        long waits = 0;
    } paths[] = {{"driven directly, output always has room"},
                 {"through the player (get_pcm)"},
                 {"through the decoder service (decode_chunk)"}};
    for (int round = 0; round < rounds; ++round) {
        for (int p = 0; p < 3; ++p) {
            const long waits_before = log ? log->room_waits : 0;
            const double rate = p == 0   ? direct_rate(direct.plugin.get(), path)
                                : p == 1 ? bridge_rate(registry, path)
                                         : service_rate(registry, path);
            paths[p].waits += log ? log->room_waits - waits_before : 0;
            paths[p].best = std::max(paths[p].best, rate);
            paths[p].worst = round == 0 ? rate : std::min(paths[p].worst, rate);
        }
    }
    delete_file(path);
    for (const auto& p : paths) {
        std::printf("  %-44s %7.1f x real time (worst round %7.1f), %ld waits for room\n", p.what,
                    times_real_time(p.best), times_real_time(p.worst), p.waits);
    }
    if (paths[0].best <= 0) return;
    print_figure("bridge_vs_direct", paths[1].best / paths[0].best, 3);
    print_figure("service_vs_direct", paths[2].best / paths[0].best, 3);
}

void print_first_block_figure(const char* /*plugin_dir*/) {
    std::printf(
        "First block: open with open_decode to the first decode_chunk block, "
        "median of %d opens\n",
        first_block_opens);
    wa::inputWinamp* registry = wa::inputWinamp::get_instance();
    const std::string path =
        write_tone_file("first_block", stream_rate, stream_channels, stream_bits, 10);
    if (!registry || path.empty()) {
        std::printf("  no registry or item: figure skipped\n");
        delete_file(path);
        return;
    }
    std::vector<double> ms;
    for (int i = 0; i < first_block_opens; ++i) {
        const double start = now_seconds();
        double first = -1;
        decode_item(registry, path, [&](int, const mh::sample_block&) {
            first = (now_seconds() - start) * 1000.0;
            return false;
        });
        if (first >= 0) ms.push_back(first);
    }
    delete_file(path);
    if (ms.empty()) {
        std::printf("  no block came\n");
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("  fastest %.1f ms, slowest %.1f ms\n", ms.front(), ms.back());
    print_figure("first_block_ms", ms[ms.size() / 2], 1);
}

void print_growth_figure(const char* /*plugin_dir*/) {
    std::printf(
        "Growth: commit charge after a %d s stream through decode_chunk minus after its\n"
        "first minute\n",
        growth_seconds);
    wa::inputWinamp* registry = wa::inputWinamp::get_instance();
    const std::string path =
        write_tone_file("stream_growth", stream_rate, stream_channels, stream_bits, growth_seconds);
    if (!registry || path.empty()) {
        std::printf("  no registry or item: figure skipped\n");
        delete_file(path);
        return;
    }
    double frames = 0, after_minute = -1, at_end = -1;
    decode_item(registry, path, [&](int, const mh::sample_block& chunk) {
        frames += chunk.sample_count();
        if (after_minute < 0 && frames >= 60.0 * stream_rate)
            after_minute = static_cast<double>(probe::commit_bytes());
        at_end = static_cast<double>(probe::commit_bytes());
        return true;
    });
    delete_file(path);
    if (after_minute < 0) {
        std::printf("  the stream ended before its first minute\n");
        return;
    }
    std::printf("  %.0f s streamed; commit %.1f MiB after the first minute, %.1f MiB at the end\n",
                frames / stream_rate, after_minute / 1048576.0, at_end / 1048576.0);
    print_figure("stream_growth_kb", (at_end - after_minute) / 1024.0, 0);
}
