// What a playback's writing thread reads, as reading-thread sources (ring_writer.h): the
// player driving Play, and any source with this process's fault filter put back after each
// call into the plug-in.
#pragma once

#include <memory>
#include <string>

#include "ring_writer.h"
#include "winamp_input_plug.h"
#include "winamp_player.h"

namespace wa::pluginhost {

// The player as the writer's source: every call on its writing thread.
//
// Reading ahead takes Play's output from the dummy output before the host asks for it, so a
// seek may come after the plug-in has decoded the whole item and ended, when it would seek
// nothing (in process the queue still held what the seek rule then cuts from). Such a seek
// plays the item again from the start and seeks that playback, once per seek: this is the
// one home of that rule.
class player_source final : public pcm_source {
public:
    player_source(std::unique_ptr<winamp_player>& player, winamp_input_plug& plugin,
                  const std::string& path)
        : player_(player), plugin_(plugin), path_(path) {}
    int get_pcm(const void** data, int* bytes, int* sample_rate, int* bits,
                int* channels) override;
    void seek(double seconds) override;
    bool failed() const override { return false; }

private:
    void replay();

    std::unique_ptr<winamp_player>& player_;
    winamp_input_plug& plugin_;
    const std::string& path_;
    double sought_ = -1;     // the last seek's target until data came after it
    bool replayed_ = false;  // that seek has played the item again already
    bool ended_ = false;     // the last get_pcm found the end
};

// Another source, with the fault filter put back after each of its calls.
class guarded_source final : public pcm_source {
public:
    explicit guarded_source(pcm_source& inner) : inner_(inner) {}
    int get_pcm(const void** data, int* bytes, int* sample_rate, int* bits,
                int* channels) override;
    void seek(double seconds) override;
    bool failed() const override { return inner_.failed(); }

private:
    pcm_source& inner_;
};

}  // namespace wa::pluginhost
