// Reads the plug-in list from the component's real preferences page: the page is created
// as a child of a hidden window, each list item is selected in turn so the page fills its
// information fields, and the fields are read back. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "host_sdk.h"
#include "plugin_model.h"

namespace app {

// The fields hold the page's texts as shown (page_words.h has their words); state is what
// the list's first column says, read back.
struct plugin_row {
    std::string name;       // the description field, in full
    std::string list_name;  // the list's first column (the ANSI form of the name)
    std::string file_name;
    std::string extensions;  // "twav/tone": groups separated by '/'
    std::string seek;        // "Support" or "Non support"
    std::string output;
    // What it offers beyond Play: "tags, direct reading, UTF-16 paths", or "Play only";
    // empty on a page without the field.
    std::string offers;
    wa::plugin_state state;  // loaded, or crashed when the list names its crashes
};

// A module of the folder that did not load, or one the user disabled: the page's row after
// the loaded plug-ins.
struct failed_row {
    std::string file_name;
    std::string reason;      // the list's first column: "disabled" or "not loaded: ..."
    wa::plugin_state state;  // read from reason
};

struct plugin_page_contents {
    std::string folder;  // the path field
    // The box for plug-ins in processes of their own: "on", "off", or empty on a page
    // without it.
    std::string isolation;
    std::vector<plugin_row> plugins;
    std::vector<failed_row> not_loaded;
};

bool read_plugin_page(host::config_page* page, plugin_page_contents* out, std::string* error);

// False for a plug-in the component stopped using after it crashed too often: its row names
// its crashes in place of its description.
bool in_use(const plugin_row& row);

// The first plug-in in use whose extensions list the extension: the one the component
// matches.
const plugin_row* plugin_for_extension(const plugin_page_contents& page,
                                       const std::string& extension);

}  // namespace app
