// Plug-ins in plug-in host processes: the scan and the primaries. Lock rules: primary_set's
// lock guards its list and is held for a look or a change only, never across a process
// start, a call or an end; its starting lock, taken before it, keeps starts one at a time
// (each bounded); a primary in use is kept alive by its shared_ptr.
#include "isolated_plugins.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "channel_messages.h"
#include "extension_list.h"
#include "host_services.h"
#include "plugin_host_process.h"
#include "remote_call.h"
#include "utf8_api.h"
#include "win_handles.h"
#include "winamp_input_plug.h"

namespace wa {

using namespace channel;

namespace {

constexpr DWORD ready_bound_ms = 10000;
// A primary unused this long quits (its plug-in saves its settings) when the next one is had.
constexpr ULONGLONG primary_idle_ms = 60000;
// A scan or a primary moves no PCM: its ring area is a token.
constexpr std::uint32_t no_ring_bytes = 64;

// The load-failure line, for the modules whose LoadLibrary failed, as in process.
void say_load_failure(const std::string& file, const std::string& reason) {
    const std::string line =
        "inputWinamp::load - new winamp_input_plug fail: " + file + ": " + reason;
    console_message(severity_error, line.c_str());
}

}  // namespace

bool reported_plugin::has_extension(const char* key) const {
    return list_has_extension(extensions.c_str(), key ? key : "", ansi_token_equals);
}

std::string reported_plugin::extension_groups() const {
    std::string groups;
    for_each_extension_group(extensions.c_str(), [&](const char* group) {
        if (!groups.empty()) groups += '/';
        groups += group;
        return false;
    });
    return groups;
}

scan_outcome scan_in_processes(const std::wstring& exe, const std::string& folder,
                               const std::vector<std::string>& names) {
    scan_outcome out;
    std::unique_ptr<plugin_host_process> process;
    for (const std::string& name : names) {
        // A process that dies before it answered is replaced and asked for the same module
        // once more: only a module that took two processes down is named for it.
        const plugin_report* report = nullptr;
        call_outcome c;
        bool no_host = false;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!process || !process->running()) {
                std::string why;
                process = plugin_host_process::start(exe, no_ring_bytes, ready_bound_ms, &why,
                                                     host_role::scan);
                if (!process) {
                    if (attempt == 0) continue;
                    const std::string line = "no plug-in host for the scan: " + why;
                    console_message(severity_error, line.c_str());
                    out.failures.push_back({name, "not loaded: no plug-in host (" + why + ")"});
                    no_host = true;
                    break;
                }
            }
            process->set_label(name);
            load_plugin request;
            request.role = plugin_role::scan;
            request.module_path = folder + name;
            c = call(*process, 0, request, init_bound_ms, false);
            report = answer_as<plugin_report>(c);
            if (c.result == outcome::died && attempt == 0) {
                process.reset();
                continue;
            }
            break;
        }
        if (no_host) continue;
        if (c.result != outcome::answered || !report) {
            // The module took its process with it: a row says so and a new process goes on.
            const std::string what = what_happened(*process, c.result, init_bound_ms);
            const std::string reason =
                "not loaded: its start took down the plug-in host (" + what + ")";
            say_load_failure(name, reason);
            out.failures.push_back({name, reason});
            process.reset();
            continue;
        }
        if (report->status != plugin_status::loaded) {
            // LoadLibrary's refusals are said on the console; a module without a usable
            // record only gets its row, as in process.
            const auto cause = static_cast<load_failure_cause>(report->cause);
            if (cause != load_failure_cause::no_entry_point &&
                cause != load_failure_cause::no_record)
                say_load_failure(name, report->reason);
            out.failures.push_back({name, report->reason});
            continue;
        }
        reported_plugin plugin;
        plugin.file_name = name;
        plugin.description = report->description;
        plugin.extensions = report->extensions;
        plugin.extensions.append(2, '\0');  // the list's end, as FileExtensions has it
        plugin.flags = report->flags;
        out.loaded.push_back(std::move(plugin));
    }
    // Ended without Quit: only a primary's plug-in saves its settings.
    process.reset();
    return out;
}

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
    std::shared_ptr<primary> get(const reported_plugin& plugin, const std::string& module_path,
                                 bool* crashed, reported_plugin* report_out = nullptr);
    void drop(const std::shared_ptr<primary>& p) {
        std::lock_guard<critical_section> hold(lock);
        live.erase(std::remove(live.begin(), live.end(), p), live.end());
    }
    void quit(primary& p);
};

void primary_set::impl::quit(primary& p) {
    if (!p.process || !p.process->running()) return;
    const call_outcome c = call(*p.process, 0, channel::quit{}, quit_bound_ms, false);
    if (c.result != outcome::answered) {
        // The plug-in may not have saved its settings.
        const std::string file = p.module_path.substr(p.module_path.find_last_of("\\/") + 1);
        const std::string line =
            file + ": " + what_happened(*p.process, c.result, quit_bound_ms) + " in its Quit";
        console_message(severity_error, line.c_str());
    }
    p.process->end();
}

