// The component's own console lines, as codes. A line about a plug-in's call is written as
// its fixed text (the one consoles are searched by) and then one line naming the plug-in and
// the item: "in_x.dll: getData failed while decoding ITEM". A plug-in host never sends these
// lines as text: it sends the code and its numbers, and the player writes both lines with
// the severity this table gives, naming the plug-in it started that process for. The table is
// free of Win32, so that the channel's message reader can check a code when built natively.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wa {

enum class fixed_line : std::uint32_t {
    init_timeout = 1,
    window_failed,
    can_write_timeout,
    pcm_timeout,
    getdata_failed,
    getdata_overrun,
    extended_read_timeout,
    reopen_failed,
    left_to_finish,
    duplicate_handle_failed,
    wait_failed,
    output_format_refused,
    write_too_long,
    direct_format_refused,
    title_cut,
    seek_landed_late,
    seek_time_meaningless,
    seek_time_missing,
};

// The most numbers a line carries.
constexpr std::size_t max_fixed_line_args = 4;

struct fixed_line_rule {
    fixed_line code;
    const char* text;  // the fixed line, or null when only the naming line is written
    int severity;      // 1 error, 2 warning, 3 information
    std::uint32_t args;
    // The naming line's words after "in_x.dll: ", with one %d per number (%t: a number of
    // milliseconds written as seconds, "10.050"), then " while DOING ITEM"; or with %i where
    // the item goes, and then nothing after. Null when the line is not about a plug-in's
    // call (a system call of ours failed).
    const char* what;
    const char* doing;  // "opening", "decoding", ...: the words before the item
};

// clang-format off
inline constexpr fixed_line_rule fixed_line_rules[] = {
    {fixed_line::init_timeout, "init timeout.", 1, 0,
     "its main window's thread did not start within 5 s", "opening"},
    {fixed_line::window_failed, "CreateWindowEx failed.", 1, 0,
     "its main window could not be made", "opening"},
    {fixed_line::can_write_timeout, "Time out of wait can_write.", 1, 0,
     "did not start its output within 4 s of Play", "opening"},
    {fixed_line::pcm_timeout, "get_pcm many timeout!.", 1, 0,
     "gave no audio for 30 s", "decoding"},
    {fixed_line::getdata_failed, "winampGetExtendedRead_getData failed.", 1, 0,
     "getData failed", "decoding"},
    {fixed_line::getdata_overrun, "winampGetExtendedRead_getData failed.", 1, 2,
     "getData gave %d bytes where %d were asked", "decoding"},
    {fixed_line::extended_read_timeout, "Time out of wait extended read.", 1, 0,
     "a call into its direct reading waited 30 s for another to return", "decoding"},
    {fixed_line::reopen_failed, "winampGetExtendedRead_open failed on seek.", 1, 0,
     "its direct reading did not open the item again for a seek", "decoding"},
    {fixed_line::left_to_finish, "Plug-in thread still running after stop; left to finish.", 2,
     0, "its thread was still running after Stop and was left to finish", "stopping"},
    {fixed_line::duplicate_handle_failed, "DuplicateHandle failed.", 1, 0, nullptr, nullptr},
    {fixed_line::wait_failed, "WaitForSingleObject failed.", 1, 0, nullptr, nullptr},
    {fixed_line::output_format_refused, nullptr, 1, 3,
     "opened its output at %d Hz, %d channels, %d bits, which no sound has; refused",
     "decoding"},
    {fixed_line::write_too_long, nullptr, 1, 1,
     "wrote %d bytes in one call, more than 16 MiB; its playback was ended", "decoding"},
    {fixed_line::direct_format_refused, nullptr, 2, 3,
     "answered %d Hz, %d channels, %d bits to its direct reading's open, which no sound has; "
     "refused", "opening"},
    {fixed_line::title_cut, nullptr, 2, 1,
     "gave a title of %d characters; it was cut to 2048", "reading the information of"},
    // A seek whose tries to land earlier ran out: how late, and the seek's request in ms.
    {fixed_line::seek_landed_late, nullptr, 2, 2,
     "resumed %d ms after the seek to %t s in %i", "decoding"},
    // Once a playback: a Flush more than 10 s after the request (whole seconds, the request).
    {fixed_line::seek_time_meaningless, nullptr, 3, 2,
     "gave a time %d s after the seek to %t s in %i; taken as landing where asked", "decoding"},
    // Once a playback: a seek's audio went out with no Flush to say where it starts.
    {fixed_line::seek_time_missing, nullptr, 3, 0,
     "gives no time after a seek; seeks in %i are taken as landing where asked", "decoding"},
};
// clang-format on

// The rule of a known code, else null.
constexpr const fixed_line_rule* fixed_line_rule_of(std::uint32_t code) {
    for (const fixed_line_rule& r : fixed_line_rules)
        if (static_cast<std::uint32_t>(r.code) == code) return &r;
    return nullptr;
}

constexpr const fixed_line_rule& fixed_line_rule_of(fixed_line code) {
    return *fixed_line_rule_of(static_cast<std::uint32_t>(code));
}

// Every code has its rule, once.
constexpr bool fixed_line_rules_complete() {
    std::uint32_t expected = 1;
    for (const fixed_line_rule& r : fixed_line_rules)
        if (static_cast<std::uint32_t>(r.code) != expected++ || r.args > max_fixed_line_args)
            return false;
    return true;
}
static_assert(fixed_line_rules_complete(), "the rules follow the codes, one each, in order");

}  // namespace wa
