/*
 * Runs one item's reading on its own thread and hands the open's outcome back to the thread that
 * started it. start waits on opened_, after which ok_, the format and the depth may be read; seeks
 * and stops go the other way through commands_, each with a kick of the ring. lock_ covers
 * session_ alone, the one object that both threads touch directly.
 */
#include "playback.h"

#include <process.h>

#include <mutex>
#include <new>

#include "channel_wait.h"
#include "host_notices.h"

namespace wa::pluginhost {

using namespace wa::channel;

playback::playback(winamp_input_plug& plugin, pcm_ring& ring, std::string path, bool direct,
                   double known_seconds)
    : plugin_(plugin),
      ring_(ring),
      path_(std::move(path)),
      direct_(direct),
      known_seconds_(known_seconds),
      opened_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

bool playback::start() {
    if (!opened_) return false;
    thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &run, this, 0, nullptr));
    if (!thread_) return false;
    // The thread handle is waited on too, so a thread that ends without setting opened_ cannot
    // hang the start; ok_ is then still false.
    HANDLE both[] = {opened_.get(), thread_};
    wait_pumping(both, 2, INFINITE);
    return ok_;
}

bool playback::stop(DWORD ms) {
    // Posted before the killswitch and the kick, so a thread woken by either finds the stop
    // waiting. On a timeout thread_ stays set and the thread still uses this object, which
    // therefore must not be destroyed.
    commands_.post_stop();
    {
        std::lock_guard<critical_section> hold(lock_);
        if (session_) session_->raise_killswitch();
    }
    ring_.kick();
    if (!thread_) return true;
    HANDLE one[] = {thread_};
    if (wait_pumping(one, 1, ms) != WAIT_OBJECT_0) return false;
    CloseHandle(thread_);
    thread_ = nullptr;
    return true;
}

void playback::seek(double seconds, std::uint32_t epoch) {
    commands_.post_seek(static_cast<int>(epoch), seconds);
    ring_.kick();
}

channel::opened playback::answer() const {
    channel::opened a;
    a.ok = ok_;
    if (ok_ && direct_) {
        a.sample_rate = format_.rate;
        a.bits = format_.bits;
        a.channels = format_.channels;
        a.requested_bits = requested_bits_;
    }
    return a;
}

unsigned __stdcall playback::run(void* arg) {
    auto* self = static_cast<playback*>(arg);
    run_reading_job(*self, self->commands_);
    return 0;
}

bool playback::open() {
    if (direct_) {
        extended_read* reader = plugin_.extended_reader();
        std::unique_ptr<pull_session> session =
            reader ? pull_session::open(*reader, path_.c_str(), known_seconds_) : nullptr;
        guard_against_faults();
        if (session) {
            format_ = session->format();
            requested_bits_ = session->requested_bits();
            pull_.reset(new (std::nothrow) pull_source(*session));
            if (pull_) source_.reset(new (std::nothrow) guarded_source(*pull_));
        }
        // Held only to publish the session, not while it opens, so stop never waits here for a
        // slow open. Moving the pointer leaves the session at the address pull_ was built on.
        std::lock_guard<critical_section> hold(lock_);
        session_ = std::move(session);
        ok_ = session_ && source_;
        return ok_;
    }
    player_.reset(new (std::nothrow) winamp_player(&plugin_));
    if (player_) player_->start();
    // The count covers the whole process, so only a rise during a Play that failed, say from 3 to
    // 4, marks the plug-in as faulted.
    const long faults_before = faults_seen();
    ok_ = player_ && player_->play(path_.c_str());
    guard_against_faults();
    if (!ok_ && faults_seen() != faults_before) {
        // Play faulted and the dispatch swallowed it: say so, and let nobody reuse a plug-in
        // left in that state.
        faulted_ = true;
        post_failure(failure::exception, last_fault(), "Play");
    }
    if (ok_) {
        played_.reset(new (std::nothrow) player_source(player_, plugin_, path_));
        if (played_) source_.reset(new (std::nothrow) guarded_source(*played_));
        ok_ = source_ != nullptr;
    }
    return ok_;
}

void playback::opened(bool) {
    SetEvent(opened_.get());
}

// Closed by the thread that opened it.
void playback::close() {
    // Wrappers go before what they read from: source_, then played_ and pull_, then the session
    // and the player.
    source_.reset();
    played_.reset();
    pull_.reset();
    std::unique_ptr<pull_session> closing;
    {
        // Taken out under the lock but destroyed outside it: stop finds either a live session or
        // null, and does not wait for the destruction.
        std::lock_guard<critical_section> hold(lock_);
        closing = std::move(session_);
    }
    closing.reset();
    if (player_) player_->stop();
    player_.reset();
    guard_against_faults();
}

}  // namespace wa::pluginhost
