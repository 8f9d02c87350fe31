// A decode in a plug-in host process of its own: the process loads only the item's plug-in,
// plays it (Play or direct reading) and writes the PCM into the ring it shares with this
// process; this side takes blocks from the ring, checks and copies them, and posts seeks. A
// crash, a hang or nonsense from the process ends that decode alone, as failed, with one
// console line.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "decoder_session.h"
#include "process_pool.h"

namespace wa::channel {

// What a remote decode needs to know of its plug-in.
struct remote_plugin {
    std::string file_name;    // in_x.dll, for the console's lines and the pool's key
    std::string module_path;  // UTF-8, full path
    bool direct = false;      // read directly (the plug-in has the exports and it is allowed)
    bool seekable = false;
    // Test hook: the plug-in host's bound for the player's requests to its window thread
    // (0: the default).
    unsigned request_timeout_ms = 0;
};

// How a process ended a decode or a lookup: told to the registry, which counts crashes.
struct remote_fault {
    std::string plugin_file;
    std::string what;  // what_happened's words
};
using fault_sink = std::function<void(const remote_fault&)>;

struct remote_open_result {
    std::unique_ptr<decoder_session> session;
    bool crashed = false;  // the process died, hung or broke the channel while opening
};

// Opens item_path (the local path the plug-in reads) in a process from the pool; item_name
// is the item as the host names it, for the console's lines. Direct
// reading that gives nothing usable falls back to Play in the same process, as in process.
// known_seconds: the item's length as the host has it (0 when unknown). on_fault is called
// for every crash of the process, at the open or later, after its console line.
remote_open_result open_remote_session(process_pool& pool, const remote_plugin& plugin,
                                       const std::string& item_path, const std::string& item_name,
                                       double known_seconds, fault_sink on_fault);

}  // namespace wa::channel
