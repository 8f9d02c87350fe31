// The registry's side of plug-ins that live in plug-in host processes: what the folder's
// scan reported of each plug-in (nothing of it is loaded in this process), the scan itself,
// run in processes that may crash or hang on a module without costing the others, and the
// primary processes that answer a plug-in's lookups and show its dialogs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input_winamp.h"

namespace wa {

// What a scan process reported of one loaded plug-in.
struct reported_plugin {
    std::string file_name;
    std::string description;  // UTF-8
    // The plug-in's FileExtensions: its strings separated by one zero byte, as the wire
    // carries them, with the list's terminating zeros added back.
    std::string extensions;
    std::uint32_t flags = 0;  // channel::plugin_flag bits

    bool has_extension(const char* key) const;
    // "mp3;mp2/wav": the extension groups, as the in-process wrapper gives them.
    std::string extension_groups() const;
    bool flag(std::uint32_t bit) const { return (flags & bit) != 0; }
};

struct scan_row_failure {
    std::string file_name;
    std::string reason;  // the page's "not loaded: ..."
};

struct scan_outcome {
    std::vector<reported_plugin> loaded;
    std::vector<scan_row_failure> failures;
};

// Loads the named modules of folder (UTF-8, with its trailing separator) in scan processes
// started from exe, in the order given, one module per request. A module that
// crashes or hangs its process (Init bounded by 10 s) becomes a not-loaded row saying so and
// a new process goes on after it. Load failures are printed with the load-failure line.
// Every scan process ends without any Quit.
scan_outcome scan_in_processes(const std::wstring& exe, const std::string& folder,
                               const std::vector<std::string>& names);

// At most this many primaries live; the one used least recently ends first.
constexpr unsigned max_primaries = 8;

// A process per plug-in for its lookups (one at a time) and its dialogs (on a lane of their
// own, unbounded, so lookups go on while a dialog is open). Any thread.
class primary_set {
public:
    using crash_sink = std::function<void(const std::string& plugin_file)>;

    explicit primary_set(std::wstring exe);
    // Asks every primary to Quit (5 s each), then ends what still runs.
    ~primary_set();
    primary_set(const primary_set&) = delete;
    primary_set& operator=(const primary_set&) = delete;

    // GetFileInfo and the tag calls of the plug-in for utf8_path, in its primary. False
    // when the plug-in answered nothing, or its process crashed or passed the bound (then
    // with one console line naming the plug-in, item_name and what happened, and
    // on_crash called).
    bool file_info(const reported_plugin& plugin, const std::string& module_path,
                   const char* utf8_path, const std::string& item_name, const char* const* fields,
                   std::size_t count, file_description* out, const crash_sink& on_crash);
    // Config (about false) or About in the primary, with parent's windows answered
    // meanwhile. After a crash or a termination under it, parent's root window is enabled
    // again. False when the primary could not be had or the dialog did not come back.
    // Config may have changed the plug-in's settings, which it saves in Quit: once it has
    // ended (no window of the primary shows any more) the primary quits, and its
    // replacement starts only then and reports the plug-in again into *refreshed (left
    // alone when that failed).
    bool dialog(const reported_plugin& plugin, const std::string& module_path, HWND parent,
                bool about, const crash_sink& on_crash, reported_plugin* refreshed);
    // Quits and ends every primary (the end hook, a reload).
    void quit_all();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace wa
