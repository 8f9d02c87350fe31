// Bridge figures: ten minutes of 44.1 kHz stereo 16-bit from the well-behaved test plug-in,
// pulled through the player (window thread, dummy output, get_pcm), beside the same
// plug-in driven directly by an output that always has room. Both in the same run, each
// the best of a few rounds. Prints; asserts nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench_util.h"
#include "figures.h"
#include "minihost.h"
#include "module_state.h"
#include "winamp_input_plug.h"
#include "winamp_player.h"
#include "winamp_records.h"
#include "wrapper_window.h"

namespace {

constexpr int stream_seconds = 600;
constexpr int stream_rate = 44100, stream_channels = 2, stream_bits = 16;
// 600 * 44100 * 2 * 2 = 105,840,000 bytes; times_real_time measures each run against this.
constexpr double stream_bytes =
    double{stream_seconds} * stream_rate * stream_channels * (stream_bits / 8);
constexpr int rounds = 3;
// Bounds the wait in driven_directly, so a plug-in that never reports its end cannot hang the
// benchmark.
constexpr DWORD direct_limit_ms = 10 * 60 * 1000;

struct measured {
    double bytes = 0;
    double seconds = 0;
    long calls = 0;  // get_pcm calls that delivered bytes
};

// Through the player, as the input service pulls it.
measured through_bridge(wa::winamp_input_plug* plugin, const std::string& path) {
    measured m;
    auto player = std::make_unique<wa::winamp_player>(plugin);
    // A failure returns zero seconds, which the caller's best-of-rounds choice treats as no
    // measurement.
    if (!player->start()) return m;
    // Started after start(), so setting the player up is not counted, while the plug-in's own
    // opening of the file in play() is.
    const double start = now_seconds();
    if (!player->play(path.c_str())) return m;
    for (;;) {
        const void* data = nullptr;
        int length = 0, rate = 0, bits = 0, channels = 0, result = 0;
        player->get_pcm(&data, &length, &rate, &bits, &channels, &result);
        // Zero and negative results both end the loop, so an error looks like the end of the
        // stream with fewer bytes.
        if (result <= 0) break;
        m.bytes += result;
        ++m.calls;
    }
    // Taken before stop(), so that tearing the playback down stays out of the figure.
    m.seconds = now_seconds() - start;
    player->stop();
    return m;
}

// The minimal output: always room, every byte counted, the end seen as the plug-in's
// end-of-file message on this thread's window.
double g_direct_bytes = 0;
// In the output interface a negative answer means failure, so 1 lets the playback go ahead.
int WA_CDECL direct_open(int, int, int, int, int) {
    return 1;
}
void WA_CDECL direct_nothing() {}
int WA_CDECL direct_write(char*, int len) {
    g_direct_bytes += len;
    return 0;
}
// A constant 1 MiB, however much was written, so the plug-in has no reason to wait for room.
int WA_CDECL direct_room() {
    return 1 << 20;
}
// As IsPlaying this says nothing is left to play, so a plug-in that waits for its output to run
// dry can report the end at once.
int WA_CDECL direct_zero() {
    return 0;
}
void WA_CDECL direct_flush(int) {}
int WA_CDECL direct_pause(int) {
    return 0;
}
void WA_CDECL direct_set(int) {}
void WA_CDECL direct_parent(HWND) {}

LRESULT CALLBACK sink_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_WA_MPEG_EOF) {
        // Turns the plug-in's message into WM_QUIT on the thread that owns the window, which is
        // what the loop in driven_directly looks for.
        PostQuitMessage(0);
        return 0;
    }
    // A WM_WA_IPC message with lparam 0 is the version query; other requests get 0.
    if (message == WM_WA_IPC) return lparam == 0 ? 8345 : 0;
    return DefWindowProcA(window, message, wparam, lparam);
}

measured driven_directly(wa::winamp_input_plug* plugin, const std::string& path) {
    measured m;
    // Static because the plug-in is handed its address, which has to stay valid after this
    // function returns.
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
    WNDCLASSEXA sink_class{};
    sink_class.cbSize = sizeof sink_class;
    sink_class.lpfnWndProc = sink_proc;
    sink_class.hInstance = GetModuleHandleA(nullptr);
    sink_class.lpszClassName = "bench direct sink";
    RegisterClassExA(&sink_class);
    // Never shown. It belongs to this thread, so messages posted to it arrive in the loop below.
    HWND sink = CreateWindowExA(0, sink_class.lpszClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                sink_class.hInstance, nullptr);
    if (!sink) return m;

    g_direct_bytes = 0;
    // Window and output are set before play(), since the plug-in may report to the one and write
    // to the other as soon as it starts.
    plugin->set_main_window(sink);
    plugin->set_output(&out);
    const double start = now_seconds();
    if (plugin->play(path.c_str())) {
        const DWORD began = GetTickCount();
        MSG msg;
        bool ended = false;
        // The unsigned difference stays right when the tick count wraps. If the limit is reached,
        // the bytes so far are still reported with the time they took.
        while (!ended && GetTickCount() - began < direct_limit_ms) {
            // With no handles to wait for, WAIT_OBJECT_0 means input has arrived. The one-second
            // timeout brings the loop back to its limit check when no message comes.
            if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT) != WAIT_OBJECT_0) {
                continue;
            }
            // Drains the queue, because the wait above wakes only for input that came since the
            // queue was last looked at.
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                // PeekMessageA hands out WM_QUIT like any other message, so it has to be
                // recognised here.
                if (msg.message == WM_QUIT) ended = true;
                DispatchMessageA(&msg);
            }
        }
        m.seconds = now_seconds() - start;
        m.bytes = g_direct_bytes;
        plugin->stop();
    }
    DestroyWindow(sink);
    UnregisterClassA(sink_class.lpszClassName, sink_class.hInstance);
    return m;
}

