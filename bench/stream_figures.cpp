// Stream figures: an item's PCM from the plug-in that claims it, pulled through the player
// (get_pcm), through the decoder service on the Play path (decode_chunk, conversion
// included), and, for a plug-in with direct-reading exports, through the service reading
// directly; each beside the same plug-in driven directly (Play with an output that always
// has room; the exports called straight at the depth the session asks). The decoder service
// with isolation on beside the same with it off, for the item's own route (direct reading
// when the plug-in has it, else Play): each round switches isolation once, a reload, and
// plays the item both ways. Then the time from opening an item to its first block, and the commit
// charge a long stream adds after its first minute. Prints; asserts nothing.
//
// How the ratios are measured: the paths run in interleaved rounds, each of at least a
// second of work for the fastest path (an item shorter than that is played again within
// the round), every stream timed from its first block to its last byte so that start-up
// costs stay out; each figure is the median of the rounds' ratios, printed with its least
// and greatest. A figure one of whose paths did not open is left out with a line saying so.
#include "stream_figures.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench_util.h"
#include "decode_loop.h"
#include "extended_read.h"
#include "figures.h"
#include "input_winamp.h"
#include "minihost.h"
#include "output_arith.h"
#include "pcm_convert.h"
#include "process_probe.h"
#include "setting.h"
#include "utf8_api.h"
#include "wa_input.h"
#include "winamp_input_plug.h"
#include "winamp_player.h"
#include "winamp_records.h"

namespace {

// The default stream: 3000 s of 44.1 kHz stereo 16-bit, about a second for the fastest path.
constexpr int stream_seconds = 3000;
constexpr int stream_rate = 44100, stream_channels = 2, stream_bits = 16;
// The direct-reading item: ten minutes, played as often as a round needs.
constexpr int pull_seconds = 600;
constexpr int rounds = 7;
constexpr double round_seconds = 1.0;
constexpr int growth_seconds = 3600;
constexpr int first_block_opens = 20;
constexpr DWORD direct_limit_ms = 10 * 60 * 1000;

// Bytes and seconds of streams, each from its first block to its last byte; the first
// block's own bytes are not counted, since the clock starts when it arrives. came: the
// stream opened and gave its first block (every one of them, for a sum), so that a failed
// open is told apart from a slow path rather than made a ratio of 0.
struct measured {
    double bytes = 0, seconds = 0;
    bool came = false;
    double rate() const { return seconds > 0 ? bytes / seconds : 0.0; }
    void add(const measured& m) {
        bytes += m.bytes;
        seconds += m.seconds;
    }
};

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
    measured result() const { return {bytes_after_first, last_at - first_at, started}; }
};

// ---- The plug-in driven directly through Play -----------------------------------------

rate_meter g_direct;
double g_direct_bytes_per_second = 0;  // of the format the plug-in opened its output with
int WA_CDECL direct_open(int rate, int channels, int bits, int, int) {
    g_direct_bytes_per_second = static_cast<double>(rate) * channels * (bits / 8);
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

// The end of the item arrives as the plug-in's end-of-file message (or an end-of-song
// command) on this thread's window.
LRESULT CALLBACK sink_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_WA_MPEG_EOF ||
        (message == WM_COMMAND && (LOWORD(wparam) == 40045 || LOWORD(wparam) == 40048))) {
        PostQuitMessage(0);
        return 0;
    }
    if (message == WM_WA_IPC) return lparam == 0 ? 8345 : 0;
    return DefWindowProcA(window, message, wparam, lparam);
}

