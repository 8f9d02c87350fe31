/*
 * Sends one encoded message to a plug-in host process, decodes the answer, and turns what went
 * wrong into an outcome and a readable text. After each exchange the queued notices are forwarded
 * too: console lines are printed and failures go to the caller. A process that breaks the message
 * format or does not answer in time is ended here, so the caller need not do it.
 */
#include "remote_call.h"

#include <cstdio>
#include <vector>

#include "host_services.h"

namespace wa::channel {

bool forward_notices(plugin_host_process& process, std::vector<failed>* failures) {
    bool readable = true;
    const bool drained = process.drain_notices([&](const std::uint8_t* bytes, std::uint32_t n) {
        message m;
        if (!decode(bytes, n, &m)) {
            // The drain goes on past a notice that does not decode, so later ones are still
            // forwarded before the process is ended.
            readable = false;
            return;
        }
        if (const auto* line = std::get_if<console_line>(&m))
            console_message(line->severity, line->text.c_str());
        else if (const auto* f = std::get_if<failed>(&m); f && failures)
            failures->push_back(*f);
    });
    if (drained && readable) return true;
    process.end();
    return false;
}

call_outcome call(plugin_host_process& process, int lane, const message& request, DWORD bound_ms,
                  bool pump_sent) {
    call_outcome c;
    std::vector<std::uint8_t> bytes;
    if (!encode(request, 0, &bytes)) return c;  // a request of ours out of range
    std::vector<std::uint8_t> answer;
    const call_result r = process.call(lane, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                       &answer, bound_ms, pump_sent);
    // Done before the result is looked at, so the last notices of a process that died or hung
    // still arrive.
    const bool notices = forward_notices(process, &c.failures);
    switch (r) {
        case call_result::answered:
            if (notices && decode(answer.data(), answer.size(), &c.answer)) {
                c.result = outcome::answered;
                return c;
            }
            c.result = outcome::malformed;
            break;
        case call_result::died:
            c.result = outcome::died;
            return c;
        case call_result::timed_out:
            c.result = outcome::timed_out;
            break;
        default:
            c.result = outcome::malformed;
            break;
    }
    process.end();
    return c;
}

std::string what_happened(const plugin_host_process& process, outcome result, DWORD bound_ms) {
    char text[64];
    switch (result) {
        case outcome::timed_out:
            // Rounded up to whole seconds: 1500 ms reads as 2 s.
            std::snprintf(text, sizeof text, "no answer in %lu s",
                          static_cast<unsigned long>((bound_ms + 999) / 1000));
            return text;
        case outcome::malformed:
            return "a malformed message";
        default:
            break;
    }
    const DWORD code = process.exit_code();
    if (code == plugin_host_process::ended_code) return "ended";
    // Codes from 0xC0000000 up are the system's error statuses: 0xC0000005 reads as an exception,
    // 3 as an exit code.
    if (code >= 0xC0000000u)
        std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
    else
        std::snprintf(text, sizeof text, "exit code %lu", static_cast<unsigned long>(code));
    return text;
}

}  // namespace wa::channel
