// The output module handed to a plug-in ("Dummy Output"): its Write fills a queue of PCM
// bytes (byte_queue.h) that the player drains with get_pcm, and its seeks follow the
// exact-sample seek rule (seek_state.h). The record's functions take no context, so they act
// on the process-wide current_output. Threads and locks: dummy_output.cpp.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "byte_queue.h"
#include "line_sink.h"
#include "seek_state.h"
#include "stragglers.h"
#include "win_handles.h"
#include "winamp_records.h"

namespace wa {

// How far the plug-in's output has come since the last reset. Only ever rises.
enum output_state : int {
    idle = 0,
    opened = 1,
    can_write = 2,
    writing = 3,
    eof = 4,
    closed = 5,
};

class dummy_output {
public:
    // lines: where this playback's lines go (null: the default); kept for the output's life.
    explicit dummy_output(std::shared_ptr<line_sink> lines = nullptr);
    dummy_output(const dummy_output&) = delete;
    dummy_output& operator=(const dummy_output&) = delete;
    // Clears current_output when it still points here.
    ~dummy_output();

    // ---- The player's thread --------------------------------------------------------
    // Starts a play: state idle, counters 0, nothing queued, no seek pending, the record
    // refilled with `window` as its main window.
    bool reset(HWND window);
    // The record handed to the plug-in. It lives as long as the process, so a plug-in
    // thread that kept its address reads valid memory whenever it calls.
    Out_Module* out_module();
    output_state state() const { return static_cast<output_state>(state_.load()); }
    // The plug-in is about to be told to stop: CanWrite answers the abort room until
    // Close, IsPlaying 0, writes are dropped, and a waiting get_pcm returns.
    void abort();
    // Drops every queued byte; what get_pcm handed out last stays valid.
    bool flush();
    // A seek to `seconds`, asked of the plug-in as request_ms (by the seek rule), in steps
    // around the request. begin_seek, before it: from here on nothing queued goes to the
    // host. seek_requested, once the plug-in's SetOutputTime has returned: what it wrote
    // before that call is dropped (unless it has flushed already), and what it writes
    // next is held until its Flush (at most 300 ms while its habit is unknown, 1 s once
    // it is known to flush, not at all once it is known not to); from what follows, the
    // frames before round(seconds x rate) are dropped. cancel_seek, when the request did
    // not reach the plug-in: the queue is dropped and nothing more is done.
    void begin_seek(double seconds, int request_ms);
    void seek_requested();
    void cancel_seek();
    // A plug-in that landed late is asked again, earlier (get_pcm answers seek_again):
    // begin_retry gives the time to ask for (-1: none, get_pcm then goes on), and
    // retry_sent says whether the request was made.
    int begin_retry();
    void retry_sent(bool asked);
    // Waits up to timeout_ms for the plug-in's first CanWrite (or any later state), or for
    // its playback to be broken, whose stream then ends at once.
    bool wait_for_decoding(DWORD timeout_ms);
    // Hands out the next queued PCM, whole frames, at most one block (8192 frames),
    // without allocating; the bytes stay valid until the next get_pcm or destruction.
    // Less than a block goes out at the end, when the plug-in asks IsPlaying, or after a
    // 200 ms slice without a block; otherwise it waits. 0 only at the end of the stream
    // (or after about 30 s without data, with "get_pcm many timeout!."); seek_again, with
    // nothing handed out, when the plug-in is to be asked again for a seek (begin_retry).
    static constexpr int seek_again = -1;
    int get_pcm(const void** data, int* length, int* sample_rate, int* bits_per_sample,
                int* channels);
    // Waits up to 500 ms for the decode thread to end and leaves it to finish when it does
    // not (never terminated); empties the queue, whose storage stays until destruction.
    // Safe to call twice.
    bool cleanup();

