// late_seek_ms: what asking a plug-in again costs when it resumes later than asked. A tone
// item whose plug-in resumes only at the start of its next 120 ms row, as a tracker's does,
// is seeked in pairs: to the start of a row (it lands there, asked once) and then to a time
// inside that row (it lands late and is asked again, earlier), each timed from the seek to
// its first block. Pairing the two seeks in one playback cancels what the plug-in was doing
// at the time (asleep in its CanWrite poll, or not). late_seek_ms is the median over 5
// rounds of 40 pairs of the second seek's time less the first's, late_seek_ms_max the
// largest. In this process, as the host's decoder sees it. Prints; asserts nothing.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "bench_util.h"
#include "figures.h"
#include "input_winamp.h"
#include "minihost.h"
#include "stream_figures.h"
#include "wa_input.h"

namespace {

constexpr int item_seconds = 120;
constexpr int seeks = 40;
constexpr int row_ms = 120;
constexpr int rounds = 5;

// Seek to first block for every time, in ms; empty when the item does not open or play
// (opened false when no first block came) or a seek fails.
std::vector<double> seek_latencies(wa::inputWinamp* registry, const std::string& path,
                                   const std::vector<double>& times, bool* opened) {
    std::vector<double> ms;
    *opened = false;
    mh::item_info info(path.c_str());
    wa::wa_input* decoder = new (std::nothrow) wa::wa_input(registry);
    if (!decoder) return ms;
    mh::sample_block chunk;
    *opened = decoder->open(nullptr, &info, host::input_service::open_decode) &&
              decoder->decode_chunk(&chunk) > 0;
    if (*opened) {
        for (double t : times) {
            const double began = now_seconds();
            if (!decoder->seek(t) || decoder->decode_chunk(&chunk) <= 0) {
                ms.clear();
                break;
            }
            ms.push_back((now_seconds() - began) * 1000.0);
        }
    }
    decoder->release();
    return ms;
}

std::string rows_item() {
    const std::string text =
        "signal=ramp\nrate=44100\nchannels=2\nseconds=" + std::to_string(item_seconds) +
        "\nseek_granule_ms=" + std::to_string(row_ms) + "\nseek_granule_after=1\n";
    return write_tone_text("late_seek_rows", text);
}

}  // namespace

void print_seek_figures(const char* /*plugin_dir*/) {
    std::printf(
        "Late seek: a seek inside a %d ms row, less a seek to the row's start, with a\n"
        "plug-in that resumes at its next row; %d rounds of %d pairs\n",
        row_ms, rounds, seeks);
    wa::inputWinamp* registry = wa::inputWinamp::get_instance();
    const std::string rows = rows_item();
    // Pairs spread over the item and over the row: the row's start, then a time inside it.
    std::vector<double> times;
    for (int i = 0; i < seeks; ++i) {
        const int row = (1000 + i * (item_seconds - 10) * 1000 / seeks) / row_ms;
        const int inside = 1 + i * 37 % (row_ms - 1);
        times.push_back(row * row_ms / 1000.0);
        times.push_back((row * row_ms + inside) / 1000.0);
    }
    std::vector<double> added;
    bool opened = registry && !rows.empty();
    bool complete = true;
    for (int round = 0; round < rounds && opened && complete; ++round) {
        const std::vector<double> ms = seek_latencies(registry, rows, times, &opened);
        complete = ms.size() == times.size();
        for (size_t i = 0; complete && i + 1 < ms.size(); i += 2)
            added.push_back(ms[i + 1] - ms[i]);
    }
    const std::string plugin = claiming_plugin(registry, rows);
    delete_file(rows);
    if (!opened) {
        print_not_opened(plugin, "late_seek_ms");
        return;
    }
    if (!complete || added.empty()) {
        std::printf("  a seek failed or gave no block: late_seek_ms skipped\n");
        return;
    }
    print_figure("late_seek_ms", median_of(added), 2);
    print_figure("late_seek_ms_max", *std::max_element(added.begin(), added.end()), 2);
}