std::shared_ptr<primary_set::impl::primary> primary_set::impl::get(const reported_plugin& plugin,
                                                                   const std::string& module_path,
                                                                   bool* crashed,
                                                                   reported_plugin* report_out) {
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
    call_outcome c;
    const plugin_report* report = nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string why;
        fresh->process = plugin_host_process::start(exe, no_ring_bytes, ready_bound_ms, &why,
                                                    host_role::primary, plugin.file_name);
        if (!fresh->process) {
            if (attempt == 0) continue;
            const std::string line = plugin.file_name + ": no plug-in host: " + why;
            console_message(severity_error, line.c_str());
            return nullptr;
        }
        load_plugin request;
        request.role = plugin_role::primary;
        request.module_path = module_path;
        c = call(*fresh->process, 0, request, init_bound_ms, false);
        report = answer_as<plugin_report>(c);
        if (c.result != outcome::died) break;
    }
    if (c.result != outcome::answered || !report || report->status != plugin_status::loaded) {
        if (c.result != outcome::answered) {
            *crashed = true;
            const std::string line = plugin.file_name + ": " +
                                     what_happened(*fresh->process, c.result, init_bound_ms) +
                                     " while starting its primary";
            console_message(severity_error, line.c_str());
        }
        fresh->process->end();
        return nullptr;
    }
    fresh->last_used = GetTickCount64();
    if (report_out) {
        report_out->file_name = plugin.file_name;
        report_out->description = report->description;
        report_out->extensions = report->extensions;
        report_out->extensions.append(2, '\0');
        report_out->flags = report->flags;
    }
    {
        std::lock_guard<critical_section> hold(lock);
        live.erase(std::remove_if(live.begin(), live.end(),
                                  [](const std::shared_ptr<primary>& p) {
                                      return !p->process || !p->process->running();
                                  }),
                   live.end());
        if (live.size() >= max_primaries) {
            auto oldest = std::min_element(
                live.begin(), live.end(),
                [](const std::shared_ptr<primary>& a, const std::shared_ptr<primary>& b) {
                    return a->last_used < b->last_used;
                });
            evicted = *oldest;
            live.erase(oldest);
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

bool primary_set::file_info(const reported_plugin& plugin, const std::string& module_path,
                            const char* utf8_path, const std::string& item_name,
                            const char* const* fields, std::size_t count, file_description* out,
                            const crash_sink& on_crash) {
    bool crashed = false;
    std::shared_ptr<impl::primary> p = impl_->get(plugin, module_path, &crashed);
    if (!p) {
        if (crashed && on_crash) on_crash(plugin.file_name);
        return false;
    }
    channel::file_info request;
    request.path = utf8_path ? utf8_path : "";
    request.length_ms_in = out->length_ms;
    for (std::size_t i = 0; i < count && i < 64; ++i) request.fields.emplace_back(fields[i]);
    const call_outcome c = call(*p->process, 0, request, lookup_bound_ms, false, item_name);
    if (c.result != outcome::answered) {
        const std::string line = plugin.file_name + ": " +
                                 what_happened(*p->process, c.result, lookup_bound_ms) +
                                 " while reading the information of " + item_name;
        console_message(severity_error, line.c_str());
        if (on_crash) on_crash(plugin.file_name);
        return false;
    }
    const file_info_answer* a = answer_as<file_info_answer>(c);
    if (!a || !a->ok || c.notices.error_line) return false;
    file_description answer;
    answer.title = a->title;
    answer.length_ms = a->length_ms;
    for (const tag& t : a->tags) {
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

bool primary_set::dialog(const reported_plugin& plugin, const std::string& module_path, HWND parent,
                         bool about, const crash_sink& on_crash, reported_plugin* refreshed) {
    bool crashed = false;
    std::shared_ptr<impl::primary> p = impl_->get(plugin, module_path, &crashed);
    if (!p) {
        if (crashed && on_crash) on_crash(plugin.file_name);
        return false;
    }
    const std::uint32_t window = HandleToULong(parent);
    message request = about ? message{channel::about{window}} : message{channel::config{window}};
    const call_outcome c = call(*p->process, 1, request, INFINITE, true);
    if (c.result == outcome::answered) {
        if (!about) {
            // Its settings are saved by its Quit, then read by the next process's Init.
            impl_->drop(p);
            impl_->quit(*p);
            bool again_crashed = false;
            impl_->get(plugin, module_path, &again_crashed, refreshed);
            if (again_crashed && on_crash) on_crash(plugin.file_name);
        }
        return true;
    }
    // The dialog's owner was disabled under it and nothing of the dialog will enable it.
    if (parent) EnableWindow(GetAncestor(parent, GA_ROOT), TRUE);
    const std::string line = plugin.file_name + ": " + what_happened(*p->process, c.result, 0) +
                             (about ? " in its About dialog" : " in its Config dialog");
    console_message(severity_error, line.c_str());
    if (on_crash) on_crash(plugin.file_name);
    return false;
}

}  // namespace wa
