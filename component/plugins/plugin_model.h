// What the component knows of one plug-in, whatever process it runs in: a plain record made
// in one place from a loaded wrapper (model_of) and in one place from what a plug-in host
// reported of it (the channel's). Everything else asks the record, never the wire or the
// wrapper, what a plug-in is and offers.
#pragma once

#include <string>

namespace wa {

class winamp_input_plug;

// What a plug-in offers: one set of flags.
struct plugin_offers {
    bool seekable = false;
    bool uses_output = false;  // it plays through the output module
    bool unicode = false;      // it takes UTF-16 paths
    bool tags = false;         // it has the extended file-information functions
    bool direct_read = false;  // it has a usable set of direct-reading functions
};

struct plugin_model {
    std::string file_name;    // in_x.dll
    std::string description;  // UTF-8
    // Its FileExtensions: strings separated by one zero byte, ending with two.
    std::string extensions;
    plugin_offers offers;

    // Whether it claims the extension key, matched as plug-ins' lists are matched.
    bool has_extension(const char* key) const;
    // "mp3;mp2/wav": the extension groups, as the page shows them.
    std::string extension_groups() const;
};

// The model of a loaded wrapper.
plugin_model model_of(const winamp_input_plug& plugin);

// Where a row of the folder stands: loaded, left out by the user, left unused after crashing
// too often (until the next scan), or not loaded for a reason the page shows.
struct plugin_state {
    enum class kind { loaded, disabled, crashed, not_loaded };
    kind what = kind::loaded;
    unsigned crashes = 0;  // crashed: how many crashes disabled it
    std::string reason;    // not_loaded: "not loaded: ..." (load_failure_text's words)
};

}  // namespace wa
