// PCM conversion figures: for each common width, the time to convert 8192 stereo frames over
// the time to memcpy the doubles they become (8 bytes per sample), in interleaved rounds of
// a second of copying each. Prints "convertN_vs_memcpy R" (the median of the rounds'
// ratios) with its _min and _max per width, and nothing else.
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "figures.h"
#include "pcm_convert.h"

namespace {

constexpr unsigned frames = 8192, channels = 2, values = frames * channels;
constexpr int rounds = 7;
constexpr double round_seconds = 1.0;  // of memory copies, the faster side of each pair
// Conversions (and copies) per timed batch: one takes a few microseconds, and the
// performance counter ticks at 100 ns under Wine. Batches of the two sides alternate, so a
// busy moment of a shared machine falls on both alike.
constexpr int batch = 8;

// Through a volatile pointer so the copy is really made, by the runtime's own memcpy.
void* (*volatile copy_bytes)(void*, const void*, size_t) = std::memcpy;

template <class F>
double batch_seconds(F run) {
    const double start = now_seconds();
    for (int b = 0; b < batch; ++b) run();
    return now_seconds() - start;
}

// Per round, the conversion's time over the copy's, each summed over the round's batches.
std::vector<double> convert_vs_memcpy(int bits) {
    const unsigned width = static_cast<unsigned>(bits) / 8;
    std::vector<unsigned char> raw(values * width);
    std::uint32_t seed = 0x2545F491u;
    for (auto& b : raw)
        b = static_cast<unsigned char>((seed = seed * 1664525u + 1013904223u) >> 24);
    std::vector<double> out(values), source(values, 0.25);
    const unsigned flags = wa::pcm_flags_for(bits);
    auto convert = [&] { wa::pcm_to_double(raw.data(), values, bits, flags, out.data()); };
    auto copy = [&] { copy_bytes(out.data(), source.data(), values * sizeof(double)); };

    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double converting = 0, copying = 0;
        while (copying < round_seconds) {
            converting += batch_seconds(convert);
            copying += batch_seconds(copy);
        }
        ratios.push_back(converting / copying);
    }
    return ratios;
}

}  // namespace

void print_convert_figures() {
    // Plain "\n" line ends, so that a script reading "name value" gets no carriage return.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    for (int bits : {8, 16, 24, 32, 64}) {
        const std::string name = "convert" + std::to_string(bits) + "_vs_memcpy";
        print_ratios(name.c_str(), convert_vs_memcpy(bits), 2);
    }
}
