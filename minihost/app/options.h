// Command-line grammar of the host program. Pure: no Win32 here, so it is testable and
// the text of every usage error lives in one place.
#pragma once

#include <string>
#include <vector>

namespace app {

enum class command { none, help, plugins, info, decode, page };

struct options {
    command cmd = command::none;
    std::vector<std::string> items;  // info: one or more; decode: one
    std::string output;              // decode
    bool float_output = false;
    bool has_bits = false;
    unsigned bits = 16;  // decode: PCM width, 16, 24 or 32
    bool has_start = false;
    double start_seconds = 0.0;
    bool has_page_seconds = false;
    double page_seconds = 0.0;
    std::string component;       // empty: the DLL beside the program
    std::string plugins;         // empty: keep the stored folder
    std::string settings;        // empty: the settings file beside the program
    bool has_isolation = false;  // else the stored choice stands
    bool isolation = false;      // plug-ins in plug-in host processes of their own
    // The user's choices of plug-ins, each editing its stored record (see usage_text()).
    std::vector<std::string> disable;          // file names added to the disabled ones
    std::vector<std::string> enable;           // file names taken out of them
    bool has_order = false;                    // else the stored order stands
    std::vector<std::string> order;            // file names, first wins
    std::vector<std::string> direct_read_off;  // file names added
    bool has_exclude = false;                  // else the stored extensions stand
    std::vector<std::string> exclude;          // extensions without their dot
    bool quiet = false;
    bool json = false;  // info: one JSON object instead of lines
    // Bound on the whole fetch of one http:// item, in seconds.
    double http_timeout_seconds = 60.0;
};

// Parses UTF-8 arguments (without the program name). On failure returns false and sets
// error to a one-line message.
bool parse_options(const std::vector<std::string>& args, options* out, std::string* error);

const char* usage_text();

}  // namespace app
