/*
 * Passes the writer's reads and seeks on to the plug-in and puts the fault filter back afterwards.
 * sought_ marks a seek still waiting for data: a read that finds the end meanwhile, or a seek on
 * an ended item, goes through replay.
 */
#include "pcm_sources.h"

#include <new>

#include "host_notices.h"

namespace wa::pluginhost {

int player_source::get_pcm(const void** data, int* bytes, int* sample_rate, int* bits,
                           int* channels) {
    int result = 0;
    if (player_) player_->get_pcm(data, bytes, sample_rate, bits, channels, &result);
    guard_against_faults();
    if (result <= 0 && sought_ >= 0 && !replayed_) {
        // The seek found the plug-in at its end already.
        replay();
        if (player_) player_->get_pcm(data, bytes, sample_rate, bits, channels, &result);
        guard_against_faults();
    }
    if (result > 0) sought_ = -1;
    ended_ = result <= 0;
    return result;
}

void player_source::seek(double seconds) {
    sought_ = seconds < 0 ? 0 : seconds;
    replayed_ = false;
    if (ended_) {
        replay();
        return;
    }
    if (player_) player_->seek(seconds);
    guard_against_faults();
}

void player_source::replay() {
    // Set before the attempt, so one seek replays once at most: after seek(30) on an ended item, a
    // read that still gets 0 reports the end.
    replayed_ = true;
    // Stopped first, because reset builds the new player before it destroys the old one.
    if (player_) player_->stop();
    player_.reset(new (std::nothrow) winamp_player(&plugin_));
    if (player_ && player_->start() && player_->play(path_.c_str())) player_->seek(sought_);
    guard_against_faults();
}

int guarded_source::get_pcm(const void** data, int* bytes, int* sample_rate, int* bits,
                            int* channels) {
    const int got = inner_.get_pcm(data, bytes, sample_rate, bits, channels);
    guard_against_faults();
    return got;
}

void guarded_source::seek(double seconds) {
    inner_.seek(seconds);
    guard_against_faults();
}

}  // namespace wa::pluginhost
