// The plug-in host's work: the requests of the player's two lanes, carried out with the
// component's own plug-in wrapper, players and pull sessions.
#pragma once

#include "channel_endpoint.h"

namespace wa::pluginhost {

// Serves the player until it asks this process to end or itself ends; the exit code.
int serve(channel::channel_endpoint& endpoint);

}  // namespace wa::pluginhost