double times_real_time(const measured& m) {
    // Scaling by the bytes that came keeps short runs comparable: the whole stream in 2 s and half
    // of it in 1 s both give 300. A failed run gives 0.
    return m.seconds > 0 ? m.bytes / stream_bytes * stream_seconds / m.seconds : 0.0;
}

void print_line(const char* what, const measured& m) {
    std::printf("  %-40s %8.1f x real time  (%.1f MB in %.3f s, best of %d)\n", what,
                times_real_time(m), m.bytes / 1e6, m.seconds, rounds);
}

}  // namespace

void print_bridge_figures(const char* plugin_dir) {
    std::printf("Bridge\n");
    std::unique_ptr<mh::host_api> own_host;
    host::host_api* previous = wa::host_api_instance();
    // A host that is already set is used as it is; only without one is a temporary host installed,
    // and removed at the end.
    if (!previous) {
        mh::host_api::options opts;
        opts.http = false;
        opts.media_db = false;
        own_host = std::make_unique<mh::host_api>(opts);
        wa::set_host_api(own_host.get());
    }
    if (!wa::module_instance()) wa::set_module_instance(GetModuleHandleA(nullptr));
    // The player's hidden window is created from this class, so it must be registered before
    // through_bridge runs.
    wa::register_wrapper_class();

    const std::string dll = std::string(plugin_dir) + "\\in_testwav.dll";
    HMODULE module = LoadLibraryA(dll.c_str());
    const std::string path = write_tone_file("bridge_figures", stream_rate, stream_channels,
                                             stream_bits, stream_seconds);
    if (!module || path.empty()) {
        std::printf("  %s or the stream file is missing: figures skipped\n", dll.c_str());
        // Freed by hand only here, where no wrapper was made; in the other branch the wrapper
        // takes the module over.
        if (module) FreeLibrary(module);
    } else {
        auto plugin = std::make_unique<wa::winamp_input_plug>(module, "in_testwav.dll");
        if (!plugin->load(nullptr)) {
            std::printf("  %s did not load: figures skipped\n", dll.c_str());
        } else {
            std::printf("  stream: %d s of %d Hz, %d channels, %d bits (%.1f MB of PCM)\n",
                        stream_seconds, stream_rate, stream_channels, stream_bits,
                        stream_bytes / 1e6);
            measured bridge, direct;
            for (int round = 0; round < rounds; ++round) {
                // Both paths run in each round on the same plug-in object, one after the other, so
                // a slow spell of the machine tends to touch both.
                const measured d = driven_directly(plugin.get(), path);
                const measured b = through_bridge(plugin.get(), path);
                // Zero seconds marks an empty slot, and a failed round cannot replace a real one:
                // rounds of 2.1, 0 and 1.9 s keep 1.9.
                if (direct.seconds == 0 || (d.seconds > 0 && d.seconds < direct.seconds))
                    direct = d;
                if (bridge.seconds == 0 || (b.seconds > 0 && b.seconds < bridge.seconds))
                    bridge = b;
            }
            print_line("through the player (get_pcm)", bridge);
            // Calls and bytes both come from the best round, not from a sum over the rounds.
            std::printf("  %-40s %8ld calls, %.0f bytes each on average\n", "", bridge.calls,
                        bridge.calls ? bridge.bytes / bridge.calls : 0.0);
            print_line("driven directly, output always has room", direct);
            // Keeps a failed direct run from becoming a division by zero. At 150 x against 300 x
            // the ratio is 0.500, so a lower value means the player costs more.
            if (times_real_time(direct) > 0) {
                std::printf("  bridge / direct: %.3f\n",
                            times_real_time(bridge) / times_real_time(direct));
            }
        }
    }
    if (!path.empty()) DeleteFileA(path.c_str());
    // The plug-in wrapper and the players went out of scope above, so their use of the class is
    // over.
    wa::unregister_wrapper_class();
    if (own_host) {
        // Puts the earlier pointer back before own_host is destroyed, so the registered pointer
        // never refers to a dead host.
        wa::set_host_api(previous);
        own_host.reset();
    }
}
