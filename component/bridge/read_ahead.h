// Direct reading with the plug-in's work and the host's overlapped: a thread of the
// decoder's own makes every call on the item's extended-read handle (open, getData, setTime,
// close) and puts what it reads, whole blocks of at most 8192 frames, into a ring at most
// read_ahead_blocks ahead of the host. The host thread only takes blocks and posts seeks, so
// a host that converts or scans spends the longer of the plug-in's time and its own, not
// their sum. Results are the pull session's: the same blocks, the same seeks, the same end
// and failures with their console lines.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "extended_read.h"
#include "line_sink.h"

namespace wa {

// Blocks read ahead of the host at most.
inline constexpr unsigned read_ahead_blocks = 8;

class read_ahead {
public:
    // Starts the reading thread, which opens the item (pull_session::open with
    // known_seconds), and waits for the open's answer. Null when it gave nothing usable, or
    // no thread or memory could be had: the caller then plays the item instead. `keep` is
    // held for as long as the thread runs (it keeps the reader's plug-in loaded), `module`
    // is the plug-in's module, kept loaded for a thread left to finish. lines: where the
    // decode's lines go (null: the default).
    static std::unique_ptr<read_ahead> start(extended_read& reader, const std::string& utf8_path,
                                             double known_seconds, HMODULE module,
                                             std::shared_ptr<void> keep,
                                             std::shared_ptr<line_sink> lines = nullptr);
    // Raises the killswitch and waits at most 500 ms for the thread; a thread still inside
    // the plug-in then is left to finish (stragglers.h) and closes its handle itself.
    ~read_ahead();
    read_ahead(const read_ahead&) = delete;
    read_ahead& operator=(const read_ahead&) = delete;

    // The host's thread. As pull_session::get_pcm: whole frames, at most 8192, valid until
    // the next call; 0 at the end and from a failure on. Waits for the reader when it is
    // not ahead.
    int get_pcm(const void** data, int* bytes, int* sample_rate, int* bits, int* channels);
    // Posts a seek; the next block handed out is the item's frame round(t x rate). Blocks
    // read for the position before are dropped, never handed out.
    void seek(double seconds);

    const extended_read_format& format() const;
    // The depth asked of the open that gave the format.
    int requested_bits() const;

    // Tests: the reading thread's id.
    DWORD thread_id() const;

    struct shared;  // what the host's side and the reading thread share

private:
    explicit read_ahead(std::shared_ptr<shared> state);

    std::shared_ptr<shared> state_;
    bool holding_ = false;  // the block handed out last is still in the ring
    bool at_end_ = false;   // the end (or failure) of the current position was handed out
    int epoch_ = 0;         // seeks posted so far
};

// How long release waits for a call into the plug-in to return before it leaves the
// reading thread to finish.
inline constexpr DWORD read_ahead_release_wait_ms = 500;

}  // namespace wa
