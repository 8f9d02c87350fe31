// The dummy output module: a single-producer, single-consumer queue of PCM blocks between
// the plug-in's decode thread and the player, and the seek rule applied on the way.
//
// Threads: the plug-in's threads call the record's functions (Open, Write, CanWrite, ...),
// sometimes from the window thread while Play, Stop or SetOutputTime runs there; the
// window thread calls signal_eof; the player's thread calls everything else. Only one
// thread ever calls get_pcm.
//
// Lock rules:
// - The queue is a ring of queue_blocks blocks with three positions: [oldest, handed) is
//   the block the consumer holds (handed out, valid until its next get_pcm), [handed,
//   write) is queued, the rest is room. Only the producer's Write advances write, by a
//   compare-exchange after it has copied its bytes in; only the consumer advances handed
//   and oldest. Every position is atomic, so CanWrite and Write read them without a lock:
//   CanWrite's answer is a pure function of the positions and never blocks.
// - lock_ (an SRW lock) guards everything else: the storage and format (Open), the spill
//   (writes beyond the room), the consumer's steps, the pending seek, the habit, and the
//   drops that move write back to handed (a flush; a Write racing one loses its bytes
//   with the rest). It is never held across a call out of this file, nor across a wait
//   other than the condition variable's own.
// - The consumer waits on wake_ with lock_, in bounded slices. It raises consumer_waiting_
//   before it looks at the queue, and a Write that queues a wake level looks at the flag
//   after it has published its position, so one of the two always sees the other. It is
//   also woken at every end (end of file, Close, abort), at a Flush, and when the plug-in
//   asks IsPlaying; wait_for_decoding is woken when can_write is reached and when the
//   playback is broken. All of this goes through futexes, not the wineserver: there are
//   no events here. The producer never waits in here (a plug-in that finds no room sleeps
//   by itself), so there is no one to wake on that side.
// - state_ and abort_requested_ are atomic words; state_ only rises between two resets,
//   each raise a compare-exchange loop.
// - held_ keeps the storage of the block handed out alive through a second Open, and
//   earlier_ring_ the storage of the Open before for a Write of another thread that may
//   still be copying into it.
//
// The record's functions count themselves in g_calls_in_flight for as long as they run,
// and a thread left to finish by an earlier playback is answered for that playback
// before current_output is even read. retire() waits for the count to reach 0 after
// current_output no longer points to the output, so no call still runs in it when it is
// freed; since no thread is registered as left behind after that wait, a late call of
// such a thread can only find its own playback.
#include "dummy_output.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "module_state.h"
#include "output_arith.h"
#include "seek_rule.h"
#include "trivial_entries.h"

