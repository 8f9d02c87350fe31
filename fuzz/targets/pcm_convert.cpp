// Integer PCM to doubles on any block and format: the value count never reaches past the
// block, and every value converted, by the converter the host gets and by the plain and
// SSE2 ones on their own, lies in [-1, 1] and equals, bit for bit, that of the plain rule
// written here (bytes assembled most significant first, centred, scaled), from blocks at
// any alignment into outputs of either 16-byte phase.
// Input: one byte of width (or 0xFF and four bytes of a little-endian int), one byte of
// flags, then the block.
#include "pcm_convert.h"

#include <algorithm>
#include <cmath>

#include "fuzz_check.h"

namespace {

// Exact in an 80-bit long double, whose 64-bit mantissa holds every value up to 2^64, so
// the one rounding is the final conversion to double.
double plain_value(const std::uint8_t* p, int bits, unsigned flags) {
    if (bits < 8 || bits > 64 || bits % 8 != 0) return 0.0;
    const int width = bits / 8;
    const bool big_endian = (flags & wa::pcm_flag_big_endian) != 0;
    long double magnitude = 0;
    for (int b = 0; b < width; ++b) magnitude = magnitude * 256 + p[big_endian ? b : width - 1 - b];
    const long double half = std::ldexp(1.0L, bits - 1);
    long double value = magnitude - half;
    if (flags & wa::pcm_flag_signed) value = magnitude >= half ? magnitude - 2 * half : magnitude;
    return static_cast<double>(value / half);
}

// Every value in [-1, 1] and equal to the plain rule's.
void check_values(const double* out, const std::uint8_t* p, unsigned count, int bits,
                  unsigned flags) {
    const unsigned width = static_cast<unsigned>(bits / 8);
    for (unsigned i = 0; i < count; ++i) {
        FUZZ_CHECK(out[i] >= -1.0 && out[i] <= 1.0);
        const double expected = plain_value(p + std::size_t{i} * width, bits, flags);
        FUZZ_CHECK(out[i] == expected && std::signbit(out[i]) == std::signbit(expected));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static_assert(sizeof(long double) > sizeof(double), "the plain rule needs 64-bit mantissas");
    if (size < 2) return 0;
    int bits = data[0];
    std::size_t at = 1;
    if (data[0] == 0xFF) {
        if (size < 6) return 0;
        bits = static_cast<int>(std::uint32_t{data[1]} | std::uint32_t{data[2]} << 8 |
                                std::uint32_t{data[3]} << 16 | std::uint32_t{data[4]} << 24);
        at = 5;
    }
    const unsigned flags = data[at++];
    // The block ends where its allocation ends, so a read past it is caught, and starts 0
    // to 7 bytes past an aligned address as its length decides: no converter may need more
    // alignment than a byte.
    const std::size_t length = size - at;
    const std::size_t shift = length % 8;
    std::unique_ptr<std::uint8_t[]> storage(new std::uint8_t[shift + length]);
    std::uint8_t* const p = storage.get() + shift;
    if (length) std::memcpy(p, data + at, length);
    const int bytes = static_cast<int>(length);

    const unsigned count = wa::pcm_value_count(bytes, bits);
    const unsigned width = bits >= 8 ? static_cast<unsigned>(bits / 8) : 0;
    FUZZ_CHECK(width ? std::uint64_t{count} * width <= length : count == 0);
    if (!width) return 0;

    // The converter the host gets, then the plain one and the SSE2 one on their own, each
    // into a block of NaN so that a value left unwritten shows. The output also ends where
    // its allocation ends, and starts one double further in as the length decides, so that
    // both 16-byte phases of an 8-byte-aligned host buffer are met.
    const std::size_t out_shift = (length / 8) % 2;
    std::unique_ptr<double[]> out_storage(new double[out_shift + count]);
    double* const out = out_storage.get() + out_shift;
    const auto check = [&](auto convert) {
        std::fill(out, out + count, std::nan(""));
        convert();
        check_values(out, p, count, bits, flags);
    };
    check([&] { wa::pcm_to_double(p, count, bits, flags, out); });
    const wa::pcm_converter plain = wa::pcm_plain_converter(bits, flags);
    FUZZ_CHECK(plain != nullptr);
    check([&] { plain(p, count, out); });
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) {
        if (const wa::pcm_converter sse2 = wa::pcm_sse2_converter(bits, flags))
            check([&] { sse2(p, count, out); });
    }
    return 0;
}
