// The extensions the host program matches items by, as the component matches them: an
// item's extension as the host gives it, a plug-in's extension listing, and the user's list
// of extensions left to the player. Pure text work: no Win32 here.
#pragma once

#include <string>
#include <vector>

namespace app {

// Two names (extensions, file names) as the program compares them: ASCII letters without
// case, as the component matches extensions.
bool same_ignoring_ascii_case(const std::string& a, const std::string& b);

// Extension as the host gives it to the component: the text after the last dot of the
// item's last path element; for an address, of its path without query or fragment.
std::string item_extension(const std::string& path);

// True when the extension is one of the tokens in a preferences-page extension text,
// groups separated by '/' and extensions within a group by ';' ("mp3;mp2/wav"). ASCII
// letters compare without case, as the component matches them.
bool extension_listed(const std::string& listing, const std::string& extension);

// Whether the user's list of extensions left to the player names this one (a leading dot
// in the list ignored, ASCII letters without case, as the component matches them).
bool excluded_extension(const std::vector<std::string>& extensions, const std::string& ext);

}  // namespace app
