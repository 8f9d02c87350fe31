// SSE2 converters for the common little-endian layouts, bit for bit the plain ones. Only
// this file is built with -msse2, and its functions run only once the CPU is known to have
// SSE2; it uses no inline function of a shared header, since a copy built here could be the
// one the linker keeps for callers built for the baseline CPU.
#include "pcm_convert.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>
#endif

namespace wa {

#if defined(__SSE2__)
namespace {

// No int-to-double instruction is needed: a value made unsigned (u = value + 2^k, by
// flipping its top bit) is put into the low mantissa bits of a double whose exponent gives
// the lowest mantissa bit the weight 2^-k. That double is 2^(52 - k) + u * 2^-k; taking
// away the same double built from u = 2^k leaves value * 2^-k, exactly, with k = bits - 1.
constexpr int exponent_word(int k) {
    return (1023 + 52 - k) << 20;  // the high 32 bits of 2^(52 - k)
}

// Two copies of the double whose high word is `high` and low word `low`.
__m128d double_of(int high, int low) {
    return _mm_castsi128_pd(_mm_set_epi32(high, low, high, low));
}

// Four unsigned values in 32-bit lanes to four doubles at out.
inline void store4(double* out, __m128i u, __m128i exponent, __m128d centre) {
    const __m128d lo = _mm_castsi128_pd(_mm_unpacklo_epi32(u, exponent));
    const __m128d hi = _mm_castsi128_pd(_mm_unpackhi_epi32(u, exponent));
    _mm_storeu_pd(out, _mm_sub_pd(lo, centre));
    _mm_storeu_pd(out + 2, _mm_sub_pd(hi, centre));
}

inline __m128i load16(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i load8(const unsigned char* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Values at either end, fewer than one step, go through the plain converter.
inline void plain(int bits, unsigned flags, const unsigned char* p, unsigned count, double* out) {
    if (count) pcm_plain_converter(bits, flags)(p, count, out);
}

// Host buffers may be only 8-byte aligned. When out is 8 mod 16 the first value is taken
// alone, so that no 16-byte store after it straddles a cache line: answers 1 then, else 0.
inline unsigned head_values(const double* out, unsigned count) {
    return count > 0 && (reinterpret_cast<std::uintptr_t>(out) & 15) == 8 ? 1 : 0;
}

constexpr int top_bit = static_cast<int>(0x80000000u);

void convert_u8(const void* data, unsigned count, double* out) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    const int e = exponent_word(7);
    const __m128i zero = _mm_setzero_si128(), exponent = _mm_set1_epi32(e);
    const __m128d centre = double_of(e, 0x80);
    unsigned i = head_values(out, count);
    plain(8, 0, p, i, out);
    for (; i + 16 <= count; i += 16) {
        const __m128i x = load16(p + i);  // unsigned already: 0x80 is the centre
        const __m128i w0 = _mm_unpacklo_epi8(x, zero), w1 = _mm_unpackhi_epi8(x, zero);
        store4(out + i, _mm_unpacklo_epi16(w0, zero), exponent, centre);
        store4(out + i + 4, _mm_unpackhi_epi16(w0, zero), exponent, centre);
        store4(out + i + 8, _mm_unpacklo_epi16(w1, zero), exponent, centre);
        store4(out + i + 12, _mm_unpackhi_epi16(w1, zero), exponent, centre);
    }
    plain(8, 0, p + i, count - i, out + i);
}

void convert_s16le(const void* data, unsigned count, double* out) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    const int e = exponent_word(15);
    const __m128i zero = _mm_setzero_si128(), exponent = _mm_set1_epi32(e);
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128d centre = double_of(e, 0x8000);
    unsigned i = head_values(out, count);
    plain(16, pcm_flag_signed, p, i, out);
    for (; i + 8 <= count; i += 8) {
        const __m128i u = _mm_xor_si128(load16(p + 2 * i), flip);
        store4(out + i, _mm_unpacklo_epi16(u, zero), exponent, centre);
        store4(out + i + 4, _mm_unpackhi_epi16(u, zero), exponent, centre);
    }
    plain(16, pcm_flag_signed, p + 2 * i, count - i, out + i);
}

// Two values 3 bytes apart, each in the low 3 bytes of a 64-bit lane (an 8-byte load, and
// one straight into the high half, which spares an unpack), masked to 24 bits, made
// unsigned and set in a double as above.
inline void store_pair24(double* out, const unsigned char* q, __m128i low24,
                         __m128i exponent_flip, __m128d centre) {
    const __m128d both =
        _mm_loadh_pd(_mm_castsi128_pd(load8(q)), reinterpret_cast<const double*>(q + 3));
    const __m128i u = _mm_xor_si128(_mm_and_si128(_mm_castpd_si128(both), low24), exponent_flip);
    _mm_storeu_pd(out, _mm_sub_pd(_mm_castsi128_pd(u), centre));
}

void convert_s24le(const void* data, unsigned count, double* out) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    const int e = exponent_word(23);
    const __m128i low24 = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF);
    const __m128i exponent_flip = _mm_set_epi32(e, 0x800000, e, 0x800000);
    const __m128d centre = double_of(e, 0x800000);
    unsigned i = head_values(out, count);
    plain(24, pcm_flag_signed, p, i, out);
    // Eight values per step, since at four the loop's own counting shows in the time. The
    // last load ends 29 bytes after the step's start, so a step needs 10 values (30 bytes).
    for (; i + 10 <= count; i += 8) {
        const unsigned char* q = p + 3 * i;
        store_pair24(out + i, q, low24, exponent_flip, centre);
        store_pair24(out + i + 2, q + 6, low24, exponent_flip, centre);
        store_pair24(out + i + 4, q + 12, low24, exponent_flip, centre);
        store_pair24(out + i + 6, q + 18, low24, exponent_flip, centre);
    }
    plain(24, pcm_flag_signed, p + 3 * i, count - i, out + i);
}

