// Threads that run plug-in code and were still running when their playback went: a decode
// thread that outlived Stop, a window thread held in the plug-in. None is ended by force,
// since a thread killed inside the C runtime's heap lock, the loader lock or one of our
// locks would hold that lock for good. Each is left to finish instead: the output
// functions answer it for its own playback and never let it reach a later one, the
// plug-in's module stays loaded until it has ended, and the component's own module is
// pinned, since such a thread may still come back into our code.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

#include "line_sink.h"

namespace wa {

// What the threads one playback left behind share: whether that playback's output was
// closed (set by the playback before it went, or by a Close from one of them).
struct detached_playback {
    std::atomic<bool> closed{false};
};

// Takes over `thread`, a real handle of a thread that has not ended, for `playback`:
// reports it once on the console, pins the component's module, and holds the handle and a
// reference to plugin_module (null: none) until the thread has ended. The handle is kept
// open so that the thread's id, by which its calls are recognised, is not given to another
// thread meanwhile.
// lines: where the report goes (null: the default).
void leave_to_finish(HANDLE thread, HMODULE plugin_module,
                     const std::shared_ptr<detached_playback>& playback,
                     line_sink* lines = nullptr);

// The playback that left the calling thread behind, or null. Costs one atomic load while
// no such thread is running.
std::shared_ptr<detached_playback> detached_playback_of_caller();

// How many threads left behind are still running or still hold their plug-in's module
// (tests, diagnostics).
int stragglers_running();

}  // namespace wa
