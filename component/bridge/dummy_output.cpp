// The dummy output module: the record a plug-in writes its PCM through, the tracking of its
// decode thread, and the consumer's wait; the queue (byte_queue.h) and the steps of a seek
// (seek_state.h) are kept under its lock. Nothing here calls into the plug-in.
//
// Threads: the plug-in's threads call the record's functions, sometimes from the window
// thread while Play, Stop or SetOutputTime runs there; the window thread calls signal_eof
// and seek_reaches_plugin; the player's thread everything else. Only one thread calls
// get_pcm.
//
// Lock rules:
// - Write and CanWrite use the queue without a lock, as byte_queue.h allows; lock_ (an SRW
//   lock) guards everything else. It is never held across a call out of this file nor
//   across a wait other than the condition variable's own; a seek's line is said after.
// - A Flush only records what it says. A plug-in that landed late is asked again by the
//   consumer: get_pcm answers seek_again, and the player sends the request through the
//   window thread, never from inside Flush (the plug-in may hold a lock of its own across
//   it, or the window thread be in Stop).
// - The consumer waits on wake_ with lock_, in bounded slices. It raises consumer_waiting_
//   before it looks at the queue, and a Write that queues a wake level looks at the flag
//   after it has published its position, so one of the two always sees the other. It is
//   also woken at every end (end of file, Close, abort), at a Flush, and when the plug-in
//   asks IsPlaying; wait_for_decoding when can_write is reached and when the playback is
//   broken. All of it goes through futexes, not the wineserver; the producer never waits
//   in here (a plug-in that finds no room sleeps by itself).
// - state_ and abort_requested_ are atomic words; state_ only rises between two resets.
#include "dummy_output.h"

#include <algorithm>

#include "module_state.h"
#include "output_arith.h"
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
// A waiting consumer is woken once this many blocks are queued: a quarter of the queue,
// so that it is woken rarely and the plug-in still has three quarters of room (about 8 s
// of CD audio) while the consumer gets going.
constexpr std::uint32_t wake_blocks = queue_blocks / 4;

char dummy_description[] = "Dummy Output";

Out_Module g_record{};

class counted_call {
public:
    counted_call() { ++g_calls_in_flight; }
    ~counted_call() { --g_calls_in_flight; }
    counted_call(const counted_call&) = delete;
    counted_call& operator=(const counted_call&) = delete;
};

// Runs an output function on the current output. A thread left to finish by an earlier
// playback gets left(its playback) instead, before current_output is even read. The
// plug-in gets `none` when there is no current output (its player is gone) or anything
// throws: nothing may leave a callback. Each call counts itself in g_calls_in_flight while
// it runs: retire() waits for 0 once current_output no longer points to the output, so no
// call still runs in it when it is freed, and since no thread is registered as left behind
// after that wait, a late call of such a thread can only find its own playback.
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

// Waits on cv with the lock released meanwhile; false on timeout.
bool wait_on(CONDITION_VARIABLE& cv, srw_exclusive& hold, ULONGLONG ms) {
    return SleepConditionVariableSRW(&cv, &hold.native(),
                                     static_cast<DWORD>(std::max<ULONGLONG>(ms, 1)), 0) != FALSE;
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
    srw_exclusive hold(lock_);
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

    srw_exclusive hold(lock_);
    state_ = idle;
    abort_requested_ = false;
    breaking_ = false;
    broken_ = false;
    queue_.restart_count();
    queue_.drop_queued();
    drain_asked_ = false;
    seek_.reset();
    started_ = true;
    return true;
}

void dummy_output::abort() {
    abort_requested_ = true;
    wake_all();
}

bool dummy_output::flush() {
    locked([&] { queue_.drop_queued(); });
    return true;
}

// ---- Seeks ------------------------------------------------------------------------------

// Until the request has been made, the queue stays as it is: a plug-in waiting for room
// goes on waiting rather than writing more of its old position.
void dummy_output::begin_seek(double seconds, int request_ms) {
    locked([&] {
        drain_asked_ = false;
        seek_.begin(seconds, request_ms, GetTickCount64());
    });
}

void dummy_output::seek_requested() {
    srw_exclusive hold(lock_);
    const std::uint32_t old = seek_.requested(GetTickCount64());
    if (old == seek_state::all_queued) {
        queue_.drop_queued();
    } else if (old > 0) {
        queue_.drop_front(std::min(old, queue_.queued()));
    }
}

void dummy_output::seek_reaches_plugin() {
    locked([&] { seek_.reached(queue_.queued()); });
}

void dummy_output::cancel_seek() {
    locked([&] {
        queue_.drop_queued();
        seek_.cancel();
    });
}

int dummy_output::begin_retry() {
    return locked([&] {
        drain_asked_ = false;
        return seek_.begin_retry(GetTickCount64());
    });
}

void dummy_output::retry_sent(bool asked) {
    locked([&] { seek_.retry_sent(asked, GetTickCount64()); });
}

seek_habit dummy_output::habit() const {
    srw_shared hold(lock_);
    return seek_.habit();
}

void dummy_output::set_habit(const seek_habit& habit) {
    locked([&] { seek_.set_habit(habit); });
}

bool dummy_output::wait_for_decoding(DWORD timeout_ms) {
    const ULONGLONG until = GetTickCount64() + timeout_ms;
    srw_exclusive hold(lock_);
    while (state_ < output_state::can_write && !broken_) {
        const ULONGLONG now = GetTickCount64();
        if (now >= until) return false;
        wait_on(wake_, hold, until - now);
    }
    return true;
}

void dummy_output::signal_eof() {
    raise_state(eof);
    wake_all();
}

