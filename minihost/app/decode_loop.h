// The decode command's loop, callable without the command line: pulls every block of an
// opened decoder, checks that the format holds, takes the peak, converts and writes the
// samples, and commits the WAV file only when the whole item came through. It draws
// nothing and says nothing: the caller reports the result.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "exit_codes.h"
#include "host_sdk.h"
#include "minihost.h"
#include "wav_output.h"

namespace app {

struct decode_result {
    exit_code code = exit_ok;  // exit_ok, exit_decode or exit_output
    std::uint64_t frames = 0;
    unsigned rate = 0, channels = 0;
    double peak = 0.0;
    std::string error;  // one line saying why, when code is not exit_ok
};

struct decode_hooks {
    // After each block, with the frames written so far and the stream's rate.
    std::function<void(std::uint64_t frames, unsigned rate)> progress;
    // Read before each block; once true the decode stops with exit_decode.
    const std::atomic<bool>* stop = nullptr;
    // The host whose console to watch: the component signals a hand-off that gave up only
    // there, so an error line during the loop fails the decode. Null: not watched.
    const mh::host_api* console = nullptr;
    // The console's line count when the decoder was opened: a decoder that reads ahead
    // may fail, and say so, before the loop begins. SIZE_MAX: the count at the loop's start.
    size_t console_mark = SIZE_MAX;
};

// Decodes into an output whose temporary file is created already, and commits it.
decode_result decode_to_wav(host::input_service* decoder, wav_output& out,
                            const decode_hooks& hooks = {});
// Creates the temporary file for target first (exit_output when it cannot be).
decode_result decode_to_wav(host::input_service* decoder, const std::wstring& target, wav_kind kind,
                            const decode_hooks& hooks = {});

}  // namespace app
