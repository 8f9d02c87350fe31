// Input-service figures: an item decoded through the player directly and through the
// decoder object into the host's sample blocks, and the PCM conversion alone beside a plain
// memory copy of the same bytes. Prints; asserts nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "figures.h"
#include "input_winamp.h"
#include "minihost.h"
#include "module_state.h"
#include "pcm_convert.h"
#include "setting.h"
#include "utf8_api.h"
#include "wa_input.h"
#include "winamp_player.h"

namespace {

constexpr int item_seconds = 60;  // long enough that start-up costs vanish in the figure
constexpr int runs = 3;           // each figure is the best of these
constexpr int item_rate = 44100, item_channels = 2, item_bits = 16;

void print_rate(const char* what, double bytes, double seconds) {
    const double audio_seconds = bytes / (item_rate * item_channels * (item_bits / 8));
    std::printf("  %-34s %7.1f x real time  (%.1f MB/s of PCM, best of %d)\n", what,
                seconds > 0 ? audio_seconds / seconds : 0.0,
                seconds > 0 ? bytes / seconds / 1e6 : 0.0, runs);
}

// The plug-in's PCM as the player hands it out, without any conversion.
struct measured {
    double bytes = 0, seconds = 0;
};

measured direct_figure(wa::inputWinamp* registry, const std::string& path) {
    wa::winamp_player* player = registry->open(path.c_str());
    if (!player) return {};
    double bytes = 0;
    const double start = now_seconds();
    if (player->play(path.c_str())) {
        for (;;) {
            const void* data = nullptr;
            int length = 0, rate = 0, bits = 0, channels = 0, result = 0;
            player->get_pcm(&data, &length, &rate, &bits, &channels, &result);
            if (result <= 0) break;
            bytes += result;
        }
    }
    const double seconds = now_seconds() - start;
    player->stop();
    registry->release(player);
    return {bytes, seconds};
}

// The whole path the host sees: decode_chunk converting into its sample blocks.
measured decode_chunk_figure(wa::inputWinamp* registry, const std::string& path) {
    mh::item_info info(path.c_str());
    wa::wa_input* decoder = new (std::nothrow) wa::wa_input(registry);
    if (!decoder) return {};
    double bytes = 0;
    const double start = now_seconds();
    if (decoder->open(nullptr, &info, host::input_service::open_decode)) {
        mh::sample_block chunk;
        for (;;) {
            const int n = decoder->decode_chunk(&chunk);
            if (n <= 0) break;
            bytes += n;
        }
    }
    const double seconds = now_seconds() - start;
    decoder->release();
    return {bytes, seconds};
}

template <class F>
void print_best(const char* what, F figure) {
    measured best;
    for (int r = 0; r < runs; ++r) {
        measured m = figure();
        if (m.bytes > 0 && (best.bytes == 0 || m.seconds < best.seconds)) best = m;
    }
    if (best.bytes == 0)
        std::printf("  %-34s no audio came\n", what);
    else
        print_rate(what, best.bytes, best.seconds);
}

// Nanoseconds per sample for one width, beside a memcpy of the same bytes.
void conversion_figure(int bits) {
    const unsigned width = static_cast<unsigned>(bits) / 8;
    const unsigned count = 576 * 2 * 8;  // eight blocks of the size real decoders write
    const int rounds = 2000;
    std::vector<unsigned char> raw(count * width);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(i * 151 + 7);
    std::vector<double> out(count);
    std::vector<unsigned char> copy(raw.size());
    const unsigned flags = wa::pcm_flags_for(bits);

    double start = now_seconds();
    for (int r = 0; r < rounds; ++r) wa::pcm_to_double(raw.data(), count, bits, flags, out.data());
    const double convert = now_seconds() - start;
    start = now_seconds();
    for (int r = 0; r < rounds; ++r) {
        std::memcpy(copy.data(), raw.data(), raw.size());
        // Keeps the copy from being optimised away.
        raw[static_cast<size_t>(r) % raw.size()] ^= copy[static_cast<size_t>(r) % copy.size()] & 1;
    }
    const double memcopy = now_seconds() - start;
    const double samples = static_cast<double>(count) * rounds;
    std::printf("  %2d-bit conversion %6.2f ns/sample   memcpy of the same bytes %6.3f ns/sample\n",
                bits, convert / samples * 1e9, memcopy / samples * 1e9);
}

}  // namespace

void print_input_figures(const char* plugin_dir) {
    std::printf("Input service\n");
    std::unique_ptr<mh::host_api> own_host;
    host::host_api* previous = wa::host_api_instance();
    if (!previous) {
        own_host = std::make_unique<mh::host_api>();
        wa::set_host_api(own_host.get());
    }
    if (plugin_dir && *plugin_dir && !*wa::plugin_path().get()) wa::plugin_path().set(plugin_dir);
    if (!wa::module_instance()) wa::set_module_instance(GetModuleHandleW(nullptr));

    wa::inputWinamp* registry = wa::inputWinamp::get_instance();
    const std::string item =
        write_tone_file("input_figures", item_rate, item_channels, item_bits, item_seconds);
    if (!registry || item.empty()) {
        std::printf("  no registry or no item: figures skipped\n");
    } else {
        std::printf("  item: %d s of %d Hz, %d channels, %d bits\n", item_seconds, item_rate,
                    item_channels, item_bits);
        print_best("player get_pcm, raw bytes", [&] { return direct_figure(registry, item); });
        print_best("decode_chunk into sample blocks",
                   [&] { return decode_chunk_figure(registry, item); });
    }
    if (!item.empty()) DeleteFileW(u8::widen(item.c_str()).c_str());
    for (int bits : {8, 16, 24, 32, 64}) conversion_figure(bits);
    if (own_host) {
        wa::set_host_api(previous);
        own_host.reset();
    }
}