measured play_directly(wa::winamp_input_plug* plugin, const std::string& path) {
    WNDCLASSEXA sink_class{};
    sink_class.cbSize = sizeof sink_class;
    sink_class.lpfnWndProc = sink_proc;
    sink_class.hInstance = GetModuleHandleA(nullptr);
    sink_class.lpszClassName = "bench direct sink";
    RegisterClassExA(&sink_class);
    HWND sink = CreateWindowExA(0, sink_class.lpszClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                sink_class.hInstance, nullptr);
    if (!sink) return {};
    g_direct = rate_meter();
    plugin->set_main_window(sink);
    plugin->set_output(direct_output());
    // The plug-in's Play on this thread, as the window thread makes it, so that only the
    // plug-in's own time is measured.
    wa::plugin_call call;
    if (plugin->prepare_play(path.c_str(), &call) && call.invoke() == 0) {
        plugin->play_started();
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
    return g_direct.result();
}

// ---- The exports driven directly -------------------------------------------------------

template <class F>
F find_export(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// As the session reads: the depth it asks, chunks of 8192 frames, each converted into doubles
// by the converter the decoder uses.
measured read_directly(HMODULE module, const std::string& path, int asked_bits) {
    auto open = find_export<wa::extended_read_open_fn>(module, "winampGetExtendedRead_open");
    auto open_w = find_export<wa::extended_read_open_w_fn>(module, "winampGetExtendedRead_openW");
    auto get_data =
        find_export<wa::extended_read_get_data_fn>(module, "winampGetExtendedRead_getData");
    auto close = find_export<wa::extended_read_close_fn>(module, "winampGetExtendedRead_close");
    if ((!open && !open_w) || !get_data || !close) return {};
    int size = -1, bits = asked_bits, channels = 0, rate = 0, killswitch = 0;
    const std::intptr_t handle =
        open_w ? open_w(u8::widen(path.c_str()).c_str(), &size, &bits, &channels, &rate)
               : open(path.c_str(), &size, &bits, &channels, &rate);
    if (!handle) return {};
    const int frame = bits / 8 * channels;
    if (frame <= 0) {
        close(handle);
        return {};
    }
    std::vector<char> raw(static_cast<size_t>(wa::frames_per_buffer) * frame);
    std::vector<double> out(static_cast<size_t>(wa::frames_per_buffer) * channels);
    const wa::pcm_converter convert = wa::pcm_converter_for(bits, wa::pcm_flags_for(bits));
    rate_meter meter;
    for (;;) {
        const std::intptr_t n =
            get_data(handle, raw.data(), static_cast<int>(raw.size()), &killswitch);
        if (n <= 0) break;
        convert(raw.data(), wa::pcm_value_count(static_cast<int>(n), bits), out.data());
        meter.add(static_cast<double>(n));
    }
    killswitch = 1;
    close(handle);
    return meter.result();
}

// ---- Through the component ------------------------------------------------------------

measured through_player(wa::inputWinamp* registry, const std::string& path) {
    wa::winamp_player* player = registry->open(path.c_str());
    if (!player) return {};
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
    return meter.result();
}

// Calls each(bytes, chunk) for every block decode_chunk delivers; false when the item did
// not open. `direct` chooses direct reading or Play for a plug-in that has both.
template <typename Each>
bool decode_item(wa::inputWinamp* registry, const std::string& path, bool direct, Each each) {
    wa::direct_read().set(direct);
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
    wa::direct_read().set(true);
    return opened;
}

measured through_service(wa::inputWinamp* registry, const std::string& path, bool direct) {
    rate_meter meter;
    const bool opened = decode_item(registry, path, direct, [&](int n, const mh::sample_block&) {
        meter.add(n);
        return true;
    });
    measured m = meter.result();
    m.came = m.came && opened;
    return m;
}

// The host program's decode loop: the item opened as the program opens it, every block
// converted to 16 bits and written to a WAV file in the temporary folder, which is deleted
// after. Seconds for the subject's plays of one round; 0 when one failed.
double through_host_decode(stream_subject& s) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH) return 0;
    const std::wstring target = std::wstring(folder, n) + L"bench_host_decode_" +
                                std::to_wstring(GetCurrentProcessId()) + L".wav";
    double seconds = 0;
    for (int i = 0; i < s.repeats; ++i) {
        const double start = now_seconds();
        mh::item_info info(s.item.c_str());
        wa::wa_input* decoder = new (std::nothrow) wa::wa_input(s.registry);
        if (!decoder) return 0;
        bool ok = decoder->open(nullptr, &info,
                                host::input_service::open_info | host::input_service::open_decode);
        if (ok) ok = app::decode_to_wav(decoder, target, app::wav_kind::pcm16).code == app::exit_ok;
        decoder->release();
        seconds += now_seconds() - start;
        DeleteFileW(target.c_str());
        if (!ok) return 0;
    }
    return seconds;
}

// ---- Rounds ------------------------------------------------------------------------------

// One path of a compared pair: what it runs for one play of the item.
struct path {
    const char* what;
    measured (*run)(stream_subject&);
    measured total;  // over every round
};

