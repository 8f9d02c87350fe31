// One request to a plug-in host and its answer, decoded and checked, and what to say of a
// process that did not answer. Each request names its answer (channel_messages.h): call<R>
// gives that type or a fault, never another message to check by hand.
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

// The answer of a request of type R (answered), or what happened instead.
template <class Answer>
struct reply {
    outcome result = outcome::malformed;
    Answer answer{};
    wire_fault fault = wire_fault::none;  // malformed: the rule the process broke
    // What the process said meanwhile: a fault it survived, a failure of the call.
    notices_seen notices;

    bool answered() const { return result == outcome::answered; }
};

namespace detail {
// The untyped call under call<R>: any message as *answer, or the outcome and fault.
outcome exchange(plugin_host_process& process, int lane, const message& request, DWORD bound_ms,
                 bool pump_sent, const std::string& item, message* answer, wire_fault* fault,
                 notices_seen* notices);
}  // namespace detail

// Sends request on lane and waits up to bound_ms. A process that timed out, answered
// nonsense or answered with another kind than R's answer is ended here, so that afterwards
// the caller only has to say so. Notices the process queued meanwhile go to the console,
// about item (a notice that cannot be read counts as a malformed answer).
template <class R>
reply<typename R::answer> call(plugin_host_process& process, int lane, const R& request,
                               DWORD bound_ms, bool pump_sent, const std::string& item = "") {
    reply<typename R::answer> r;
    message answer;
    r.result = detail::exchange(process, lane, message(request), bound_ms, pump_sent, item,
                                &answer, &r.fault, &r.notices);
    if (r.result != outcome::answered) return r;
    if (auto* a = std::get_if<typename R::answer>(&answer)) {
        r.answer = std::move(*a);
        return r;
    }
    process.end();
    r.result = outcome::malformed;
    r.fault = wire_fault::wrong_kind;
    return r;
}

// Hands the process's queued notices to this process's console: the component's lines, which
// the process sends as codes, with their own texts and severities, each naming the process's
// label and item ("" for none); anything else it says as free text, at severity 3 after its
// label, at most free_lines_per_minute a minute. False when a notice could not be read (*why
// says which rule it broke): the process is then ended as broken.
bool forward_notices(plugin_host_process& process, const std::string& item,
                     notices_seen* seen = nullptr, wire_fault* why = nullptr);

// The error line of a plug-in whose process failed its work: "in_x.dll: WHAT while DOING
// ITEM", or without an item "in_x.dll: WHAT DOING" (doing: "in its Quit").
void say_failure(const std::string& plugin, const std::string& what, const char* doing,
                 const std::string& item);

// What happened to a process that gave no usable answer: "exception 0xC0000005", "its plug-in
// host ended unexpectedly (exit code 3)", "no answer in 10 s", "a malformed message (ring
// position out of range)". bound_ms: the call's bound; fault: a malformed one's rule.
std::string what_happened(const plugin_host_process& process, outcome result, DWORD bound_ms,
                          wire_fault fault = wire_fault::none);

}  // namespace wa::channel
