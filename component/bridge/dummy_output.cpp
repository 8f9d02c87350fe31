// The dummy output module and its double hand-off buffer.
//
// Threads: the plug-in's threads call the record's functions (Open, Write, CanWrite, ...),
// sometimes from the window thread while Play, Stop or SetOutputTime runs there; the
// window thread calls signal_eof; the player's thread calls reset, get_pcm, flush, abort
// and cleanup. Only one thread ever calls get_pcm.
//
// Lock rules:
// - buffer_lock_ is the only lock, and nothing else is taken while it is held; no wait
//   happens inside it. It guards the two buffer pointers, the format, total_written_,
//   every change of filled_ and write_index_, and the data_event_ handle whenever a
//   thread other than the player's signals it or the player's thread replaces it.
// - Every operation that takes buffer_lock_ raises lock_holders_ right after entering and
//   lowers it right before leaving, except a flush. CanWrite reads it without the lock and
//   answers no room while someone is inside, so CanWrite never blocks.
// - state_, abort_requested_, filled_, capacity_, lock_holders_ and write_index_ are read
//   without the lock; they are atomic words. state_ only rises between two resets, each
//   raise a compare-exchange loop, so a late raise never lowers what another thread set.
// - Only buffers_[write_index_] is ever written. get_pcm takes the other one away under
//   the lock, keeps a reference to it and copies it out after leaving the lock; holding
//   that reference is what keeps a second Open from freeing it under the copy.
// - output_block_ belongs to the player's thread alone: it is grown only in get_pcm, so
//   bytes handed out stay valid until the next get_pcm.
//
// The record's functions count themselves in g_calls_in_flight for as long as they run,
// and a thread left to finish by an earlier playback is answered for that playback
// before current_output is even read. retire() waits for the count to reach 0 after
// current_output no longer points to the output, so no call still runs in it when it is
// freed; since no thread is registered as left behind after that wait, a late call of
// such a thread can only find its own playback.
#include "dummy_output.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "host_services.h"
#include "module_state.h"
#include "output_arith.h"
#include "trivial_entries.h"