measured run_play_directly(stream_subject& s) {
    return play_directly(s.claim.plugin, s.item);
}
measured run_player(stream_subject& s) {
    return through_player(s.registry, s.item);
}
measured run_service_play(stream_subject& s) {
    return through_service(s.registry, s.item, false);
}
measured run_read_directly(stream_subject& s) {
    return read_directly(s.claim.plugin->module(), s.item, s.asked_bits);
}
measured run_service_pull(stream_subject& s) {
    return through_service(s.registry, s.item, true);
}
// With isolation on, on the route the decoder takes by default.
measured run_service_isolated(stream_subject& s) {
    return through_service(s.registry, s.item, s.has_pull);
}

// The item played as often as a round needs; came when every play came.
measured repeated(path& p, stream_subject& s) {
    measured m;
    m.came = true;
    for (int i = 0; i < s.repeats && m.came; ++i) {
        const measured one = p.run(s);
        m.came = one.came;
        m.add(one);
    }
    p.total.add(m);
    return m;
}

double ratio(const measured& path, const measured& direct) {
    return direct.rate() > 0 ? path.rate() / direct.rate() : 0.0;
}

// One figure's ratios over the rounds. A round where one of its paths did not open, or
// streamed nothing past its first block, leaves the figure out with a line that says so.
struct figure {
    const char* name;
    bool wanted;
    std::vector<double> ratios;
    bool failed = false, empty = false;

    figure(const char* figure_name, bool asked) : name(figure_name), wanted(asked) {}

    void add(const measured& path, const measured& base) {
        if (!path.came || !base.came)
            failed = true;
        else if (path.rate() <= 0 || base.rate() <= 0)
            empty = true;
        else
            ratios.push_back(ratio(path, base));
    }
    void print(const stream_subject& s) const {
        if (!wanted) return;
        if (failed)
            print_not_opened(s.dll, name);
        else if (empty)
            std::printf("  the item gave nothing past its first block through %s: %s skipped\n",
                        s.dll.c_str(), name);
        else
            print_ratios(name, ratios, 3);
    }
};

// Isolation switched for the subject's rounds: its claim goes before each reload (a
// playback held in this process refuses one) and is taken anew once the plug-ins are back
// in this process. False when a reload was refused or the plug-in did not come back.
bool switch_isolation(stream_subject& s, bool on) {
    s.claim = wa::plugin_claim();
    const bool reloaded = isolate(s.registry, on);
    if (on) return reloaded;
    s.claim = s.registry->claim(s.item.c_str());
    return reloaded && s.claim.plugin != nullptr;
}

// Turns isolation on for the rounds and tells whether the item's plug-in then runs in
// plug-in hosts; when it does not, says why, for the figure `name` left out, and ends with
// isolation off and the claim held again.
bool isolation_usable(stream_subject& s, const char* name) {
    const bool reloaded = switch_isolation(s, true);
    if (reloaded && plugins_isolated(s.registry, s.item)) return true;
    const bool back = switch_isolation(s, false);
    if (!reloaded || !back)
        std::printf("  the registry refused a reload: %s skipped\n", name);
    else
        std::printf("  %s: %s skipped\n", why_not_isolated(), name);
    return false;
}

void describe(const path& p, const stream_subject& s) {
    const double per_second = s.bytes_per_second > 0 ? s.bytes_per_second : 1;
    std::printf("  %-48s %8.1f x real time\n", p.what, p.total.rate() / per_second);
}

}  // namespace

bool stream_subject::prepare(wa::inputWinamp* reg, const std::string& path) {
    if (!reg) return false;
    claim = reg->claim(path.c_str());
    if (!claim.plugin) return false;
    return prepare_with(reg, claim.plugin, path);
}