// ---- The consumer ---------------------------------------------------------------------

std::uint32_t dummy_output::visible_bytes(const srw_exclusive&) const {
    return seek_.holding() ? 0 : queue_.whole_frames();
}

void dummy_output::apply_seek_drop(const srw_exclusive& hold) {
    const std::uint32_t n =
        seek_.bytes_to_drop(visible_bytes(hold), queue_.format().rate, queue_.frame_bytes());
    if (n > 0) queue_.drop_front(n);
}

int dummy_output::get_pcm(const void** data, int* length, int* sample_rate, int* bits_per_sample,
                          int* channels) {
    byte_queue::storage_ptr released;  // freed after the lock is left
    seek_line said{};
    bool saying = false;
    bool gave_up = false;
    bool again = false;
    int taken = 0;
    {
        srw_exclusive hold(lock_);
        // The block handed out last is the consumer's no longer.
        released = queue_.release_held();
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
            seek_.settle(now, ended);
            if (seek_.retry_due()) {
                again = true;  // the player asks the plug-in again, outside this lock
                break;
            }
            apply_seek_drop(hold);
            const std::uint32_t visible = visible_bytes(hold);
            const std::uint32_t block = queue_.block_bytes();
            if (seek_.drop_done() && visible > 0 &&
                (visible >= block || ended || drain_asked_ || slice_over)) {
                taken = static_cast<int>(std::min(visible, block));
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
            wait = std::min(wait, seek_.hold_until() - std::min(seek_.hold_until(), now));
            if (!wait_on(wake_, hold, wait) && GetTickCount64() - slice_began >= pcm_slice_ms) {
                slice_over = true;  // a whole slice without a block: what is there goes
                slice_began = GetTickCount64();
            }
        }
        consumer_waiting_ = false;

        if (!gave_up && taken > 0) {
            *data = queue_.hand_out(static_cast<std::uint32_t>(taken));
            seek_.handed_out();
            saying = seek_.take_line(&said);
            drain_asked_ = false;
            *length = taken;
            const pcm_format format = queue_.format();
            *sample_rate = format.rate;
            *bits_per_sample = format.bits;
            *channels = format.channels;
        }
    }
    if (saying && said.count == 2) say(lines_, said.code, {said.args[0], said.args[1]});
    if (saying && said.count == 0) say(lines_, said.code);
    if (gave_up) {
        say(lines_, fixed_line::pcm_timeout);
        return 0;
    }
    return again ? seek_again : taken;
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
    srw_exclusive hold(lock_);
    queue_.forget();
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
    // Whole bytes per frame, and at most 64 MiB for 32 channels of 32 bits.
    const int block = sound ? block_bytes_for(bits_per_sample, channels) : 0;
    byte_queue::storage made;
    if (sound) {
        made = byte_queue::make_storage(block);
    } else {
        break_playback(fixed_line::output_format_refused, {sample_rate, channels, bits_per_sample});
    }
    byte_queue::storage freed;  // what the queue gives up goes after the lock is left
    srw_exclusive hold(lock_);
    freed = queue_.open(std::move(made), {sample_rate, channels, bits_per_sample});
    if (queue_.size() == 0) return -1;
    wake_bytes_ = queue_.block_bytes() * wake_blocks;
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

int dummy_output::close() {
    raise_state(closed);
    wake_all();
    return 0;
}

// The plug-in's Write: without the lock while the bytes fit the room; a plug-in that
// writes past the room CanWrite reported loses nothing, what does not fit waiting in the
// spill (only memory that cannot be had drops it).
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
    if (!queue_.write(buf, n)) {
        srw_exclusive hold(lock_);
        queue_.write_beyond_room(buf, n);
    }
    wake_consumer_at_level();
    return 0;
}

// Wakes a waiting consumer once a wake level is queued; the level is checked without the
// lock, which is taken only to wake.
void dummy_output::wake_consumer_at_level() {
    if (!consumer_waiting_.load()) return;
    if (queue_.queued_now() >= wake_bytes_ && consumer_waiting_.exchange(false)) wake_all();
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
    if (state_ == closed) return 0;
    return static_cast<int>(queue_.room());
}

int dummy_output::is_playing() {
    // After an abort nobody drains the queue any more; a plug-in waiting for it to empty
    // before it ends must not wait forever.
    if (abort_requested_) return 0;
    srw_exclusive hold(lock_);
    const std::uint32_t frame = queue_.frame_bytes();
    if (state_ != writing || frame == 0) return 0;
    // Emptied by a seek the plug-in has not carried out yet, or is to be asked again for:
    // the song goes on. Its Flush, or its first bytes for the seek, show that it has.
    if (queue_.queued() < frame) return seek_.keeps_song_going(GetTickCount64()) ? 1 : 0;
    // The plug-in waits for the consumer to take its last bytes: they go at once.
    drain_asked_ = true;
    if (consumer_waiting_) WakeConditionVariable(&wake_);
    return 1;
}

// Only records what the Flush says: a request it calls for is the consumer's to make.
int dummy_output::plugin_flush(int t) {
    srw_exclusive hold(lock_);
    queue_.drop_queued();
    seek_.flush(t, GetTickCount64());
    WakeConditionVariable(&wake_);
    return 0;
}

int dummy_output::output_time() {
    srw_shared hold(lock_);
    return queue_.ms_of(queue_.total_written() - queue_.queued());
}

int dummy_output::written_time() {
    srw_shared hold(lock_);
    return queue_.ms_of(queue_.total_written());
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
        0, [](dummy_output& out) { return out.close(); },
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
        0, [t](dummy_output& out) { return out.plugin_flush(t); }, nothing_left);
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
