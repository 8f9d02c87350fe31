// The primaries: a plug-in host process per plug-in for its lookups (one at a time) and its
// dialogs (on a lane of their own, unbounded, so lookups go on while a dialog is open), and
// the only process that gives the plug-in its Quit. Lock rules: the list's lock is held for a
// look or a change only, never across a process start, a call or an end; the starting lock,
// taken before it, keeps starts one at a time (each bounded); a primary in use is kept alive
// by its shared_ptr.
#include "primary_set.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "channel_messages.h"
#include "host_services.h"
#include "plugin_host_process.h"
#include "remote_call.h"
#include "win_handles.h"

namespace wa::channel {

namespace {

constexpr DWORD ready_bound_ms = 10000;
// A primary unused this long quits (its plug-in saves its settings) when the next one is had.
constexpr ULONGLONG primary_idle_ms = 60000;
// A primary moves no PCM: its ring area is a token.
constexpr std::uint32_t no_ring_bytes = 64;

}  // namespace

struct primary_set::impl {
    struct primary {
        std::string module_path;
        std::unique_ptr<plugin_host_process> process;
        ULONGLONG last_used = 0;
    };
    std::wstring exe;
    // Held by get() from its look to the new primary's place in the list, so that two
    // lookups of one plug-in never start two primaries of it; a start is bounded.
    critical_section starting;
    critical_section lock;
    std::vector<std::shared_ptr<primary>> live;  // lock

