// How plug-ins that crash their plug-in hosts are held back: an item that crashed its plug-in
// twice is refused for the rest of the run; a plug-in that crashed more than five times within
// a minute is left unused until the next scan. Any thread; its lock is a leaf of its own,
// never held with another.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "win_handles.h"

namespace wa {

class crash_policy {
public:
    // item: as the host names it (case as given); "" for a crash outside any item.
    void count(const std::string& plugin_file, const std::string& item);
    // Whether the item or its plug-in is refused; when it is, says why on the console.
    bool refuses(const std::string& plugin_file, const std::string& item);
    // The crashes that disabled the plug-in, 0 when it is not disabled.
    unsigned disabled(const std::string& plugin_file);
    // A new scan gives every plug-in another chance; items stay refused.
    void forgive_plugins();

private:
    struct plugin_crashes {
        std::vector<ULONGLONG> recent;  // within the last minute
        unsigned disabled = 0;          // the count that disabled it; 0: not disabled
    };
    critical_section lock_;
    std::map<std::string, int> items_;                // lock_
    std::map<std::string, plugin_crashes> plugins_;  // lock_
};

}  // namespace wa
