// The reading thread and the host's side of it. Threads: the reading thread makes every
// call into the plug-in (through its pull session) and is the ring's producer; the host's
// thread is the ring's consumer and posts commands (ring_writer.h). Lock rules: shared::lock
// guards the session pointer against its destruction, the commands have a lock of their
// own; each is held for a look or a store, never across a call into the plug-in or a wait.
// The plug-in's own lock is taken per call by the session, never across a wait for room.
#include "read_ahead.h"

#include <process.h>

#include <cstring>
#include <new>
#include <utility>

#include "output_arith.h"
#include "pcm_ring.h"
#include "pull_session.h"
#include "ring_writer.h"
#include "stragglers.h"
#include "win_handles.h"

namespace wa {

struct read_ahead::shared final : reading_job {
    shared(extended_read& r, std::string p, double seconds, HMODULE m, std::shared_ptr<void> k,
           std::shared_ptr<line_sink> l)
        : reader(r),
          path(std::move(p)),
          known_seconds(seconds),
          module(m),
          keep(std::move(k)),
          lines(std::move(l)) {}

    extended_read& reader;
    const std::string path;
    const double known_seconds;
    const HMODULE module;
    const std::shared_ptr<void> keep;
    const std::shared_ptr<line_sink> lines;
    unique_handle opened_event;  // manual reset: set once the open has answered
    HANDLE thread = nullptr;

    // Set by the reading thread before opened_event; read by the host's thread after it.
    std::unique_ptr<pcm_ring> ring_;
    extended_read_format format{};
    int requested_bits = 0;
    bool usable = false;

    SRWLOCK lock = SRWLOCK_INIT;
    std::unique_ptr<pull_session> session;  // the reading thread's; lock to free it
    std::unique_ptr<pull_source> source_of_session;
    writer_commands commands;

    // The reading job, on the reading thread.
    bool open() override {
        std::unique_ptr<pull_session> opened_session =
            pull_session::open(reader, path.c_str(), known_seconds, lines);
        if (opened_session) {
            const extended_read_format& f = opened_session->format();
            const int capacity = buffer_capacity(f.bits, f.channels);
            if (capacity > 0)
                ring_ = pcm_ring::create(read_ahead_blocks, static_cast<std::uint32_t>(capacity));
            format = f;
            requested_bits = opened_session->requested_bits();
            source_of_session.reset(new (std::nothrow) pull_source(*opened_session));
        }
        usable = opened_session && ring_ && source_of_session;
        srw_exclusive hold(lock);
        session = std::move(opened_session);
        return usable;
    }
    pcm_source& source() override { return *source_of_session; }
    pcm_ring& ring() override { return *ring_; }
    void opened(bool) override { SetEvent(opened_event.get()); }
    // Closed here, by the thread that opened it, also when this thread was left to finish.
    void close() override {
        std::unique_ptr<pull_session> closing;
        {
            srw_exclusive hold(lock);
            closing = std::move(session);
        }
    }
};

namespace {

// Slices of the waits: each ends by itself now and then, so that no lost wake could hold a
// side for good.
constexpr DWORD wait_slice_ms = 1000;

unsigned __stdcall reading_thread(void* arg) {
    auto* given = static_cast<std::shared_ptr<read_ahead::shared>*>(arg);
    std::shared_ptr<read_ahead::shared> s = std::move(*given);
    delete given;
    try {
        run_reading_job(*s, s->commands);
    } catch (...) {
        // Out of memory in the session: what was read stays; the host then sees the end.
        SetEvent(s->opened_event.get());
    }
    return 0;
}

}  // namespace

std::unique_ptr<read_ahead> read_ahead::start(extended_read& reader, const std::string& utf8_path,
                                              double known_seconds, HMODULE module,
                                              std::shared_ptr<void> keep,
                                              std::shared_ptr<line_sink> lines) {
    std::shared_ptr<shared> s;
    try {
        s = std::make_shared<shared>(reader, utf8_path, known_seconds, module, std::move(keep),
                                     std::move(lines));
    } catch (...) {
        return nullptr;
    }
    s->opened_event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!s->opened_event) return nullptr;
    auto* arg = new (std::nothrow) std::shared_ptr<shared>(s);
    if (!arg) return nullptr;
    s->thread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &reading_thread, arg, 0, nullptr));
    if (!s->thread) {
        delete arg;
        return nullptr;
    }
    // From here on the destructor ends the thread, whatever the open answered.
    std::unique_ptr<read_ahead> ahead(new (std::nothrow) read_ahead(s));
    HANDLE both[] = {s->opened_event.get(), s->thread};
    WaitForMultipleObjects(2, both, FALSE, INFINITE);
    if (!ahead) {
        s->commands.post_stop();
        if (WaitForSingleObject(s->thread, read_ahead_release_wait_ms) == WAIT_TIMEOUT)
            leave_to_finish(s->thread, module, nullptr, s->lines.get());
        else
            CloseHandle(s->thread);
        return nullptr;
    }
    if (!s->usable) return nullptr;
    return ahead;
}

read_ahead::read_ahead(std::shared_ptr<shared> state) : state_(std::move(state)) {}

read_ahead::~read_ahead() {
    shared& s = *state_;
    s.commands.post_stop();
    {
        srw_exclusive hold(s.lock);
        if (s.session) s.session->raise_killswitch();
    }
    if (s.ring_) s.ring_->kick();
    // A call into the plug-in in flight gets this long to see the killswitch and return.
    if (WaitForSingleObject(s.thread, read_ahead_release_wait_ms) == WAIT_TIMEOUT) {
        leave_to_finish(s.thread, s.module, nullptr, s.lines.get());
    } else {
        CloseHandle(s.thread);
    }
}

int read_ahead::get_pcm(const void** data, int* bytes, int* sample_rate, int* bits, int* channels) {
    pcm_ring& ring = *state_->ring_;
    if (holding_) {
        ring.release();
        holding_ = false;
    }
    *bytes = 0;
    if (at_end_) return 0;
    for (;;) {
        const pcm_block* block = ring.readable();
        if (!block) {
            ring.wait_for_block(wait_slice_ms);
            continue;
        }
        if (block->epoch != epoch_) {
            ring.release();  // read for a position the host has left
            continue;
        }
        if (block->kind != pcm_block::data) {
            ring.release();
            at_end_ = true;
            return 0;
        }
        holding_ = true;
        *data = block->payload();
        *bytes = block->bytes;
        *sample_rate = block->rate;
        *bits = block->bits;
        *channels = block->channels;
        return block->bytes;
    }
}

void read_ahead::seek(double seconds) {
    shared& s = *state_;
    s.commands.post_seek(++epoch_, seconds);
    at_end_ = false;
    s.ring_->kick();
}

const extended_read_format& read_ahead::format() const {
    return state_->format;
}

int read_ahead::requested_bits() const {
    return state_->requested_bits;
}

DWORD read_ahead::thread_id() const {
    return GetThreadId(state_->thread);
}

}  // namespace wa
