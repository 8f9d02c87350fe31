// Pull decoding through a plug-in's extended-read exports. Everything runs on the thread
// that drives the session; the only lock is the plug-in's, held by the reader for the
// length of each call and never across a console line or any other call to the host.
#include "pull_session.h"

#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "output_arith.h"
#include "seek_rule.h"

namespace wa {
namespace {

// First asked for: a source's own depth for plug-ins that know depths (16, 24 or 32 are the
// requests they were seen to honour; no other value is ever sent). Then what every plug-in
// understands.
constexpr int deep_request_bits = 24;
constexpr int plain_request_bits = 16;
// How far the size a plug-in reports may lie from the item's length in its answered format.
constexpr double size_tolerance = 0.10;

bool usable(const extended_read_format& f) {
    return sound_format(f.rate, f.channels, f.bits);
}

// An answer beyond what any sound has (not merely one the reader cannot take, such as no
// channels or an odd width, which the reopen at 16 bits is for).
bool beyond_sound(const extended_read_format& f) {
    return f.rate > max_sample_rate || f.channels > max_channels;
}

bool same_format(const extended_read_format& a, const extended_read_format& b) {
    return a.bits == b.bits && a.channels == b.channels && a.rate == b.rate;
}

// Whether the reported size agrees with the item's length in the answered format; true when
// either is unknown.
bool size_agrees(const extended_read_format& f, double known_seconds) {
    if (f.size <= 0 || !(known_seconds > 0)) return true;
    const double expected = known_seconds * f.rate * (f.bits / 8) * f.channels;
    const double off = f.size > expected ? f.size - expected : expected - f.size;
    return off <= size_tolerance * expected;
}

}  // namespace

std::intptr_t pull_session::open_handle(extended_read& reader, const char* utf8_path, int bits,
                                        extended_read_format* format, int* capacity,
                                        bool* timed_out, line_sink* lines, bool* refusal_said) {
    *format = extended_read_format{-1, bits, 0, 0};
    *timed_out = false;
    std::intptr_t handle = 0;
    if (!reader.open(utf8_path, format, &handle)) {
        *timed_out = true;
        return 0;
    }
    if (!handle) return 0;
    *capacity = usable(*format) ? buffer_capacity(format->bits, format->channels) : -1;
    if (beyond_sound(*format) && !(refusal_said && *refusal_said)) {
        say(lines, fixed_line::direct_format_refused,
            {format->rate, format->channels, format->bits});
        if (refusal_said) *refusal_said = true;
    }
    if (*capacity <= 0) {
        if (!reader.close(handle)) *timed_out = true;
        return 0;
    }
    return handle;
}

std::unique_ptr<pull_session> pull_session::open(extended_read& reader, const char* utf8_path,
                                                 double known_seconds,
                                                 std::shared_ptr<line_sink> lines) {
    extended_read_format format{};
    int capacity = 0;
    bool timed_out = false, refusal_said = false;
    int bits = deep_request_bits;
    std::intptr_t handle = open_handle(reader, utf8_path, bits, &format, &capacity, &timed_out,
                                       lines.get(), &refusal_said);
    if (handle && !size_agrees(format, known_seconds)) {
        if (!reader.close(handle)) timed_out = true;
        handle = 0;
    }
    if (!handle && !timed_out) {
        bits = plain_request_bits;
        handle = open_handle(reader, utf8_path, bits, &format, &capacity, &timed_out, lines.get(),
                             &refusal_said);
    }
    if (timed_out) say(lines, fixed_line::extended_read_timeout);
    if (!handle) return nullptr;

    guarded_buffer buffer(2 * static_cast<std::size_t>(capacity));
    std::unique_ptr<pull_session> session;
    try {
        if (buffer)
            session.reset(new pull_session(reader, utf8_path ? utf8_path : "", handle, bits, format,
                                           std::move(buffer), capacity, lines));
    } catch (...) {
    }
    if (!session && !reader.close(handle)) say(lines, fixed_line::extended_read_timeout);
    return session;
}

pull_session::pull_session(extended_read& reader, std::string path, std::intptr_t handle,
                           int requested_bits, const extended_read_format& format,
                           guarded_buffer buffer, int capacity, std::shared_ptr<line_sink> lines)
    : reader_(reader),
      lines_(std::move(lines)),
      path_(std::move(path)),
      handle_(handle),
      requested_bits_(requested_bits),
      format_(format),
      frame_bytes_(format.bits / 8 * format.channels),
      buffer_(std::move(buffer)),
      capacity_(capacity) {}

pull_session::~pull_session() {
    close_handle();
}

void pull_session::raise_killswitch() {
    aborted_ = true;
    InterlockedExchange(&killswitch_, 1);
}

void pull_session::close_handle() {
    if (!handle_) return;
    InterlockedExchange(&killswitch_, 1);
    const bool closed = reader_.close(handle_);
    handle_ = 0;
    if (!closed) say(lines_, fixed_line::extended_read_timeout);
}

void pull_session::fail(fixed_line why, std::initializer_list<std::int32_t> args) {
    failed_ = true;
    filled_ = 0;
    handed_ = 0;
    say(lines_.get(), why, args);
}

void pull_session::compact() {
    if (handed_ == 0) return;
    filled_ -= handed_;
    if (filled_ > 0) std::memmove(buffer_.data(), buffer_.data() + handed_, filled_);
    handed_ = 0;
}

void pull_session::drop_skipped() {
    const std::int64_t whole = filled_ / frame_bytes_;
    const std::int64_t drop = skip_ < whole ? skip_ : whole;
    if (drop <= 0) return;
    const int bytes = static_cast<int>(drop) * frame_bytes_;
    filled_ -= bytes;
    if (filled_ > 0) std::memmove(buffer_.data(), buffer_.data() + bytes, filled_);
    skip_ -= drop;
    next_frame_ += drop;
}

int pull_session::get_pcm(const void** data, int* bytes, int* sample_rate, int* bits,
                          int* channels) {
    compact();
    while (!failed_ && !ended_ && handle_ && !aborted_) {
        const int room = capacity_ - filled_;
        std::intptr_t got = 0;
        // The plug-in takes an int*; a LONG is the same 32-bit word.
        int* killswitch = const_cast<int*>(reinterpret_cast<volatile int*>(&killswitch_));
        if (!reader_.get_data(handle_, buffer_.data() + filled_, room, killswitch, &got)) {
            fail(fixed_line::extended_read_timeout);
            break;
        }
        if (got < 0) {
            fail(fixed_line::getdata_failed);
            break;
        }
        if (got > room) {
            // Bytes beyond what was asked: what the plug-in says it wrote cannot be trusted.
            fail(fixed_line::getdata_overrun,
                 {got > INT_MAX ? INT_MAX : static_cast<std::int32_t>(got), room});
            break;
        }
        if (got == 0) {
            ended_ = true;
            filled_ = 0;  // a partial frame at the very end is no sample
            break;
        }
        filled_ += static_cast<int>(got);
        drop_skipped();
        const int whole = filled_ / frame_bytes_;
        if (whole == 0) continue;  // a part of a frame, kept for the next call
        handed_ = whole * frame_bytes_;
        next_frame_ += whole;
        *data = buffer_.data();
        *bytes = handed_;
        *sample_rate = format_.rate;
        *bits = format_.bits;
        *channels = format_.channels;
        return handed_;
    }
    *bytes = 0;
    return 0;
}

bool pull_session::reopen() {
    close_handle();
    extended_read_format format{};
    int capacity = 0;
    bool timed_out = false;
    handle_ = open_handle(reader_, path_.c_str(), requested_bits_, &format, &capacity, &timed_out,
                          lines_.get());
    if (handle_ && !same_format(format, format_)) close_handle();
    if (!handle_) {
        fail(timed_out ? fixed_line::extended_read_timeout : fixed_line::reopen_failed);
        return false;
    }
    // Lowered for the new handle unless an abort came meanwhile; raise_killswitch marks the
    // abort before it raises, so one of the two orders always leaves it up.
    InterlockedExchange(&killswitch_, 0);
    if (aborted_) InterlockedExchange(&killswitch_, 1);
    next_frame_ = 0;
    ended_ = false;
    return true;
}

bool pull_session::seek(double seconds) {
    if (failed_ || !handle_) return false;
    compact();
    const std::int64_t target = seek_target_frame(seconds, format_.rate);
    if (reader_.can_set_time()) {
        const int ms = seek_request_ms(seconds);
        bool moved = false;
        if (!reader_.set_time(handle_, ms, &moved)) {
            fail(fixed_line::extended_read_timeout);
            return false;
        }
        if (moved) {
            filled_ = 0;
            ended_ = false;
            next_frame_ = seek_resume_frame(ms, false, 0, format_.rate);
            skip_ = seek_frames_to_drop(target, next_frame_);
            return true;
        }
    }
    // Without setTime the plug-in is where this session left it.
    if (target < next_frame_) {
        filled_ = 0;
        if (!reopen()) return false;
    }
    skip_ = target - next_frame_;
    return true;
}

}  // namespace wa
