// Raw integer PCM from a plug-in to the host's double samples. Pure arithmetic: no Win32
// here, so the rule can be checked exhaustively without Wine.
#pragma once

#include <cstddef>

namespace wa {

// Format flags of a raw block. Bit 2 says big-endian bytes, bit 4 signed values; bit 1 and
// bit 8 carry nothing the conversion reads.
enum : unsigned { pcm_flag_big_endian = 2, pcm_flag_signed = 4 };

// The flags a plug-in's block is converted with: 8-bit samples are unsigned (9), every
// other width signed (5); both little-endian.
inline unsigned pcm_flags_for(int bits) {
    return bits == 8 ? 9u : 5u;
}

// A block can be converted only with whole bytes per sample and at least one channel.
inline bool pcm_convertible(int bits, int channels) {
    return bits >= 8 && channels >= 1;
}

// Number of values in a block: bytes / (bits / 8), the byte width truncated first.
// 0 for widths below 8 bits and for a negative byte count.
unsigned pcm_value_count(int bytes, int bits);

// Converts count values of one width and layout, stored in bits / 8 bytes each, into out.
// Neither pointer needs more alignment than its type; data is read no further than its
// count values.
using pcm_converter = void (*)(const void* data, unsigned count, double* out);

// The rule, one function per width and layout: widths of 8, 16, 24, 32, 40, 48, 56 and 64
// bits give value / 2^(bits - 1), so full-scale negative input is exactly -1.0; unsigned
// input is centred on 2^(bits - 1) first. Any other width gives 0.0 for every value. This
// plain version is the reference the faster ones match bit for bit. Never null.
pcm_converter pcm_plain_converter(int bits, unsigned flags);

// The SSE2 version for the common little-endian layouts (8 bits unsigned; 16, 24, 32 and
// 64 bits signed), or null where there is none. Call it only on a CPU with SSE2.
pcm_converter pcm_sse2_converter(int bits, unsigned flags);

// The fastest converter this CPU can run for a width and flags. Never null.
pcm_converter pcm_converter_for(int bits, unsigned flags);

// Converts one block with pcm_converter_for; for a stream, keep the choice instead.
void pcm_to_double(const void* data, unsigned count, int bits, unsigned flags, double* out);

// A stream's converter: chosen at the first block and again only when a block's width or
// flags differ from the one before.
class pcm_stream_converter {
public:
    pcm_converter pick(int bits, unsigned flags);

private:
    pcm_converter convert_ = nullptr;
    int bits_ = 0;
    unsigned flags_ = 0;
};

}  // namespace wa