namespace wa {

std::atomic<dummy_output*> current_output{nullptr};

namespace {

std::atomic<int> g_calls_in_flight{0};
constexpr int retire_wait_ms = 2000;

constexpr DWORD decode_thread_wait_ms = 500;
constexpr ULONGLONG pcm_slice_ms = 200;
constexpr ULONGLONG pcm_wait_limit_ms = 150 * pcm_slice_ms;  // about 30 s without data
// Room reported after an abort: plenty, so a plug-in waiting for room runs on to its
// own stop check; its writes are dropped.
constexpr int room_after_abort = 65536;
// How long the plug-in's writes after a seek request are held for its Flush: while its
// habit is unknown (then the hold counts as a miss), and once it is known to flush.
constexpr ULONGLONG learning_hold_ms = 300;
constexpr ULONGLONG flushing_hold_ms = 1000;
constexpr int misses_for_never_flushing = 3;
// How long after a seek request IsPlaying keeps answering 1 for a queue emptied by the
// seek, so that a plug-in that had decoded everything and only waited for the queue to
// drain reaches its seek instead of ending the song. It looks for the request at least
// once per polling turn (10 to 20 ms); one that never does ends this much later.
constexpr ULONGLONG seek_reach_ms = 1000;
// A waiting consumer is woken once this many blocks are queued: a quarter of the queue,
// so that it is woken rarely and the plug-in still has three quarters of room (about 8 s
// of CD audio) while the consumer gets going.
constexpr std::uint32_t wake_blocks = queue_blocks / 4;

char dummy_description[] = "Dummy Output";

Out_Module g_record{};

class exclusive_lock {
public:
    explicit exclusive_lock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~exclusive_lock() { ReleaseSRWLockExclusive(&lock_); }
    exclusive_lock(const exclusive_lock&) = delete;
    exclusive_lock& operator=(const exclusive_lock&) = delete;
    // Waits on cv with the lock released meanwhile; false on timeout.
    bool wait(CONDITION_VARIABLE& cv, DWORD ms) {
        return SleepConditionVariableSRW(&cv, &lock_, ms, 0) != FALSE;
    }

private:
    SRWLOCK& lock_;
};

class shared_lock {
public:
    explicit shared_lock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockShared(&lock_); }
    ~shared_lock() { ReleaseSRWLockShared(&lock_); }
    shared_lock(const shared_lock&) = delete;
    shared_lock& operator=(const shared_lock&) = delete;

private:
    SRWLOCK& lock_;
};

class counted_call {
public:
    counted_call() { ++g_calls_in_flight; }
    ~counted_call() { --g_calls_in_flight; }
    counted_call(const counted_call&) = delete;
    counted_call& operator=(const counted_call&) = delete;
};

// Runs an output function on the current output. A thread left to finish by an earlier
// playback gets left(its playback) instead, and never reaches the current output. The
// plug-in gets `none` when there is no current output (its player is gone) or anything
// throws: nothing may leave a callback.
template <typename Fn, typename Left>
int on_current(int none, Fn fn, Left left) {
    counted_call counted;
    try {
        if (std::shared_ptr<detached_playback> gone = detached_playback_of_caller())
            return left(*gone);
        if (dummy_output* out = current_output.load()) return fn(*out);
    } catch (...) {
    }
    return none;
}

// What a thread left to finish gets from the functions without an answer of their own.
int nothing_left(const detached_playback&) {
    return 0;
}

HINSTANCE host_main_window_instance() {
    host::host_api* api = host_api_instance();
    if (!api) return nullptr;
    HWND main = api->get_main_window();
    if (!main) return nullptr;
    return reinterpret_cast<HINSTANCE>(GetWindowLongA(main, GWL_HINSTANCE));
}

// Copies n bytes out of the ring from position pos, across its end.
void copy_from_ring(char* to, const std::vector<char>& ring, std::uint32_t size, std::uint32_t pos,
                    std::uint32_t n) {
    const ring_span span = ring_span_at(pos, n, size);
    std::memcpy(to, ring.data() + span.offset, span.first);
    if (span.second) std::memcpy(to + span.first, ring.data(), span.second);
}

}  // namespace

dummy_output::dummy_output(std::shared_ptr<line_sink> lines) : lines_(std::move(lines)) {}

dummy_output::~dummy_output() {
    // Output functions that come after this player is gone find no output and do nothing.
    dummy_output* self = this;
    current_output.compare_exchange_strong(self, nullptr);
    if (HANDLE thread = decode_thread_.exchange(nullptr)) CloseHandle(thread);
}

int dummy_output::raise_state(output_state to) {
    int current = state_.load();
    while (current < to) {
        if (state_.compare_exchange_weak(current, to)) {
            if (current < output_state::can_write && to >= output_state::can_write) wake_all();
            return current;
        }
    }
    return current;
}

void dummy_output::wake_all() {
    exclusive_lock hold(lock_);
    WakeAllConditionVariable(&wake_);
}

