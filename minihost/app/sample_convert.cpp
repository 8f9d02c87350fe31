// Built with SSE2 like the rest of the host program. The SSE2 converters round with
// cvtpd2dq under a rounding mode they set themselves: plug-ins run on the same thread and
// may leave another one behind.
#include "sample_convert.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace app {
namespace {

// Scale and clamp bounds of n-bit PCM: 2^(n-1) and [-2^(n-1), 2^(n-1) - 1].
struct pcm_range {
    double scale, low, high;
};
constexpr pcm_range range16{32768.0, -32768.0, 32767.0};
constexpr pcm_range range24{8388608.0, -8388608.0, 8388607.0};
constexpr pcm_range range32{2147483648.0, -2147483648.0, 2147483647.0};

// ---- The plain converters: the reference the SSE2 ones are held to.

// The sample in PCM units, clamped; NaN as 0. The bounds are whole numbers, so clamping
// before rounding gives what rounding first would.
std::int32_t plain_pcm(double x, const pcm_range& r) {
    double v = x * r.scale;
    if (std::isnan(v)) return 0;
    v = std::min(r.high, std::max(r.low, v));
    return static_cast<std::int32_t>(std::nearbyint(v));
}

template <const pcm_range& r, unsigned bytes>
void plain_int(const double* samples, size_t count, std::uint8_t* out) {
    for (size_t i = 0; i < count; ++i, out += bytes) {
        const auto s = static_cast<std::uint32_t>(plain_pcm(samples[i], r));
        for (unsigned b = 0; b < bytes; ++b) out[b] = static_cast<std::uint8_t>(s >> (8 * b));
    }
}

void plain_float(const double* samples, size_t count, std::uint8_t* out) {
    for (size_t i = 0; i < count; ++i, out += 4) {
        const float f = static_cast<float>(samples[i]);
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        for (int b = 0; b < 4; ++b) out[b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
}

// ---- SSE2.

// Round to nearest, every exception masked, no flushing of tiny values: the state the
// rounding below is defined in. The caller's state comes back on leaving.
class default_mxcsr {
public:
    default_mxcsr() : saved_(_mm_getcsr()) { _mm_setcsr(0x1F80); }
    ~default_mxcsr() { _mm_setcsr(saved_); }
    default_mxcsr(const default_mxcsr&) = delete;
    default_mxcsr& operator=(const default_mxcsr&) = delete;

private:
    unsigned saved_;
};

struct sse_range {
    explicit sse_range(const pcm_range& r)
        : scale(_mm_set1_pd(r.scale)), low(_mm_set1_pd(r.low)), high(_mm_set1_pd(r.high)) {}
    __m128d scale, low, high;
};

// Two samples in PCM units, clamped, NaN as 0 (cmpord clears its lane), rounded into the
// low two 32-bit lanes.
inline __m128i two_pcm(const double* p, const sse_range& r) {
    __m128d v = _mm_mul_pd(_mm_loadu_pd(p), r.scale);
    v = _mm_and_pd(v, _mm_cmpord_pd(v, v));
    v = _mm_min_pd(_mm_max_pd(v, r.low), r.high);
    return _mm_cvtpd_epi32(v);
}

inline __m128i four_pcm(const double* p, const sse_range& r) {
    return _mm_unpacklo_epi64(two_pcm(p, r), two_pcm(p + 2, r));
}

// One sample the same way, for the ends that fill no whole step.
inline std::int32_t one_pcm(const double* p, const sse_range& r) {
    __m128d v = _mm_mul_sd(_mm_load_sd(p), r.scale);
    v = _mm_and_pd(v, _mm_cmpord_sd(v, v));
    v = _mm_min_sd(_mm_max_sd(v, r.low), r.high);
    return _mm_cvtsd_si32(v);
}

inline void put_le(std::uint8_t* out, std::uint32_t s, unsigned bytes) {
    for (unsigned b = 0; b < bytes; ++b) out[b] = static_cast<std::uint8_t>(s >> (8 * b));
}

void sse2_pcm16(const double* samples, size_t count, std::uint8_t* out) {
    const default_mxcsr mode;
    const sse_range r(range16);
    size_t i = 0;
    // The values are in range already, so the saturating pack only narrows them.
    for (; i + 8 <= count; i += 8, out += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_packs_epi32(four_pcm(samples + i, r), four_pcm(samples + i + 4, r)));
    for (; i < count; ++i, out += 2)
        put_le(out, static_cast<std::uint32_t>(one_pcm(samples + i, r)), 2);
}

void sse2_pcm24(const double* samples, size_t count, std::uint8_t* out) {
    const default_mxcsr mode;
    const sse_range r(range24);
    const __m128i low24 = _mm_set1_epi32(0x00FFFFFF);
    const __m128i low_half = _mm_set_epi32(0, -1, 0, -1);
    size_t i = 0;
    for (; i + 4 <= count; i += 4, out += 12) {
        // Four samples a b c d in 32-bit lanes, their low 3 bytes each; then a | b << 24
        // and c | d << 24 in the two 64-bit lanes (6 bytes each), and those side by side.
        const __m128i v = _mm_and_si128(four_pcm(samples + i, r), low24);
        const __m128i pairs =
            _mm_or_si128(_mm_and_si128(v, low_half), _mm_slli_epi64(_mm_srli_epi64(v, 32), 24));
        const __m128i packed =
            _mm_or_si128(_mm_move_epi64(pairs), _mm_slli_si128(_mm_srli_si128(pairs, 8), 6));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
        const std::int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
        std::memcpy(out + 8, &last, 4);
    }
    for (; i < count; ++i, out += 3)
        put_le(out, static_cast<std::uint32_t>(one_pcm(samples + i, r)), 3);
}

void sse2_pcm32(const double* samples, size_t count, std::uint8_t* out) {
    const default_mxcsr mode;
    const sse_range r(range32);
    size_t i = 0;
    for (; i + 4 <= count; i += 4, out += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), four_pcm(samples + i, r));
    for (; i < count; ++i, out += 4)
        put_le(out, static_cast<std::uint32_t>(one_pcm(samples + i, r)), 4);
}

void sse2_float(const double* samples, size_t count, std::uint8_t* out) {
    const default_mxcsr mode;
    size_t i = 0;
    for (; i + 4 <= count; i += 4, out += 16) {
        const __m128 lo = _mm_cvtpd_ps(_mm_loadu_pd(samples + i));
        const __m128 hi = _mm_cvtpd_ps(_mm_loadu_pd(samples + i + 2));
        _mm_storeu_ps(reinterpret_cast<float*>(out), _mm_movelh_ps(lo, hi));
    }
    for (; i < count; ++i, out += 4) {
        const float f = _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_load_sd(samples + i)));
        std::memcpy(out, &f, 4);
    }
}

}  // namespace

