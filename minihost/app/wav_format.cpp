/*
 * Builds WAV headers, finds and matches file extensions, edits length-prefixed setting records and
 * name lists, and formats text for the summary and progress lines. wav_header appends chunks
 * through the little-endian put helpers, while header_size states the total separately; the two
 * must agree, because the RIFF size and max_data_bytes are computed from header_size. For setting
 * blocks, records_of gathers what wa::read_setting_block reports, and the two record functions
 * then work on pointers into the caller's block. The functions keep no state between calls.
 */
#include "wav_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "setting_block.h"
#include "url_text.h"

namespace app {
namespace {

void put16(std::vector<std::uint8_t>* v, unsigned x) {
    v->push_back(static_cast<std::uint8_t>(x));
    v->push_back(static_cast<std::uint8_t>(x >> 8));
}
void put32(std::vector<std::uint8_t>* v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v->push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
// Takes exactly four characters and leaves out the terminator, so a shorter tag would break the
// chunk layout.
void put_tag(std::vector<std::uint8_t>* v, const char* tag) {
    v->insert(v->end(), tag, tag + 4);
}
std::uint32_t get32(const std::vector<std::uint8_t>& v, size_t at) {
    return std::uint32_t{v[at]} | std::uint32_t{v[at + 1]} << 8 | std::uint32_t{v[at + 2]} << 16 |
           std::uint32_t{v[at + 3]} << 24;
}

// With the extensible tag, the real sample format is named by the sub-format GUID at the end of
// the fmt chunk.
constexpr unsigned format_pcm = 1;
constexpr unsigned format_ieee_float = 3;
constexpr unsigned format_extensible = 0xFFFE;

bool extensible(wav_kind kind) {
    return kind == wav_kind::pcm24 || kind == wav_kind::pcm32;
}

// 44 is 12 bytes of RIFF/WAVE, 8 + 16 of fmt and 8 of data header. Extensible adds 24 bytes of fmt
// (68); float adds a 2-byte extra size and a 12-byte fact chunk (58). Change this together with
// wav_header.
size_t header_size(wav_kind kind) {
    return kind == wav_kind::pcm16 ? 44 : extensible(kind) ? 68 : 58;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace

std::string kind_text(wav_kind kind) {
    switch (kind) {
        case wav_kind::pcm16:
            return "16-bit PCM";
        case wav_kind::pcm24:
            return "24-bit PCM (WAVE_FORMAT_EXTENSIBLE)";
        case wav_kind::pcm32:
            return "32-bit PCM (WAVE_FORMAT_EXTENSIBLE)";
        // Leaves the switch for the return below, so every path out of the function returns a
        // string.
        case wav_kind::float32:
            break;
    }
    return "32-bit float";
}

// Entry i has exactly i + 1 bits set, one speaker per channel: 6 channels take masks[5], 0x3F, the
// front three, LFE and back pair. Zero channels also give 0.
std::uint32_t channel_mask(unsigned channels) {
    // FL 0x1, FR 0x2, FC 0x4, LFE 0x8, BL 0x10, BR 0x20, BC 0x100, SL 0x200, SR 0x400.
    static const std::uint32_t masks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    return channels >= 1 && channels <= 8 ? masks[channels - 1] : 0;
}

// The length depends on kind alone, never on rate, channels or data_bytes. wav_output relies on
// this: it writes a header of zeros to reserve the room and overwrites it at commit without moving
// the samples.
std::vector<std::uint8_t> wav_header(wav_kind kind, unsigned rate, unsigned channels,
                                     std::uint32_t data_bytes) {
    const unsigned bps = bytes_per_sample(kind);
    const unsigned block_align = bps * channels;
    const size_t fmt_size = kind == wav_kind::pcm16 ? 16 : extensible(kind) ? 40 : 18;
    std::vector<std::uint8_t> h;
    h.reserve(header_size(kind));
    put_tag(&h, "RIFF");
    // Counts everything after this field. One 24-bit mono frame gives 68 - 8 + 3 + 1 = 64, the 1
    // being the pad byte. The sum fits 32 bits only while data_bytes stays within max_data_bytes.
    put32(&h, static_cast<std::uint32_t>(header_size(kind) - 8 + data_bytes + (data_bytes & 1)));
    put_tag(&h, "WAVE");
    put_tag(&h, "fmt ");
    put32(&h, static_cast<std::uint32_t>(fmt_size));
    put16(&h, kind == wav_kind::pcm16     ? format_pcm
              : kind == wav_kind::float32 ? format_ieee_float
                                          : format_extensible);
    put16(&h, channels);
    put32(&h, rate);
    // Bytes per second: 24-bit stereo at 48000 has 6-byte frames, so 288000.
    put32(&h, rate * block_align);
    put16(&h, block_align);
    put16(&h, bps * 8);
    if (extensible(kind)) {
        // 2 bytes of valid bits, 4 of channel mask and 16 of GUID; with the 18 bytes up to here
        // they make the 40 of fmt_size.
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
        // The placeholder header is made with 0 channels, so block_align can be 0 and must not be
        // divided by.
        put32(&h, block_align ? data_bytes / block_align : 0);  // frames
    }
    put_tag(&h, "data");
    // The data size leaves the pad byte out, unlike the RIFF size above.
    put32(&h, data_bytes);
    return h;
}

// For 16-bit PCM this is 4294967295 - 36, rounded down to the even 4294967258. As the limit is
// even, an odd size below it still has a byte left for the pad.
std::uint64_t max_data_bytes(wav_kind kind) {
    return (0xFFFFFFFFull - (header_size(kind) - 8)) & ~1ull;
}

std::string item_extension(const std::string& path) {
    std::string p = path;
    const bool url = p.find("://") != std::string::npos;
    // Only addresses are cut here, since '?' and '#' have no such meaning in other paths. It has
    // to come before the separator search: a query such as "?f=x/y.ogg" would otherwise supply the
    // name.
    if (url) p = p.substr(0, p.find_first_of("?#"));
    const size_t sep = p.find_last_of("/\\|");
    std::string name = sep == std::string::npos ? p : p.substr(sep + 1);
    // The component names a URL's copy, and so its extension, by the decoded path: decoded
    // when that gives UTF-8 (a control byte as '_'), as it stands otherwise.
    if (url) {
        // Decoding follows the split, so an encoded slash cannot change which element is the last,
        // and precedes the dot search, so "song%2Emp3" gives "mp3".
        const std::string decoded = host::percent_decode(name);
        if (host::valid_utf8(decoded)) name = decoded;
    }
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::string();
    return name.substr(dot + 1);
}

// An empty extension is refused first, as it would match the empty token left by a doubled or
// trailing separator.
bool extension_listed(const std::string& listing, const std::string& extension) {
    if (extension.empty()) return false;
    size_t begin = 0;
    while (begin <= listing.size()) {
        size_t end = listing.find_first_of("/;", begin);
        if (end == std::string::npos) end = listing.size();
        if (same_ignoring_case(listing.substr(begin, end - begin), extension)) return true;
        // For "mp3;mp2/wav" the tokens start at 0, 4 and 8; the last one ends at size 11, so begin
        // becomes 12 and ends the loop.
        begin = end + 1;
    }
    return false;
}

std::vector<std::uint8_t> plugin_path_block(const std::string& folder) {
    static const char name[] = "plugin_path";
    std::vector<std::uint8_t> block;
    put32(&block, sizeof(name) - 1);
    block.insert(block.end(), name, name + sizeof(name) - 1);
    put32(&block, static_cast<std::uint32_t>(folder.size()));
    block.insert(block.end(), folder.begin(), folder.end());
    return block;
}

namespace {

// The records as the component's own reader finds them, names cut at their first zero byte.
std::vector<wa::setting_record> records_of(const std::vector<std::uint8_t>& block,
                                           std::size_t* taken) {
    std::vector<wa::setting_record> records;
    *taken = wa::read_setting_block(
        block.data(), block.size(),
        [](const wa::setting_record& r, void* to) {
            // The callback captures nothing, so the vector reaches it through the void pointer.
            static_cast<std::vector<wa::setting_record>*>(to)->push_back(r);
        },
        &records);
    return records;
}

bool named(const wa::setting_record& r, const std::string& name) {
    return r.name_length == name.size() && std::equal(name.begin(), name.end(), r.name);
}

}  // namespace

std::vector<std::uint8_t> with_setting_record(const std::vector<std::uint8_t>& block,
                                              const std::string& name,
                                              const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out;
    // The 8 is for the two length words of an added record.
    out.reserve(block.size() + name.size() + data.size() + 8);
    std::size_t taken = 0;
    bool found = false;
    for (const wa::setting_record& r : records_of(block, &taken)) {
        // A record runs from its name's length word to the end of its data.
        const std::uint8_t* start = r.name - 4;
        // Found from the data, not from name + name_length: the reported name may be cut at a zero
        // byte, while the stored one runs on to this word.
        const std::uint8_t* data_length_word = r.data - 4;
        if (named(r, name)) {
            // Copies the name's length word and the whole stored name, including bytes after a
            // zero.
            out.insert(out.end(), start, data_length_word);
            put32(&out, static_cast<std::uint32_t>(data.size()));
            out.insert(out.end(), data.begin(), data.end());
            found = true;
        } else {
            out.insert(out.end(), start, r.data + r.data_length);
        }
    }
    if (!found) {
        put32(&out, static_cast<std::uint32_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        put32(&out, static_cast<std::uint32_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    // taken is where the component stops reading. An added record must go before these bytes, or
    // it would not be read either.
    out.insert(out.end(), block.begin() + static_cast<long>(taken), block.end());
    return out;
}

// Leaves *data untouched when no record matches.
bool setting_record_data(const std::vector<std::uint8_t>& block, const std::string& name,
                         std::vector<std::uint8_t>* data) {
    std::size_t taken = 0;
    bool found = false;
    for (const wa::setting_record& r : records_of(block, &taken)) {
        if (!named(r, name)) continue;
        data->assign(r.data,
                     r.data + r.data_length);  // the last of two counts, as in the component
        found = true;
    }
    return found;
}

// Removal wins over addition for a name in both lists. Additions are checked against the growing
// result, so stored "MP3" with added "mp3", "ogg", "OGG" gives "MP3", "ogg". Duplicates already
// stored are kept, and a replacement ignores the other lists.
std::vector<std::string> edited_names(const std::vector<std::string>& stored,
                                      const name_list_edit& edit) {
    if (edit.replace) return edit.replacement;
    auto listed = [](const std::vector<std::string>& names, const std::string& name) {
        return std::any_of(names.begin(), names.end(),
                           [&](const std::string& n) { return same_ignoring_case(n, name); });
    };
    std::vector<std::string> out;
    for (const std::string& name : stored)
        if (!listed(edit.remove, name)) out.push_back(name);
    for (const std::string& name : edit.add)
        if (!listed(out, name) && !listed(edit.remove, name)) out.push_back(name);
    return out;
}

std::string progress_bar(double fraction, unsigned width) {
    // The argument order turns NaN into 0. The clamp also keeps filled at or below width, so width
    // - filled cannot wrap.
    fraction = std::min(1.0, std::max(0.0, fraction));
    const unsigned filled = static_cast<unsigned>(fraction * width + 0.5);
    char percent[8];
    // The percentage is cut while the bar is rounded: 0.996 at width 10 fills all ten places but
    // shows 99%, so 100% appears only at the very end.
    std::snprintf(percent, sizeof(percent), "%3u%%", static_cast<unsigned>(fraction * 100.0));
    return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " + percent;
}

std::string field_line(const std::string& name, const std::string& value) {
    std::string line = name + ": ";
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        // Skips the '\n' of a "\r\n" pair, which would otherwise count as a second line break.
        if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
        line += "\n  ";
    }
    return line;
}

std::string peak_text(double peak) {
    char text[48];
    if (peak <= 0.0)
        std::snprintf(text, sizeof(text), "0.000 (-inf dBFS)");
    else
        std::snprintf(text, sizeof(text), "%.3f (%.1f dBFS)", peak, 20.0 * std::log10(peak));
    return text;
}

}  // namespace app
