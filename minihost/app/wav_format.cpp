#include "wav_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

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
void put_tag(std::vector<std::uint8_t>* v, const char* tag) {
    v->insert(v->end(), tag, tag + 4);
}

constexpr unsigned format_pcm = 1;
constexpr unsigned format_ieee_float = 3;

size_t header_size(wav_kind kind) {
    return kind == wav_kind::pcm16 ? 44 : 58;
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

std::vector<std::uint8_t> wav_header(wav_kind kind, unsigned rate, unsigned channels,
                                     std::uint32_t data_bytes) {
    const unsigned bps = bytes_per_sample(kind);
    const unsigned block_align = bps * channels;
    std::vector<std::uint8_t> h;
    h.reserve(header_size(kind));
    put_tag(&h, "RIFF");
    put32(&h, static_cast<std::uint32_t>(header_size(kind) - 8 + data_bytes));
    put_tag(&h, "WAVE");
    put_tag(&h, "fmt ");
    put32(&h, kind == wav_kind::pcm16 ? 16 : 18);
    put16(&h, kind == wav_kind::pcm16 ? format_pcm : format_ieee_float);
    put16(&h, channels);
    put32(&h, rate);
    put32(&h, rate * block_align);
    put16(&h, block_align);
    put16(&h, bps * 8);
    if (kind == wav_kind::float32) {
        put16(&h, 0);  // no extra format bytes
        put_tag(&h, "fact");
        put32(&h, 4);
        put32(&h, block_align ? data_bytes / block_align : 0);  // frames
    }
    put_tag(&h, "data");
    put32(&h, data_bytes);
    return h;
}

std::uint64_t max_data_bytes(wav_kind kind) {
    return 0xFFFFFFFFull - (header_size(kind) - 8);
}

void append_samples(wav_kind kind, const double* samples, size_t count,
                    std::vector<std::uint8_t>* out) {
    const size_t start = out->size();
    out->resize(start + count * bytes_per_sample(kind));
    std::uint8_t* p = out->data() + start;
    if (kind == wav_kind::pcm16) {
        for (size_t i = 0; i < count; ++i, p += 2) {
            double v = std::nearbyint(samples[i] * 32768.0);
            v = std::min(32767.0, std::max(-32768.0, v));
            const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
            p[0] = static_cast<std::uint8_t>(s);
            p[1] = static_cast<std::uint8_t>(s >> 8);
        }
    } else {
        for (size_t i = 0; i < count; ++i, p += 4) {
            const float f = static_cast<float>(samples[i]);
            std::uint32_t bits;
            std::memcpy(&bits, &f, 4);
            for (int b = 0; b < 4; ++b) p[b] = static_cast<std::uint8_t>(bits >> (8 * b));
        }
    }
}

std::string item_extension(const std::string& path) {
    std::string p = path;
    const bool url = p.find("://") != std::string::npos;
    if (url) p = p.substr(0, p.find_first_of("?#"));
    const size_t sep = p.find_last_of("/\\|");
    std::string name = sep == std::string::npos ? p : p.substr(sep + 1);
    // The component names a URL's copy, and so its extension, by the decoded path: decoded
    // when that gives UTF-8 (a control byte as '_'), as it stands otherwise.
    if (url) {
        const std::string decoded = host::percent_decode(name);
        if (host::valid_utf8(decoded)) name = decoded;
    }
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::string();
    return name.substr(dot + 1);
}

bool extension_listed(const std::string& listing, const std::string& extension) {
    if (extension.empty()) return false;
    size_t begin = 0;
    while (begin <= listing.size()) {
        size_t end = listing.find_first_of("/;", begin);
        if (end == std::string::npos) end = listing.size();
        if (same_ignoring_case(listing.substr(begin, end - begin), extension)) return true;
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

std::string progress_bar(double fraction, unsigned width) {
    fraction = std::min(1.0, std::max(0.0, fraction));
    const unsigned filled = static_cast<unsigned>(fraction * width + 0.5);
    char percent[8];
    std::snprintf(percent, sizeof(percent), "%3u%%", static_cast<unsigned>(fraction * 100.0));
    return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " + percent;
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
