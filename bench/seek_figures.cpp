// late_seek_ms: what asking a plug-in again costs when it resumes later than asked. A tone
// item whose plug-in resumes only at the start of its next 120 ms row, as a tracker's does,
// is seeked to times off its rows (each seek asks it again once, earlier); the same item
// without rows is seeked to the same times. In each of five rounds, both items are seeked
// and timed from the seek to its first block: the round's figure is the median with rows
// less the median without. late_seek_ms is the median of the rounds, late_seek_ms_max the
// slowest seek with rows of any round less that round's median without. In this process,
// as the host's decoder sees it. Prints; asserts nothing.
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

std::string rows_item(const char* stem, bool rows) {
    std::string text =
        "signal=ramp\nrate=44100\nchannels=2\nseconds=" + std::to_string(item_seconds) + "\n";
    if (rows) text += "seek_granule_ms=" + std::to_string(row_ms) + "\nseek_granule_after=1\n";
    return write_tone_text(stem, text);
}

}  // namespace

void print_seek_figures(const char* /*plugin_dir*/) {
    std::printf(
        "Late seek: seek to the first block with a plug-in that resumes at its next %d ms\n"
        "row, less the same without rows; %d seeks off the rows, %d rounds\n",
        row_ms, seeks, rounds);
    wa::inputWinamp* registry = wa::inputWinamp::get_instance();
    const std::string plain = rows_item("late_seek_plain", false);
    const std::string rows = rows_item("late_seek_rows", true);
    // Spread over the item and over the row: none lands on a row's start.
    std::vector<double> times;
    for (int i = 0; i < seeks; ++i) {
        double t = 1.0 + i * (item_seconds - 10.0) / seeks + (i * 37 % row_ms + 1) / 1000.0;
        if (std::fmod(std::floor(t * 1000), row_ms) == 0) t += 0.001;
        times.push_back(t);
    }
    // Rounds, each seeking the item without rows and then with: a plug-in that was asleep in
    // its CanWrite poll at a seek moves one round's medians, not the figure.
    std::vector<double> added, worst;
    bool opened = registry && !plain.empty() && !rows.empty(), opened_rows = opened;
    bool complete = true;
    for (int round = 0; round < rounds && opened && opened_rows && complete; ++round) {
        const std::vector<double> base = seek_latencies(registry, plain, times, &opened);
        const std::vector<double> late = seek_latencies(registry, rows, times, &opened_rows);
        complete = base.size() == times.size() && late.size() == times.size();
        if (!complete) break;
        const double base_median = median_of(base);
        std::printf("  round %d: without rows median %.2f ms, with rows median %.2f ms\n",
                    round + 1, base_median, median_of(late));
        added.push_back(std::max(0.0, median_of(late) - base_median));
        worst.push_back(std::max(0.0, *std::max_element(late.begin(), late.end()) - base_median));
    }
    const std::string plugin = claiming_plugin(registry, plain);
    delete_file(plain);
    delete_file(rows);
    if (!opened || !opened_rows) {
        print_not_opened(plugin, "late_seek_ms");
        return;
    }
    if (!complete) {
        std::printf("  a seek failed or gave no block: late_seek_ms skipped\n");
        return;
    }
    print_figure("late_seek_ms", median_of(added), 2);
    print_figure("late_seek_ms_max", *std::max_element(worst.begin(), worst.end()), 2);
}
