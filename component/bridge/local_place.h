// A plug-in loaded in the player's process: its wrapper, driven on the callers' threads, with
// the rule that one Play playback runs at a time in this process (a plug-in's output module
// is the process's one current output).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "line_sink.h"
#include "plugin_place.h"
#include "winamp_input_plug.h"

namespace wa {

class winamp_player;

// The in-use mark: set while a Play playback of any plug-in runs in this process. Any thread;
// no lock.
class play_gate {
public:
    bool in_use() const { return in_use_.load(); }
    // Sets the mark; false when it was set already.
    bool try_enter() {
        bool free = false;
        return in_use_.compare_exchange_strong(free, true);
    }
    void leave() { in_use_.store(false); }

private:
    std::atomic<bool> in_use_{false};
};

class local_place final : public plugin_place {
public:
    // Takes the loaded wrapper; gate is the process's, and outlives the place.
    local_place(std::unique_ptr<winamp_input_plug> plugin, play_gate& gate);
    ~local_place() override;

    bool describe(const char* path, const char* const* fields, std::size_t count,
                  file_description* out, const std::string& item) override;
    bool dialog(HWND parent, bool about, plugin_model* changed) override;
    // Direct reading first when asked and the plug-in has it, else Play: refused with
    // "Plugin is using." while another Play playback runs in this process.
    std::unique_ptr<decoder_session> open(const open_request& request) override;
    void quit() override;
    winamp_input_plug* local_plugin() override { return plugin_.get(); }

    // A player of this plug-in, not started yet, the mark set by the caller; its lines name
    // item.
    winamp_player* make_player(const std::string& item);

private:
    std::shared_ptr<line_sink> lines_for(const std::string& item) const;

    std::unique_ptr<winamp_input_plug> plugin_;
    play_gate& gate_;
    std::string file_name_;
};

}  // namespace wa
