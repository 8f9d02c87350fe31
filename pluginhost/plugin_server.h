// The plug-in host's work: the requests of the player's two lanes, carried out with the
// component's own plug-in wrapper, players and pull sessions.
#pragma once

#include "channel_endpoint.h"

namespace wa::pluginhost {

// Installs the filter that ends the process with a fault's code. Installed again after
// every call into the plug-in, since a plug-in may put a filter of its own in its place.
void guard_against_faults();

// Serves the player until it asks this process to end or itself ends; the exit code.
int serve(channel::channel_endpoint& endpoint);

}  // namespace wa::pluginhost
