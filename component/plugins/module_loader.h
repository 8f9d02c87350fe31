// Loading one module of the plug-in folder into a wrapper: LoadLibrary by full path, the
// wrapper, its record and its Init. The same steps wherever a plug-in loads, in the player's
// process or in a plug-in host.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "load_failure.h"
#include "winamp_input_plug.h"

namespace wa {

struct loaded_module {
    std::unique_ptr<winamp_input_plug> plugin;  // null when it did not load
    load_failure why;                           // then: why
    bool refused = false;  // Windows refused the module (its line goes to the console)
    bool no_memory = false;
};

// Loads the module at utf8_path (a full path) as file_name, with main_window as the record's
// hMainWindow for its Init.
loaded_module load_module(const std::string& utf8_path, const std::string& file_name,
                          HWND main_window);

}  // namespace wa