void convert_s32le(const void* data, unsigned count, double* out) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    const int e = exponent_word(31);
    const __m128i exponent = _mm_set1_epi32(e), flip = _mm_set1_epi32(top_bit);
    const __m128d centre = double_of(e, top_bit);
    unsigned i = head_values(out, count);
    plain(32, pcm_flag_signed, p, i, out);
    for (; i + 4 <= count; i += 4)
        store4(out + i, _mm_xor_si128(load16(p + 4 * i), flip), exponent, centre);
    plain(32, pcm_flag_signed, p + 4 * i, count - i, out + i);
}

// A 64-bit value is hi * 2^32 + lo: hi * 2^-31 and lo * 2^-63 are both exact, and their sum
// rounds once, as the plain converter's 64-bit integer to double does.
void convert_s64le(const void* data, unsigned count, double* out) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    const int e_hi = exponent_word(31), e_lo = exponent_word(63);
    const __m128i hi_flip = _mm_set_epi32(e_hi, top_bit, e_hi, top_bit);
    const __m128i lo_mask = _mm_set_epi32(0, -1, 0, -1),
                  lo_exponent = _mm_set_epi32(e_lo, 0, e_lo, 0);
    const __m128d hi_centre = double_of(e_hi, top_bit), lo_centre = double_of(e_lo, 0);
    unsigned i = head_values(out, count);
    plain(64, pcm_flag_signed, p, i, out);
    for (; i + 2 <= count; i += 2) {
        const __m128i x = load16(p + 8 * i);
        const __m128i hi = _mm_xor_si128(_mm_srli_epi64(x, 32), hi_flip);
        const __m128i lo = _mm_or_si128(_mm_and_si128(x, lo_mask), lo_exponent);
        const __m128d sum = _mm_add_pd(_mm_sub_pd(_mm_castsi128_pd(hi), hi_centre),
                                       _mm_sub_pd(_mm_castsi128_pd(lo), lo_centre));
        _mm_storeu_pd(out + i, sum);
    }
    plain(64, pcm_flag_signed, p + 8 * i, count - i, out + i);
}

}  // namespace

pcm_converter pcm_sse2_converter(int bits, unsigned flags) {
    const bool is_signed = (flags & pcm_flag_signed) != 0;
    if (bits == 8) return is_signed ? nullptr : convert_u8;  // one byte has no byte order
    if ((flags & pcm_flag_big_endian) || !is_signed) return nullptr;
    switch (bits) {
        case 16:
            return convert_s16le;
        case 24:
            return convert_s24le;
        case 32:
            return convert_s32le;
        case 64:
            return convert_s64le;
        default:
            return nullptr;
    }
}

#else

pcm_converter pcm_sse2_converter(int, unsigned) {
    return nullptr;
}

#endif

}  // namespace wa
