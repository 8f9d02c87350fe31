// Pull-decoding figure: ten minutes of 44.1 kHz stereo 16-bit from in_pull.dll, decoded by
// the decoder object (decode_chunk over the pull session, conversion included) beside the
// same plug-in's extended-read exports driven directly on one thread, each chunk of 8192
// frames converted into doubles by the same converter. Rounds alternate; each side's
// figure is its best round. Prints one line "pull_vs_direct R", R = direct time over pull
// time, and nothing else. Asserts nothing.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench_util.h"
#include "extended_read.h"
#include "figures.h"
#include "input_winamp.h"
#include "minihost.h"
#include "module_state.h"
#include "pcm_convert.h"
#include "setting.h"
#include "utf8_api.h"
#include "wa_input.h"

namespace {

constexpr int item_seconds = 600;
constexpr int item_rate = 44100, item_channels = 2, item_bits = 16;
constexpr int rounds = 7;
constexpr int chunk_frames = 8192;

struct measured {
    double bytes = 0, seconds = 0;
};

// The host's road: a decoder object opened on the item, decode_chunk until the end.
measured through_decoder(wa::inputWinamp* registry, const std::string& path) {
    measured m;
    mh::item_info info(path.c_str());
    wa::wa_input* decoder = new (std::nothrow) wa::wa_input(registry);
    if (!decoder) return m;
    const double start = now_seconds();
    if (decoder->open(nullptr, &info, host::input_service::open_decode) && decoder->pull()) {
        mh::sample_block chunk;
        for (;;) {
            const int n = decoder->decode_chunk(&chunk);
            if (n <= 0) break;
            m.bytes += n;
        }
        m.seconds = now_seconds() - start;
    }
    decoder->release();
    return m;
}

// The exports called straight, with the conversion the decoder uses.
measured driven_directly(HMODULE module, const std::string& path) {
    measured m;
    auto open = reinterpret_cast<wa::extended_read_open_fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "winampGetExtendedRead_open")));
    auto get_data = reinterpret_cast<wa::extended_read_get_data_fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "winampGetExtendedRead_getData")));
    auto close = reinterpret_cast<wa::extended_read_close_fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "winampGetExtendedRead_close")));
    if (!open || !get_data || !close) return m;
    const double start = now_seconds();
    int size = -1, bits = 16, channels = 0, rate = 0, killswitch = 0;
    const std::intptr_t handle = open(path.c_str(), &size, &bits, &channels, &rate);
    if (!handle) return m;
    const int frame = bits / 8 * channels;
    std::vector<char> raw(static_cast<size_t>(chunk_frames) * frame);
    std::vector<double> out(static_cast<size_t>(chunk_frames) * channels);
    const wa::pcm_converter convert = wa::pcm_converter_for(bits, wa::pcm_flags_for(bits));
    for (;;) {
        const std::intptr_t n =
            get_data(handle, raw.data(), static_cast<int>(raw.size()), &killswitch);
        if (n <= 0) break;
        convert(raw.data(), wa::pcm_value_count(static_cast<int>(n), bits), out.data());
        m.bytes += static_cast<double>(n);
    }
    killswitch = 1;
    close(handle);
    m.seconds = now_seconds() - start;
    return m;
}

// The tone file under the extension in_pull.dll claims; empty on failure.
std::string write_pull_item() {
    const std::string tone =
        write_tone_file("pull_figures", item_rate, item_channels, item_bits, item_seconds);
    if (tone.empty()) return tone;
    const std::string pull = tone.substr(0, tone.size() - 5) + ".pull";
    if (!MoveFileExW(u8::widen(tone.c_str()).c_str(), u8::widen(pull.c_str()).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(u8::widen(tone.c_str()).c_str());
        return std::string();
    }
    return pull;
}

}  // namespace

void print_pull_figures(const char* plugin_dir) {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    mh::host_api::options opts;
    opts.http = false;
    opts.media_db = false;
    mh::host_api host(opts);
    wa::set_host_api(&host);
    wa::set_module_instance(GetModuleHandleW(nullptr));
    wa::plugin_path().set(plugin_dir);
    wa::direct_read().set(true);

    wa::inputWinamp* registry = wa::inputWinamp::get_instance();
    HMODULE module = LoadLibraryA((std::string(plugin_dir) + "\\in_pull.dll").c_str());
    const std::string item = write_pull_item();
    measured pull, direct;
    if (registry && module && !item.empty()) {
        for (int round = 0; round < rounds; ++round) {
            const measured d = driven_directly(module, item);
            const measured p = through_decoder(registry, item);
            if (d.seconds > 0 && (direct.seconds == 0 || d.seconds < direct.seconds)) direct = d;
            if (p.seconds > 0 && (pull.seconds == 0 || p.seconds < pull.seconds)) pull = p;
        }
    }
    // Both sides must have carried the whole item for the ratio to mean anything.
    const bool whole = pull.bytes > 0 && pull.bytes == direct.bytes;
    std::printf("pull_vs_direct %.3f\n", whole ? direct.seconds / pull.seconds : 0.0);

    if (!item.empty()) DeleteFileW(u8::widen(item.c_str()).c_str());
    if (module) FreeLibrary(module);
    if (registry) wa::inputWinamp::destroy_instance();
    wa::set_host_api(nullptr);
}
