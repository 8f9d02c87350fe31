// Direct-reading figures, with in_pull.dll: pull_vs_direct, ten minutes of 44.1 kHz stereo
// 16-bit decoded by the decoder object (decode_chunk, reading ahead, conversion included)
// beside the same exports driven directly on one thread at the same depth, each chunk
// converted by the same converter; and pull_ahead_overlap, how well the reading thread
// overlaps the plug-in's work with the host's. Prints; asserts nothing.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "bench_util.h"
#include "extended_read.h"
#include "figures.h"
#include "input_winamp.h"
#include "minihost.h"
#include "output_arith.h"
#include "setting.h"
#include "stream_figures.h"
#include "utf8_api.h"
#include "wa_input.h"

namespace {

constexpr int item_seconds = 600;
constexpr int rounds = 7;
// The overlap item: blocks of 8192 frames, each costing the plug-in this much busy work and
// the host as much again; about a second of either alone.
constexpr int cost_us_per_block = 200;
constexpr int overlap_blocks = 5400;

void spin_microseconds(int us) {
    const double until = now_seconds() + us * 1e-6;
    while (now_seconds() < until) {
    }
}

template <class F>
F find_export(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The plug-in alone: its exports driven straight, no conversion, no host work. Seconds.
double plugin_alone(HMODULE module, const std::string& path) {
    auto open = find_export<wa::extended_read_open_fn>(module, "winampGetExtendedRead_open");
    auto get_data =
        find_export<wa::extended_read_get_data_fn>(module, "winampGetExtendedRead_getData");
    auto close = find_export<wa::extended_read_close_fn>(module, "winampGetExtendedRead_close");
    if (!open || !get_data || !close) return 0;
    const double start = now_seconds();
    int size = -1, bits = 24, channels = 0, rate = 0, killswitch = 0;
    const std::intptr_t handle = open(path.c_str(), &size, &bits, &channels, &rate);
    if (!handle) return 0;
    std::vector<char> raw(static_cast<size_t>(wa::frames_per_buffer) * (bits / 8) * channels);
    while (get_data(handle, raw.data(), static_cast<int>(raw.size()), &killswitch) > 0) {
    }
    killswitch = 1;
    close(handle);
    return now_seconds() - start;
}

// The host alone: its work per block, as many blocks as the item has. Seconds.
double host_alone(int blocks) {
    const double start = now_seconds();
    for (int i = 0; i < blocks; ++i) spin_microseconds(cost_us_per_block);
    return now_seconds() - start;
}

// The two together: decode_chunk through the decoder, the host's work per block. Seconds,
// 0 when the item did not come whole, -1 when it did not open reading directly or gave no
// first block.
double together(wa::inputWinamp* registry, const std::string& path, int blocks) {
    wa::direct_read().set(true);
    mh::item_info info(path.c_str());
    wa::wa_input* decoder = new (std::nothrow) wa::wa_input(registry);
    if (!decoder) return 0;
    const double start = now_seconds();
    int got = 0;
    if (decoder->open(nullptr, &info, host::input_service::open_decode) && decoder->session() &&
        decoder->session()->path() == wa::decoder_session::route::direct) {
        mh::sample_block chunk;
        while (decoder->decode_chunk(&chunk) > 0) {
            spin_microseconds(cost_us_per_block);
            ++got;
        }
    }
    const double seconds = now_seconds() - start;
    decoder->release();
    if (got == 0) return -1;
    return got == blocks ? seconds : 0;
}

void print_overlap_figure(wa::inputWinamp* registry, HMODULE module) {
    const std::string path = write_pull_text(
        "pull_overlap",
        "signal=ramp\nframes=" + std::to_string(overlap_blocks * wa::frames_per_buffer) +
            "\ncost_us_per_block=" + std::to_string(cost_us_per_block) + "\n");
    if (path.empty()) return;
    const two_cores pinned;
    std::vector<double> ratios;
    double plugin_sum = 0, host_sum = 0, both_sum = 0;
    bool opened = true;
    for (int round = 0; round < rounds && opened; ++round) {
        const double plugin = plugin_alone(module, path);
        const double host = host_alone(overlap_blocks);
        const double both = together(registry, path, overlap_blocks);
        opened = plugin > 0 && both >= 0;
        if (!opened || both == 0) continue;
        ratios.push_back(both / std::max(plugin, host));
        plugin_sum += plugin;
        host_sum += host;
        both_sum += both;
    }
    delete_file(path);
    if (!opened) {
        print_not_opened("in_pull.dll", "pull_ahead_overlap");
        return;
    }
    if (ratios.empty()) {
        std::printf("  the item never came whole: pull_ahead_overlap skipped\n");
        return;
    }
    const double n = static_cast<double>(ratios.size());
    std::printf(
        "Overlap: %d blocks, %d us of work per block on each side, on two cores; plug-in alone\n"
        "%.2f s, host alone %.2f s, together %.2f s (means of %d rounds)\n",
        overlap_blocks, cost_us_per_block, plugin_sum / n, host_sum / n, both_sum / n,
        static_cast<int>(n));
    print_ratios("pull_ahead_overlap", ratios, 3);
}

}  // namespace

void print_pull_figures(const char* plugin_dir) {
    wa::inputWinamp* registry = wa::inputWinamp::get_instance();
    HMODULE module =
        GetModuleHandleW(u8::widen((std::string(plugin_dir) + "\\in_pull.dll").c_str()).c_str());
    const std::string item = write_pull_text(
        "pull_figures", "signal=ramp\nseconds=" + std::to_string(item_seconds) + "\n");
    if (!registry || !module || item.empty()) {
        std::printf("  no registry, in_pull.dll or item: figures skipped\n");
        delete_file(item);
        return;
    }
    stream_subject s;
    if (s.prepare(registry, item))
        print_subject_figures(s, stream_figures::pull);
    else
        print_not_opened("in_pull.dll", "pull_vs_direct");
    s.claim = wa::plugin_claim();
    delete_file(item);
    print_overlap_figure(registry, module);
}
