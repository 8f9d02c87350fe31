// Items holding the 16-bit ramp of the test tone files (testplugins/tone_signal.h), so that a
// program decoding them can check every sample it gets: the value a host receives for a
// frame and channel, and the same ramp as a RIFF WAV file's bytes.
#pragma once

#include <cstdint>
#include <string>

#include "tone_signal.h"

namespace testsupport {

// The sample the host gets for this frame and channel of a 16-bit ramp item.
inline double ramp_value(std::int64_t frame, int channel, int channels) {
    const auto stored = static_cast<std::uint16_t>(
        tone_sample(static_cast<std::uint32_t>(frame), channel, 16, channels));
    return static_cast<std::int16_t>(stored) / 32768.0;
}

// A 16-bit PCM WAV file of the ramp.
inline std::string ramp_wav(int rate, int channels, int frames) {
    std::string data;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            const std::uint32_t v = tone_sample(static_cast<std::uint32_t>(f), c, 16, channels);
            data += static_cast<char>(v & 0xFF);
            data += static_cast<char>((v >> 8) & 0xFF);
        }
    std::string b = "RIFF";
    auto put = [&b](std::uint32_t x, int bytes) {
        for (int i = 0; i < bytes; ++i) b += static_cast<char>((x >> (8 * i)) & 0xFF);
    };
    put(static_cast<std::uint32_t>(36 + data.size()), 4);
    b += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(static_cast<std::uint32_t>(channels), 2);
    put(static_cast<std::uint32_t>(rate), 4);
    put(static_cast<std::uint32_t>(rate * channels * 2), 4);
    put(static_cast<std::uint32_t>(channels * 2), 2);
    put(16, 2);
    b += "data";
    put(static_cast<std::uint32_t>(data.size()), 4);
    return b + data;
}

}  // namespace testsupport
