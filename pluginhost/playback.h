// One playback in this process: a writing thread of its own opens the item (direct reading
// or Play), makes every call of that playback into the plug-in, and fills the ring shared
// with the player. The main thread starts it, posts seeks and stops it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "channel_messages.h"
#include "pcm_ring.h"
#include "pcm_sources.h"
#include "pull_session.h"
#include "ring_writer.h"
#include "win_handles.h"
#include "winamp_input_plug.h"
#include "winamp_player.h"

namespace wa::pluginhost {

class playback final : public reading_job {
public:
    playback(winamp_input_plug& plugin, pcm_ring& ring, std::string path, bool direct,
             double known_seconds);

    // Starts the writing thread and waits, pumping, for the open's answer.
    bool start();
    // Asks the writer to stop and waits up to ms; true when its thread has ended.
    bool stop(DWORD ms);
    void seek(double seconds, std::uint32_t epoch);
    // Play faulted in a way the process survived: nobody may reuse the plug-in.
    bool faulted() const { return faulted_; }
    // The open's answer: for direct reading, the format and the depth asked.
    channel::opened answer() const;

    // The reading job, on the writing thread.
    bool open() override;
    pcm_source& source() override { return *source_; }
    pcm_ring& ring() override { return ring_; }
    void opened(bool usable) override;
    void close() override;

private:
    static unsigned __stdcall run(void* arg);

    winamp_input_plug& plugin_;
    pcm_ring& ring_;
    const std::string path_;
    const bool direct_;
    const double known_seconds_;
    unique_handle opened_;
    HANDLE thread_ = nullptr;
    writer_commands commands_;
    critical_section lock_;
    // The writing thread's: set up by open, ended by close.
    std::unique_ptr<pull_session> session_;  // lock_: the main thread raises its killswitch
    std::unique_ptr<pull_source> pull_;
    std::unique_ptr<winamp_player> player_;
    std::unique_ptr<player_source> played_;
    std::unique_ptr<guarded_source> source_;
    // Written by the writing thread before opened_ is set.
    bool ok_ = false;
    bool faulted_ = false;
    extended_read_format format_{};
    int requested_bits_ = 0;
};

}  // namespace wa::pluginhost
