// What a loaded plug-in offers besides Play, found the way a diagnostic tool would: the
// component has loaded the module into this process, so its exports and its record can be
// looked at directly. The component's page is not involved. Main thread only.
#pragma once

#include <string>

namespace app {

struct plugin_extras {
    bool found = false;        // the module is loaded in this process
    bool tags = false;         // winampGetExtendedFileInfoW or winampGetExtendedFileInfo
    bool direct_read = false;  // winampGetExtendedRead_open or _openW, with _getData and _close
    bool unicode = false;      // the record's version carries the Unicode flag
};

// folder as the page shows it, file_name without folder.
plugin_extras probe_plugin(const std::string& folder, const std::string& file_name);

}  // namespace app
