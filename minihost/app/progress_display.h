// The progress bar the decode command draws on stderr while a long item decodes: a few
// redraws a second on one line, ended by a line break. Only for items long enough to
// wonder about; it never writes to stdout.
#pragma once

#include <windows.h>

namespace app {

class progress_display {
public:
    // Draws nothing unless enabled and the item lasts progress_min_seconds or more.
    progress_display(bool enabled, double total_seconds);
    ~progress_display();
    progress_display(const progress_display&) = delete;
    progress_display& operator=(const progress_display&) = delete;

    void update(double seconds);
    // Ends the bar's line, once something was drawn.
    void done();

private:
    bool enabled_;
    double total_;
    bool drawn_ = false;
    ULONGLONG last_ = 0;
};

}  // namespace app
