// The plug-in host's side of the channel: the region and events the player handed over at
// the start, requests taken from the two lanes and answered, and notices queued for the
// player. The player is trusted; still, the region's header is checked before anything in
// it is used, so a wrong or stale handle value on the command line is refused.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channel_region.h"
#include "win_handles.h"

namespace wa::channel {

class channel_endpoint {
public:
    // Takes `-channel N` from the process's command line (N: the mapping's handle value in
    // decimal), maps the region, checks its header and answers the player's hello on lane
    // 0. Null with *why set when any of that fails.
    static std::unique_ptr<channel_endpoint> attach(const wchar_t* command_line, std::string* why);
    ~channel_endpoint();
    channel_endpoint(const channel_endpoint&) = delete;
    channel_endpoint& operator=(const channel_endpoint&) = delete;

    // Set when a request waits on lane (0 or 1); null for another lane.
    HANDLE request_event(int lane) const;
    // The player's process (SYNCHRONIZE only): signalled when the player has ended.
    HANDLE parent_process() const { return parent_process_.get(); }

    // Copies the lane's newest request into *bytes. False when there is none not taken
    // yet, or it is malformed (a size past the lane).
    bool take_request(int lane, std::vector<std::uint8_t>* bytes);
    // Answers the request last taken on lane (the hello, before any). False when size is
    // past the lane or the player could not be told.
    bool answer(int lane, const void* bytes, std::uint32_t size);
    // Queues a notice (any bytes, at most max_notice_bytes) for the player; any thread may
    // call it. False, and the notice counted as dropped, when the queue has no room for it.
    bool post_notice(const void* bytes, std::uint32_t size);

    // The PCM ring's area of the region, and the process's copies of its two events.
    void* ring_memory() const;
    std::uint32_t ring_bytes() const { return ring_bytes_; }
    HANDLE ring_consumer_event() const { return ring_consumer_event_.get(); }
    HANDLE ring_producer_event() const { return ring_producer_event_.get(); }

private:
    channel_endpoint() = default;

    unique_handle mapping_;
    region_fixed* region_ = nullptr;
    std::uint32_t ring_bytes_ = 0;
    unique_handle parent_process_;
    unique_handle request_events_[lane_count];
    unique_handle answer_events_[lane_count];
    std::uint32_t taken_[lane_count] = {};  // sequence of the request last taken
    unique_handle ring_consumer_event_;
    unique_handle ring_producer_event_;
    critical_section notices_lock_;
};

}  // namespace wa::channel
