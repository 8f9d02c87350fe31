#include "progress_display.h"

#include <cstdio>
#include <string>

#include "console_text.h"
#include "win_util.h"

namespace app {
namespace {

// Progress is worth drawing only when the wait is long enough to wonder about.
constexpr double progress_min_seconds = 10.0;

}  // namespace

progress_display::progress_display(bool enabled, double total_seconds)
    : enabled_(enabled && total_seconds >= progress_min_seconds), total_(total_seconds) {}

progress_display::~progress_display() {
    done();
}

void progress_display::update(double seconds) {
    if (!enabled_) return;
    const ULONGLONG now = GetTickCount64();
    if (drawn_ && now - last_ < 200) return;  // a few redraws a second are enough
    last_ = now;
    drawn_ = true;
    char tail[48];
    std::snprintf(tail, sizeof(tail), "  %.0f / %.0f s   ", seconds, total_);
    to_stderr("\r" + progress_bar(seconds / total_, 40) + tail);
}

void progress_display::done() {
    if (drawn_) to_stderr("\n");
    drawn_ = false;
}

}  // namespace app