bool stream_subject::prepare_with(wa::inputWinamp* reg, wa::winamp_input_plug* plugin,
                                  const std::string& path) {
    registry = reg;
    item = path;
    if (!registry || !plugin) return false;
    claim.plugin = plugin;
    host::utf8_buffer name;
    claim.plugin->get_file_name(&name);
    dll = name.text();
    uses_output = claim.plugin->uses_output_plug();
    has_pull = claim.plugin->extended_reader() != nullptr;
    // The session's first request; a plug-in that refuses it is read as the session would.
    asked_bits = 24;
    // One play driven directly tells the item's length in bytes and how often a round plays it.
    const measured once = play_directly(claim.plugin, item);
    if (once.bytes <= 0 || once.seconds <= 0) return false;
    bytes_per_second = g_direct_bytes_per_second;
    // A direct read that fails says nothing of its speed.
    const double read =
        has_pull ? read_directly(claim.plugin->module(), item, asked_bits).seconds : 0;
    const double fastest = read > 0 ? std::min(once.seconds, read) : once.seconds;
    repeats = fastest > 0 ? std::max(1, static_cast<int>(std::ceil(round_seconds / fastest))) : 1;
    return true;
}

void print_subject_figures(stream_subject& s, unsigned figures, const char* service_name,
                           const char* isolated_name) {
    const bool decodes = s.uses_output || s.has_pull;
    figure bridge{"bridge_vs_direct", (figures & stream_figures::play) && s.uses_output};
    figure service{service_name,
                   (figures & (stream_figures::play | stream_figures::service)) && s.uses_output};
    figure pull{"pull_vs_direct", (figures & stream_figures::pull) && s.has_pull};
    figure host_decode{"item_decode_vs_direct", (figures & stream_figures::host_decode) != 0};
    figure isolated{isolated_name, (figures & stream_figures::isolated) && decodes};
    if ((figures & stream_figures::isolated) && !decodes)
        std::printf("  %s neither uses its output nor reads directly: %s skipped\n", s.dll.c_str(),
                    isolated_name);
    // The in-process service on the isolated figure's route is its base.
    const bool play_service = service.wanted || (isolated.wanted && !s.has_pull);
    const bool pull_service = pull.wanted || (isolated.wanted && s.has_pull);
    const bool direct_too = bridge.wanted || service.wanted || (host_decode.wanted && !s.has_pull);
    const bool read_too = pull.wanted || (host_decode.wanted && s.has_pull);
    path paths[] = {{"driven directly, output always has room", run_play_directly, {}},
                    {"through the player (get_pcm)", run_player, {}},
                    {"through the decoder service on Play (decode_chunk)", run_service_play, {}},
                    {"exports driven directly, converted", run_read_directly, {}},
                    {"through the decoder service reading directly", run_service_pull, {}},
                    {s.has_pull ? "the same reading directly in a plug-in host"
                                : "the same on Play in a plug-in host",
                     run_service_isolated,
                     {}}};
    // Without the plug-in driven directly in the rounds, the in-process service is their
    // fastest path: one play of it, not timed for the figure, sets how often a round plays
    // the item.
    if (!direct_too && !read_too && isolated.wanted) {
        const measured once = (s.has_pull ? paths[4] : paths[2]).run(s);
        if (once.came && once.seconds > 0)
            s.repeats = std::max(1, static_cast<int>(std::ceil(round_seconds / once.seconds)));
    }
    // Isolation stays as the last round left it: a round that finds it on plays in the
    // plug-in host first, one that finds it off last, so each round costs one reload.
    bool on = isolated.wanted && isolation_usable(s, isolated_name);
    isolated.wanted = on;
    bool reloads_ok = true;
    for (int round = 0; round < rounds && reloads_ok; ++round) {
        measured direct{}, read{}, played{}, pulled{}, in_host{};
        const bool host_first = on;
        if (isolated.wanted && host_first) {
            in_host = repeated(paths[5], s);
            on = false;
            if (!(reloads_ok = switch_isolation(s, false))) break;
        }
        if (direct_too) direct = repeated(paths[0], s);
        if (bridge.wanted) bridge.add(repeated(paths[1], s), direct);
        if (play_service) played = repeated(paths[2], s);
        if (service.wanted) service.add(played, direct);
        if (read_too) read = repeated(paths[3], s);
        if (pull_service) pulled = repeated(paths[4], s);
        if (pull.wanted) pull.add(pulled, read);
        if (host_decode.wanted) {
            const double seconds = through_host_decode(s);
            const measured& plugin_alone = s.has_pull ? read : direct;
            measured decoded{plugin_alone.bytes, seconds, seconds > 0};
            host_decode.add(decoded, plugin_alone);
        }
        if (isolated.wanted && !host_first) {
            on = true;
            if (!(reloads_ok = switch_isolation(s, true))) break;
            in_host = repeated(paths[5], s);
        }
        if (isolated.wanted) isolated.add(in_host, s.has_pull ? pulled : played);
    }
    // Back to isolation off, which the other figures measure, with the claim held.
    if (on) reloads_ok = switch_isolation(s, false) && reloads_ok;
    if (!reloads_ok) {
        std::printf("  the registry refused a reload or lost %s: figures skipped\n", s.dll.c_str());
        return;
    }
    std::printf("Stream: %s through %s, %d round(s) of %d play(s) each\n", s.item.c_str(),
                s.dll.c_str(), rounds, s.repeats);
    for (const path& p : paths)
        if (p.total.seconds > 0) describe(p, s);
    for (const figure* f : {&bridge, &service, &pull, &host_decode, &isolated}) f->print(s);
}

