/* The deterministic signals of the test tone files, as stored sample patterns. Shared by the
 * test plug-ins and by tests that regenerate the exact bytes a plug-in must write.
 * Pure C, no Win32. */
#ifndef TONE_SIGNAL_H
#define TONE_SIGNAL_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The stored form of a signed sample value: 8-bit PCM is unsigned with 128 as silence, wider
 * PCM is two's complement. Only the low bits/8 bytes of the result are meaningful. */
static inline uint32_t tone_store_value(int64_t value, int bits) {
    if (bits == 8) return (uint32_t)(value + 128) & 0xFFu;
    uint64_t mask = (bits >= 32) ? 0xFFFFFFFFu : ((1ull << bits) - 1u);
    return (uint32_t)((uint64_t)value & mask);
}

/* The ramp: r = (frame * 7 + channel * 1013) mod 2^bits, centred around silence, so that it
 * differs per frame and per channel at every sample width. Returns the stored pattern. */
static inline uint32_t tone_sample(uint32_t frame, int channel, int bits, int channels) {
    (void)channels;
    uint64_t modulus = 1ull << bits;
    uint64_t r = ((uint64_t)frame * 7u + (uint64_t)channel * 1013u) % modulus;
    return tone_store_value((int64_t)r - (int64_t)(modulus / 2), bits);
}

/* A sine at 440 Hz + 110 Hz per channel, at half of full scale. */
static inline uint32_t tone_sine_sample(uint32_t frame, int channel, int bits, int rate) {
    const double two_pi = 6.283185307179586;
    double freq = 440.0 + 110.0 * channel;
    double full = (double)((1ull << (bits - 1)) - 1u);
    double v = sin(two_pi * freq * (double)frame / (double)rate) * full * 0.5;
    return tone_store_value((int64_t)floor(v + 0.5), bits);
}

/* Writes the low bits/8 bytes of a stored pattern, little-endian. */
static inline void tone_put(unsigned char* out, uint32_t pattern, int bits) {
    for (int i = 0; i < bits / 8; ++i) out[i] = (unsigned char)(pattern >> (8 * i));
}

#ifdef __cplusplus
}
#endif

#endif
