// Every step may run out of memory: what did not fit is left out of the list, never
// half-made.
#include "folder_scan.h"

#include <new>
#include <string>
#include <utility>

#include "host_services.h"
#include "local_place.h"
#include "module_loader.h"
#include "path_extension.h"
#include "setting.h"
#include "user_lists.h"

namespace wa {
namespace {

void add_row(folder_contents& out, plugin_model model, std::shared_ptr<plugin_place> place) {
    if (!place) return;
    try {
        auto row = std::make_shared<plugin_row>();
        row->model = std::move(model);
        row->place = std::move(place);
        out.rows.push_back(std::move(row));
    } catch (...) {
    }
}

void add_failure(folder_contents& out, const std::string& name, plugin_state state) {
    try {
        out.failures.push_back({name, std::move(state)});
    } catch (...) {
        // Without memory the module is only left out of the page.
    }
}

}  // namespace

folder_contents scan_folder(channel::plugin_hosts* hosts, play_gate& gate,
                            const channel::crash_counter& on_crash) {
    folder_contents out;
    const scan_plan plan = plan_scan(plugin_search_pattern(plugin_path().get()));
    for (const std::string& name : plan.disabled)
        add_failure(out, name, plugin_state{plugin_state::kind::disabled, 0, ""});
    const std::string folder = plugin_folder(plugin_path().get());
    if (hosts) {
        out.isolated = true;
        channel::plugin_hosts::scan_result found = hosts->scan(folder, plan.load);
        for (plugin_model& model : found.loaded) {
            std::shared_ptr<plugin_place> place =
                hosts->place_of(model, folder + model.file_name, on_crash);
            add_row(out, std::move(model), std::move(place));
        }
        for (const auto& f : found.failures)
            add_failure(out, f.file_name, plugin_state{plugin_state::kind::not_loaded, 0, f.reason});
        return out;
    }
    for (const std::string& name : plan.load) {
        loaded_module m = load_module(folder + name, name, nullptr);
        if (!m.plugin) {
            // The fixed text first, as consoles are searched by it, then the file and the
            // page's reason; a module without a usable record only gets its row.
            if (m.refused || m.no_memory) {
                std::string line = "inputWinamp::load - new winamp_input_plug fail";
                if (m.refused) line += ": " + name + ": " + load_failure_text(m.why);
                console_message(severity_error, line.c_str());
            }
            if (!m.no_memory)
                add_failure(out, name,
                            plugin_state{plugin_state::kind::not_loaded, 0, load_failure_text(m.why)});
            continue;
        }
        plugin_model model = model_of(*m.plugin);
        std::shared_ptr<plugin_place> place;
        try {
            place = std::make_shared<local_place>(std::move(m.plugin), gate);
        } catch (...) {
        }
        add_row(out, std::move(model), std::move(place));
    }
    return out;
}

}  // namespace wa
