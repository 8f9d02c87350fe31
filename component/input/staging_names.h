// How an item path is staged for a plug-in: its classification, the name the item is known
// by, and the reduction of a name that comes from outside to a safe file name. Pure text
// work: no Win32 here.
#pragma once

#include <cstddef>
#include <string>

#include "strict_utf8.h"
#include "url_text.h"

namespace wa {

enum path_kind : int {
    plain = 0,  // no vertical bar, and no backslash or a scheme other than file: copied
    local = 1,  // a backslash, no vertical bar, no scheme but file: used in place
    piped = 2,  // a vertical bar: copied to the temporary folder
};

struct path_class {
    path_kind kind = plain;
    std::size_t prefix_length = 0;  // just after the last "//" pair; 0 without one
    std::size_t name_start = 0;     // just after the last separator
    // Bytes of the scheme before "://" (a letter, then letters, digits, '+', '-' or '.',
    // two bytes at least, so a drive letter is none); 0 without one.
    std::size_t scheme_length = 0;
    // A scheme other than file. Such an item is never local, whatever it holds, so that a
    // remote item can never be read as a local file.
    bool foreign_scheme = false;
};

// One scan of the UTF-8 path up to its terminator. Multi-byte sequences are skipped whole;
// a sequence cut short by the terminator ends the scan there. A path without a separator
// has its name start at prefix_length (after a scheme's "//"), so "http://host" names
// "host" and a bare "song.wav" names itself.
path_class classify_path(const char* path);

// A URL: a scheme other than file, and no vertical bar.
inline bool is_url(const path_class& c) {
    return c.foreign_scheme && c.kind == plain;
}

// A URL's escapes decoded, and the strict UTF-8 test: the rules the host shares.
using host::percent_decode;
using host::valid_utf8;

// The name the item is known by. For a URL: the last segment of its path ('/' or '\'
// ending the segments before it), without query and fragment, percent-decoded when that
// gives UTF-8 (as it stands otherwise). For any other path: the text after its last
// separator, cut at a query ('?').
std::string item_name(const char* item_path);

// The text whose extension tells the item's type: a URL's name, any other path as it is.
std::string type_path(const char* item_path);

// Reduces a name from outside to one file name inside a folder: every character Windows
// forbids in a file name (separators, ':' that would open an alternate data stream, '?',
// control characters) becomes '_', trailing dots and spaces go, a device name such as CON
// gets a leading '_', an empty or dots-only name becomes "item", and an over-long name is
// shortened keeping its extension. With ascii_only, every non-ASCII character becomes '_'
// too. The result never names a folder or anything outside.
std::string safe_file_name(const std::string& name, bool ascii_only);

// The extension of a file name (after its last dot), empty without one.
std::string name_extension(const std::string& name);

// A file name without its extension and the dot before it; the whole name without one.
std::string name_stem(const std::string& name);

}  // namespace wa