namespace wa {

std::atomic<dummy_output*> current_output{nullptr};

namespace {

std::atomic<int> g_calls_in_flight{0};
constexpr int retire_wait_ms = 2000;

constexpr DWORD decode_thread_wait_ms = 500;
constexpr DWORD pcm_slice_ms = 200;
constexpr int pcm_slice_limit = 150;  // about 30 s without data ends the stream
// Room reported after an abort: plenty, so a plug-in waiting for room runs on to its
// own stop check; its writes are dropped.
constexpr int room_after_abort = 65536;

char dummy_description[] = "Dummy Output";

// buffer_lock_ held, with lock_holders_ raised for the whole stay.
class counted_lock {
public:
    counted_lock(critical_section& lock, std::atomic<int>& holders)
        : lock_(lock), holders_(holders) {
        lock_.lock();
        ++holders_;
    }
    ~counted_lock() {
        --holders_;
        lock_.unlock();
    }
    counted_lock(const counted_lock&) = delete;
    counted_lock& operator=(const counted_lock&) = delete;

private:
    critical_section& lock_;
    std::atomic<int>& holders_;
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

Out_Module g_record{};

HINSTANCE host_main_window_instance() {
    host::host_api* api = host_api_instance();
    if (!api) return nullptr;
    HWND main = api->get_main_window();
    if (!main) return nullptr;
    return reinterpret_cast<HINSTANCE>(GetWindowLongA(main, GWL_HINSTANCE));
}

}  // namespace

dummy_output::dummy_output() = default;

dummy_output::~dummy_output() {
    // Output functions that come after this player is gone find no output and do nothing.
    dummy_output* self = this;
    current_output.compare_exchange_strong(self, nullptr);
    if (HANDLE thread = decode_thread_.exchange(nullptr)) CloseHandle(thread);
    if (data_event_) CloseHandle(data_event_);
}

bool dummy_output::raise_state(output_state to) {
    int current = state_.load();
    while (current < to) {
        if (state_.compare_exchange_weak(current, to)) return true;
    }
    return false;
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

    counted_lock hold(buffer_lock_, lock_holders_);
    state_ = idle;
    abort_requested_ = false;
    filled_ = 0;
    total_written_ = 0;
    if (!data_event_) {
        data_event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    } else {
        ResetEvent(data_event_);
    }
    return true;
}

bool dummy_output::flush() {
    std::lock_guard<critical_section> hold(buffer_lock_);
    filled_ = 0;
    return true;
}

void dummy_output::signal_eof() {
    if (!raise_state(eof)) return;
    counted_lock hold(buffer_lock_, lock_holders_);
    // Null once cleanup closed it: a late end-of-file message touches no stale handle.
    if (data_event_) SetEvent(data_event_);
}

int dummy_output::get_pcm(const void** data, int* length, int* sample_rate, int* bits_per_sample,
                          int* channels) {
    // data_event_ changes only on this thread, so it is read here without the lock.
    HANDLE event = data_event_;
    if (!event) return 0;  // no play started, or already cleaned up: nothing will come

    int timeouts = 0;
    for (;;) {
        const DWORD wait = WaitForSingleObject(event, pcm_slice_ms);
        if (wait == WAIT_TIMEOUT) {
            if (++timeouts >= pcm_slice_limit) {
                console_message(severity_error, "get_pcm many timeout!.");
                return 0;
            }
        } else if (wait != WAIT_OBJECT_0) {
            return 0;
        }
        if (filled_ != 0) break;
        if (state_ > writing || abort_requested_) return 0;
        ResetEvent(event);
    }

    buffer_ptr taken;
    int taken_length = 0;
    int rate = 0, bits = 0, chans = 0;
    {
        counted_lock hold(buffer_lock_, lock_holders_);
        const int i = write_index_;
        write_index_ = 1 - i;
        taken = buffers_[i];
        taken_length = filled_;
        filled_ = 0;
        // The format of these bytes, even if a second Open comes during the copy.
        rate = sample_rate_;
        bits = bits_per_sample_;
        chans = channels_;
    }
    // From here on Write appends to the other buffer, from its start.
    if (!taken) taken_length = 0;
    try {
        if (output_block_.size() < static_cast<size_t>(taken_length)) {
            output_block_.resize(taken_length);
        }
    } catch (...) {
        taken_length = 0;
    }
    if (taken_length > 0) std::memcpy(output_block_.data(), taken->data(), taken_length);

    *data = output_block_.data();
    *length = taken_length;
    *sample_rate = rate;
    *bits_per_sample = bits;
    *channels = chans;
    ResetEvent(event);
    return taken_length;
}

bool dummy_output::cleanup() {
    HANDLE thread = decode_thread_.exchange(nullptr);
    // A plug-in that first asked for room from the player's own thread (inside Stop, say)
    // named this thread: waiting for it would end in terminating ourselves.
    if (thread && GetThreadId(thread) == GetCurrentThreadId()) {
        CloseHandle(thread);
        thread = nullptr;
    }
    if (thread) {
        const DWORD wait = WaitForSingleObject(thread, decode_thread_wait_ms);
        if (wait == WAIT_TIMEOUT) {
            // It has been told to stop (abort room, IsPlaying 0, Close answered); from here
            // on its calls are answered for this playback only.
            leave_to_finish(thread, plugin_module_, left_behind());
            thread = nullptr;
        } else if (wait != WAIT_OBJECT_0) {
            console_message(severity_error, "WaitForSingleObject failed.");
        }
        if (thread) CloseHandle(thread);
    }

    HANDLE event = nullptr;
    buffer_ptr released[2];
    {
        counted_lock hold(buffer_lock_, lock_holders_);
        event = data_event_;
        data_event_ = nullptr;
        released[0] = std::move(buffers_[0]);
        released[1] = std::move(buffers_[1]);
        capacity_ = 0;
        filled_ = 0;
    }
    if (event) CloseHandle(event);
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

int dummy_output::open(int sample_rate, int channels, int bits_per_sample) {
    raise_state(opened);
    const int capacity = buffer_capacity(bits_per_sample, channels);
    buffer_ptr fresh[2];
    if (capacity >= 0) {
        try {
            fresh[0] = std::make_shared<std::vector<char>>(capacity);
            fresh[1] = std::make_shared<std::vector<char>>(capacity);
        } catch (...) {
            fresh[0].reset();
            fresh[1].reset();
        }
    }
    const bool made = fresh[0] && fresh[1];

    // The earlier Open's buffers are freed here, outside the lock, unless get_pcm is
    // still copying one of them; its reference frees that one when the copy is done.
    buffer_ptr earlier[2];
    counted_lock hold(buffer_lock_, lock_holders_);
    earlier[0] = std::move(buffers_[0]);
    earlier[1] = std::move(buffers_[1]);
    filled_ = 0;
    if (!made) {
        capacity_ = 0;
        return -1;
    }
    buffers_[0] = std::move(fresh[0]);
    buffers_[1] = std::move(fresh[1]);
    capacity_ = capacity;
    sample_rate_ = sample_rate;
    channels_ = channels;
    bits_per_sample_ = bits_per_sample;
    return 1;
}

void dummy_output::close() {
    if (!raise_state(closed)) return;
    counted_lock hold(buffer_lock_, lock_holders_);
    if (data_event_) PulseEvent(data_event_);
}

int dummy_output::write(const char* buf, int len) {
    raise_state(writing);
    if (abort_requested_ || state_ != writing) return 0;
    if (len <= 0) return 0;

    counted_lock hold(buffer_lock_, lock_holders_);
    std::vector<char>* buffer = buffers_[write_index_].get();
    // No buffer before Open or after cleanup; a format without whole bytes per frame
    // gives the consumer nothing it could convert.
    if (!buffer || capacity_ == 0) return 0;

    // A plug-in that writes past the room CanWrite reported loses nothing: the current
    // buffer grows to take the whole block, and get_pcm grows output_block_ to match.
    // Only when the memory cannot be had is the part beyond the room dropped.
    const int at = filled_;
    const std::int64_t needed = std::int64_t{at} + len;
    if (needed > static_cast<std::int64_t>(buffer->size())) {
        try {
            buffer->resize(static_cast<size_t>(grown_size(buffer->size(), needed)));
        } catch (...) {
        }
    }
    const int stored =
        static_cast<int>(std::min<std::int64_t>(len, std::int64_t(buffer->size()) - at));
    if (stored > 0) {
        std::memcpy(buffer->data() + at, buf, stored);
        filled_ = at + stored;
        total_written_ += stored;
    }
    if (data_event_) SetEvent(data_event_);
    return 0;
}

void dummy_output::remember_decode_thread() {
    if (decode_thread_named_.load()) return;
    // A plug-in may call CanWrite from inside Play on the window thread; that thread is
    // the player's to wait for, never cleanup's.
    if (window_thread_id_ != 0 && GetCurrentThreadId() == window_thread_id_) return;
    HANDLE thread = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
        console_message(severity_error, "DuplicateHandle failed.");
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
    if (state_ == closed || lock_holders_ > 0) return 0;
    const int room = capacity_ - filled_;
    return room > 0 ? room : 0;
}

int dummy_output::is_playing() const {
    // After an abort nobody drains the buffer any more; a plug-in waiting for it to empty
    // before it ends must not wait forever.
    if (abort_requested_) return 0;
    return state_ == writing && filled_ != 0 ? 1 : 0;
}

int dummy_output::output_time() {
    counted_lock hold(buffer_lock_, lock_holders_);
    return bytes_to_ms(total_written_ - filled_,
                       bytes_per_ms(bits_per_sample_, channels_, sample_rate_));
}

int dummy_output::written_time() {
    counted_lock hold(buffer_lock_, lock_holders_);
    return bytes_to_ms(total_written_, bytes_per_ms(bits_per_sample_, channels_, sample_rate_));
}

// The record's functions. No exception leaves them; with no current output they answer
// what an output module that failed would.

// A thread left to finish is answered as an aborted output would answer it: its writes
// dropped, the abort room until its playback's output is closed, then none; nothing
// playing; a second Open refused.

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

void WA_CDECL dummy_output::entry_flush(int /*t*/) {
    on_current(
        0,
        [](dummy_output& out) {
            out.flush();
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
