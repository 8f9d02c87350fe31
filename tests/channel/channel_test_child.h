// What the test plug-in host, channel_test_child.exe, understands: lane 0 takes a command
// byte and its arguments (little-endian uint32s), and answers any real request of the
// channel's with `done`, whatever the request's own answer is; lane 1 echoes whatever it is
// sent.
#pragma once

#include <cstdint>

namespace channel_test {

enum command : std::uint8_t {
    echo = 'e',          // answers the request itself
    crash = 'c',         // writes through a null pointer
    hang = 'h',          // sleeps for ever
    delay = 'd',         // ms: sleeps that long, then answers the request itself
    post_notices = 'n',  // count, size: posts count notices of size bytes (the first four the
                         // notice's index, then (index + i) & 0xFF); answers how many fit
    handle_valid = 'v',  // value: answers 1 when the value is a handle of the child's, else 0
    std_handles = 's',   // answers, for std input, output and error, 1 when it is NUL
    misbehave = 'm',     // one byte of misbehaviour below
    send_message = 'w',  // hwnd, timeout: SendMessageTimeout(hwnd, test_message, 0, 0)
                         // answers the uint32 result and 1 byte: it was answered in time
    spawn = 'p',         // starts a child of its own; answers its process id (0: failed)
    command_line = 'l',  // answers its own command line, UTF-16 as GetCommandLineW has it
};

enum misbehaviour : std::uint8_t {
    answer_past_lane = 0,   // an answer whose size word is past the lane
    answer_not_asked = 1,   // an answer of a request the player never made
    notice_past_queue = 2,  // a notice whose length is past the queue; then an answer
};

constexpr unsigned test_message = 0x8000 + 1;  // WM_APP + 1
// How the child ends when the handle of its player is signalled.
constexpr unsigned long player_gone_code = 40;
// Set in the environment to play a child that does not get ready: "exit" ends it with
// start_exit_code before it attaches, "hang" keeps it from attaching.
constexpr const wchar_t* start_variable = L"CHANNEL_TEST_CHILD_START";
constexpr unsigned long start_exit_code = 7;

}  // namespace channel_test
