// The plug-in hosts of the player, and the place of a plug-in in them.
#include "plugin_hosts.h"

#include <new>
#include <utility>

#include "channel_messages.h"
#include "file_names.h"
#include "host_services.h"
#include "load_failure.h"
#include "module_state.h"
#include "plugin_host_process.h"
#include "primary_set.h"
#include "process_pool.h"
#include "remote_call.h"
#include "remote_ring.h"
#include "remote_session.h"
#include "winamp_player.h"

namespace wa::channel {
namespace {

constexpr DWORD ready_bound_ms = 10000;
// A scan moves no PCM: its ring area is a token.
constexpr std::uint32_t no_ring_bytes = 64;

// The load-failure line, for the modules whose LoadLibrary failed, as in process.
void say_load_failure(const std::string& file, const std::string& reason) {
    const std::string line =
        "inputWinamp::load - new winamp_input_plug fail: " + file + ": " + reason;
    console_message(severity_error, line.c_str());
}

// The plug-in host program: beside the component's own module.
std::wstring plugin_host_path() {
    wchar_t own[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(module_instance(), own, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2) return std::wstring();
    const std::wstring path(own, n);
    // The folder, its last separator kept: the path without its file name.
    const std::wstring folder = path.substr(0, path.size() - host::path_file_name(path).size());
    if (folder.empty()) return std::wstring();
    return folder + L"winamp_plugin_host.exe";
}

// A plug-in in plug-in hosts: lookups and dialogs in its primary, decodes in processes of
// the pool.
class remote_place final : public plugin_place {
public:
    remote_place(plugin_model model, std::string module_path, process_pool& pool,
                 primary_set& primaries, crash_counter on_crash)
        : model_(std::move(model)),
          module_path_(std::move(module_path)),
          pool_(pool),
          primaries_(primaries),
          on_crash_(std::move(on_crash)) {}

    bool describe(const char* path, const char* const* fields, std::size_t count,
                  file_description* out, const std::string& item) override {
        return primaries_.file_info(
            model_.file_name, module_path_, path, item, fields, count, out,
            [this, &item](const std::string& file) { on_crash_(file, item); });
    }

    bool dialog(HWND parent, bool about, plugin_model* changed) override {
        plugin_model refreshed;
        const bool shown = primaries_.dialog(
            model_.file_name, module_path_, parent, about,
            [this](const std::string& file) { on_crash_(file, ""); }, &refreshed);
        if (shown && !about) {
            // Playbacks from now on start with the settings Config saved.
            pool_.retire(module_path_);
            if (!refreshed.file_name.empty()) *changed = std::move(refreshed);
        }
        return shown;
    }

    std::unique_ptr<decoder_session> open(const open_request& request) override {
        remote_plugin plugin;
        plugin.file_name = model_.file_name;
        plugin.module_path = module_path_;
        plugin.direct = request.direct && model_.offers.direct_read;
        plugin.seekable = model_.offers.seekable;
        plugin.request_timeout_ms = request_timeout_set_for_tests();
        const std::string item = request.item;
        return open_remote_session(pool_, plugin, request.path, item, request.known_seconds,
                                   [this, item](const remote_fault& f) {
                                       on_crash_(f.plugin_file, item);
                                   })
            .session;
    }

    void quit() override { primaries_.quit(module_path_); }

private:
    const plugin_model model_;
    const std::string module_path_;
    process_pool& pool_;
    primary_set& primaries_;
    const crash_counter on_crash_;
};

}  // namespace

std::unique_ptr<plugin_hosts> plugin_hosts::beside_component() {
    const std::wstring exe = plugin_host_path();
    const DWORD attributes =
        exe.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(exe.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return nullptr;
    try {
        return std::unique_ptr<plugin_hosts>(new plugin_hosts(exe));
    } catch (...) {
        return nullptr;
    }
}

plugin_hosts::plugin_hosts(std::wstring exe)
    : exe_(std::move(exe)),
      pool_(new process_pool(exe_, remote_ring_bytes())),
      primaries_(new primary_set(exe_)) {}

// The primaries quit before the pool's processes end.
plugin_hosts::~plugin_hosts() {
    primaries_.reset();
    pool_.reset();
}

std::shared_ptr<plugin_place> plugin_hosts::place_of(const plugin_model& model,
                                                     const std::string& module_path,
                                                     crash_counter on_crash) {
    try {
        return std::make_shared<remote_place>(model, module_path, *pool_, *primaries_,
                                              std::move(on_crash));
    } catch (...) {
        return nullptr;
    }
}

void plugin_hosts::quit_primaries() {
    primaries_->quit_all();
}

plugin_hosts::scan_result plugin_hosts::scan(const std::string& folder,
                                             const std::vector<std::string>& names) {
    scan_result out;
    if (!names.empty()) pool_->warm_up();
    std::unique_ptr<plugin_host_process> process;
    for (const std::string& name : names) {
        // A process that dies before it answered is replaced and asked for the same module
        // once more: only a module that took two processes down is named for it.
        reply<plugin_report> r;
        bool no_host = false;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!process || !process->running()) {
                std::string why;
                process = plugin_host_process::start(exe_, no_ring_bytes, ready_bound_ms, &why,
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
            r = call(*process, 0, request, init_bound_ms, false);
            if (r.result == outcome::died && attempt == 0) {
                process.reset();
                continue;
            }
            break;
        }
        if (no_host) continue;
        if (!r.answered()) {
            // The module took its process with it: a row says so and a new process goes on.
            const std::string what = what_happened(*process, r.result, init_bound_ms, r.fault);
            const std::string reason =
                "not loaded: its start took down the plug-in host (" + what + ")";
            say_load_failure(name, reason);
            out.failures.push_back({name, reason});
            process.reset();
            continue;
        }
        const plugin_report& report = r.answer;
        if (report.status != plugin_status::loaded) {
            // LoadLibrary's refusals are said on the console; a module without a usable
            // record only gets its row, as in process.
            const auto cause = static_cast<load_failure_cause>(report.cause);
            if (cause != load_failure_cause::no_entry_point &&
                cause != load_failure_cause::no_record)
                say_load_failure(name, report.reason);
            out.failures.push_back({name, report.reason});
            continue;
        }
        plugin_model model = model_of(report);
        model.file_name = name;
        out.loaded.push_back(std::move(model));
    }
    // Ended without Quit: only a primary's plug-in saves its settings.
    process.reset();
    return out;
}

}  // namespace wa::channel