void dummy_output::fill_record(Out_Module* record, HWND window) {
    record->version = 16;
    record->description = dummy_description;
    record->id = 101010;
    record->hMainWindow = window;
    record->hDllInstance = host_main_window_instance();
    record->Config = as_entry<decltype(Out_Module::Config)>(&nop_callback);
    record->About = as_entry<decltype(Out_Module::About)>(&nop_callback);
    record->Init = as_entry<decltype(Out_Module::Init)>(&nop_callback);
    record->Quit = as_entry<decltype(Out_Module::Quit)>(&nop_callback);
    record->Open = &entry_open;
    record->Close = &entry_close;
    record->Write = &entry_write;
    record->CanWrite = &entry_can_write;
    record->IsPlaying = &entry_is_playing;
    record->Pause = as_entry<decltype(Out_Module::Pause)>(&zero_callback);
    record->SetVolume = as_entry<decltype(Out_Module::SetVolume)>(&nop_callback);
    record->SetPan = as_entry<decltype(Out_Module::SetPan)>(&nop_callback);
    record->Flush = &entry_flush;
    record->GetOutputTime = &entry_output_time;
    record->GetWrittenTime = &entry_written_time;
}

Out_Module* dummy_output::out_module() {
    return &g_record;
}

Out_Module* detached_out_module() {
    static Out_Module record = [] {
        Out_Module r{};
        dummy_output::fill_record(&r, nullptr);
        return r;
    }();
    return &record;
}

bool dummy_output::reset(HWND window) {
    if (HANDLE old = decode_thread_.exchange(nullptr)) CloseHandle(old);
    decode_thread_named_ = false;
    window_thread_id_ = window ? GetWindowThreadProcessId(window, nullptr) : 0;

    fill_record(&g_record, window);

    exclusive_lock hold(lock_);
    state_ = idle;
    abort_requested_ = false;
    breaking_ = false;
    broken_ = false;
    total_written_ = 0;
    drop_queued();
    drain_asked_ = false;
    seek_ = pending_seek();
    seeks_seen_ = false;
    started_ = true;
    return true;
}

void dummy_output::abort() {
    abort_requested_ = true;
    wake_all();
}

bool dummy_output::flush() {
    exclusive_lock hold(lock_);
    drop_queued();
    return true;
}

void dummy_output::begin_seek(double seconds, int request_ms) {
    exclusive_lock hold(lock_);
    drain_asked_ = false;
    seeks_seen_ = true;
    seek_ = pending_seek();
    seek_.pending = true;
    seek_.seconds = seconds;
    seek_.request_ms = request_ms;
    // Until the request has been made, the queue stays as it is: a plug-in waiting for
    // room goes on waiting rather than writing more of its old position.
    seek_.hold = true;
    seek_.learning = habit_.kind == seek_habit::unknown;
    seek_.hold_until = ULLONG_MAX;
}

void dummy_output::seek_requested() {
    exclusive_lock hold(lock_);
    if (!seek_.pending) return;
    // Written before SetOutputTime was called: the old position, unless a Flush came.
    if (!seek_.flushed) {
        if (seek_.reached) {
            consume(std::min(seek_.old_bytes, queued_bytes()), nullptr);
            oldest_pos_ = handed_pos_.load();
        } else {
            drop_queued();
        }
    }
    seek_.reach_until = GetTickCount64() + seek_reach_ms;
    if (!seek_.hold) return;
    // A plug-in known never to flush writes its new position at once: nothing to hold.
    if (habit_.kind == seek_habit::never_flushes) {
        seek_.hold = false;
    } else {
        seek_.hold_until =
            GetTickCount64() + (seek_.learning ? learning_hold_ms : flushing_hold_ms);
    }
}

void dummy_output::seek_reaches_plugin() {
    exclusive_lock hold(lock_);
    if (!seek_.pending || seek_.reached) return;
    seek_.reached = true;
    seek_.old_bytes = queued_bytes();
}

void dummy_output::cancel_seek() {
    exclusive_lock hold(lock_);
    drop_queued();
    seek_ = pending_seek();
}

bool dummy_output::wait_for_decoding(DWORD timeout_ms) {
    const ULONGLONG until = GetTickCount64() + timeout_ms;
    exclusive_lock hold(lock_);
    while (state_ < output_state::can_write && !broken_) {
        const ULONGLONG now = GetTickCount64();
        if (now >= until) return false;
        hold.wait(wake_, static_cast<DWORD>(until - now));
    }
    return true;
}