    // The primary of module_path, started and loaded when there is none; null with a
    // console line when that failed (crashed set when its process crashed or hung).
    std::shared_ptr<primary> get(const std::string& plugin_file, const std::string& module_path,
                                 bool* crashed, plugin_model* report_out = nullptr);
    void drop(const std::shared_ptr<primary>& p) {
        std::lock_guard<critical_section> hold(lock);
        live.erase(std::remove(live.begin(), live.end(), p), live.end());
    }
    void quit(primary& p);
};

void primary_set::impl::quit(primary& p) {
    if (!p.process || !p.process->running()) return;
    const reply<done> r = call(*p.process, 0, channel::quit{}, quit_bound_ms, false);
    if (!r.answered()) {
        // The plug-in may not have saved its settings.
        say_failure(p.process->label(),
                    what_happened(*p.process, r.result, quit_bound_ms, r.fault), "in its Quit",
                    "");
    }
    p.process->end();
}

std::shared_ptr<primary_set::impl::primary> primary_set::impl::get(const std::string& plugin_file,
                                                                   const std::string& module_path,
                                                                   bool* crashed,
                                                                   plugin_model* report_out) {
    *crashed = false;
    std::lock_guard<critical_section> one_start(starting);
    std::shared_ptr<primary> evicted;
    std::vector<std::shared_ptr<primary>> unused;
    std::shared_ptr<primary> found;
    {
        std::lock_guard<critical_section> hold(lock);
        const ULONGLONG now = GetTickCount64();
        for (auto it = live.begin(); it != live.end();) {
            // One in use now is held by its caller too, and stays.
            if (now - (*it)->last_used >= primary_idle_ms && it->use_count() == 1 &&
                (*it)->module_path != module_path) {
                unused.push_back(*it);
                it = live.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& p : live) {
            if (p->module_path == module_path && p->process && p->process->running()) {
                p->last_used = now;
                found = p;
                break;
            }
        }
    }
    for (auto& p : unused) quit(*p);
    if (found) return found;
    auto fresh = std::make_shared<primary>();
    fresh->module_path = module_path;
    // A process that dies at its start, or before it answered the load, is replaced once.
    reply<plugin_report> r;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string why;
        fresh->process = plugin_host_process::start(exe, no_ring_bytes, ready_bound_ms, &why,
                                                    host_role::primary, plugin_file);
        if (!fresh->process) {
            if (attempt == 0) continue;
            const std::string line = plugin_file + ": no plug-in host: " + why;
            console_message(severity_error, line.c_str());
            return nullptr;
        }
        load_plugin request;
        request.role = plugin_role::primary;
        request.module_path = module_path;
        r = call(*fresh->process, 0, request, init_bound_ms, false);
        if (r.result != outcome::died) break;
    }
    if (!r.answered() || r.answer.status != plugin_status::loaded) {
        if (!r.answered()) {
            *crashed = true;
            say_failure(plugin_file,
                        what_happened(*fresh->process, r.result, init_bound_ms, r.fault),
                        "while starting its primary", "");
        }
        fresh->process->end();
        return nullptr;
    }
    fresh->last_used = GetTickCount64();
    if (report_out) *report_out = model_of(r.answer);
    {
        std::lock_guard<critical_section> hold(lock);
        live.erase(std::remove_if(live.begin(), live.end(),
                                  [](const std::shared_ptr<primary>& p) {
                                      return !p->process || !p->process->running();
                                  }),
                   live.end());
        if (live.size() >= max_primaries) {
            // The least recently used of those no caller holds: one showing a dialog or
            // answering a lookup is in use, however long ago it was had.
            auto oldest = live.end();
            for (auto it = live.begin(); it != live.end(); ++it) {
                if (it->use_count() != 1) continue;
                if (oldest == live.end() || (*it)->last_used < (*oldest)->last_used) oldest = it;
            }
            if (oldest != live.end()) {
                evicted = *oldest;
                live.erase(oldest);
            }
        }
        live.push_back(fresh);
    }
    // A primary ending unused saves its plug-in's settings like any other.
    if (evicted) quit(*evicted);
    return fresh;
}

primary_set::primary_set(std::wstring exe) : impl_(new impl) {
    impl_->exe = std::move(exe);
}

primary_set::~primary_set() {
    quit_all();
}

void primary_set::quit_all() {
    std::vector<std::shared_ptr<impl::primary>> all;
    {
        std::lock_guard<critical_section> hold(impl_->lock);
        all.swap(impl_->live);
    }
    for (auto& p : all) impl_->quit(*p);
}

void primary_set::quit(const std::string& module_path) {
    std::vector<std::shared_ptr<impl::primary>> ending;
    {
        std::lock_guard<critical_section> hold(impl_->lock);
        for (auto it = impl_->live.begin(); it != impl_->live.end();) {
            if ((*it)->module_path == module_path) {
                ending.push_back(*it);
                it = impl_->live.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& p : ending) impl_->quit(*p);
}

bool primary_set::file_info(const std::string& plugin_file, const std::string& module_path,
                            const char* utf8_path, const std::string& item_name,
                            const char* const* fields, std::size_t count, file_description* out,
                            const crash_sink& on_crash) {
    bool crashed = false;
    std::shared_ptr<impl::primary> p = impl_->get(plugin_file, module_path, &crashed);
    if (!p) {
        if (crashed && on_crash) on_crash(plugin_file);
        return false;
    }
    channel::file_info request;
    request.path = utf8_path ? utf8_path : "";
    request.length_ms_in = out->length_ms;
    for (std::size_t i = 0; i < count && i < 64; ++i) request.fields.emplace_back(fields[i]);
    const reply<file_info_answer> r =
        call(*p->process, 0, request, lookup_bound_ms, false, item_name);
    if (!r.answered()) {
        say_failure(plugin_file, what_happened(*p->process, r.result, lookup_bound_ms, r.fault),
                    "reading the information of", item_name);
        if (on_crash) on_crash(plugin_file);
        return false;
    }
    if (!r.answer.ok || r.notices.error_line) return false;
    file_description answer;
    answer.title = r.answer.title;
    answer.length_ms = r.answer.length_ms;
    for (const tag& t : r.answer.tags) {
        // Named by the caller's own field, so the answer points at nothing of the wire's.
        for (std::size_t i = 0; i < count; ++i) {
            if (std::strcmp(fields[i], t.name.c_str()) != 0) continue;
            if (!t.value.empty()) answer.tags.push_back({fields[i], t.value});
            break;
        }
    }
    *out = std::move(answer);
    return true;
}

bool primary_set::dialog(const std::string& plugin_file, const std::string& module_path,
                         HWND parent, bool about, const crash_sink& on_crash,
                         plugin_model* refreshed) {
    bool crashed = false;
    std::shared_ptr<impl::primary> p = impl_->get(plugin_file, module_path, &crashed);
    if (!p) {
        if (crashed && on_crash) on_crash(plugin_file);
        return false;
    }
    const std::uint32_t window = HandleToULong(parent);
    const reply<done> r = about ? call(*p->process, 1, channel::about{window}, INFINITE, true)
                                : call(*p->process, 1, channel::config{window}, INFINITE, true);
    if (r.answered()) {
        if (!about) {
            // Its settings are saved by its Quit, then read by the next process's Init.
            impl_->drop(p);
            impl_->quit(*p);
            bool again_crashed = false;
            impl_->get(plugin_file, module_path, &again_crashed, refreshed);
            if (again_crashed && on_crash) on_crash(plugin_file);
        }
        return true;
    }
    // The dialog's owner was disabled under it and nothing of the dialog will enable it.
    if (parent) EnableWindow(GetAncestor(parent, GA_ROOT), TRUE);
    say_failure(plugin_file, what_happened(*p->process, r.result, 0, r.fault),
                about ? "in its About dialog" : "in its Config dialog", "");
    if (on_crash) on_crash(plugin_file);
    return false;
}

}  // namespace wa::channel
