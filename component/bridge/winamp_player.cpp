// One playback through one plug-in. All of it runs on the player's thread; the window
// thread is reached only by bounded SendMessageTimeout requests and one PostMessage.
#include "winamp_player.h"

#include <process.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <new>

#include "dummy_output.h"
#include "host_services.h"
#include "winamp_input_plug.h"
#include "wrapper_window.h"

namespace wa {

namespace {

constexpr DWORD start_wait_ms = 5000;
// The plug-in's decoding counts as begun at its first CanWrite; polled, about 4 s in all.
constexpr int can_write_polls = 1000;
constexpr DWORD can_write_poll_ms = 4;

std::atomic<unsigned> request_timeout_ms{default_request_timeout_ms};

// Handed out for plug-ins that deliver no PCM: 256 stereo frames of 16-bit silence.
const char silence_block[1024] = {};
constexpr int silence_rate = 11025;

}  // namespace

void set_request_timeout_for_tests(unsigned milliseconds) {
    request_timeout_ms = milliseconds ? milliseconds : default_request_timeout_ms;
}

winamp_player::winamp_player(winamp_input_plug* plugin)
    : output_(new (std::nothrow) dummy_output), plugin_(plugin) {
    current_output.store(output_);
}

winamp_player::~winamp_player() {
    try {
        bool thread_ended = true;
        if (thread_) {
            thread_ended = end_window_thread(window_, thread_);
            thread_ = nullptr;
        }
        if (window_ && plugin_) {
            // Nobody drains the output any more: a plug-in whose Stop waits for its tail
            // loop sees it empty.
            if (output_) output_->abort();
            if (window_stuck_ && !thread_ended) {
                // The window thread was terminated inside the plug-in's Play, Stop or
                // SetOutputTime: whatever held it there, or a lock it left taken, would
                // now hold this thread in Stop. The plug-in counts as stopped, so a later
                // unload does not call that Stop either.
                plugin_->abandon_playback();
            } else {
                plugin_->stop();
            }
        }
        if (output_) {
            output_->cleanup();
            if (output_given_ && plugin_) plugin_->set_output(detached_out_module());
            delete output_;
            output_ = nullptr;
        }
        if (init_event_) {
            CloseHandle(init_event_);
            init_event_ = nullptr;
        }
    } catch (...) {
    }
}

bool winamp_player::start() {
    if (!init_event_) init_event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (thread_) return true;
    thread_ = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, &wrapper_thread_proc, this, 0, nullptr));
    if (!thread_) return false;
    if (WaitForSingleObject(init_event_, start_wait_ms) == WAIT_TIMEOUT) {
        console_message(severity_error, "init timeout.");
        return false;
    }
    return window_ != nullptr;
}

LRESULT winamp_player::send_request(WPARAM kind, LPARAM argument) {
    if (!window_ || window_stuck_) return 0;
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutA(window_, WM_APP, kind, argument, SMTO_NORMAL, request_timeout_ms,
                             &answer)) {
        // A window destroyed early fails at once; one that is still there did not answer.
        if (IsWindow(window_)) window_stuck_ = true;
        return 0;
    }
    return static_cast<LRESULT>(answer);
}

bool winamp_player::play(const char* utf8_path) {
    if (!plugin_ || !utf8_path) return false;
    if (plugin_->uses_output_plug()) {
        if (!output_) return false;
        output_->reset(window_);
        plugin_->set_output(output_->out_module());
        output_given_ = true;
    }
    try {
        // The window thread may still read the path after a request that timed out.
        path_ = utf8_path;
    } catch (...) {
        return false;
    }
    if (send_request(request_play, reinterpret_cast<LPARAM>(path_.c_str())) != 1) return false;
    if (!plugin_->uses_output_plug()) return true;
    if (!output_) return false;

    for (int polls = 0; output_->state() < can_write;) {
        Sleep(can_write_poll_ms);
        if (++polls >= can_write_polls) {
            console_message(severity_error, "Time out of wait can_write.");
            return false;
        }
    }
    return true;
}

bool winamp_player::get_length(double* seconds) {
    int milliseconds = 0;
    if (!plugin_ || !plugin_->get_length(&milliseconds)) return false;
    *seconds = milliseconds * 0.001;
    return true;
}

bool winamp_player::get_pcm(const void** data, int* length, int* sample_rate, int* bits_per_sample,
                            int* channels, int* result) {
    if (plugin_ && plugin_->uses_output_plug()) {
        *result =
            output_ ? output_->get_pcm(data, length, sample_rate, bits_per_sample, channels) : 0;
        if (*result == 0) *length = 0;
        return true;
    }
    const output_state state = output_ ? output_->state() : idle;
    if (state == eof || state == closed) {
        *result = 0;
        *length = 0;
        return true;
    }
    *data = silence_block;
    *length = static_cast<int>(sizeof silence_block);
    *result = *length;
    *sample_rate = silence_rate;
    *bits_per_sample = 16;
    *channels = 2;
    return true;
}

bool winamp_player::seek(double seconds) {
    if (output_) output_->flush();
    // Whole seconds, truncated toward zero: 12.9 s asks for 12000 ms, -0.5 s for 0 ms.
    int whole = 0;
    if (seconds >= INT_MAX) {
        whole = INT_MAX;
    } else if (seconds <= INT_MIN) {
        whole = INT_MIN;
    } else if (!std::isnan(seconds)) {
        whole = static_cast<int>(seconds);
    }
    return send_request(request_seek, static_cast<LPARAM>(whole)) == 1;
}

bool winamp_player::stop() {
    if (output_) output_->abort();
    if (send_request(request_stop, 0) != 1) return false;
    if (output_) output_->cleanup();
    return true;
}

}  // namespace wa
