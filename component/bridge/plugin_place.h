// Where a plug-in runs, behind one interface: in this process (local_place.h) or in plug-in
// host processes (the channel's remote place). The registry keeps one place for each loaded
// plug-in and reaches the plug-in only through it: an item's lookups, the plug-in's dialogs,
// its decodes and its Quit. A place says on the console what went wrong in it, naming the
// plug-in and the item; which items and plug-ins are refused is the registry's rule.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "decoder_session.h"
#include "extended_info.h"
#include "plugin_model.h"

namespace wa {

// What the plug-in claiming a file tells about it.
struct file_description {
    std::string title;             // GetFileInfo's, UTF-8; "" when it wrote none
    int length_ms = 0;             // GetFileInfo's; 0 when it wrote none
    std::vector<tag_answer> tags;  // non-empty answers to the fields asked, in their order
};

// One decode asked of a place.
struct open_request {
    const char* path = nullptr;  // UTF-8: the local path the plug-in reads
    std::string item;            // the item as the host names it, for the console's lines
    double known_seconds = 0;    // the item's length as the host has it; 0 when unknown
    // Read through the plug-in's direct-reading functions when it has them (the user's
    // choices allow it); Play otherwise, and when direct reading gives nothing usable.
    bool direct = false;
    // Held for as long as anything of the decode may still run in this process (a reading
    // thread left to finish included): what keeps the plug-in loaded under it.
    std::shared_ptr<void> keep;
};

class plugin_place {
public:
    virtual ~plugin_place() = default;
    plugin_place(const plugin_place&) = delete;
    plugin_place& operator=(const plugin_place&) = delete;

    // GetFileInfo of path and, with fields, the tag calls for them; *out's length goes in as
    // the caller has it. False, *out untouched, when the plug-in answered nothing or its
    // call failed (said on the console).
    virtual bool describe(const char* path, const char* const* fields, std::size_t count,
                          file_description* out, const std::string& item) = 0;
    // The plug-in's Config (about false) or About, parented to parent; returns once it has
    // ended. After a Config the plug-in may describe itself anew: *changed then holds its
    // model, and is left alone otherwise. False when the dialog could not be shown or
    // failed.
    virtual bool dialog(HWND parent, bool about, plugin_model* changed) = 0;
    // A decode of the item, started; null when the plug-in refused or failed it (said).
    virtual std::unique_ptr<decoder_session> open(const open_request& request) = 0;
    // Before the registry lets the place go: the plug-in gets its Quit, where it saves its
    // settings, and is unloaded. Called once, with no call of the place's running.
    virtual void quit() = 0;

    // The plug-in's wrapper when it runs in this process (tests and figures drive it
    // directly), else null.
    virtual winamp_input_plug* local_plugin() { return nullptr; }

protected:
    plugin_place() = default;
};

}  // namespace wa