seek_habit dummy_output::habit() const {
    shared_lock hold(lock_);
    return habit_;
}

void dummy_output::set_habit(const seek_habit& habit) {
    exclusive_lock hold(lock_);
    habit_ = habit;
}

void dummy_output::signal_eof() {
    raise_state(eof);
    wake_all();
}

// ---- The queue, lock_ held ----------------------------------------------------------

// Moves the write position back to the consumer's, so the room is there at once; a Write
// copying in meanwhile finds its position gone and drops its bytes.
// The ring unusable and empty (its storage is kept by the caller), the spill freed.
void dummy_output::forget_queue() {
    ring_size_ = 0;
    ring_bytes_ = nullptr;
    write_pos_ = 0;
    handed_pos_ = 0;
    oldest_pos_ = 0;
    std::vector<char>().swap(spill_);
    spill_read_ = 0;
    spill_bytes_ = 0;
}

void dummy_output::drop_queued() {
    write_pos_ = handed_pos_.load();
    std::vector<char>().swap(spill_);
    spill_read_ = 0;
    spill_bytes_ = 0;
}

std::uint32_t dummy_output::queued_bytes() const {
    return ring_distance(handed_pos_, write_pos_, ring_size_) + spill_bytes_;
}

// What the consumer may take now, in whole frames: nothing while a seek holds the writes.
std::uint32_t dummy_output::visible_bytes() const {
    if (seek_.hold || frame_bytes_ == 0) return 0;
    const std::uint32_t queued = queued_bytes();
    return queued - queued % frame_bytes_;
}

// Takes n queued bytes, the ring's first, then the spill's; copies them to copy_to when
// given. The consumer holds none of them afterwards unless it hands them out.
void dummy_output::consume(std::uint32_t n, char* copy_to) {
    const std::uint32_t size = ring_size_;
    const std::uint32_t from_ring = std::min(n, ring_distance(handed_pos_, write_pos_, size));
    if (from_ring > 0) {
        if (copy_to) copy_from_ring(copy_to, *ring_, size, handed_pos_, from_ring);
        handed_pos_ = ring_advance(handed_pos_, from_ring, size);
    }
    const std::uint32_t from_spill = n - from_ring;
    if (from_spill > 0) {
        if (copy_to) std::memcpy(copy_to + from_ring, spill_.data() + spill_read_, from_spill);
        spill_read_ += from_spill;
        if (spill_read_ >= spill_.size()) {
            std::vector<char>().swap(spill_);
            spill_read_ = 0;
        }
        spill_bytes_ = static_cast<std::uint32_t>(spill_.size() - spill_read_);
    }
}

// Ends a hold that ran out or whose stream ended. A hold that ran out while the plug-in's
// habit was unknown counts as a seek without a Flush; the held bytes go to the host.
void dummy_output::settle_seek(ULONGLONG now, bool ended) {
    if (!seek_.hold) return;
    if (ended) {
        seek_.hold = false;  // the end of the stream ends the wait without learning
    } else if (now >= seek_.hold_until) {
        seek_.hold = false;
        if (seek_.learning && ++habit_.misses >= misses_for_never_flushing) {
            habit_.kind = seek_habit::never_flushes;
        }
    }
}

// Once the first bytes after a seek are there (and so the format), drops the frames that
// come before the target.
void dummy_output::apply_seek_drop() {
    if (!seek_.pending || seek_.hold) return;
    if (!seek_.drop_known) {
        if (visible_bytes() == 0) return;
        const std::int64_t target = seek_target_frame(seek_.seconds, sample_rate_);
        const std::int64_t resume =
            seek_resume_frame(seek_.request_ms, seek_.flushed, seek_.flush_ms, sample_rate_);
        seek_.drop_bytes = seek_drop_bytes(target, resume, frame_bytes_);
        seek_.drop_known = true;
    }
    if (seek_.drop_bytes > 0) {
        const std::uint32_t n =
            static_cast<std::uint32_t>(std::min<std::int64_t>(seek_.drop_bytes, visible_bytes()));
        consume(n, nullptr);
        oldest_pos_ = handed_pos_.load();
        seek_.drop_bytes -= n;
    }
}

