// One playback of one item through one plug-in: owns the window thread with its hidden
// main window and the dummy output. Every operation runs on the thread that drives it
// (the host thread calling the input service), which also constructed and started it.
#pragma once

#include <windows.h>

namespace wa {

class winamp_input_plug;
class dummy_output;

class winamp_player {
public:
    explicit winamp_player(winamp_input_plug* plugin);
    winamp_player(const winamp_player&) = delete;
    winamp_player& operator=(const winamp_player&) = delete;
    virtual ~winamp_player();

    bool start();
    bool play(const char* utf8_path);
    bool get_length(double* seconds);
    bool get_pcm(const void** data, int* length, int* sample_rate, int* bits_per_sample,
                 int* channels, int* result);
    bool seek(double seconds);
    bool stop();

    winamp_input_plug* plugin() const { return plugin_; }
    HWND window() const { return window_; }
    dummy_output* output() const { return output_; }

private:
    friend struct window_thread_access;
    dummy_output* output_;
    winamp_input_plug* plugin_;
    HWND window_ = nullptr;
    HANDLE thread_ = nullptr;
    HANDLE init_event_ = nullptr;
};

}  // namespace wa
