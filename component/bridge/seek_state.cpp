// The steps of a seek, from the host's request to its first bytes. The rule for a Flush
// time (seek_rule.h), in the order it is tried:
//   1. it lies where the latest request's landings are taken: the plug-in landed there;
//   2. it is a landing taken for an earlier host seek whose Flush is still to come: ignored
//      (plug-ins that keep each request give a Flush for each of two quick ones);
//   3. it lies up to 10 s after the host's request: a late landing, unless it lies nearer
//      after an earlier host seek still waiting for its Flush (then ignored, as that one's);
//      the plug-in is asked again for an earlier time while tries and time are left, else
//      taken where it resumed;
//   4. it is a late landing of an earlier host seek: ignored;
//   5. otherwise it says nothing usable, and the latest request is taken as where it landed.
// Plug-ins that keep one "seek needed" variable give one Flush for two quick requests,
// those that keep each give one each, in order; nothing tells them apart, and these rules
// take each Flush for the request it most plausibly answers.
#include "seek_state.h"

#include <climits>

#include "seek_rule.h"

namespace wa {

void seek_state::reset() {
    const seek_habit habit = habit_;
    *this = seek_state();
    habit_ = habit;
}

void seek_state::start_seek() {
    phase_ = phase::none;
    seconds_ = 0;
    original_ms_ = request_ms_ = retries_ = 0;
    learning_ = false;
    answered_ = true;
    flushed_ = reached_ = false;
    old_bytes_ = 0;
    hold_until_ = reach_until_ = UINT64_MAX;
    late_ = false;
    late_since_ = 0;
    first_step_ = 0;
    last_late_ms_ = meaningless_s_ = 0;
    landing_ = landing::flushed;
    resume_ms_ = 0;
    drop_known_ = false;
    drop_bytes_ = 0;
    late_by_ms_ = 0;
}

void seek_state::begin(double seconds, int request_ms, std::uint64_t now) {
    remember_unanswered(now);
    start_seek();
    seeks_seen_ = true;
    phase_ = phase::waiting;
    seconds_ = seconds;
    original_ms_ = request_ms_ = request_ms;
    answered_ = false;
    learning_ = habit_.kind == seek_habit::unknown;
}

void seek_state::reached(std::uint32_t queued_bytes) {
    if (phase_ == phase::none || reached_ || retries_ > 0) return;
    reached_ = true;
    old_bytes_ = queued_bytes;
}

std::uint32_t seek_state::requested(std::uint64_t now) {
    if (phase_ == phase::none) return 0;
    // Written before SetOutputTime was called: the old position, unless a Flush came.
    const std::uint32_t old = flushed_ ? 0 : reached_ ? old_bytes_ : all_queued;
    reach_until_ = now + seek_reach_ms;
    if (phase_ != phase::waiting) return old;
    // A plug-in known never to flush writes its new position at once: nothing to hold.
    if (habit_.kind == seek_habit::never_flushes) {
        land(landing::no_time, request_ms_);
    } else {
        hold_until_ = now + (learning_ ? learning_hold_ms : flushing_hold_ms);
    }
    return old;
}

void seek_state::cancel() {
    phase_ = phase::none;
    answered_ = true;  // nothing will come for it
}

int seek_state::begin_retry(std::uint64_t now) {
    if (phase_ != phase::retry_due) return -1;
    if (!can_retry(now)) {
        land(landing::late, last_late_ms_);
        return -1;
    }
    ++retries_;
    request_ms_ = retry_request_ms(original_ms_, first_step_, retries_);
    phase_ = phase::waiting;
    answered_ = false;
    flushed_ = false;
    hold_until_ = UINT64_MAX;
    reach_until_ = UINT64_MAX;
    return request_ms_;
}

// A try is waited for as any request of a plug-in known to flush, even past the budget: its
// Flush would otherwise come after the host got the late landing's first samples, and cut
// the stream there. One that could not be sent lands the seek where the plug-in resumed.
void seek_state::retry_sent(bool asked, std::uint64_t now) {
    if (!asked) {
        if (phase_ == phase::waiting) land(landing::late, last_late_ms_);
        return;
    }
    reach_until_ = now + seek_reach_ms;
    if (phase_ == phase::waiting) hold_until_ = now + flushing_hold_ms;
}

void seek_state::flush(int t, std::uint64_t now) {
    if (seeks_seen_) {
        habit_.kind = seek_habit::flushes;  // for good
        habit_.misses = 0;
    }
    if (phase_ == phase::none) return;
    if (flush_time_taken(original_ms_, request_ms_, t)) {
        answered_ = flushed_ = true;
        land(landing::flushed, t);
        return;
    }
    if (earlier_flush(t, now, false)) return;
    if (flush_time_late(original_ms_, t) && !earlier_late_nearer(t, now)) {
        answered_ = flushed_ = true;
        late_landing(t, now);
        return;
    }
    if (earlier_flush(t, now, true)) return;
    answered_ = flushed_ = true;
    if (t > original_ms_) {
        meaningless_s_ = static_cast<int>((std::int64_t{t} - original_ms_) / 1000);
        land(landing::meaningless, request_ms_);
    } else {
        land(landing::as_asked, request_ms_);
    }
}

void seek_state::late_landing(int t, std::uint64_t now) {
    last_late_ms_ = t;
    if (!late_) {
        late_ = true;
        late_since_ = now;
        first_step_ = first_retry_step_ms(original_ms_, t);
    }
    if (can_retry(now)) {
        phase_ = phase::retry_due;
    } else {
        land(landing::late, t);
    }
}

// Another try is made while tries are left, the budget has time left, and it asks for an
// earlier time than the latest request (never before 0).
bool seek_state::can_retry(std::uint64_t now) const {
    return retries_ < seek_retries_max && now - late_since_ < seek_retry_budget_ms &&
           retry_request_ms(original_ms_, first_step_, retries_ + 1) < request_ms_;
}

void seek_state::settle(std::uint64_t now, bool ended) {
    if (!holding()) return;
    if (ended) {
        land(landing::ended, late_ ? last_late_ms_ : request_ms_);
        return;
    }
    if (phase_ == phase::retry_due) return;  // the consumer asks again, or lands it, at once
    if (now < hold_until_) return;
    if (late_) {
        land(landing::late, last_late_ms_);  // a try's Flush did not come in time
        return;
    }
    if (learning_ && ++habit_.misses >= misses_for_never_flushing)
        habit_.kind = seek_habit::never_flushes;
    land(landing::no_time, request_ms_);
}

void seek_state::land(landing how, int resume_ms) {
    phase_ = phase::landed;
    landing_ = how;
    resume_ms_ = resume_ms;
    drop_known_ = false;
    drop_bytes_ = 0;
    late_by_ms_ = 0;
}

std::uint32_t seek_state::bytes_to_drop(std::uint32_t visible, int rate,
                                        std::uint32_t frame_bytes) {
    if (phase_ != phase::landed || visible == 0) return 0;
    if (!drop_known_) {
        const std::int64_t target = seek_target_frame(seconds_, rate);
        const std::int64_t resume = seek_frame_at(resume_ms_, rate);
        drop_bytes_ = seek_drop_bytes(target, resume, frame_bytes);
        late_by_ms_ = seek_late_by_ms(target, resume, rate);
        drop_known_ = true;
    }
    const std::uint32_t n =
        static_cast<std::uint32_t>(drop_bytes_ < visible ? drop_bytes_ : std::int64_t{visible});
    drop_bytes_ -= n;
    return n;
}

void seek_state::handed_out() {
    if (phase_ == phase::landed) {
        switch (landing_) {
            case landing::no_time:
                if (!said_no_time_) due_line(fixed_line::seek_time_missing, 0, 0, 0);
                said_no_time_ = true;
                break;
            case landing::meaningless:
                if (!said_meaningless_)
                    due_line(fixed_line::seek_time_meaningless, meaningless_s_, original_ms_, 2);
                said_meaningless_ = true;
                break;
            case landing::late:
                if (late_by_ms_ > 0)
                    due_line(fixed_line::seek_landed_late, late_by_ms_, original_ms_, 2);
                break;
            default:
                break;
        }
    }
    phase_ = phase::none;
}

void seek_state::due_line(fixed_line code, std::int32_t a, std::int32_t b, std::uint32_t count) {
    line_ = {code, {a, b}, count};
    line_due_ = true;
}

bool seek_state::take_line(seek_line* line) {
    if (!line_due_) return false;
    *line = line_;
    line_due_ = false;
    return true;
}

bool seek_state::keeps_song_going(std::uint64_t now) const {
    if (phase_ == phase::retry_due) return true;
    return phase_ != phase::none && !flushed_ && now < reach_until_;
}

void seek_state::remember_unanswered(std::uint64_t now) {
    if (answered_) return;
    if (earlier_count_ == earlier_kept) {
        for (int i = 1; i < earlier_kept; ++i) earlier_[i - 1] = earlier_[i];
        --earlier_count_;
    }
    earlier_[earlier_count_++] = {request_ms_, original_ms_, now};
}

bool seek_state::earlier_late_nearer(int t, std::uint64_t now) {
    for (int i = 0; i < earlier_count_; ++i) {
        const earlier_request& e = earlier_[i];
        if (now - e.made_at >= earlier_life_ms || !flush_time_late(e.original_ms, t) ||
            e.original_ms <= original_ms_)
            continue;
        for (int j = i + 1; j < earlier_count_; ++j) earlier_[j - 1] = earlier_[j];
        --earlier_count_;
        return true;
    }
    return false;
}

bool seek_state::earlier_flush(int t, std::uint64_t now, bool late_window) {
    for (int i = 0; i < earlier_count_; ++i) {
        const earlier_request& e = earlier_[i];
        const bool gone = now - e.made_at >= earlier_life_ms;
        const bool matches = late_window ? flush_time_late(e.original_ms, t)
                                         : flush_time_taken(e.original_ms, e.request_ms, t);
        if (!gone && !matches) continue;
        for (int j = i + 1; j < earlier_count_; ++j) earlier_[j - 1] = earlier_[j];
        --earlier_count_;
        --i;
        if (!gone) return true;
    }
    return false;
}

}  // namespace wa
