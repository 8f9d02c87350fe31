// One decode of one item through a plug-in's extended-read exports (pull decoding): the
// thread that drives the session asks the plug-in for bytes itself, with no window thread,
// no dummy output and no polling. Every call on one session comes from one thread (the
// reader that reads ahead of its decoder, read_ahead.h), except raise_killswitch. Several
// sessions, on any threads, may be open at once; the plug-in's own lock keeps their calls
// apart. The caller keeps the plug-in loaded for the session's whole life.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "extended_read.h"
#include "guarded_buffer.h"
#include "line_sink.h"
#include "ring_writer.h"

namespace wa {

class pull_session {
public:
    // Opens the item asking for 24 bits, the item's own channels and rate, and an unknown
    // size: plug-ins that know depths give 16, 24 or 32 as asked, and a 16-bit source read
    // at 24 gives exactly the same samples, while a 24-bit one keeps its low bits (a 32-bit
    // integer source read so keeps 24 of its bits). An answer of 8, 16, 24 or 32 bits is
    // taken; a refusal, another answer, or a size that does not match the item's length
    // (known_seconds, when above 0) within 10 % closes the handle and opens again asking
    // for 16, as plug-ins without depths expect. The size check catches a plug-in that
    // leaves the request as it found it and writes 16-bit data. Null when neither open
    // gives a usable answer (channels below 1, no rate, bits other than 8, 16, 24 or 32) or
    // the plug-in's lock could not be had; the caller then plays the item instead.
    // lines: where the session's lines go (null: the default).
    static std::unique_ptr<pull_session> open(extended_read& reader, const char* utf8_path,
                                              double known_seconds = 0,
                                              std::shared_ptr<line_sink> lines = nullptr);

    pull_session(const pull_session&) = delete;
    pull_session& operator=(const pull_session&) = delete;
    // Raises the killswitch, then closes the handle.
    ~pull_session();

    // Whole frames, at most 8192, valid until the next call; the byte count, 0 at the end
    // and from the first failure on (a read error, or the plug-in's lock not had in time),
    // which is reported on the console once.
    int get_pcm(const void** data, int* bytes, int* sample_rate, int* bits, int* channels);

    // Makes the next frame handed out frame round(t × rate) (t < 0 counts as 0). With
    // setTime the plug-in is asked for floor(t × 1000) ms and the frames up to the target
    // are dropped. Without it (or when it refuses) the session reads and drops frames
    // forward from where it is, or reopens the item for a target behind it: slow for a far
    // target in a long item. False once the session has failed (this seek included).
    bool seek(double seconds);

    // Any thread: the plug-in sees the killswitch raised from its next look on, and the
    // session asks for nothing more. Raised for good.
    void raise_killswitch();

    bool failed() const { return failed_; }
    const extended_read_format& format() const { return format_; }
    // The depth asked of the open that gave the format; every reopen asks it again.
    int requested_bits() const { return requested_bits_; }

private:
    pull_session(extended_read& reader, std::string path, std::intptr_t handle, int requested_bits,
                 const extended_read_format& format, guarded_buffer buffer, int capacity,
                 std::shared_ptr<line_sink> lines);

    // Opens through the reader asking for `bits`: the handle, or 0 with nothing left open.
    // *timed_out tells a lock not had apart from a refusal. An answer beyond any sound is
    // said unless *refusal_said is set already, and then sets it: the retry at 16 bits that
    // gets the same answer is the same fault.
    static std::intptr_t open_handle(extended_read& reader, const char* utf8_path, int bits,
                                     extended_read_format* format, int* capacity, bool* timed_out,
                                     line_sink* lines, bool* refusal_said = nullptr);
    void close_handle();
    void fail(fixed_line why, std::initializer_list<std::int32_t> args = {});
    // Brings the bytes not yet handed out to the front of the buffer.
    void compact();
    // Drops up to skip_ whole frames from the front of the buffer.
    void drop_skipped();
    bool reopen();

    extended_read& reader_;
    const std::shared_ptr<line_sink> lines_;
    const std::string path_;  // UTF-8, for a reopen
    std::intptr_t handle_;
    const int requested_bits_;
    const extended_read_format format_;
    const int frame_bytes_;
    // Twice what is asked of each getData, ending at a guard page: a plug-in that writes more
    // than it was asked (and says so) fails the read, one that writes far more faults.
    guarded_buffer buffer_;
    const int capacity_;           // bytes asked at most: 8192 whole frames
    int filled_ = 0;               // bytes of the buffer read from the plug-in
    int handed_ = 0;               // of those, bytes handed out by the last get_pcm
    std::int64_t next_frame_ = 0;  // the item's frame the buffer starts at
    std::int64_t skip_ = 0;        // frames still to drop after a seek
    // The plug-in may read it during any call on the handle: raised by raise_killswitch
    // from any thread and for each close, lowered again only for a reopen not aborted.
    volatile LONG killswitch_ = 0;
    std::atomic<bool> aborted_{false};  // raise_killswitch was called
    bool ended_ = false;
    bool failed_ = false;
};

// A pull session as a reading thread's source (ring_writer.h).
class pull_source final : public pcm_source {
public:
    explicit pull_source(pull_session& session) : session_(session) {}
    int get_pcm(const void** data, int* bytes, int* sample_rate, int* bits,
                int* channels) override {
        return session_.get_pcm(data, bytes, sample_rate, bits, channels);
    }
    void seek(double seconds) override { session_.seek(seconds); }
    bool failed() const override { return session_.failed(); }

private:
    pull_session& session_;
};

}  // namespace wa
