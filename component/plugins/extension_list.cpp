// Matching an extension key against a plug-in's list, with the token bounds kept here so
// that no token is copied past the buffer or read past its group.
#include "extension_list.h"

namespace wa {

bool group_has_extension(const char* group, const char* key, extension_compare equals) {
    const char* start = group;
    for (const char* semi = std::strchr(start, ';'); semi; semi = std::strchr(start, ';')) {
        const std::size_t length = static_cast<std::size_t>(semi - start);
        if (length < extension_token_buffer_size) {
            char token[extension_token_buffer_size];
            std::memcpy(token, start, length);
            token[length] = '\0';
            if (equals(token, -1, key)) return true;
        } else if (equals(start, static_cast<std::ptrdiff_t>(length), key)) {
            return true;
        }
        start = semi + 1;
    }
    return equals(start, -1, key);
}

bool list_has_extension(const char* list, const char* key, extension_compare equals) {
    bool found = false;
    for_each_extension_group(list, [&](const char* group) {
        found = group_has_extension(group, key, equals);
        return found;
    });
    return found;
}

}  // namespace wa
