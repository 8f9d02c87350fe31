// The output module handed to a plug-in ("Dummy Output"): its Write fills a pair of
// hand-off buffers that the player drains with get_pcm. The record's functions take no
// context, so they act on the process-wide current_output. Lock rules: dummy_output.cpp.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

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
    dummy_output();
    dummy_output(const dummy_output&) = delete;
    dummy_output& operator=(const dummy_output&) = delete;
    // Clears current_output when it still points here.
    ~dummy_output();

    // Player's thread. reset starts a play: state idle, counters 0, the record refilled
    // with `window` as its main window, data_event created or reset.
    bool reset(HWND window);
    // The record handed to the plug-in. It lives as long as the process, so a plug-in
    // thread that kept its address reads valid memory whenever it calls.
    Out_Module* out_module();
    output_state state() const { return static_cast<output_state>(state_.load()); }
    void abort() { abort_requested_ = true; }
    bool flush();
    // Waits for the next filled buffer and hands its bytes out (valid until the next
    // get_pcm or destruction); 0 at the end of the stream.
    int get_pcm(const void** data, int* length, int* sample_rate, int* bits_per_sample,
                int* channels);
    // Waits up to 500 ms for the decode thread to end and leaves it to finish when it does
    // not (never terminated); closes data_event and releases both buffers. Safe to call
    // twice.
    bool cleanup();

    // The plug-in's module, kept loaded for a thread of this output left to finish.
    void set_plugin_module(HMODULE module) { plugin_module_ = module; }
    // What threads of this playback left to finish share; made on first use, closed when
    // the output was.
    std::shared_ptr<detached_playback> left_behind();
    // Before destruction: stops being the current output and waits a bounded time until
    // no call of the record's functions is still running. False when one still is: the
    // output must then not be freed.
    bool retire();

    // Window thread, on the plug-in's end-of-file message.
    void signal_eof();

private:
    using buffer_ptr = std::shared_ptr<std::vector<char>>;

    // Bodies of the record's functions, on the plug-in's threads.
    int open(int sample_rate, int channels, int bits_per_sample);
    void close();
    int write(const char* buf, int len);
    int can_write();
    int is_playing() const;
    int output_time();
    int written_time();

    // Raises state to `to` unless it is there or beyond; true when this call raised it.
    bool raise_state(output_state to);
    static void fill_record(Out_Module* record, HWND window);
    friend Out_Module* detached_out_module();
    void remember_decode_thread();

    static int WA_CDECL entry_open(int samplerate, int numchannels, int bitspersamp,
                                   int bufferlenms, int prebufferms);
    static void WA_CDECL entry_close();
    static int WA_CDECL entry_write(char* buf, int len);
    static int WA_CDECL entry_can_write();
    static int WA_CDECL entry_is_playing();
    static void WA_CDECL entry_flush(int t);
    static int WA_CDECL entry_output_time();
    static int WA_CDECL entry_written_time();

    critical_section buffer_lock_;
    std::atomic<int> lock_holders_{0};
    buffer_ptr buffers_[2];            // buffer_lock_
    std::atomic<int> write_index_{0};  // changed only by get_pcm, under buffer_lock_
    std::vector<char> output_block_;   // player's thread only
    std::atomic<int> capacity_{0};     // written under buffer_lock_, read by CanWrite
    int sample_rate_ = 0;              // buffer_lock_
    int channels_ = 0;                 // buffer_lock_
    int bits_per_sample_ = 0;          // buffer_lock_
    std::atomic<bool> abort_requested_{false};
    std::atomic<int> state_{idle};
    std::atomic<int> filled_{0};      // written under buffer_lock_, read whole outside it
    std::int64_t total_written_ = 0;  // buffer_lock_
    std::atomic<HANDLE> decode_thread_{nullptr};
    std::atomic<bool> decode_thread_named_{false};  // since the last reset
    // Set by reset: CanWrite calls from this thread name no decode thread.
    std::atomic<DWORD> window_thread_id_{0};
    HANDLE data_event_ = nullptr;      // value changed by the player's thread under buffer_lock_
    HMODULE plugin_module_ = nullptr;  // player's thread
    std::shared_ptr<detached_playback> left_behind_;  // player's thread
};

// The dummy output of the most recently constructed player; null when none is alive.
extern std::atomic<dummy_output*> current_output;

// A record with the same functions and no main window. A player hands it to its plug-in
// when it goes, so that a plug-in calling its output later (from Stop or Quit) finds no
// window of a gone player; the functions then find no current output and do nothing.
Out_Module* detached_out_module();

}  // namespace wa
