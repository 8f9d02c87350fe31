// One playback of one item through one plug-in: owns the window thread with its hidden
// main window and the dummy output. Every operation runs on the thread that drives it
// (the host thread calling the input service), which also constructed and started it.
#pragma once

#include <windows.h>

#include <memory>

#include "line_sink.h"

namespace wa {

class winamp_input_plug;
class dummy_output;
class window_link;

class winamp_player {
public:
    // Makes the dummy output and makes it the current one. lines: where the playback's
    // lines go (null: the default).
    explicit winamp_player(winamp_input_plug* plugin, std::shared_ptr<line_sink> lines = nullptr);
    winamp_player(const winamp_player&) = delete;
    winamp_player& operator=(const winamp_player&) = delete;
    // Ends the window thread, stops the plug-in if still needed, cleans the output. A
    // window or decode thread that does not end in time is left to finish (stragglers.h),
    // never killed.
    virtual ~winamp_player();

    bool start();
    bool play(const char* utf8_path);
    bool get_length(double* seconds);
    // The next PCM the output hands out. A plug-in that landed later than a seek asked is
    // asked again from here, earlier, through the window thread as seek asks it: the
    // thread that reads the PCM is the one that makes the tries, and a Stop or a new seek
    // (on the same thread) ends them.
    bool get_pcm(const void** data, int* length, int* sample_rate, int* bits_per_sample,
                 int* channels, int* result);
    bool seek(double seconds);
    bool stop();

    winamp_input_plug* plugin() const { return plugin_; }
    HWND window() const { return window_; }
    dummy_output* output() const { return output_; }

private:
    // Sends a request to the window thread and waits a bounded time for its answer;
    // 0 when it was not answered. Once one goes unanswered, the window thread is stuck in
    // the plug-in and later requests are not sent at all.
    LRESULT send_request(WPARAM kind, LPARAM argument);
    // One more try for a seek the plug-in landed late for.
    void ask_again();

    const std::shared_ptr<line_sink> lines_;
    dummy_output* output_;
    winamp_input_plug* plugin_;
    window_link* link_ = nullptr;  // one reference held from start to destruction
    HWND window_ = nullptr;        // the link's window, read after the start-up wait
    HANDLE thread_ = nullptr;
    bool output_given_ = false;  // the plug-in's outMod is the dummy output's record
    bool window_stuck_ = false;  // a request went unanswered
};

// How long a play, stop or seek request may take before it counts as not answered.
inline constexpr unsigned default_request_timeout_ms = 30000;

// Test hook: shortens that bound so a hanging plug-in is seen quickly; 0 restores it.
void set_request_timeout_for_tests(unsigned milliseconds);
// The bound a test set, 0 when none: handed on to plug-in host processes.
unsigned request_timeout_set_for_tests();

}  // namespace wa
