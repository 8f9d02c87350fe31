// What the output's seeks still have to do until their first bytes reach the host: the
// requests made for the host's seek (the first, and the earlier ones asked when the plug-in
// lands late), what the plug-in's Flushes say about where it landed, the frames to drop up
// to round(t x rate), the learnt Flush habit and the console lines a seek leaves. Free of
// Win32 and of threads: its owner (dummy_output) holds its lock around every call and gives
// the time (milliseconds of one monotonic clock). Which thread calls what: dummy_output.cpp.
#pragma once

#include <cstdint>

#include "fixed_lines.h"
#include "seek_habit.h"

namespace wa {

// A console line a seek left: its code and numbers (fixed_lines.h).
struct seek_line {
    fixed_line code;
    std::int32_t args[2];
    std::uint32_t count;
};

class seek_state {
public:
    // How long the plug-in's writes after a request are held for its Flush: while its habit
    // is unknown (a hold that runs out then counts as a seek without a Flush), and once it is
    // known to flush (also a try to land earlier).
    static constexpr std::uint64_t learning_hold_ms = 300;
    static constexpr std::uint64_t flushing_hold_ms = 1000;
    static constexpr int misses_for_never_flushing = 3;
    // How long after a request IsPlaying keeps answering 1 for a queue emptied by the seek,
    // so that a plug-in that had decoded everything and only waited for the queue to drain
    // reaches its seek instead of ending the song. It looks for the request at least once
    // per polling turn (10 to 20 ms); one that never does ends this much later.
    static constexpr std::uint64_t seek_reach_ms = 1000;
    // requested(): every queued byte is the old position.
    static constexpr std::uint32_t all_queued = UINT32_MAX;

    // A new play: nothing pending, no request remembered, nothing said yet; the habit stays.
    void reset();
    seek_habit habit() const { return habit_; }
    void set_habit(const seek_habit& habit) { habit_ = habit; }

    // ---- The requests (the consumer's thread, reached: the window thread) -------------
    // A host seek to `seconds`, asked as request_ms: replaces a seek still pending, with its
    // tries. Until requested(), the plug-in's writes are held.
    void begin(double seconds, int request_ms, std::uint64_t now);
    // Right before SetOutputTime: queued_bytes of the old position are queued.
    void reached(std::uint32_t queued_bytes);
    // SetOutputTime has returned: answers how many queued bytes, from the front, are the old
    // position to drop (all_queued: every one; 0 when a Flush came already), and starts the
    // hold's bound (none for a plug-in known never to flush).
    std::uint32_t requested(std::uint64_t now);
    // The request did not reach the plug-in: nothing is pending any more.
    void cancel();
    // The plug-in landed late and may be asked again: retry_due(), then begin_retry() gives
    // the time to ask for (or -1, the seek then landing where the plug-in resumed), and
    // retry_sent() follows once the request was made (asked) or could not be.
    bool retry_due() const { return phase_ == phase::retry_due; }
    int begin_retry(std::uint64_t now);
    void retry_sent(bool asked, std::uint64_t now);

    // ---- The plug-in's Flush (its decode thread) ---------------------------------------
    // Flush(t): what was queued before it has been dropped by the caller. Matched to the
    // latest request whose window holds t; a Flush of an earlier request is ignored.
    void flush(int t, std::uint64_t now);

    // ---- The consumer -----------------------------------------------------------------
    // Ends a hold that ran out, or whose stream ended (ended: without learning or a line).
    void settle(std::uint64_t now, bool ended);
    // The plug-in's writes are kept from the consumer: no landing is known yet.
    bool holding() const { return phase_ == phase::waiting || phase_ == phase::retry_due; }
    // When the hold ends without a Flush; UINT64_MAX while it has no bound.
    std::uint64_t hold_until() const { return holding() ? hold_until_ : UINT64_MAX; }
    // Bytes to drop from the front now, with `visible` bytes (whole frames of frame_bytes
    // at rate) queued: the frames before the target, once the first bytes after the landing
    // (and so the format) are there; the caller drops them.
    std::uint32_t bytes_to_drop(std::uint32_t visible, int rate, std::uint32_t frame_bytes);
    // Nothing is left to do before bytes go to the host.
    bool drop_done() const {
        return phase_ == phase::none ||
               (phase_ == phase::landed && drop_known_ && drop_bytes_ == 0);
    }
    // The first bytes after the seek went to the host: it is done, and its line (one at
    // most) is due.
    void handed_out();
    // Takes the line due; false when none is.
    bool take_line(seek_line* line);

