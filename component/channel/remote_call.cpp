/*
 * Carries one request to a plug-in host and turns whatever comes back into an outcome. call<R>
 * goes through detail::exchange, which encodes the request, has the process make the call, passes
 * queued notices to the console through forward_notices and only then decodes the answer. After a
 * timeout or a broken message from the process, the process has been ended on return;
 * what_happened then words the cause and say_failure prints it. Nothing is kept here between
 * calls: the state is in the process object and in the caller's results.
 */
#include "remote_call.h"

#include <cstdio>
#include <vector>

#include "host_services.h"
#include "line_sink.h"

namespace wa::channel {
namespace {

// Free text as the console may show it: on one line, and UTF-8.
std::string printable(const std::string& text) {
    // Judged once for the whole text, as a single byte cannot tell. Valid UTF-8 keeps its
    // multi-byte characters; in other text each byte from 0x80 up becomes '?', so "caf" followed
    // by 0xE9 gives "caf?".
    const bool utf8 = valid_utf8(text);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, 0xE9 would be negative and pass for a control character without
        // this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            out += ' ';
        else if (byte >= 0x80 && !utf8)
            out += '?';
        else
            out += c;
    }
    return out;
}

}  // namespace

bool forward_notices(plugin_host_process& process, const std::string& item, notices_seen* seen,
                     wire_fault* why) {
    wire_fault fault = wire_fault::none;
    const std::string label = process.label();
    const bool drained = process.drain_notices([&](const std::uint8_t* bytes, std::uint32_t n) {
        // After the first fault the rest of the queue is passed over; lines before it are already
        // on the console.
        if (fault != wire_fault::none) return;
        message m;
        if (!decode(bytes, n, &m, nullptr, &fault)) return;
        if (const auto* line = std::get_if<component_line>(&m)) {
            const fixed_line_rule* rule = fixed_line_rule_of(line->code);
            write_fixed_line(rule->code, line->args.data(), line->args.size(), label, item);
            if (rule->severity == severity_error && seen) seen->error_line = true;
        } else if (const auto* text = std::get_if<console_line>(&m)) {
            // Whatever severity it claims: no text of a plug-in host's is the component's.
            if (process.admit_free_line()) {
                const std::string shown = label + ": " + printable(text->text);
                console_message(severity_info, shown.c_str());
            }
        } else if (const auto* f = std::get_if<failed>(&m)) {
            if (seen) seen->failures.push_back(*f);
        } else {
            fault = wire_fault::notice_out_of_place;
        }
    });
    if (!drained) fault = wire_fault::notice_past_queue;
    if (fault == wire_fault::none) return true;
    if (why) *why = fault;
    process.end();
    return false;
}

void say_failure(const std::string& plugin, const std::string& what, const char* doing,
                 const std::string& item) {
    const std::string line = item.empty() ? plugin + ": " + what + " " + doing
                                          : plugin + ": " + what + " while " + doing + " " + item;
    console_message(severity_error, line.c_str());
}

namespace detail {

outcome exchange(plugin_host_process& process, int lane, const message& request, DWORD bound_ms,
                 bool pump_sent, const std::string& item, message* answer, wire_fault* fault,
                 notices_seen* notices) {
    std::vector<std::uint8_t> bytes;
    if (!encode(request, 0, &bytes)) return outcome::malformed;  // a request of ours out of range
    std::vector<std::uint8_t> answered;
    const call_result r = process.call(lane, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                       &answered, bound_ms, pump_sent);
    // Done before the outcome is looked at, so what a process said before it died or hung still
    // reaches the console.
    const bool notices_read = forward_notices(process, item, notices, fault);
    switch (r) {
        case call_result::answered:
            if (notices_read && decode(answered.data(), answered.size(), answer, nullptr, fault))
                return outcome::answered;
            break;
        case call_result::died:
            return outcome::died;
        case call_result::timed_out:
            process.end();
            return outcome::timed_out;
        case call_result::unasked:
            *fault = wire_fault::answer_unasked;
            break;
        case call_result::past_lane:
            *fault = wire_fault::answer_past_lane;
            break;
        default:
            break;
    }
    process.end();
    return outcome::malformed;
}

}  // namespace detail

std::string what_happened(const plugin_host_process& process, outcome result, DWORD bound_ms,
                          wire_fault fault) {
    char text[128];
    switch (result) {
        case outcome::timed_out:
            // Rounded up to whole seconds: 10000 gives 10, 1500 gives 2.
            std::snprintf(text, sizeof text, "no answer in %lu s",
                          static_cast<unsigned long>((bound_ms + 999) / 1000));
            return text;
        case outcome::malformed:
            if (fault == wire_fault::none) return "a malformed message";
            return std::string("a malformed message (") + wire_fault_text(fault) + ")";
        default:
            break;
    }
    // This side ended it, so the exit code would say nothing of the plug-in.
    if (process.ended_here()) return "ended";
    const DWORD code = process.exit_code();
    // An unhandled exception leaves its code as the exit code, and error codes of that kind have
    // the two top bits set: 0xC0000005 is shown as an exception, 3 as an exit code.
    if (code >= 0xC0000000u)
        std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
    else
        std::snprintf(text, sizeof text, "its plug-in host ended unexpectedly (exit code %lu)",
                      static_cast<unsigned long>(code));
    return text;
}

}  // namespace wa::channel
