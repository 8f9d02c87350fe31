// Plug-in host processes kept for reuse. A process starts in about 45 ms, loading a plug-in
// and running its Init costs more, and the player opens the next item while the current one
// plays: so one spare that has loaded nothing is kept started, and a process whose playback
// ended cleanly waits, with its plug-in loaded, for the next playback of that plug-in (at
// most two per plug-in). A process that timed out, left a thread of the plug-in running or
// broke the channel is never given back; processes unused for the idle limit end.
// Any thread; one lock guards the lists and is never held across a start or an end.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "plugin_host_process.h"

namespace wa::channel {

// At most this many idle processes of one plug-in wait for reuse.
constexpr unsigned pooled_per_plugin = 2;
// Unused this long, a process ends.
constexpr DWORD default_idle_limit_ms = 60000;

class process_pool {
public:
    // exe_full_path: the plug-in host beside the component. ring_bytes: every process's
    // PCM ring area.
    process_pool(std::wstring exe_full_path, std::uint32_t ring_bytes);
    // Ends every process, the spare too.
    ~process_pool();
    process_pool(const process_pool&) = delete;
    process_pool& operator=(const process_pool&) = delete;

    // An idle process that has loaded plugin_key (*loaded true), else the spare or a new
    // process (*loaded false: the caller loads the plug-in, and the pool starts the next
    // spare meanwhile). Null, with *why, when no process could be started. plugin_file
    // labels the process (and goes on a new one's command line). *generation: the
    // plug-in's generation now, to give back with.
    std::unique_ptr<plugin_host_process> acquire(const std::string& plugin_key,
                                                 const std::string& plugin_file, bool* loaded,
                                                 std::string* why, unsigned* generation = nullptr);
    // A process back after a clean playback of plugin_key: kept while there is room and the
    // plug-in was not retired since it was acquired (generation), else ended. A process that
    // is not running is dropped.
    void give_back(std::unique_ptr<plugin_host_process> process, const std::string& plugin_key,
                   unsigned generation = 0);
    // The plug-in's settings changed (its Config saved them): idle processes of it end, and
    // processes playing it now end with their playbacks instead of coming back.
    void retire(const std::string& plugin_key);
    // Ends every idle process but the spare (the spare is started when there is none).
    void drain();
    // Processes idle and spare, for tests and figures.
    unsigned idle_count();
    bool has_spare();
    // Test hook and setting: how long a process may stay unused; 0 restores the default.
    void set_idle_limit_ms(DWORD ms);
    // Starts the spare now when there is none (otherwise the first acquire starts it).
    void warm_up();
    // Processes started and spares taken since the pool was made (tests and figures).
    struct counts {
        unsigned started = 0;
        unsigned spares_taken = 0;
    };
    counts tally();

    const std::wstring& exe_path() const { return exe_path_; }

private:
    struct impl;
    std::unique_ptr<impl> impl_;
    const std::wstring exe_path_;
};

}  // namespace wa::channel
