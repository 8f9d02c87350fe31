// The extension of a path as the registry matches it. Pure text work: no Win32 here.
#pragma once

#include <cstddef>

namespace wa {

constexpr std::size_t extension_buffer_size = 32;  // 31 characters and the terminator

// Writes into out (extension_buffer_size bytes) the text after the last '.' of the last
// path element ('/', ':', '\\', '|' separate elements), cut at the first '?' after that
// dot; empty when there is no dot or the extension is longer than 31 characters.
void path_extension(const char* path, char out[extension_buffer_size]);

}  // namespace wa
