// The WAV files the decode command writes: the kinds, their header layout and the size a
// header can describe. Pure: no Win32 and no console text here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace app {

// 16-bit PCM has the plain 16-byte fmt chunk; 24- and 32-bit PCM are written as
// WAVE_FORMAT_EXTENSIBLE, which readers need to take them for what they are.
enum class wav_kind { pcm16, pcm24, pcm32, float32 };

inline unsigned bytes_per_sample(wav_kind kind) {
    return kind == wav_kind::pcm16 ? 2 : kind == wav_kind::pcm24 ? 3 : 4;
}

// The usual speaker positions for 1 to 8 channels (mono is front centre, 3 adds the
// centre to the front pair, 4 is quad, 5.1 and 7.1 as the common layouts); 0, no
// positions, beyond.
std::uint32_t channel_mask(unsigned channels);

// The header that goes before `data_bytes` of samples: a 16-byte fmt chunk for 16-bit PCM;
// a 40-byte WAVE_FORMAT_EXTENSIBLE one for 24- and 32-bit PCM; for float an 18-byte fmt
// chunk and a fact chunk, as non-PCM formats are meant to carry. The RIFF size counts the
// pad byte that follows an odd-sized data chunk.
std::vector<std::uint8_t> wav_header(wav_kind kind, unsigned rate, unsigned channels,
                                     std::uint32_t data_bytes);

// Largest data chunk a header of this kind can describe (RIFF sizes are 32-bit), with room
// for the pad byte.
std::uint64_t max_data_bytes(wav_kind kind);

}  // namespace app
