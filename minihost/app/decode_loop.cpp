/*
 * Pulls blocks from a decoder until it reports the end, and writes them through a wav_output that
 * is committed only if nothing went wrong. The first block fixes the rate and channel count, and
 * each later block must match. Since the end of the stream and a failure look alike from
 * decode_chunk, the host's console is checked after the loop and before the commit. Every error
 * path returns without committing.
 */
#include "decode_loop.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "sample_convert.h"

namespace app {
namespace {

// Works on a snapshot of the console and counts only severity 1. When first is at or past the end,
// the loop does not run and the result is 0.
size_t error_lines_since(const mh::host_api& api, size_t first) {
    const std::vector<mh::console_line> lines = api.console_lines();
    size_t errors = 0;
    for (size_t i = first; i < lines.size(); ++i)
        if (lines[i].severity == 1) ++errors;
    return errors;
}

// Takes the result so far by value, so a failed decode still reports the frames, rate and peak it
// had reached.
decode_result failed(decode_result r, exit_code code, std::string error) {
    r.code = code;
    r.error = std::move(error);
    return r;
}

}  // namespace

decode_result decode_to_wav(host::input_service* decoder, wav_output& out,
                            const decode_hooks& hooks) {
    decode_result r;
    // A failed hand-off also ends the stream with 0; the component says so on the console.
    const size_t console_mark = !hooks.console ? 0
                                : hooks.console_mark != SIZE_MAX
                                    ? hooks.console_mark
                                    : hooks.console->console_lines().size();
    mh::sample_block block;
    std::string error;
    for (;;) {
        // Tested once per block, so a stop request waits for the block in progress to finish.
        if (hooks.stop && hooks.stop->load())
            return failed(r, exit_decode, "interrupted; nothing was written");
        const int n = decoder->decode_chunk(&block);
        if (n <= 0) break;
        if (block.channels() == 0 || block.sample_rate() == 0)
            return failed(r, exit_decode,
                          "the component delivered a block without a format; nothing was written");
        // A rate of 0 doubles as "no block yet", which works because the check above refuses
        // blocks whose rate is 0.
        if (r.rate == 0) {
            r.rate = block.sample_rate();
            r.channels = block.channels();
        } else if (block.sample_rate() != r.rate || block.channels() != r.channels) {
            return failed(r, exit_decode,
                          "the stream changed format part-way (" + std::to_string(r.rate) +
                              " Hz, " + std::to_string(r.channels) + " ch to " +
                              std::to_string(block.sample_rate()) + " Hz, " +
                              std::to_string(block.channels()) +
                              " ch), which one WAV file cannot hold; nothing was written");
        }
        // Counts single samples, not frames: 576 frames in stereo make 1152. Widening before the
        // multiplication keeps the product from wrapping in 32 bits.
        const size_t count = static_cast<size_t>(block.sample_count()) * r.channels;
        const double* samples = block.sample_buffer();
        r.peak = std::max(r.peak, sse2_peak(samples, count));
        if (!out.write_samples(samples, count, &error))
            return failed(r, exit_output, error + "; nothing was written");
        r.frames += block.sample_count();
        if (hooks.progress) hooks.progress(r.frames, r.rate);
    }
    if (hooks.console && error_lines_since(*hooks.console, console_mark) > 0)
        return failed(r, exit_decode,
                      "decoding failed part-way (see the component's message above); nothing "
                      "was written");
    // Comes after the console check, so a decoder that failed before its first block is reported
    // as a failure rather than as an item without audio.
    if (r.rate == 0) return failed(r, exit_decode, "the item gave no audio; nothing was written");
    if (!out.commit(r.rate, r.channels, &error)) return failed(r, exit_output, error);
    return r;
}

decode_result decode_to_wav(host::input_service* decoder, const std::wstring& target, wav_kind kind,
                            const decode_hooks& hooks) {
    wav_output out(target, kind);
    std::string error;
    // Creating the file first means an unwritable target fails before any block is decoded.
    if (!out.create(&error)) {
        decode_result r;
        r.code = exit_output;
        r.error = error;
        return r;
    }
    return decode_to_wav(decoder, out, hooks);
}

}  // namespace app
