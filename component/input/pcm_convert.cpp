// Integer PCM to doubles. The common little-endian widths have their own loops because the
// host pulls every sample of every item through here.
#include "pcm_convert.h"

#include <cstdint>
#include <cstring>

namespace wa {
namespace {

bool supported_width(int bits) {
    return bits >= 8 && bits <= 64 && bits % 8 == 0;
}

// 2^(bits - 1) as the scale that maps full-scale negative input onto -1.0.
double scale_for(int bits) {
    return 1.0 / static_cast<double>(std::uint64_t{1} << (bits - 1));
}

// One value of `width` bytes as a signed integer of bits = 8 * width, either byte order;
// unsigned input has its top bit flipped, which centres it on zero.
std::int64_t read_value(const unsigned char* p, unsigned width, bool big_endian, bool is_signed) {
    std::uint64_t v = 0;
    for (unsigned b = 0; b < width; ++b) {
        unsigned char byte = big_endian ? p[width - 1 - b] : p[b];
        v |= static_cast<std::uint64_t>(byte) << (8 * b);
    }
    const unsigned shift = 64 - 8 * width;
    if (!is_signed) v ^= std::uint64_t{1} << (8 * width - 1);
    // Move the value's top bit to bit 63 and back: an arithmetic shift sign-extends it.
    return static_cast<std::int64_t>(v << shift) >> shift;
}

void convert_generic(const unsigned char* p, unsigned count, int bits, unsigned flags,
                     double* out) {
    const unsigned width = static_cast<unsigned>(bits) / 8;
    const bool big_endian = (flags & pcm_flag_big_endian) != 0;
    const bool is_signed = (flags & pcm_flag_signed) != 0;
    const double scale = scale_for(bits);
    for (unsigned i = 0; i < count; ++i, p += width)
        out[i] = static_cast<double>(read_value(p, width, big_endian, is_signed)) * scale;
}

void convert_u8(const unsigned char* p, unsigned count, double* out) {
    for (unsigned i = 0; i < count; ++i)
        out[i] = static_cast<double>(static_cast<int>(p[i]) - 128) * (1.0 / 128.0);
}

void convert_s16le(const unsigned char* p, unsigned count, double* out) {
    for (unsigned i = 0; i < count; ++i, p += 2) {
        std::int16_t v = static_cast<std::int16_t>(p[0] | (p[1] << 8));
        out[i] = static_cast<double>(v) * (1.0 / 32768.0);
    }
}

void convert_s24le(const unsigned char* p, unsigned count, double* out) {
    for (unsigned i = 0; i < count; ++i, p += 3) {
        std::uint32_t u = static_cast<std::uint32_t>(p[0]) |
                          (static_cast<std::uint32_t>(p[1]) << 8) |
                          (static_cast<std::uint32_t>(p[2]) << 16);
        std::int32_t v = static_cast<std::int32_t>(u << 8) >> 8;
        out[i] = static_cast<double>(v) * (1.0 / 8388608.0);
    }
}

void convert_s32le(const unsigned char* p, unsigned count, double* out) {
    for (unsigned i = 0; i < count; ++i, p += 4) {
        std::uint32_t u;
        std::memcpy(&u, p, 4);  // the target is little-endian, like the data
        out[i] = static_cast<double>(static_cast<std::int32_t>(u)) * (1.0 / 2147483648.0);
    }
}

}  // namespace

unsigned pcm_value_count(int bytes, int bits) {
    if (bits < 8 || bytes <= 0) return 0;
    return static_cast<unsigned>(bytes) / (static_cast<unsigned>(bits) / 8);
}

void pcm_to_double(const void* data, unsigned count, int bits, unsigned flags, double* out) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (!supported_width(bits)) {
        for (unsigned i = 0; i < count; ++i) out[i] = 0.0;
        return;
    }
    const bool big_endian = (flags & pcm_flag_big_endian) != 0;
    const bool is_signed = (flags & pcm_flag_signed) != 0;
    if (!big_endian) {
        if (bits == 8 && !is_signed) return convert_u8(p, count, out);
        if (is_signed) {
            if (bits == 16) return convert_s16le(p, count, out);
            if (bits == 24) return convert_s24le(p, count, out);
            if (bits == 32) return convert_s32le(p, count, out);
        }
    }
    convert_generic(p, count, bits, flags, out);
}

}  // namespace wa
