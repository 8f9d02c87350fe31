// WAV layout and sample arithmetic for the decode command. Pure: no Win32 here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace app {

enum class wav_kind { pcm16, float32 };

inline unsigned bytes_per_sample(wav_kind kind) {
    return kind == wav_kind::pcm16 ? 2 : 4;
}

// The header that goes before `data_bytes` of samples: a 16-byte fmt chunk for PCM; for
// float an 18-byte fmt chunk and a fact chunk, as non-PCM formats are meant to carry.
std::vector<std::uint8_t> wav_header(wav_kind kind, unsigned rate, unsigned channels,
                                     std::uint32_t data_bytes);

// Largest data chunk a header of this kind can describe (RIFF sizes are 32-bit).
std::uint64_t max_data_bytes(wav_kind kind);

// Appends count samples in the file's little-endian form. 16-bit rounds to nearest and
// clips, so samples that came from 16-bit PCM come back bit for bit.
void append_samples(wav_kind kind, const double* samples, size_t count,
                    std::vector<std::uint8_t>* out);

// Extension as the host gives it to the component: the text after the last dot of the
// item's last path element; for an address, of its path without query or fragment.
std::string item_extension(const std::string& path);

// True when the extension is one of the tokens in a preferences-page extension text,
// groups separated by '/' and extensions within a group by ';' ("mp3;mp2/wav"). ASCII
// letters compare without case, as the component matches them.
bool extension_listed(const std::string& listing, const std::string& extension);

// The stored configuration record that names the plug-in folder: u32 name length,
// "plugin_path", u32 value length, the value's UTF-8 bytes.
std::vector<std::uint8_t> plugin_path_block(const std::string& folder);

// "[#####.....]  45%" for a fraction in [0, 1].
std::string progress_bar(double fraction, unsigned width);

// "0.891 (-1.0 dBFS)"; "0.000 (-inf dBFS)" for silence.
std::string peak_text(double peak);

}  // namespace app
