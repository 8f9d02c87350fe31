// The path texts the registry works with: the extension key of an item, and the folder it
// scans. Pure text work: no Win32 here.
#pragma once

#include <cstddef>
#include <string>

namespace wa {

constexpr std::size_t extension_buffer_size = 32;  // 31 characters and the terminator

// Writes into out (extension_buffer_size bytes) the text after the last '.' of the last
// path element ('/', ':', '\\', '|' separate elements), cut at the first '?' after that
// dot; empty when there is no dot or the extension is longer than 31 characters.
void path_extension(const char* path, char out[extension_buffer_size]);

// The folder to scan, from the setting: a '\' is appended unless the text ends with one,
// so an empty setting gives a lone '\'. Module paths are this text and the file name.
std::string plugin_folder(const char* setting);

// The search pattern for plug-in modules inside that folder.
std::string plugin_search_pattern(const char* setting);

}  // namespace wa