// ---- The consumer ---------------------------------------------------------------------

int dummy_output::get_pcm(const void** data, int* length, int* sample_rate, int* bits_per_sample,
                          int* channels) {
    storage_ptr released;  // freed after the lock is left
    bool gave_up = false;
    int taken = 0;
    {
        exclusive_lock hold(lock_);
        // The block handed out last is the consumer's no longer.
        released = std::move(held_);
        oldest_pos_ = handed_pos_.load();
        if (!started_) return 0;  // no play started, or cleaned up: nothing will come

        const ULONGLONG begun = GetTickCount64();
        ULONGLONG slice_began = begun;
        bool slice_over = false;
        for (;;) {
            // Raised before the queue is looked at: a Write that comes after the look
            // sees it and wakes this thread, one that came before is seen by the look.
            consumer_waiting_ = true;
            const ULONGLONG now = GetTickCount64();
            if (broken_) break;  // nothing more of this playback goes to the host
            const bool ended = state_ > writing || abort_requested_;
            settle_seek(now, ended);
            apply_seek_drop();
            const std::uint32_t visible = visible_bytes();
            const bool drop_done = !seek_.pending || (seek_.drop_known && seek_.drop_bytes == 0);
            if (drop_done && visible > 0 &&
                (visible >= block_bytes_ || ended || drain_asked_ || slice_over)) {
                taken = static_cast<int>(std::min(visible, block_bytes_));
                break;
            }
            // The end only when nothing is left to hand out; an empty take while the
            // plug-in plays (after a Flush, during a hold) goes back to waiting.
            if (ended && visible == 0) break;
            if (now - begun >= pcm_wait_limit_ms) {
                gave_up = true;
                break;
            }
            ULONGLONG wait = pcm_slice_ms - std::min(pcm_slice_ms, now - slice_began);
            if (seek_.hold) {
                wait = std::min(wait, seek_.hold_until - std::min(seek_.hold_until, now));
            }
            const bool woken = hold.wait(wake_, static_cast<DWORD>(std::max<ULONGLONG>(wait, 1)));
            if (!woken && GetTickCount64() - slice_began >= pcm_slice_ms) {
                slice_over = true;  // a whole slice without a block: what is there goes
                slice_began = GetTickCount64();
            }
        }
        consumer_waiting_ = false;

        if (!gave_up && taken > 0) {
            const std::uint32_t n = static_cast<std::uint32_t>(taken);
            const std::uint32_t size = ring_size_;
            const ring_span span = ring_span_at(handed_pos_, n, size);
            const char* out = nullptr;
            if (n <= ring_distance(handed_pos_, write_pos_, size) && span.second == 0) {
                out = ring_->data() + span.offset;  // contiguous in the ring: handed out in place
                held_ = ring_;
                consume(n, nullptr);
            } else {
                consume(n, gathered_->data());
                out = gathered_->data();
                held_ = gathered_;
            }
            seek_.pending = false;
            drain_asked_ = false;
            *data = out;
            *length = taken;
            *sample_rate = sample_rate_;
            *bits_per_sample = bits_per_sample_;
            *channels = channels_;
        }
    }
    if (gave_up) {
        say(lines_, fixed_line::pcm_timeout);
        return 0;
    }
    return taken;
}

