// One request to a plug-in host and its answer, decoded and checked, and what to say of a
// process that did not answer.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "channel_messages.h"
#include "plugin_host_process.h"

namespace wa::channel {

// Bounds of the calls. Dialogs have none.
constexpr DWORD init_bound_ms = 10000;    // load_plugin: LoadLibrary and Init
constexpr DWORD lookup_bound_ms = 10000;  // file_info: GetFileInfo and the tag calls
constexpr DWORD open_bound_ms = 35000;    // open_play, open_pull: past the player's own bound
constexpr DWORD control_bound_ms = 5000;  // seek, get_length
constexpr DWORD stop_bound_ms = 40000;    // stop: past the plug-in host's own wait
constexpr DWORD quit_bound_ms = 5000;     // quit: the plug-in's Quit
// A decode that gives no block for this long counts as hung.
constexpr DWORD block_bound_ms = 40000;

enum class outcome { answered, died, timed_out, malformed };

// What the notices a process queued said, beyond the lines they put on the console.
struct notices_seen {
    std::vector<failed> failures;  // faults the process survived
    bool error_line = false;       // one of the component's severity-1 lines came
};

struct call_outcome {
    outcome result = outcome::malformed;
    message answer;
    // What the process said meanwhile: a fault it survived, a failure of the call.
    notices_seen notices;
};

// Sends request on lane and waits up to bound_ms. A process that timed out or answered
// nonsense is ended here, so that afterwards the caller only has to say so. Notices the
// process queued meanwhile go to the console, about item (a notice that cannot be read
// counts as a malformed answer).
call_outcome call(plugin_host_process& process, int lane, const message& request, DWORD bound_ms,
                  bool pump_sent, const std::string& item = "");

// Hands the process's queued notices to this process's console: the component's lines, which
// the process sends as codes, with their own texts and severities, each naming the process's
// label and item ("" for none); anything else it says as free text, at severity 3 after its
// label, at most free_lines_per_minute a minute. False when a notice could not be read: the
// process is then ended as broken.
bool forward_notices(plugin_host_process& process, const std::string& item,
                     notices_seen* seen = nullptr);

// What happened to a process that gave no usable answer: "exception 0xC0000005", "its plug-in
// host ended unexpectedly (exit code 3)", "no answer in 10 s", "a malformed message".
// bound_ms: the call's bound.
std::string what_happened(const plugin_host_process& process, outcome result, DWORD bound_ms);

// The answer as a T, or null when it is another kind.
template <typename T>
const T* answer_as(const call_outcome& c) {
    return c.result == outcome::answered ? std::get_if<T>(&c.answer) : nullptr;
}

}  // namespace wa::channel
