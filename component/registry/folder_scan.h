// The scan of the plug-in folder: which of its modules load (the user's lists decide, and
// the order in which they claim extensions), where they run, and the rows they make.
#pragma once

#include <memory>
#include <vector>

#include "plugin_hosts.h"
#include "plugin_row.h"

namespace wa {

class play_gate;

struct folder_contents {
    std::vector<std::shared_ptr<plugin_row>> rows;  // in the order that claims extensions
    std::vector<unloaded_row> failures;             // the user's disabled ones first
    bool isolated = false;                          // the rows' plug-ins run in plug-in hosts
};

// Scans plugin_path: in the plug-in hosts when hosts is given (on_crash then hears each
// crash of their processes), else in this process, where the rows' Play playbacks share
// gate. Modules that Windows refused are said on the console with the load-failure line.
folder_contents scan_folder(channel::plugin_hosts* hosts, play_gate& gate,
                            const channel::crash_counter& on_crash);

}  // namespace wa
