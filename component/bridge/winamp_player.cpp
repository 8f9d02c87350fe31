// One playback through one plug-in. All of it runs on the player's thread; the window
// thread is reached only by bounded SendMessageTimeout requests, one PostMessage and the
// window link.
#include "winamp_player.h"

#include <process.h>

#include <atomic>
#include <new>

#include "dummy_output.h"
#include "seek_rule.h"
#include "stragglers.h"
#include "winamp_input_plug.h"
#include "wrapper_window.h"

namespace wa {

namespace {

constexpr DWORD start_wait_ms = 5000;
// The plug-in's decoding counts as begun at its first CanWrite, waited for about 4 s.
constexpr DWORD can_write_wait_ms = 4000;

std::atomic<unsigned> request_timeout_ms{default_request_timeout_ms};

// Handed out for plug-ins that deliver no PCM: 256 stereo frames of 16-bit silence.
const char silence_block[1024] = {};
constexpr int silence_rate = 11025;

}  // namespace

void set_request_timeout_for_tests(unsigned milliseconds) {
    request_timeout_ms = milliseconds ? milliseconds : default_request_timeout_ms;
}

unsigned request_timeout_set_for_tests() {
    const unsigned ms = request_timeout_ms.load();
    return ms == default_request_timeout_ms ? 0 : ms;
}

winamp_player::winamp_player(winamp_input_plug* plugin, std::shared_ptr<line_sink> lines)
    : lines_(std::move(lines)), output_(new (std::nothrow) dummy_output(lines_)), plugin_(plugin) {
    if (output_ && plugin_) output_->set_plugin_module(plugin_->module());
    current_output.store(output_);
}

winamp_player::~winamp_player() {
    try {
        bool thread_ended = true;
        if (thread_) {
            thread_ended = end_window_thread(link_ ? link_->window() : nullptr, thread_);
            if (link_) link_->detach();
            // Still in the plug-in: left to finish, with this playback's output answers.
            if (!thread_ended) {
                leave_to_finish(thread_, plugin_ ? plugin_->module() : nullptr,
                                output_ ? output_->left_behind() : nullptr, lines_.get());
            }
            thread_ = nullptr;
        } else if (link_) {
            link_->detach();
        }
        if (window_ && plugin_) {
            // Nobody drains the output any more: a plug-in whose Stop waits for its tail
            // loop sees it empty.
            if (output_) output_->abort();
            if (!thread_ended) {
                // The window thread is still inside the plug-in: whatever holds it there
                // would hold this thread in Stop too. The plug-in counts as stopped, so a
                // later unload does not call that Stop either.
                plugin_->abandon_playback();
            } else {
                plugin_->stop();
            }
        }
        if (output_) {
            output_->cleanup();
            if (output_given_ && plugin_) {
                plugin_->set_output(detached_out_module());
                plugin_->set_habit(output_->habit());
            }
            // A thread still inside one of its functions after every bound keeps it.
            if (output_->retire()) delete output_;
            output_ = nullptr;
        }
        if (link_) {
            link_->release();
            link_ = nullptr;
        }
    } catch (...) {
    }
}

bool winamp_player::start() {
    if (!link_) link_ = new (std::nothrow) window_link(this);
    if (!link_ || !link_->init_event()) return false;
    if (thread_) return true;
    link_->add_ref();  // the window thread's
    thread_ = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, &wrapper_thread_proc, link_, 0, nullptr));
    if (!thread_) {
        link_->release();
        return false;
    }
    if (WaitForSingleObject(link_->init_event(), start_wait_ms) == WAIT_TIMEOUT) {
        say(lines_, fixed_line::init_timeout);
        return false;
    }
    window_ = link_->window();
    if (!window_) say(lines_, fixed_line::window_failed);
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
        output_->set_habit(plugin_->habit());
        plugin_->set_output(output_->out_module());
        output_given_ = true;
    }
    const char* path = link_ ? link_->keep_path(utf8_path) : nullptr;
    if (!path || send_request(request_play, reinterpret_cast<LPARAM>(path)) != 1) return false;
    if (!plugin_->uses_output_plug()) return true;
    if (!output_) return false;

    if (!output_->wait_for_decoding(can_write_wait_ms)) {
        say(lines_, fixed_line::can_write_timeout);
        return false;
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
        *result = 0;
        while (output_) {
            *result = output_->get_pcm(data, length, sample_rate, bits_per_sample, channels);
            if (*result != dummy_output::seek_again) break;
            ask_again();
        }
        if (*result <= 0) {
            *result = 0;
            *length = 0;
        }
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
    // The request in milliseconds, floor(t x 1000); the output lands the host on frame
    // round(t x rate) from whatever the plug-in resumes at.
    const int ms = seek_request_ms(seconds);
    const bool exact = output_ && plugin_ && plugin_->uses_output_plug();
    if (exact) output_->begin_seek(seconds, ms);
    const bool asked = send_request(request_seek, static_cast<LPARAM>(ms)) == 1;
    if (exact) {
        if (asked) {
            output_->seek_requested();
        } else {
            output_->cancel_seek();
        }
    }
    return asked;
}

void winamp_player::ask_again() {
    const int ms = output_->begin_retry();
    if (ms < 0) return;  // no try left: the seek lands where the plug-in resumed
    output_->retry_sent(send_request(request_seek, static_cast<LPARAM>(ms)) == 1);
}

bool winamp_player::stop() {
    if (output_) output_->abort();
    if (send_request(request_stop, 0) != 1) return false;
    if (output_) output_->cleanup();
    return true;
}

}  // namespace wa
