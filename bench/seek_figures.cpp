// late_seek_ms: what asking a plug-in again costs when it resumes later than asked. A tone
// item whose plug-in resumes only at the start of its next 120 ms row, as a tracker's does,
// is seeked to times off its rows (each seek asks it again once, earlier); the same item
// without rows is seeked to the same times. For each time, the seek to its first block with
// rows, less the median of the same without: the median over the times is late_seek_ms and
// the worst late_seek_ms_max. In this process, as the host's decoder sees it. Prints;
// asserts nothing.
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
        "row, less the same without rows; %d seeks off the rows\n",
        row_ms, seeks);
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
    std::vector<double> base, late;
    bool opened = false, opened_rows = false;
    if (registry && !plain.empty() && !rows.empty()) {
        base = seek_latencies(registry, plain, times, &opened);
        late = seek_latencies(registry, rows, times, &opened_rows);
    }
    const std::string plugin = claiming_plugin(registry, plain);
    delete_file(plain);
    delete_file(rows);
    if (!opened || !opened_rows) {
        print_not_opened(plugin, "late_seek_ms");
        return;
    }
    if (base.size() != times.size() || late.size() != times.size()) {
        std::printf("  a seek failed or gave no block: late_seek_ms skipped\n");
        return;
    }
    const double base_median = median_of(base);
    std::vector<double> added;
    for (double ms : late) added.push_back(std::max(0.0, ms - base_median));
    std::printf("  without rows: median %.2f ms; with rows: median %.2f ms\n", base_median,
                median_of(late));
    print_figure("late_seek_ms", median_of(added), 2);
    print_figure("late_seek_ms_max", *std::max_element(added.begin(), added.end()), 2);
}
