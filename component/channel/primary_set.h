// The primaries: a plug-in host process per plug-in that answers its lookups and shows its
// dialogs, and the only one that gives it its Quit. Any thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "plugin_model.h"
#include "plugin_place.h"

namespace wa::channel {

// At most this many primaries live; the one used least recently ends first.
constexpr unsigned max_primaries = 8;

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
    bool file_info(const std::string& plugin_file, const std::string& module_path,
                   const char* utf8_path, const std::string& item_name, const char* const* fields,
                   std::size_t count, file_description* out, const crash_sink& on_crash);
    // Config (about false) or About in the primary, with parent's windows answered
    // meanwhile. After a crash or a termination under it, parent's root window is enabled
    // again. False when the primary could not be had or the dialog did not come back.
    // Config may have changed the plug-in's settings, which it saves in Quit: once it has
    // ended (no window of the primary shows any more) the primary quits, and its
    // replacement starts only then and reports the plug-in again into *refreshed (left
    // alone when that failed).
    bool dialog(const std::string& plugin_file, const std::string& module_path, HWND parent,
                bool about, const crash_sink& on_crash, plugin_model* refreshed);
    // Quits and ends the plug-in's primary, when it has one.
    void quit(const std::string& module_path);
    // Quits and ends every primary (the end hook, a reload).
    void quit_all();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace wa::channel
