/*
 * Builds a WAV header in memory, field by field in file order, since each put appends at the end.
 * The sample kind picks one of three layouts. The RIFF size and the data limit both rest on
 * header_size, so a field added to or taken from wav_header must be matched there.
 */
#include "wav_format.h"

namespace app {
namespace {

void put16(std::vector<std::uint8_t>* v, unsigned x) {
    v->push_back(static_cast<std::uint8_t>(x));
    v->push_back(static_cast<std::uint8_t>(x >> 8));
}
void put32(std::vector<std::uint8_t>* v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v->push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
void put_tag(std::vector<std::uint8_t>* v, const char* tag) {
    v->insert(v->end(), tag, tag + 4);
}

constexpr unsigned format_pcm = 1;
constexpr unsigned format_ieee_float = 3;
constexpr unsigned format_extensible = 0xFFFE;

bool extensible(wav_kind kind) {
    return kind == wav_kind::pcm24 || kind == wav_kind::pcm32;
}

// RIFF and WAVE take 12 bytes, the fmt chunk 8 plus its body, the data chunk's head 8: 12 + 24 + 8
// = 44, or 68 with a 40-byte body. Float has an 18-byte body and a 12-byte fact chunk: 58.
size_t header_size(wav_kind kind) {
    return kind == wav_kind::pcm16 ? 44 : extensible(kind) ? 68 : 58;
}

}  // namespace

std::uint32_t channel_mask(unsigned channels) {
    // FL 0x1, FR 0x2, FC 0x4, LFE 0x8, BL 0x10, BR 0x20, BC 0x100, SL 0x200, SR 0x400.
    static const std::uint32_t masks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    // Each mask has as many bits set as there are channels: 0x33 for four is the front and back
    // pairs.
    return channels >= 1 && channels <= 8 ? masks[channels - 1] : 0;
}

std::vector<std::uint8_t> wav_header(wav_kind kind, unsigned rate, unsigned channels,
                                     std::uint32_t data_bytes) {
    const unsigned bps = bytes_per_sample(kind);
    const unsigned block_align = bps * channels;
    const size_t fmt_size = kind == wav_kind::pcm16 ? 16 : extensible(kind) ? 40 : 18;
    std::vector<std::uint8_t> h;
    h.reserve(header_size(kind));
    put_tag(&h, "RIFF");
    // The size leaves out the 8 bytes of the RIFF tag and of this field: 3 data bytes of 24-bit
    // PCM give 68 - 8 + 3 + 1 = 64, while the data chunk's own size stays 3.
    put32(&h, static_cast<std::uint32_t>(header_size(kind) - 8 + data_bytes + (data_bytes & 1)));
    put_tag(&h, "WAVE");
    put_tag(&h, "fmt ");
    put32(&h, static_cast<std::uint32_t>(fmt_size));
    put16(&h, kind == wav_kind::pcm16     ? format_pcm
              : kind == wav_kind::float32 ? format_ieee_float
                                          : format_extensible);
    put16(&h, channels);
    put32(&h, rate);
    put32(&h, rate * block_align);
    put16(&h, block_align);
    put16(&h, bps * 8);
    if (extensible(kind)) {
        // Valid bits 2, channel mask 4 and sub-format 16 make 22.
        put16(&h, 22);       // extra format bytes
        put16(&h, bps * 8);  // valid bits: all of the container
        put32(&h, channel_mask(channels));
        // The sub-format: the PCM GUID, 00000001-0000-0010-8000-00AA00389B71.
        static const std::uint8_t pcm_guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        h.insert(h.end(), pcm_guid, pcm_guid + 16);
    } else if (kind == wav_kind::float32) {
        put16(&h, 0);  // no extra format bytes
        put_tag(&h, "fact");
        put32(&h, 4);
        // The test avoids dividing by zero when a placeholder header is built with no channels.
        put32(&h, block_align ? data_bytes / block_align : 0);  // frames
    }
    put_tag(&h, "data");
    put32(&h, data_bytes);
    return h;
}

std::uint64_t max_data_bytes(wav_kind kind) {
    // Rounded down to even, so an odd size below the limit still fits with its pad byte. For
    // 16-bit PCM: 4294967295 - 36 = 4294967259, rounded to 4294967258.
    return (0xFFFFFFFFull - (header_size(kind) - 8)) & ~1ull;
}

}  // namespace app
