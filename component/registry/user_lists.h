// The user's choices of plug-ins as rules: which modules of the folder load and in what
// order, which read directly, and which extensions are left to the player. Names compare as
// the stored lists name them: case-insensitive, ordinal.
#pragma once

#include <string>
#include <vector>

namespace wa {

// <0, 0 or >0 as a sorts before, with or after b.
int compare_file_names(const std::string& a, const std::string& b);
// Whether list names name.
bool listed(const std::vector<std::string>& list, const std::string& name);
// The list with every spelling of name taken out, and name added at its end when include.
std::vector<std::string> with_name(std::vector<std::string> list, const std::string& name,
                                   bool include);

// The folder's modules (search_pattern: the folder's "in_*.dll") in the order they load:
// those the user ordered first, in that order, then the others by file name; the ones the
// user disabled apart, never loaded.
struct scan_plan {
    std::vector<std::string> load;
    std::vector<std::string> disabled;
};
scan_plan plan_scan(const std::string& search_pattern);

// Whether the user keeps the extension (the key, as a path's extension is matched) for the
// player: compared as plug-ins' extensions are, a leading dot in the list ignored.
bool excluded_extension(const char* key);

}  // namespace wa