sample_converter plain_converter(wav_kind kind) {
    switch (kind) {
        case wav_kind::pcm16:
            return plain_int<range16, 2>;
        case wav_kind::pcm24:
            return plain_int<range24, 3>;
        case wav_kind::pcm32:
            return plain_int<range32, 4>;
        case wav_kind::float32:
            break;
    }
    return plain_float;
}

sample_converter sse2_converter(wav_kind kind) {
    switch (kind) {
        case wav_kind::pcm16:
            return sse2_pcm16;
        case wav_kind::pcm24:
            return sse2_pcm24;
        case wav_kind::pcm32:
            return sse2_pcm32;
        case wav_kind::float32:
            break;
    }
    return sse2_float;
}

double plain_peak(const double* samples, size_t count) {
    double peak = 0.0;
    // std::max keeps its first argument when the other is NaN.
    for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

double sse2_peak(const double* samples, size_t count) {
    const __m128d magnitude = _mm_castsi128_pd(_mm_set_epi32(0x7FFFFFFF, -1, 0x7FFFFFFF, -1));
    // maxpd answers its second operand when the first is NaN, so NaN never gets in.
    __m128d a = _mm_setzero_pd(), b = _mm_setzero_pd();
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        a = _mm_max_pd(_mm_and_pd(_mm_loadu_pd(samples + i), magnitude), a);
        b = _mm_max_pd(_mm_and_pd(_mm_loadu_pd(samples + i + 2), magnitude), b);
    }
    for (; i < count; ++i) a = _mm_max_pd(_mm_and_pd(_mm_load_sd(samples + i), magnitude), a);
    a = _mm_max_pd(a, b);
    return _mm_cvtsd_f64(_mm_max_sd(a, _mm_unpackhi_pd(a, a)));
}

}  // namespace app
