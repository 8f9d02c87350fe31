// Integer PCM to doubles: the plain converters, one per width and layout, and the choice
// of converter. Built for the baseline CPU (no SSE2 here), so the plain converters are what
// a CPU without SSE2 runs.
#include "pcm_convert.h"

#include <cstdint>
#include <cstring>

namespace wa {
namespace {

// 2^(bits - 1) as the scale that maps full-scale negative input onto -1.0.
double scale_for(int bits) {
    // The shift is done in unsigned 64-bit arithmetic so that 64 bits works too: 2^63 does not fit
    // a signed 64-bit integer. The reciprocal of a power of two is exact, so multiplying by it
    // adds no rounding; 16 bits gives 1/32768.
    return 1.0 / static_cast<double>(std::uint64_t{1} << (bits - 1));
}

// One value of Width bytes as a signed integer of bits = 8 * Width, either byte order;
// unsigned input has its top bit flipped, which centres it on zero.
template <unsigned Width, bool BigEndian, bool Signed>
std::int64_t read_value(const unsigned char* p) {
    std::uint64_t v = 0;
    for (unsigned b = 0; b < Width; ++b) {
        // b counts from the least significant byte in both orders: big-endian bytes 12 34 56 (hex)
        // are taken as 56, 34, 12 and build 0x123456.
        unsigned char byte = BigEndian ? p[Width - 1 - b] : p[b];
        v |= static_cast<std::uint64_t>(byte) << (8 * b);
    }
    const unsigned shift = 64 - 8 * Width;
    // For unsigned 16-bit input, 0x8000 becomes 0, 0xFFFF becomes 0x7FFF (32767), and 0 becomes
    // 0x8000, which the sign extension below turns into -32768.
    if (!Signed) v ^= std::uint64_t{1} << (8 * Width - 1);
    // Move the value's top bit to bit 63 and back: an arithmetic shift sign-extends it.
    return static_cast<std::int64_t>(v << shift) >> shift;
}

template <unsigned Width, bool BigEndian, bool Signed>
void convert_generic(const void* data, unsigned count, double* out) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    const double scale = scale_for(8 * Width);
    for (unsigned i = 0; i < count; ++i, p += Width)
        out[i] = static_cast<double>(read_value<Width, BigEndian, Signed>(p)) * scale;
}

void convert_u8(const void* data, unsigned count, double* out) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // 0 gives -1.0, 128 gives 0.0 and 255 gives 127/128.
    for (unsigned i = 0; i < count; ++i)
        out[i] = static_cast<double>(static_cast<int>(p[i]) - 128) * (1.0 / 128.0);
}

void convert_s16le(const void* data, unsigned count, double* out) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (unsigned i = 0; i < count; ++i, p += 2) {
        // Both bytes are promoted to int before they are joined, and the cast brings the sign
        // back: bytes 00 80 (hex) make 32768, which becomes -32768 and so -1.0.
        std::int16_t v = static_cast<std::int16_t>(p[0] | (p[1] << 8));
        out[i] = static_cast<double>(v) * (1.0 / 32768.0);
    }
}

void convert_s24le(const void* data, unsigned count, double* out) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (unsigned i = 0; i < count; ++i, p += 3) {
        std::uint32_t u = static_cast<std::uint32_t>(p[0]) |
                          (static_cast<std::uint32_t>(p[1]) << 8) |
                          (static_cast<std::uint32_t>(p[2]) << 16);
        // Bit 23 has to reach bit 31 before the arithmetic shift back can copy it downwards:
        // 0xFFFFFF becomes 0xFFFFFF00, then -1.
        std::int32_t v = static_cast<std::int32_t>(u << 8) >> 8;
        out[i] = static_cast<double>(v) * (1.0 / 8388608.0);
    }
}

void convert_s32le(const void* data, unsigned count, double* out) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (unsigned i = 0; i < count; ++i, p += 4) {
        std::uint32_t u;
        // Copied, not read through a cast pointer, because p may have any alignment.
        std::memcpy(&u, p, 4);  // the target is little-endian, like the data
        out[i] = static_cast<double>(static_cast<std::int32_t>(u)) * (1.0 / 2147483648.0);
    }
}

void convert_unsupported(const void*, unsigned count, double* out) {
    // data is never read, but out is still filled, so the caller gets silence and not stale
    // values.
    for (unsigned i = 0; i < count; ++i) out[i] = 0.0;
}

template <unsigned Width>
pcm_converter generic_for(bool big_endian, bool is_signed) {
    // Byte order and sign become template arguments here, so the loop over the values never tests
    // them.
    if (big_endian)
        return is_signed ? convert_generic<Width, true, true> : convert_generic<Width, true, false>;
    return is_signed ? convert_generic<Width, false, true> : convert_generic<Width, false, false>;
}

bool cpu_has_sse2() {
#if defined(__i386__) || defined(__x86_64__)
    // Needed when the query may run before static constructors have; harmless afterwards.
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

}  // namespace

unsigned pcm_value_count(int bytes, int bits) {
    // The width test also keeps the divisor below from being 0. A trailing partial value is
    // dropped: 7 bytes at 16 bits count as 3 values.
    if (bits < 8 || bytes <= 0) return 0;
    return static_cast<unsigned>(bytes) / (static_cast<unsigned>(bits) / 8);
}

pcm_converter pcm_plain_converter(int bits, unsigned flags) {
    const bool big_endian = (flags & pcm_flag_big_endian) != 0;
    const bool is_signed = (flags & pcm_flag_signed) != 0;
    // The hand-written loops give the same results as the generic ones for their layouts;
    // everything else falls through to the switch.
    if (!big_endian) {
        if (bits == 8 && !is_signed) return convert_u8;
        if (is_signed) {
            if (bits == 16) return convert_s16le;
            if (bits == 24) return convert_s24le;
            if (bits == 32) return convert_s32le;
        }
    }
    switch (bits) {
        case 8:
            return generic_for<1>(big_endian, is_signed);
        case 16:
            return generic_for<2>(big_endian, is_signed);
        case 24:
            return generic_for<3>(big_endian, is_signed);
        case 32:
            return generic_for<4>(big_endian, is_signed);
        case 40:
            return generic_for<5>(big_endian, is_signed);
        case 48:
            return generic_for<6>(big_endian, is_signed);
        case 56:
            return generic_for<7>(big_endian, is_signed);
        case 64:
            return generic_for<8>(big_endian, is_signed);
        default:
            // Widths such as 12 or 20 end here, so the caller can call the result without a null
            // check.
            return convert_unsupported;
    }
}

pcm_converter pcm_converter_for(int bits, unsigned flags) {
    // The CPU is asked first because the converters returned here contain SSE2 instructions. A
    // null answer, as for big-endian 16-bit or any 40-bit input, falls through to the plain
    // choice.
    if (cpu_has_sse2()) {
        if (pcm_converter fast = pcm_sse2_converter(bits, flags)) return fast;
    }
    return pcm_plain_converter(bits, flags);
}

void pcm_to_double(const void* data, unsigned count, int bits, unsigned flags, double* out) {
    pcm_converter_for(bits, flags)(data, count, out);
}

pcm_converter pcm_stream_converter::pick(int bits, unsigned flags) {
    // The null test matters for the first block: a width and flags of 0 would equal the initial
    // fields, and a null pointer would be returned.
    if (!convert_ || bits != bits_ || flags != flags_) {
        convert_ = pcm_converter_for(bits, flags);
        bits_ = bits;
        flags_ = flags;
    }
    return convert_;
}

}  // namespace wa
