// What this process tells the player besides its answers, through the channel's notice queue:
// the component's lines as codes, and the faults it survived. And the count of faults seen
// anywhere in the process, by which a call that failed is known to have faulted.
#pragma once

#include <windows.h>

#include <cstdint>

#include "channel_endpoint.h"
#include "channel_messages.h"

namespace wa::pluginhost {

// Before anything else is served: faults are counted, and every line the component's code
// says here goes to the player as a code.
void start_notices(channel::channel_endpoint& endpoint);

// A fault the process survived (a Play that faulted inside the message dispatch).
void post_failure(channel::failure what, std::uint32_t code, const char* context);

// Faults of the system's kind seen since the start, and the last one's code.
long faults_seen();
DWORD last_fault();

// Puts this process's own unhandled-exception filter back (main.cpp): a plug-in may have
// replaced it. After every call into a plug-in.
void guard_against_faults();

}  // namespace wa::pluginhost
