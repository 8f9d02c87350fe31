// PCM conversion figures: for each common width, the time to convert 8192 stereo frames over
// the time to memcpy the doubles they become (8 bytes per sample), both the best of many
// repetitions in the same run. Prints one "convertN_vs_memcpy R" line per width, nothing else.
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_util.h"
#include "figures.h"
#include "pcm_convert.h"

namespace {

constexpr unsigned frames = 8192, channels = 2, values = frames * channels;
constexpr int trials = 400;  // each figure is the best of these
// Conversions per timed trial: one takes a few microseconds, and the performance counter
// ticks at 100 ns under Wine.
constexpr int batch = 8;

// Through a volatile pointer so the copy is really made, by the runtime's own memcpy.
void* (*volatile copy_bytes)(void*, const void*, size_t) = std::memcpy;

template <class F>
double batch_seconds(F run) {
    const double start = now_seconds();
    for (int b = 0; b < batch; ++b) run();
    return (now_seconds() - start) / batch;
}

double convert_vs_memcpy(int bits) {
    const unsigned width = static_cast<unsigned>(bits) / 8;
    std::vector<unsigned char> raw(values * width);
    std::uint32_t seed = 0x2545F491u;
    for (auto& b : raw)
        b = static_cast<unsigned char>((seed = seed * 1664525u + 1013904223u) >> 24);
    std::vector<double> out(values), source(values, 0.25);
    const unsigned flags = wa::pcm_flags_for(bits);

    double convert = 1e30, copy = 1e30;
    for (int t = 0; t < trials; ++t) {
        const double c =
            batch_seconds([&] { wa::pcm_to_double(raw.data(), values, bits, flags, out.data()); });
        const double m =
            batch_seconds([&] { copy_bytes(out.data(), source.data(), values * sizeof(double)); });
        if (c < convert) convert = c;
        if (m < copy) copy = m;
    }
    return copy > 0 ? convert / copy : 0.0;
}

}  // namespace

void print_convert_figures() {
    // Plain "\n" line ends, so that a script reading "name value" gets no carriage return.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    for (int bits : {8, 16, 24, 32, 64})
        std::printf("convert%d_vs_memcpy %.2f\n", bits, convert_vs_memcpy(bits));
}
