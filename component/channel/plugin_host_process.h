// The player's side of one plug-in host process: starting it with the channel's region and
// events handed over and nothing else, request/answer calls on its two lanes, the notices
// it queued, and ending it. The plug-in host runs foreign code, so everything read from the
// region is read once, checked and copied before use, and anything out of range is
// reported as malformed: the caller treats it as a crash of that process.
#pragma once

#include <windows.h>

#include <atomic>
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
    unasked,    // an answer of a request never made
    past_lane,  // an answer whose size is past the lane
    refused,    // nothing was sent: no such lane, or a request larger than the lane
};

// What a process is started for, as its command line shows it to anyone looking at the
// processes (`--role spare`). The plug-in host takes its role from the channel, never from
// these words.
enum class host_role { scan, primary, playback, spare };
const wchar_t* role_word(host_role role);

// One argument as CommandLineToArgvW reads it back: quoted, with its backslashes before a
// quote doubled and its quotes escaped.
std::wstring quoted_argument(const std::wstring& argument);

// At most this many lines of free text from one process reach the console in a minute.
constexpr std::uint32_t free_lines_per_minute = 100;

// Counts a process's lines of free text within each minute: the first free_lines_per_minute
// are shown, the rest only counted and said once the minute ends or the process does.
class free_line_allowance {
public:
    // Whether a line that came at now_ms is shown. *unshown: the lines of a minute that
    // ended before it that were not shown (0: none), to be said first.
    bool admit(ULONGLONG now_ms, std::uint32_t* unshown);
    // The lines not shown so far, and a fresh count.
    std::uint32_t close();

private:
    ULONGLONG minute_began_ = 0;
    std::uint32_t shown_ = 0;
    std::uint32_t unshown_ = 0;
};

class plugin_host_process {
public:
    // The code a process ended by end() exits with.
    static constexpr DWORD ended_code = ERROR_PROCESS_ABORTED;

    // Starts exe_full_path (a full path) with a region whose PCM ring area holds ring_bytes,
    // and waits up to ready_timeout_ms for its hello. role and plugin (the plug-in's file
    // name, "" when none is known yet) go on its command line; plugin is also its label.
    // Null with *why set when the program is not found, cannot start, ends at start or does
    // not get ready in time (it is ended then).
    static std::unique_ptr<plugin_host_process> start(const std::wstring& exe_full_path,
                                                      std::uint32_t ring_bytes,
                                                      DWORD ready_timeout_ms, std::string* why,
                                                      host_role role = host_role::playback,
                                                      const std::string& plugin = "");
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
    // The process was ended by end(), not by itself or anyone else.
    bool ended_here() const { return ended_here_.load(); }

    // The plug-in the player knows this process for: the one it was started or taken for,
    // the module a scan is loading. Every line about the process names it; nothing the
    // process says can change it. Any thread.
    void set_label(const std::string& plugin_file);
    std::string label() const;
    // Whether a line of free text that came now is shown, saying first the lines of a
    // minute that ended unshown; called from a drain's callback. And, once the process is
    // done with, the count of those not shown so far (end and destruction say it).
    bool admit_free_line();
    void say_unshown_lines();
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
    void say_unshown(std::uint32_t unshown) const;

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
    free_line_allowance free_lines_;  // notices_lock_
    mutable critical_section label_lock_;
    std::string label_;  // label_lock_
    std::atomic<bool> ended_here_{false};
};

}  // namespace wa::channel