bool dummy_output::cleanup() {
    HANDLE thread = decode_thread_.exchange(nullptr);
    // A plug-in that first asked for room from the player's own thread (inside Stop, say)
    // named this thread: waiting for it would only wait out the bound.
    if (thread && GetThreadId(thread) == GetCurrentThreadId()) {
        CloseHandle(thread);
        thread = nullptr;
    }
    if (thread) {
        const DWORD wait = WaitForSingleObject(thread, decode_thread_wait_ms);
        if (wait == WAIT_TIMEOUT) {
            // It has been told to stop (abort room, IsPlaying 0, Close answered); from here
            // on its calls are answered for this playback only.
            leave_to_finish(thread, plugin_module_, left_behind(), lines_.get());
            thread = nullptr;
        } else if (wait != WAIT_OBJECT_0) {
            say(lines_, fixed_line::wait_failed);
        }
        if (thread) CloseHandle(thread);
    }

    // The storage stays until destruction: a thread left to finish may be inside a Write
    // that copies into it, and destruction comes only once no call runs any more.
    exclusive_lock hold(lock_);
    forget_queue();
    started_ = false;
    WakeAllConditionVariable(&wake_);
    return true;
}

std::shared_ptr<detached_playback> dummy_output::left_behind() {
    if (!left_behind_) {
        try {
            left_behind_ = std::make_shared<detached_playback>();
        } catch (...) {
            return nullptr;
        }
    }
    if (state_ == closed) left_behind_->closed = true;
    return left_behind_;
}

bool dummy_output::retire() {
    dummy_output* self = this;
    current_output.compare_exchange_strong(self, nullptr);
    for (int waited = 0; g_calls_in_flight.load() != 0; ++waited) {
        if (waited >= retire_wait_ms) return false;
        Sleep(1);
    }
    return true;
}

// ---- The plug-in's side ---------------------------------------------------------------

int dummy_output::open(int sample_rate, int channels, int bits_per_sample) {
    raise_state(opened);
    const bool sound = sound_format(sample_rate, channels, bits_per_sample);
    storage_ptr ring, gathered;
    if (sound) {
        // Whole bytes per frame, and at most 64 MiB for 32 channels of 32 bits.
        const int block = block_bytes_for(bits_per_sample, channels);
        try {
            ring = std::make_shared<std::vector<char>>(static_cast<size_t>(block) * queue_blocks);
            gathered = std::make_shared<std::vector<char>>(static_cast<size_t>(block));
        } catch (...) {
            ring.reset();
            gathered.reset();
        }
    } else {
        break_playback(fixed_line::output_format_refused, {sample_rate, channels, bits_per_sample});
    }
    const bool made = ring && gathered;

    // The storage of the Open before this one is kept until the next (a Write of another
    // thread may still copy into it), the consumer's block as long as it holds it.
    storage_ptr freed_ring, freed_gathered;
    exclusive_lock hold(lock_);
    freed_ring = std::move(earlier_ring_);
    earlier_ring_ = std::move(ring_);
    freed_gathered = std::move(gathered_);
    forget_queue();
    block_bytes_ = 0;
    frame_bytes_ = 0;
    if (!made) return -1;
    const int block = static_cast<int>(gathered->size());
    ring_ = std::move(ring);
    gathered_ = std::move(gathered);
    block_bytes_ = static_cast<std::uint32_t>(block);
    frame_bytes_ = static_cast<std::uint32_t>(block / frames_per_buffer);
    wake_bytes_ = block_bytes_ * wake_blocks;
    ring_bytes_ = ring_->data();
    ring_size_ = static_cast<std::uint32_t>(block) * queue_blocks;
    sample_rate_ = sample_rate;
    channels_ = channels;
    bits_per_sample_ = bits_per_sample;
    return 1;
}

// The line first: a consumer that finds the playback broken ends the stream, and its caller
// must then find the line on the console, or it takes the end for the item's own.
void dummy_output::break_playback(fixed_line why, std::initializer_list<std::int32_t> args) {
    if (breaking_.exchange(true)) return;
    say(lines_.get(), why, args);
    broken_ = true;
    wake_all();
}

void dummy_output::close() {
    raise_state(closed);
    wake_all();
}

