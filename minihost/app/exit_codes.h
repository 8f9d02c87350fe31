// The program's exit codes. Scripts rely on them: keep the numbers stable and keep the
// table in usage_text() and the one in docs/host-program.md in step with this one.
#pragma once

namespace app {

enum exit_code : int {
    exit_ok = 0,
    exit_usage = 1,       // bad command line
    exit_component = 2,   // component missing, unusable or lacking a service
    exit_item = 3,        // item missing, excluded, not claimed by any plug-in, or not opened
    exit_decode = 4,      // decoding failed part-way; nothing was written
    exit_output = 5,      // the output file could not be written; nothing was written
    exit_no_display = 6,  // the page was made but there is no display to show it on
    exit_internal = 7,    // out of memory or another fault of this program
    exit_no_info = 8,     // info: the plug-in gave no title, no length and no tag
    // A fault ended the program: with isolation off, a plug-in's crash takes the program with
    // it. The decode's temporary file is removed first; nothing was written.
    exit_fault = 9,
};

}  // namespace app
