// Hazard figures: what playbacks that go wrong cost the process. Items whose decode thread
// outlives Stop (tone key sticky), and opens whose hidden window cannot be created (the
// window class is unregistered for them), each opened, given one block when one comes, and
// released, many times over; commit charge and handles before, after, and after the
// plug-ins are unloaded. Prints; asserts nothing.
#include <windows.h>

#include <cstdio>
#include <new>
#include <string>

#include "bench_util.h"
#include "figures.h"
#include "input_winamp.h"
#include "minihost.h"
#include "process_probe.h"
#include "wa_input.h"
#include "wrapper_window.h"

namespace {

constexpr int sticky_items = 40;
constexpr int windowless_opens = 30;
// Longer than a sticky thread outlives Stop (2 s), so every straggler had its chance to end.
constexpr DWORD settle_ms = 3000;

struct sample {
    double commit;
    int handles;
};

sample now() {
    return {static_cast<double>(probe::commit_bytes()), probe::probed_handles()};
}

double mib(double bytes) {
    return bytes / 1048576.0;
}

// Opens the item for decoding, takes one block when there is one, releases it; answers
// the seconds the release took, or -1 when the item must play (must_play) but did not open
// or gave no block.
double play_once(wa::inputWinamp* registry, const std::string& path, bool must_play) {
    mh::item_info info(path.c_str());
    wa::wa_input* decoder = new (std::nothrow) wa::wa_input(registry);
    if (!decoder) return must_play ? -1 : 0;
    bool came = false;
    if (decoder->open(nullptr, &info, host::input_service::open_decode)) {
        mh::sample_block chunk;
        came = decoder->decode_chunk(&chunk) > 0;
    }
    const double start = now_seconds();
    decoder->release();
    return must_play && !came ? -1 : now_seconds() - start;
}

void report(const char* what, const char* key, int times, const sample& before, const sample& after,
            const sample& unloaded, double slowest_release) {
    std::printf(
        "  %s, %d times: commit %.1f -> %.1f MiB, %.1f after unload; handles %d -> %d, "
        "%d after unload; slowest release %.0f ms\n",
        what, times, mib(before.commit), mib(after.commit), mib(unloaded.commit), before.handles,
        after.handles, unloaded.handles, slowest_release * 1000.0);
    const std::string name(key);
    print_figure((name + "_commit_growth_kb").c_str(), (unloaded.commit - before.commit) / 1024.0,
                 0);
    print_figure((name + "_handle_growth").c_str(), unloaded.handles - before.handles, 0);
}

// body answers a release's seconds, or less than 0 when its item did not play: the figures
// are then left out.
template <typename Body>
void measure(wa::inputWinamp* registry, const char* what, const char* key, int times, Body body) {
    const sample before = now();
    double slowest = 0;
    for (int i = 0; i < times; ++i) {
        const double took = body();
        if (took < 0) {
            print_not_opened("in_testwav.dll", (std::string(key) + "_commit_growth_kb").c_str());
            return;
        }
        if (took > slowest) slowest = took;
    }
    Sleep(settle_ms);
    const sample after = now();
    registry->unload();
    const sample unloaded = now();
    registry->load();
    report(what, key, times, before, after, unloaded, slowest);
}

}  // namespace

void print_hazard_figures(const char* /*plugin_dir*/) {
    std::printf("Hazards: commit charge (PagefileUsage) and probed handles\n");
    wa::inputWinamp* registry = wa::inputWinamp::get_instance();
    const std::string sticky =
        write_tone_text("hazard_sticky", "signal=ramp\nseconds=30\nsticky=1\n");
    const std::string plain = write_tone_text("hazard_plain", "signal=ramp\nseconds=30\n");
    if (!registry || sticky.empty() || plain.empty()) {
        std::printf("  no registry or items: figures skipped\n");
    } else {
        // One ordinary item first, so that what any first playback allocates is in the base.
        play_once(registry, plain, false);
        measure(registry, "decode thread outlives Stop", "sticky", sticky_items,
                [&] { return play_once(registry, sticky, true); });
        // These opens are meant to fail.
        wa::unregister_wrapper_class();
        measure(registry, "window cannot be created", "windowless", windowless_opens,
                [&] { return play_once(registry, plain, false); });
        wa::register_wrapper_class();
    }
    delete_file(sticky);
    delete_file(plain);
}
