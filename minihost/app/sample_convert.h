// The decode command's sample arithmetic: doubles to a WAV file's little-endian samples,
// and the peak of a block. Each width has a plain converter, the reference, and an SSE2
// one that gives the same bytes; a stream picks its converter once. Pure: no Win32 here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wav_format.h"

namespace app {

// Writes count samples at out (count * bytes_per_sample bytes). PCM of n bits takes
// x * 2^(n-1), clamped in double to [-2^(n-1), 2^(n-1) - 1], rounded to nearest with ties
// to even; NaN becomes 0. So samples that came from n-bit PCM come back bit for bit. Float
// is the nearest float.
using sample_converter = void (*)(const double* samples, size_t count, std::uint8_t* out);

sample_converter plain_converter(wav_kind kind);
sample_converter sse2_converter(wav_kind kind);

// The largest |x| of the block, 0 for none; NaN is ignored.
double plain_peak(const double* samples, size_t count);
double sse2_peak(const double* samples, size_t count);

}  // namespace app