// The plug-in's Write, without the lock while the bytes fit the room: a copy into the
// ring and the new write position published. A flush that moved the position back during
// the copy wins, and the bytes are dropped with the rest of the queue.
int dummy_output::write(const char* buf, int len) {
    raise_state(writing);
    if (abort_requested_ || state_ != writing || broken_) return 0;
    if (len <= 0 || !buf) return 0;
    if (len > max_write_bytes) {
        // Nothing of it is read: a length like that is a fault, and the bytes may not exist.
        break_playback(fixed_line::write_too_long, {len});
        return 0;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(len);
    if (spill_bytes_.load() == 0) {
        const std::uint32_t size = ring_size_.load();
        char* ring = ring_bytes_.load();
        if (size == 0 || !ring) return 0;  // no Open yet, or nothing of this format is kept
        std::uint32_t at = write_pos_.load();
        if (n <= ring_room(oldest_pos_.load(), at, size)) {
            const ring_span span = ring_span_at(at, n, size);
            std::memcpy(ring + span.offset, buf, span.first);
            if (span.second) std::memcpy(ring, buf + span.first, span.second);
            if (write_pos_.compare_exchange_strong(at, ring_advance(at, n, size))) {
                // Only the producer adds; the load and store need no lock of their own.
                total_written_.store(total_written_.load(std::memory_order_relaxed) + n,
                                     std::memory_order_relaxed);
                wake_consumer_at_level();
            }
            return 0;
        }
    }
    return write_beyond_room(buf, n);
}

// A plug-in that writes past the room CanWrite reported loses nothing: what does not fit
// waits in the spill, after the ring's bytes. Only when that memory cannot be had is it
// dropped.
int dummy_output::write_beyond_room(const char* buf, std::uint32_t n) {
    {
        exclusive_lock hold(lock_);
        const std::uint32_t size = ring_size_;
        if (size == 0) return 0;
        std::uint32_t to_ring = 0;
        // While bytes wait in the spill, later ones go after them, so the order stays.
        if (spill_bytes_ == 0) {
            const std::uint32_t at = write_pos_;
            to_ring = std::min(n, ring_room(oldest_pos_, at, size));
            const ring_span span = ring_span_at(at, to_ring, size);
            std::memcpy(ring_->data() + span.offset, buf, span.first);
            if (span.second) std::memcpy(ring_->data(), buf + span.first, span.second);
            write_pos_ = ring_advance(at, to_ring, size);
        }
        std::uint32_t stored = to_ring;
        try {
            spill_.insert(spill_.end(), buf + to_ring, buf + n);
            stored = n;
        } catch (...) {
        }
        spill_bytes_ = static_cast<std::uint32_t>(spill_.size() - spill_read_);
        total_written_ += stored;
    }
    wake_consumer_at_level();
    return 0;
}

// Wakes a waiting consumer once a wake level is queued; the level is checked without the
// lock, which is taken only to wake.
void dummy_output::wake_consumer_at_level() {
    if (!consumer_waiting_.load()) return;
    const std::uint32_t size = ring_size_.load();
    const std::uint32_t queued =
        ring_distance(handed_pos_.load(), write_pos_.load(), size) + spill_bytes_.load();
    if (queued >= wake_bytes_ && consumer_waiting_.exchange(false)) wake_all();
}

void dummy_output::remember_decode_thread() {
    if (decode_thread_named_.load()) return;
    // A plug-in may call CanWrite from inside Play on the window thread; that thread is
    // the player's to wait for, never cleanup's.
    if (window_thread_id_ != 0 && GetCurrentThreadId() == window_thread_id_) return;
    HANDLE thread = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
        say(lines_, fixed_line::duplicate_handle_failed);
        return;
    }
    // Named once per play: a thread that keeps asking while cleanup waits for it is not
    // taken up again once cleanup has let it go.
    bool unnamed = false;
    if (decode_thread_named_.compare_exchange_strong(unnamed, true)) {
        decode_thread_.store(thread);
    } else {
        CloseHandle(thread);
    }
}

