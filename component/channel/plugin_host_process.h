// The player's side of one plug-in host process: starting it with the channel's region and
// events handed over and nothing else, request/answer calls on its two lanes, the notices
// it queued, and ending it. The plug-in host runs foreign code, so everything read from the
// region is read once, checked and copied before use, and anything out of range is
// reported as malformed: the caller treats it as a crash of that process.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channel_region.h"
#include "win_handles.h"

namespace wa::channel {

enum class call_result {
    answered,
    died,       // the process ended; exit_code() says how
    timed_out,  // no answer in time; the caller decides, usually end()
    malformed,  // an answer of a request never made, or a size past the lane
    refused,    // nothing was sent: no such lane, or a request larger than the lane
};

class plugin_host_process {
public:
    // The code a process ended by end() exits with.
    static constexpr DWORD ended_code = ERROR_PROCESS_ABORTED;

    // Starts exe_full_path (a full path) with a region whose PCM ring area holds ring_bytes,
    // and waits up to ready_timeout_ms for its hello. Null with *why set when the program
    // is not found, cannot start, ends at start or does not get ready in time (it is ended
    // then).
    static std::unique_ptr<plugin_host_process> start(const std::wstring& exe_full_path,
                                                      std::uint32_t ring_bytes,
                                                      DWORD ready_timeout_ms, std::string* why);
    ~plugin_host_process();
    plugin_host_process(const plugin_host_process&) = delete;
    plugin_host_process& operator=(const plugin_host_process&) = delete;

    // Sends request on lane (0 or 1) and waits up to timeout_ms for its answer, which
    // replaces *answer. One call per lane at a time; other callers of the lane wait. With
    // pump_sent, messages other threads and processes send to this thread's windows are
    // answered meanwhile, as a modal loop would (the plug-in host's windows may be owned by
    // the player's). A late answer of a call that timed out is passed over by the next.
    call_result call(int lane, const void* request, std::uint32_t size,
                     std::vector<std::uint8_t>* answer, DWORD timeout_ms, bool pump_sent);

    // Ends the process and waits (bounded) until it has.
    void end();
    bool running() const;
    // STILL_ACTIVE while running.
    DWORD exit_code() const;
    HANDLE process() const { return process_.get(); }
    DWORD process_id() const { return process_id_; }

    // Hands each queued notice to `each`, oldest first, and frees its room. False when the
    // queue holds a record that cannot be (the caller treats it as a crash); the queue is
    // left as it was from that record on.
    bool drain_notices(const std::function<void(const std::uint8_t*, std::uint32_t)>& each);
    // Notices the plug-in host found no room for, since the start.
    std::uint32_t notices_dropped() const;

    // The PCM ring's area of the region, and the player's copies of its two events.
    void* ring_memory() const;
    std::uint32_t ring_bytes() const { return ring_bytes_; }
    HANDLE ring_consumer_event() const { return ring_consumer_event_.get(); }
    HANDLE ring_producer_event() const { return ring_producer_event_.get(); }

private:
    struct lane_state {
        critical_section lock;
        unique_handle request_event;
        unique_handle answer_event;
        std::uint32_t sequence = 0;   // of the last request sent
        std::uint32_t abandoned = 0;  // requests sent since the last one answered
    };

    plugin_host_process() = default;

    unique_handle mapping_;
    region_fixed* region_ = nullptr;  // the whole region's view
    std::uint32_t ring_bytes_ = 0;
    unique_handle process_;
    DWORD process_id_ = 0;
    lane_state lanes_[lane_count];
    unique_handle ring_consumer_event_;
    unique_handle ring_producer_event_;
    critical_section notices_lock_;
    std::uint32_t notices_read_ = 0;  // the player's own copy of the read position
    std::vector<std::uint8_t> notice_buffer_;
};

}  // namespace wa::channel
