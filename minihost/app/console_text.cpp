/*
 * Builds the console's short texts from plain values, keeping no state between calls. Most are
 * direct formatting; start_note instead searches the component's console lines for set phrases, so
 * it depends on their exact wording.
 */
#include "console_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace app {

std::string kind_text(wav_kind kind) {
    switch (kind) {
        case wav_kind::pcm16:
            return "16-bit PCM";
        case wav_kind::pcm24:
            return "24-bit PCM (WAVE_FORMAT_EXTENSIBLE)";
        case wav_kind::pcm32:
            return "32-bit PCM (WAVE_FORMAT_EXTENSIBLE)";
        case wav_kind::float32:
            // Leaves the switch for the return below, which also answers for a value outside the
            // enum.
            break;
    }
    return "32-bit float";
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f s", seconds);
    return text;
}

std::string progress_bar(double fraction, unsigned width) {
    // Keeps filled within width, so that width - filled cannot wrap around; in this argument order
    // NaN becomes 0.
    fraction = std::min(1.0, std::max(0.0, fraction));
    const unsigned filled = static_cast<unsigned>(fraction * width + 0.5);
    char percent[8];
    // The bar rounds to nearest but the percentage is cut: 0.996 at width 10 fills all 10 places
    // and still reads 99%.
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
        // Steps over the "\n" of a "\r\n" pair, so "a\r\nb" gets one break, not two.
        if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
        line += "\n  ";
    }
    return line;
}

std::string peak_text(double peak) {
    char text[48];
    // Zero is kept away from log10. A tiny peak still shows its level: 0.0001 gives "0.000 (-80.0
    // dBFS)".
    if (peak <= 0.0)
        std::snprintf(text, sizeof(text), "0.000 (-inf dBFS)");
    else
        std::snprintf(text, sizeof(text), "%.3f (%.1f dBFS)", peak, 20.0 * std::log10(peak));
    return text;
}

namespace {

bool starts_with(const std::string& text, const char* start) {
    return text.compare(0, std::char_traits<char>::length(start), start) == 0;
}

}  // namespace

std::string start_note(const std::vector<mh::console_line>& lines, const std::string& plugin) {
    const std::string named = plugin + ": ";
    bool unknown = false;
    for (const mh::console_line& line : lines) {
        if (!starts_with(line.message, named.c_str())) continue;
        const std::string words = line.message.substr(named.size());
        // "resumed 30 ms after the seek to ..." is cut before " after", giving " (the plug-in
        // resumed 30 ms after it)". This returns at once, so it outranks an unknown time noted
        // earlier.
        if (line.severity == 2 && starts_with(words, "resumed ")) {
            const size_t after = words.find(" after the seek to ");
            if (after != std::string::npos)
                return " (the plug-in " + words.substr(0, after) + " after it)";
        }
        if (line.severity == 3 &&
            (starts_with(words, "gives no time after a seek; ") ||
             (starts_with(words, "gave a time ") &&
              words.find("; taken as landing where asked") != std::string::npos)))
            unknown = true;
    }
    return unknown ? " (exactness unknown)" : "";
}

}  // namespace app
