// The plug-in host's answers to the player's requests, one handler per request type, each
// giving the answer its request names: dispatch (plugin_server.cpp) visits the request, so a
// request without a handler does not compile. Threads: the main thread calls every handler
// but those of the dialogs, which the dialog thread calls.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <vector>

#include "channel_endpoint.h"
#include "channel_messages.h"
#include "pcm_ring.h"
#include "playback.h"
#include "winamp_input_plug.h"

namespace wa::pluginhost {

class request_handlers {
public:
    request_handlers(channel::channel_endpoint& endpoint, HWND main_window);

    channel::plugin_report handle(const channel::load_plugin& request);
    channel::file_info_answer handle(const channel::file_info& request);
    channel::opened handle(const channel::open_play& request);
    channel::opened handle(const channel::open_pull& request);
    channel::done handle(const channel::seek& request);
    channel::length_answer handle(const channel::get_length& request);
    channel::stopped handle(const channel::stop& request);
    // Dialogs: the dialog thread's. No bound: the user may take their time.
    channel::done handle(const channel::config& request);
    channel::done handle(const channel::about& request);
    // Only a primary's plug-in saves its settings; the process ends after the answer.
    channel::done handle(const channel::quit& request);

    // Whether the process may serve a dialog thread (its plug-in is a primary's).
    bool serves_dialogs() const { return dialogs_wanted_; }

private:
    channel::opened open(const std::string& path, bool direct, double known_seconds);
    void finish_playback(channel::stopped* answer);

    channel::channel_endpoint& endpoint_;
    const HWND main_window_;
    std::unique_ptr<winamp_input_plug> plugin_;
    std::vector<std::unique_ptr<winamp_input_plug>> scanned_;  // a scan's, never unloaded
    channel::plugin_role role_ = channel::plugin_role::playback;
    std::unique_ptr<pcm_ring> ring_;
    std::unique_ptr<playback> playback_;
    bool tainted_ = false;  // a call into the plug-in faulted: this process is not reused
    bool dialogs_wanted_ = false;
};

}  // namespace wa::pluginhost
