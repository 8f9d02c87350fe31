// Host program writing figures: a minute of 44.1 kHz stereo doubles already in memory,
// written through the program's WAV writer (conversion, buffering, header, rename) to a
// file in the temporary folder that is created and deleted each round. Each figure is the
// median of 7 rounds, in nanoseconds per sample; the file's deletion is not timed. Prints
// one "host_writeN_ns_per_sample V" line per width (16-bit: "host_write_ns_per_sample").
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "figures.h"
#include "wav_output.h"

namespace {

constexpr unsigned rate = 44100, channels = 2, seconds = 60;
constexpr size_t samples = size_t{rate} * channels * seconds;
// The largest block the component hands over.
constexpr size_t block_samples = 8192 * channels;
constexpr int rounds = 7;

// A chord at about -6 dBFS with a little noise, so that no two neighbours are alike.
std::vector<double> test_signal() {
    std::vector<double> s(samples);
    std::uint32_t seed = 0x9E3779B9u;
    const double two_pi = 6.283185307179586;
    for (size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i / channels) / rate;
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 1e-3;
        s[i] =
            0.3 * std::sin(two_pi * 220.0 * t) + 0.2 * std::sin(two_pi * 277.2 * t + i % 2) + noise;
    }
    return s;
}

std::wstring temp_target() {
    wchar_t folder[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder, n) + L"host_write_" + std::to_wstring(GetCurrentProcessId()) +
           L".wav";
}

// Median over the rounds; a negative value when a round could not write its file.
double ns_per_sample(app::wav_kind kind, const std::vector<double>& signal) {
    const std::wstring target = temp_target();
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        std::string error;
        const double start = now_seconds();
        {
            app::wav_output out(target, kind);
            bool ok = out.create(&error);
            for (size_t at = 0; ok && at < samples; at += block_samples)
                ok = out.write_samples(signal.data() + at, std::min(block_samples, samples - at),
                                       &error);
            if (!ok || !out.commit(rate, channels, &error)) {
                std::fprintf(stderr, "host_write: %s\n", error.c_str());
                return -1.0;
            }
        }
        times.push_back(now_seconds() - start);
        DeleteFileW(target.c_str());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2] * 1e9 / static_cast<double>(samples);
}

}  // namespace

void print_host_write_figures() {
    // Plain "\n" line ends, so that a script reading "name value" gets no carriage return.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    const std::vector<double> signal = test_signal();
    print_figure("host_write_ns_per_sample", ns_per_sample(app::wav_kind::pcm16, signal), 2);
    print_figure("host_write24_ns_per_sample", ns_per_sample(app::wav_kind::pcm24, signal), 2);
    print_figure("host_write32_ns_per_sample", ns_per_sample(app::wav_kind::pcm32, signal), 2);
}
