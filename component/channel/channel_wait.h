// Waits of the channel that keep a thread's windows alive: a plug-in's windows live on the
// threads that wait for the player, and the player's thread may own a window the plug-in
// host sends messages to while the player waits for its answer.
#pragma once

#include <windows.h>

#include <initializer_list>

namespace wa::channel {

// What a pumping wait answers when it took WM_QUIT: the message is posted again for the
// thread's own loop, and the caller should stop waiting.
constexpr DWORD wait_quit = 0xFFFFFFFE;

// Waits up to timeout_ms (INFINITE for no end) for one of the handles (at most 63),
// dispatching every message of the thread meanwhile. Answers the index of the signalled
// handle (the lowest when several are), WAIT_TIMEOUT, wait_quit, or WAIT_FAILED.
DWORD wait_pumping(std::initializer_list<HANDLE> handles, DWORD timeout_ms);
DWORD wait_pumping(const HANDLE* handles, DWORD count, DWORD timeout_ms);

// The same, but only messages sent to the thread's windows from other threads or
// processes are answered, as a modal loop answers them; posted messages and input stay
// queued for the thread's own loop.
DWORD wait_pumping_sent(std::initializer_list<HANDLE> handles, DWORD timeout_ms);
DWORD wait_pumping_sent(const HANDLE* handles, DWORD count, DWORD timeout_ms);

}  // namespace wa::channel
