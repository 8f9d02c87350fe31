// The guard around a plug-in's Config or About run from a page while the plug-in lives in a
// process of its own: the runs of this thread, a hook that sees a page destroyed while its
// run lasts, and the bounded close of such a run's dialog. It never ends the process that
// shows a dialog; a dialog in this process is the thread's own and is left alone.
#pragma once

#include <windows.h>

#include <string>

namespace wa {

// A plug-in's Config or About running from a page of this thread.
struct running_dialog {
    HWND page;
    std::string file_name;
    const char* which;                // "Config" or "About"
    running_dialog* outer = nullptr;  // the run this one is nested in; set by dialog_scope
    bool page_destroyed = false;
};

// The run from page, or null when none lasts.
running_dialog* running_on(HWND page);

// Asks the run's dialog to close: the top-level windows of other processes owned by the
// page's root window, as a plug-in's modal dialog in its primary is. Waits for them up to
// 2 s, answering what is sent to this thread meanwhile (the dialog's end enables its owner
// with a message sent here). A dialog that stays is left open, with a console line: ending
// its process would lose what the user is doing there.
void ask_dialog_to_close(const running_dialog& run);

// Holds the run in this thread's chain for as long as its dialog runs. Runs nest (one
// page's dialog, then another page's), the innermost first; the hook that sees pages
// destroyed is set with the first run and taken off with the last.
class dialog_scope {
public:
    explicit dialog_scope(running_dialog& run);
    ~dialog_scope();
    dialog_scope(const dialog_scope&) = delete;
    dialog_scope& operator=(const dialog_scope&) = delete;

private:
    running_dialog& run_;
};

}  // namespace wa
