// Every step may run out of memory: the module is owned until the wrapper takes it, so a
// failure leaves nothing loaded.
#include "module_loader.h"

#include <new>

#include "utf8_api.h"
#include "win_handles.h"

namespace wa {

loaded_module load_module(const std::string& utf8_path, const std::string& file_name,
                          HWND main_window) {
    loaded_module out;
    unique_module module(u8::load_library(utf8_path.c_str()));
    if (!module) {
        out.why = classify_load_error(utf8_path.c_str(), GetLastError());
        out.refused = true;
        return out;
    }
    std::unique_ptr<winamp_input_plug> plugin(
        new (std::nothrow) winamp_input_plug(module.get(), file_name.c_str()));
    if (!plugin) {
        out.no_memory = true;
        return out;
    }
    module.release();  // the wrapper frees it from here on
    // A module without a usable record is dropped; destroying the wrapper frees it.
    if (!plugin->load(main_window)) {
        out.why = load_failure{plugin->why_not_loaded(), 0};
        return out;
    }
    out.plugin = std::move(plugin);
    return out;
}

}  // namespace wa