    // What this play has shown of the plug-in's seeks; the player keeps it between plays.
    seek_habit habit() const;
    void set_habit(const seek_habit& habit);
    // The plug-in's module, kept loaded for a thread of this output left to finish.
    void set_plugin_module(HMODULE module) { plugin_module_ = module; }
    // What threads of this playback left to finish share; made on first use, closed when
    // the output was.
    std::shared_ptr<detached_playback> left_behind();
    // Before destruction: stops being the current output and waits a bounded time until
    // no call of the record's functions is still running. False when one still is: the
    // output must then not be freed.
    bool retire();

    // ---- The window thread ----------------------------------------------------------
    // The plug-in's end-of-file message, or a command of its that ends the song.
    void signal_eof();
    // Right before SetOutputTime is called: what is queued now is the old position; what
    // comes after may already be the new one and is never dropped as old.
    void seek_reaches_plugin();

private:
    // Bodies of the record's functions, on the plug-in's threads.
    int open(int sample_rate, int channels, int bits_per_sample);
    int close();
    // The plug-in did what no sound does: said once, and get_pcm ends the stream.
    void break_playback(fixed_line why, std::initializer_list<std::int32_t> args);
    int write(const char* buf, int len);
    void wake_consumer_at_level();
    int can_write();
    int is_playing();
    int plugin_flush(int t);
    int output_time();
    int written_time();

    // Raises state to `to` unless it is there or beyond; answers the state before, and
    // wakes a wait for the decoding when this raise crossed can_write.
    int raise_state(output_state to);
    void wake_all();
    static void fill_record(Out_Module* record, HWND window);
    friend Out_Module* detached_out_module();
    void remember_decode_thread();

    // With lock_ held exclusively, by the guard given: the bytes the consumer may take now,
    // in whole frames (none while a seek holds the writes); the frames before a seek's
    // target dropped once its first bytes are there.
    std::uint32_t visible_bytes(const srw_exclusive& hold) const;
    void apply_seek_drop(const srw_exclusive& hold);

    static int WA_CDECL entry_open(int samplerate, int numchannels, int bitspersamp,
                                   int bufferlenms, int prebufferms);
    static void WA_CDECL entry_close();
    static int WA_CDECL entry_write(char* buf, int len);
    static int WA_CDECL entry_can_write();
    static int WA_CDECL entry_is_playing();
    static void WA_CDECL entry_flush(int t);
    static int WA_CDECL entry_output_time();
    static int WA_CDECL entry_written_time();
    // Runs step under lock_ held exclusively.
    template <typename Step>
    auto locked(Step step) {
        srw_exclusive hold(lock_);
        return step();
    }

    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE wake_ = CONDITION_VARIABLE_INIT;  // get_pcm, wait_for_decoding

    byte_queue queue_;              // lock_, but for what byte_queue.h says runs without it
    std::uint32_t wake_bytes_ = 0;  // lock_: the fill level that wakes a waiting consumer
    std::atomic<bool> consumer_waiting_{false};
    bool drain_asked_ = false;  // lock_: the plug-in asked IsPlaying: hand out what is there
    bool started_ = false;      // lock_: reset done and not cleaned up since

    std::atomic<bool> abort_requested_{false};
    std::atomic<bool> breaking_{false};  // break_playback was called since the reset
    std::atomic<bool> broken_{false};    // and has said its line
    std::atomic<int> state_{idle};

    seek_state seek_;  // lock_

    std::atomic<HANDLE> decode_thread_{nullptr};
    std::atomic<bool> decode_thread_named_{false};  // since the last reset
    // Set by reset: CanWrite calls from this thread name no decode thread.
    std::atomic<DWORD> window_thread_id_{0};
    const std::shared_ptr<line_sink> lines_;
    HMODULE plugin_module_ = nullptr;                 // player's thread
    std::shared_ptr<detached_playback> left_behind_;  // player's thread
};

// The dummy output of the most recently constructed player; null when none is alive.
extern std::atomic<dummy_output*> current_output;

// A record with the same functions and no main window. A player hands it to its plug-in
// when it goes, so that a plug-in calling its output later (from Stop or Quit) finds no
// window of a gone player; the functions then find no current output and do nothing.
Out_Module* detached_out_module();

}  // namespace wa
