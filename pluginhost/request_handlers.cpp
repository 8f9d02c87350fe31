// The handlers. Nothing here trusts the plug-in; the player trusts nothing of this process.
#include "request_handlers.h"

#include <new>
#include <string>

#include "channel_wait.h"
#include "file_names.h"
#include "host_notices.h"
#include "line_sink.h"
#include "load_failure.h"
#include "module_loader.h"
#include "remote_ring.h"
#include "stragglers.h"
#include "winamp_player.h"

namespace wa::pluginhost {
namespace {

using namespace wa::channel;

// How long a stop may take before this process counts as holding a stuck thread.
constexpr DWORD stop_wait_ms = 35000;

BOOL CALLBACK visible_of_ours(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && IsWindowVisible(window)) {
        *reinterpret_cast<bool*>(found) = true;
        return FALSE;
    }
    return TRUE;
}

// A top-level window of this process is visible (the plug-in's dialog is still up).
bool own_window_visible() {
    bool found = false;
    EnumWindows(&visible_of_ours, reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace

request_handlers::request_handlers(channel_endpoint& endpoint, HWND main_window)
    : endpoint_(endpoint),
      main_window_(main_window),
      ring_(pcm_ring::attach(endpoint.ring_memory(), endpoint.ring_bytes(), remote_ring_slots,
                             remote_ring_slot_bytes,
                             {endpoint.ring_consumer_event(), endpoint.ring_producer_event(),
                              endpoint.parent_process()})) {}

plugin_report request_handlers::handle(const load_plugin& request) {
    plugin_report report;
    report.file_name = host::path_file_name(request.module_path);
    if (report.file_name.size() > 255) report.file_name.resize(255);
    if (plugin_ && request.role != plugin_role::scan) {
        // One plug-in per process: a second load is a fault of the player's.
        report.status = plugin_status::not_loaded;
        report.reason = "not loaded: a plug-in is loaded already";
        return report;
    }
    if (request.request_timeout_ms) set_request_timeout_for_tests(request.request_timeout_ms);
    role_ = request.role;
    // What the process is for, for the plug-in and anyone looking at the process.
    SetEnvironmentVariableW(L"WINAMP_PLUGIN_HOST_ROLE", role_ == plugin_role::primary ? L"primary"
                                                        : role_ == plugin_role::scan  ? L"scan"
                                                                                     : L"playback");
    loaded_module loaded = load_module(request.module_path, report.file_name, main_window_);
    guard_against_faults();
    if (!loaded.plugin) {
        report.status = plugin_status::not_loaded;
        if (loaded.no_memory) {
            report.reason = "not loaded: out of memory";
            return report;
        }
        report.cause = static_cast<std::uint32_t>(loaded.why.cause);
        report.error_code = static_cast<std::uint32_t>(loaded.why.error);
        report.reason = load_failure_text(loaded.why);
        return report;
    }
    std::unique_ptr<winamp_input_plug> plugin = std::move(loaded.plugin);
    report = report_of(model_of(*plugin));
    if (role_ == plugin_role::scan) {
        // A scan loads one module after another and keeps each until the process ends,
        // without Quit: only a primary's plug-in saves its settings.
        try {
            scanned_.push_back(std::move(plugin));
        } catch (...) {
            plugin.release();  // stays loaded for the process's life
        }
        return report;
    }
    plugin_ = std::move(plugin);
    dialogs_wanted_ = role_ == plugin_role::primary;
    return report;
}

file_info_answer request_handlers::handle(const file_info& request) {
    file_info_answer answer;
    if (!plugin_) return answer;
    std::string title;
    int length_ms = request.length_ms_in;
    int cut_from = 0;
    answer.ok = plugin_->get_file_info(request.path.c_str(), &title, &length_ms, &cut_from);
    guard_against_faults();
    if (!answer.ok) return answer;
    if (cut_from) say(nullptr, fixed_line::title_cut, {cut_from});
    if (title.size() > 4096) title.resize(4096);
    answer.title = title;
    answer.length_ms = length_ms;
    if (!request.fields.empty()) {
        std::vector<const char*> names;
        for (const std::string& f : request.fields) names.push_back(f.c_str());
        std::vector<tag_answer> tags;
        plugin_->read_tags(request.path.c_str(), names.data(), names.size(), &tags);
        guard_against_faults();
        for (const tag_answer& t : tags) {
            if (!t.field || answer.tags.size() >= 64) continue;
            tag one;
            one.name = t.field;
            one.value = t.value.size() > 16384 ? t.value.substr(0, 16384) : t.value;
            answer.tags.push_back(std::move(one));
        }
    }
    return answer;
}

opened request_handlers::open(const std::string& path, bool direct, double known_seconds) {
    opened answer;
    if (plugin_ && !playback_ && ring_ && (!direct || plugin_->extended_reader())) {
        ring_->reset();
        playback_.reset(new (std::nothrow) playback(*plugin_, *ring_, path, direct, known_seconds));
        if (playback_ && playback_->start()) {
            answer = playback_->answer();
        } else if (playback_) {
            stopped ignored;
            finish_playback(&ignored);
        }
    }
    return answer;
}

opened request_handlers::handle(const open_play& request) {
    return open(request.path, false, 0);
}

opened request_handlers::handle(const open_pull& request) {
    return open(request.path, true, request.known_seconds);
}

done request_handlers::handle(const seek& request) {
    done answer;
    if (playback_) {
        playback_->seek(request.seconds, request.epoch);
        answer.ok = true;
    }
    return answer;
}

length_answer request_handlers::handle(const get_length&) {
    length_answer answer;
    int ms = 0;
    if (plugin_ && plugin_->get_length(&ms) && ms > 0) {
        answer.ok = true;
        answer.seconds = ms * 0.001;
    }
    guard_against_faults();
    return answer;
}

void request_handlers::finish_playback(stopped* answer) {
    answer->clean = true;
    if (playback_) {
        if (!playback_->stop(stop_wait_ms)) {
            // The writing thread is held in the plug-in: this process is not reused, and the
            // player ends it.
            answer->clean = false;
            playback_.release();
            return;
        }
        tainted_ = tainted_ || playback_->faulted();
        playback_.reset();
    }
    if (tainted_) {
        answer->clean = false;
        return;
    }
    answer->clean = stragglers_running() == 0;
}

stopped request_handlers::handle(const stop&) {
    stopped answer;
    finish_playback(&answer);
    return answer;
}

done request_handlers::handle(const config& request) {
    done answer;
    if (!plugin_) return answer;
    plugin_->config(reinterpret_cast<HWND>(static_cast<UINT_PTR>(request.parent_window)));
    guard_against_faults();
    // Some plug-ins' Config is modeless: it has ended only once no window of this process
    // shows any more.
    while (own_window_visible()) wait_pumping({endpoint_.parent_process()}, 100);
    answer.ok = true;
    return answer;
}

done request_handlers::handle(const about& request) {
    done answer;
    if (!plugin_) return answer;
    plugin_->about(reinterpret_cast<HWND>(static_cast<UINT_PTR>(request.parent_window)));
    guard_against_faults();
    answer.ok = true;
    return answer;
}

done request_handlers::handle(const quit&) {
    stopped ignored;
    finish_playback(&ignored);
    if (role_ == plugin_role::primary && plugin_) plugin_->unload(false);
    return done{true};
}

}  // namespace wa::pluginhost
