// The tag functions a plug-in may export beside winampGetInModule2: one field of a file at
// a time, by name, in UTF-16 (winampGetExtendedFileInfoW, preferred) or in the ANSI code
// page (winampGetExtendedFileInfo). Called on the asking thread, through the wrapper only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "winamp_records.h"

namespace wa {

// One field a plug-in answered with a non-empty value.
struct tag_answer {
    const char* field;  // the caller's field name, as asked
    std::string value;  // UTF-8
};

class extended_info {
public:
    // Looks the functions up in module; a module without them leaves none.
    void find(HMODULE module);
    void forget() {
        wide_ = nullptr;
        ansi_ = nullptr;
    }
    bool available() const { return wide_ || ansi_; }

    // Asks each field of the file in turn and appends the non-empty answers in order.
    // Nothing when the plug-in has neither function. A plug-in that crashes inside one of
    // these calls ends the process (see extended_info.cpp).
    void read(const char* utf8_path, const char* const* fields, std::size_t count,
              std::vector<tag_answer>* out) const;

private:
    winampGetExtendedFileInfoW_fn wide_ = nullptr;
    winampGetExtendedFileInfo_fn ansi_ = nullptr;
};

}  // namespace wa