int dummy_output::can_write() {
    remember_decode_thread();
    raise_state(output_state::can_write);
    if (abort_requested_) return state_ < closed ? room_after_abort : 0;
    if (state_ == closed || spill_bytes_.load() != 0) return 0;
    const std::uint32_t size = ring_size_.load();
    if (size == 0) return 0;
    return static_cast<int>(ring_room(oldest_pos_.load(), write_pos_.load(), size));
}

int dummy_output::is_playing() {
    // After an abort nobody drains the queue any more; a plug-in waiting for it to empty
    // before it ends must not wait forever.
    if (abort_requested_) return 0;
    exclusive_lock hold(lock_);
    if (state_ != writing || frame_bytes_ == 0) return 0;
    if (queued_bytes() < frame_bytes_) {
        // Emptied by a seek the plug-in has not carried out yet: the song goes on. Its
        // Flush, or its first bytes for the seek, show that it has.
        return seek_.pending && !seek_.flushed && GetTickCount64() < seek_.reach_until ? 1 : 0;
    }
    // The plug-in waits for the consumer to take its last bytes: they go at once.
    drain_asked_ = true;
    if (consumer_waiting_) WakeConditionVariable(&wake_);
    return 1;
}

void dummy_output::plugin_flush(int t) {
    exclusive_lock hold(lock_);
    drop_queued();
    if (seeks_seen_) {
        habit_.kind = seek_habit::flushes;  // for good
        habit_.misses = 0;
    }
    if (seek_.pending) {
        // Where the plug-in resumed; what it writes from here on is the seek's.
        seek_.hold = false;
        seek_.flushed = true;
        seek_.flush_ms = t;
        seek_.drop_known = false;
        seek_.drop_bytes = 0;
    }
    WakeConditionVariable(&wake_);
}

int dummy_output::output_time() {
    shared_lock hold(lock_);
    return bytes_to_ms(total_written_.load() - queued_bytes(),
                       bytes_per_ms(bits_per_sample_, channels_, sample_rate_));
}

int dummy_output::written_time() {
    shared_lock hold(lock_);
    return bytes_to_ms(total_written_.load(),
                       bytes_per_ms(bits_per_sample_, channels_, sample_rate_));
}

// The record's functions. No exception leaves them; with no current output they answer
// what an output module that failed would. A thread left to finish is answered as an
// aborted output would answer it: its writes dropped, the abort room until its playback's
// output is closed, then none; nothing playing; a second Open refused.

int WA_CDECL dummy_output::entry_open(int samplerate, int numchannels, int bitspersamp,
                                      int /*bufferlenms*/, int /*prebufferms*/) {
    return on_current(
        -1, [&](dummy_output& out) { return out.open(samplerate, numchannels, bitspersamp); },
        [](const detached_playback&) { return -1; });
}

void WA_CDECL dummy_output::entry_close() {
    on_current(
        0,
        [](dummy_output& out) {
            out.close();
            return 0;
        },
        [](detached_playback& gone) {
            gone.closed = true;
            return 0;
        });
}

int WA_CDECL dummy_output::entry_write(char* buf, int len) {
    return on_current(
        0, [&](dummy_output& out) { return out.write(buf, len); }, nothing_left);
}

int WA_CDECL dummy_output::entry_can_write() {
    return on_current(
        0, [](dummy_output& out) { return out.can_write(); },
        [](const detached_playback& gone) { return gone.closed ? 0 : room_after_abort; });
}

int WA_CDECL dummy_output::entry_is_playing() {
    return on_current(
        0, [](dummy_output& out) { return out.is_playing(); }, nothing_left);
}

void WA_CDECL dummy_output::entry_flush(int t) {
    on_current(
        0,
        [t](dummy_output& out) {
            out.plugin_flush(t);
            return 0;
        },
        nothing_left);
}

int WA_CDECL dummy_output::entry_output_time() {
    return on_current(
        0, [](dummy_output& out) { return out.output_time(); }, nothing_left);
}

int WA_CDECL dummy_output::entry_written_time() {
    return on_current(
        0, [](dummy_output& out) { return out.written_time(); }, nothing_left);
}

}  // namespace wa
