// The extension key of a path. Pure text work; callers hold the key in a 32-byte buffer.
#include "path_extension.h"

#include <cstring>

namespace wa {

void path_extension(const char* path, char out[extension_buffer_size]) {
    out[0] = '\0';
    if (!path) return;

    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == ':' || *p == '\\' || *p == '|') name = p + 1;
    }
    const char* dot = std::strrchr(name, '.');
    if (!dot) return;

    const char* begin = dot + 1;
    const char* end = std::strchr(begin, '?');
    if (!end) end = begin + std::strlen(begin);

    std::size_t length = static_cast<std::size_t>(end - begin);
    if (length >= extension_buffer_size) return;
    std::memcpy(out, begin, length);
    out[length] = '\0';
}

}  // namespace wa

namespace wa {

std::string plugin_folder(const char* setting) {
    std::string folder = setting ? setting : "";
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    return folder;
}

std::string plugin_search_pattern(const char* setting) {
    return plugin_folder(setting) + "in_*.dll";
}

}  // namespace wa
