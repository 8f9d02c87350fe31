// Every plug-in host process the player runs, in one room: the folder's scan (in scan
// processes), the primaries (lookups, dialogs, Quit), and the pool of playback processes
// with its spare; and, for each plug-in the scan reported, the place through which the
// registry reaches it there. The plug-in host program is found beside the component, by
// full path, never through a search path. Any thread.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin_model.h"
#include "plugin_place.h"

namespace wa::channel {

class process_pool;
class primary_set;

// A crash of a plug-in host while it worked for item ("" for a dialog): the registry counts
// it against the plug-in.
using crash_counter = std::function<void(const std::string& plugin_file, const std::string& item)>;

class plugin_hosts {
public:
    // The plug-in host beside the component's module; null when it is not there.
    static std::unique_ptr<plugin_hosts> beside_component();
    ~plugin_hosts();
    plugin_hosts(const plugin_hosts&) = delete;
    plugin_hosts& operator=(const plugin_hosts&) = delete;

    struct scan_failure {
        std::string file_name;
        std::string reason;  // the page's "not loaded: ..."
    };
    struct scan_result {
        std::vector<plugin_model> loaded;
        std::vector<scan_failure> failures;
    };
    // Loads the named modules of folder (UTF-8, with its trailing separator) in scan
    // processes, in the order given, one module per request. A process that dies before it
    // answered is replaced and asked for the same module once more; a module that takes a
    // second process down (or hangs one: Init is bounded by 10 s) becomes a not-loaded row
    // saying so, and a new process goes on after it. Load failures are printed with the
    // load-failure line. Every scan process ends without any Quit. The pool's spare starts
    // beside the scan, so the first item of a run finds it up.
    scan_result scan(const std::string& folder, const std::vector<std::string>& names);

    // The place of a plug-in the scan reported, its module at module_path. on_crash hears
    // every crash of a process of its.
    std::shared_ptr<plugin_place> place_of(const plugin_model& model, const std::string& module_path,
                                           crash_counter on_crash);

    // Quits every primary (the end hook, a reload).
    void quit_primaries();

    process_pool& pool() { return *pool_; }

private:
    explicit plugin_hosts(std::wstring exe);

    const std::wstring exe_;
    std::unique_ptr<process_pool> pool_;
    std::unique_ptr<primary_set> primaries_;
};

}  // namespace wa::channel
