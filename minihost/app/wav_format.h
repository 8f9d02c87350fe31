// WAV layout and sample arithmetic for the decode command. Pure: no Win32 here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace app {

// 16-bit PCM has the plain 16-byte fmt chunk; 24- and 32-bit PCM are written as
// WAVE_FORMAT_EXTENSIBLE, which readers need to take them for what they are.
enum class wav_kind { pcm16, pcm24, pcm32, float32 };

inline unsigned bytes_per_sample(wav_kind kind) {
    return kind == wav_kind::pcm16 ? 2 : kind == wav_kind::pcm24 ? 3 : 4;
}

// "16-bit PCM", "24-bit PCM (WAVE_FORMAT_EXTENSIBLE)", "32-bit float": as the summary says it.
std::string kind_text(wav_kind kind);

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

// The stored block with the record of this name holding data: every such record (names
// compared up to their first zero byte, as the component reads them) is given data in place
// of its own; with none, a record is added after the last one the component reads, before
// any bytes it would not read. Every other record stays as it was, byte for byte.
std::vector<std::uint8_t> with_setting_record(const std::vector<std::uint8_t>& block,
                                              const std::string& name,
                                              const std::vector<std::uint8_t>& data);

// The data of the last record of this name that the component reads (it takes the later of
// two), names compared as with_setting_record compares them; false when there is none.
bool setting_record_data(const std::vector<std::uint8_t>& block, const std::string& name,
                         std::vector<std::uint8_t>* data);

// A stored list of names edited: the replacement when one is given, else the list with the
// added names that are not in it yet appended and the removed ones taken out. Names
// compare with ASCII letters folded, as file names and extensions are matched.
struct name_list_edit {
    bool replace = false;
    std::vector<std::string> replacement, add, remove;
};
std::vector<std::string> edited_names(const std::vector<std::string>& stored,
                                      const name_list_edit& edit);

// "[#####.....]  45%" for a fraction in [0, 1].
std::string progress_bar(double fraction, unsigned width);

// "name: value" for info, with each further line of a value that spans lines (broken at
// "\n", "\r\n" or "\r") indented by two spaces, so that only fields start at the margin.
std::string field_line(const std::string& name, const std::string& value);

// "0.891 (-1.0 dBFS)"; "0.000 (-inf dBFS)" for silence.
std::string peak_text(double peak);

}  // namespace app