void print_stream_figures(const char* /*plugin_dir*/) {
    wa::inputWinamp* registry = wa::inputWinamp::get_instance();
    const std::string path = write_tone_file("stream_figures", stream_rate, stream_channels,
                                             stream_bits, stream_seconds);
    stream_subject s;
    s.bytes_per_second = double{stream_rate} * stream_channels * (stream_bits / 8);
    if (path.empty() || !s.prepare(registry, path)) {
        std::printf("  no registry, plug-in or stream file: figures skipped\n");
    } else {
        print_subject_figures(
            s, stream_figures::play | stream_figures::host_decode | stream_figures::isolated,
            "service_vs_direct", "isolated_item_vs_in_process_play");
    }
    s.claim = wa::plugin_claim();
    delete_file(path);

    // The direct-reading plug-in's item, the decoder service alone with isolation on and off.
    const std::string pull_item = write_pull_text(
        "stream_pull", "signal=ramp\nseconds=" + std::to_string(pull_seconds) + "\n");
    stream_subject p;
    if (!registry || pull_item.empty() || !p.prepare(registry, pull_item)) {
        std::printf(
            "  no plug-in of the folder plays .pull items: "
            "isolated_item_vs_in_process_pull skipped\n");
    } else {
        print_subject_figures(p, stream_figures::isolated, "service_vs_direct",
                              "isolated_item_vs_in_process_pull");
    }
    p.claim = wa::plugin_claim();
    delete_file(pull_item);
}

std::string claiming_plugin(wa::inputWinamp* registry, const std::string& item) {
    const wa::plugin_claim claim = registry ? registry->claim(item.c_str()) : wa::plugin_claim();
    if (!claim.plugin) return "no plug-in of this process";
    host::utf8_buffer name;
    claim.plugin->get_file_name(&name);
    return name.text();
}

void print_item_stream_figures(const char* item) {
    wa::inputWinamp* registry = wa::inputWinamp::get_instance();
    stream_subject s;
    if (!s.prepare(registry, item)) {
        std::printf("  no plug-in of the folder plays %s: figures skipped\n", item);
        return;
    }
    print_subject_figures(s, stream_figures::all | stream_figures::isolated);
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
        decode_item(registry, path, true, [&](int, const mh::sample_block&) {
            first = (now_seconds() - start) * 1000.0;
            return false;
        });
        if (first < 0) break;
        ms.push_back(first);
    }
    const std::string plugin = claiming_plugin(registry, path);
    delete_file(path);
    if (ms.size() != first_block_opens) {
        print_not_opened(plugin, "first_block_ms");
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
    const bool opened = decode_item(registry, path, true, [&](int, const mh::sample_block& chunk) {
        frames += chunk.sample_count();
        if (after_minute < 0 && frames >= 60.0 * stream_rate)
            after_minute = static_cast<double>(probe::commit_bytes());
        at_end = static_cast<double>(probe::commit_bytes());
        return true;
    });
    const std::string plugin = claiming_plugin(registry, path);
    delete_file(path);
    if (!opened || at_end < 0) {
        print_not_opened(plugin, "stream_growth_kb");
        return;
    }
    if (after_minute < 0) {
        std::printf("  the stream ended before its first minute\n");
        return;
    }
    std::printf("  %.0f s streamed; commit %.1f MiB after the first minute, %.1f MiB at the end\n",
                frames / stream_rate, after_minute / 1048576.0, at_end / 1048576.0);
    print_figure("stream_growth_kb", (at_end - after_minute) / 1024.0, 0);
}