    // ---- IsPlaying (the plug-in's threads) ---------------------------------------------
    // Whether an empty queue still plays: a seek the plug-in has not carried out yet, or one
    // it is to be asked again for.
    bool keeps_song_going(std::uint64_t now) const;

private:
    enum class phase {
        none,       // no seek pending: the last one's first bytes went to the host
        waiting,    // a request is out, its Flush not seen
        retry_due,  // the plug-in landed late; the consumer is to ask again
        landed,     // where the plug-in resumed is taken; the drop is still to do
    };
    // How the pending seek landed, for its drop and its line.
    enum class landing {
        flushed,      // its Flush time lies in the window
        as_asked,     // a Flush time far before the request says nothing: taken as asked
        no_time,      // no Flush came: taken as asked, and said once a playback
        meaningless,  // a Flush far after the request: taken as asked, and said once
        late,         // the tries ran out: from where it resumed last, said each time
        ended,        // the stream ended meanwhile
    };
    // A request made for an earlier host seek that no Flush has answered yet.
    struct earlier_request {
        int request_ms, original_ms;
        std::uint64_t made_at;
    };
    static constexpr int earlier_kept = 4;
    static constexpr std::uint64_t earlier_life_ms = 5000;

    // The pending seek's fields as a new one starts them.
    void start_seek();
    void land(landing how, int resume_ms);
    void late_landing(int t, std::uint64_t now);
    bool can_retry(std::uint64_t now) const;
    void remember_unanswered(std::uint64_t now);
    // Whether t is an earlier request's Flush (then it is forgotten): by its window of
    // landings taken, or by its window of late ones.
    bool earlier_flush(int t, std::uint64_t now, bool late_window);
    // Whether a late t lies nearer after an earlier host seek still waiting for its Flush
    // than after this one (then it is that one's, and it is forgotten).
    bool earlier_late_nearer(int t, std::uint64_t now);
    void due_line(fixed_line code, std::int32_t a, std::int32_t b, std::uint32_t count);

    // The pending seek's, made anew by begin.
    phase phase_ = phase::none;
    double seconds_ = 0;   // the host's target
    int original_ms_ = 0;  // the host's request
    int request_ms_ = 0;   // the latest request: the first, or the latest try
    int retries_ = 0;      // tries made after the first request
    bool learning_ = false;
    bool answered_ = true;         // a Flush was matched to the latest request
    bool flushed_ = false;         // the same, for IsPlaying and the old position
    bool reached_ = false;         // the first request was about to reach the plug-in
    std::uint32_t old_bytes_ = 0;  // queued then
    std::uint64_t hold_until_ = UINT64_MAX;
    std::uint64_t reach_until_ = UINT64_MAX;
    // Late landings: the first one's time and step, the last one's Flush.
    bool late_ = false;
    std::uint64_t late_since_ = 0;
    std::int64_t first_step_ = 0;
    int last_late_ms_ = 0;
    int meaningless_s_ = 0;  // how late a meaningless Flush came, for its line
    landing landing_ = landing::flushed;
    int resume_ms_ = 0;
    bool drop_known_ = false;
    std::int64_t drop_bytes_ = 0;
    int late_by_ms_ = 0;

    // The play's, made anew by reset.
    earlier_request earlier_[earlier_kept] = {};
    int earlier_count_ = 0;
    seek_habit habit_;         // kept across plays
    bool seeks_seen_ = false;  // a seek was asked during this play
    bool said_no_time_ = false;
    bool said_meaningless_ = false;
    bool line_due_ = false;
    seek_line line_ = {};
};

}  // namespace wa
