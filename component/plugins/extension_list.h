// The walk over a plug-in's FileExtensions: pairs of terminated strings (a group, then its
// description) up to the first empty string; a group separates extensions with ';'. Pure
// text work: how a token compares with a key is the caller's (the wrapper asks Win32).
#pragma once

#include <cstddef>
#include <cstring>

namespace wa {

// A token ended by ';' and shorter than this is compared from a terminated copy.
inline constexpr std::size_t extension_token_buffer_size = 32;  // 31 characters and NUL

// Whether a token equals the whole key. With length -1 the token is terminated; otherwise
// it is the length bytes at token, and nothing past them may be read.
using extension_compare = bool (*)(const char* token, std::ptrdiff_t length, const char* key);

// Calls visit(group) for every group (even positions) until the first empty string, and
// stops early when visit answers true. A null list has no group.
template <typename Visit>
void for_each_extension_group(const char* list, Visit visit) {
    if (!list) return;
    for (unsigned position = 0; *list; ++position) {
        if (position % 2 == 0 && visit(list)) return;
        list += std::strlen(list) + 1;
    }
}

// Whether a token of the group equals key. The tokens ended by ';' go to equals as a
// terminated copy when they fit the token buffer and in place with their length when
// they do not; the text after the last ';' (the whole group without one, possibly empty)
// goes in place, terminated.
bool group_has_extension(const char* group, const char* key, extension_compare equals);

// Whether any group of the list has a token equal to key.
bool list_has_extension(const char* list, const char* key, extension_compare equals);

}  // namespace wa
