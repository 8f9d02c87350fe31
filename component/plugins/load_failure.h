// Why a module of the plug-in folder is not loaded, in the words the preferences page
// shows beside its file name.
#pragma once

#include <string>

namespace wa {

enum class load_failure_cause {
    missing_dependency,  // LoadLibrary error 126
    sixty_four_bit,      // the PE header names a 64-bit machine
    not_a_win32_module,  // LoadLibrary error 193 otherwise
    startup_failed,      // LoadLibrary error 1114: DllMain answered FALSE
    other_error,         // any other LoadLibrary error
    no_entry_point,      // loaded, but no winampGetInModule2
    no_record,           // winampGetInModule2 returned null
};

struct load_failure {
    load_failure_cause cause = load_failure_cause::other_error;
    unsigned long error = 0;  // LoadLibrary's error, for the causes that come from it
};

// "not loaded: ..." for the page's Name column.
std::string load_failure_text(const load_failure& failure);

// Why LoadLibrary failed with error on the module at utf8_path. Reads the file's header
// only when error alone does not settle it.
load_failure classify_load_error(const char* utf8_path, unsigned long error);

}  // namespace wa
