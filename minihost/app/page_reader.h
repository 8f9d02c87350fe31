// Reads the plug-in list from the component's real preferences page: the page is created
// as a child of a hidden window, each list item is selected in turn so the page fills its
// information fields, and the fields are read back. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "host_sdk.h"

namespace app {

struct plugin_row {
    std::string name;       // the description field, in full
    std::string list_name;  // the list's first column (the ANSI form of the name)
    std::string file_name;
    std::string extensions;  // "twav/tone": groups separated by '/'
    std::string seek;        // the page's words: "Support" or "Non support"
    std::string output;
};

struct plugin_page_contents {
    std::string folder;  // the path field
    std::vector<plugin_row> plugins;
};

bool read_plugin_page(host::config_page* page, plugin_page_contents* out, std::string* error);

// The first plug-in whose extensions list the extension: the one the component matches.
const plugin_row* plugin_for_extension(const plugin_page_contents& page,
                                       const std::string& extension);

}  // namespace app
