// The plug-in registry and its single instance.
//
// Locks, taken in this order only:
//   1. the creation lock: building the single instance (whose scan takes the array lock
//      under it), and taking or dropping the single instance;
//   2. the array lock, a reader-writer lock over the rows and the failures: shared for a
//      look, exclusive while a scan or an unload changes them. SRW locks are not recursive,
//      not even shared: a thread takes it once (array_hold), and what a plug-in delivers to
//      that thread by pumping messages (its Init and Quit run under the exclusive lock) rides
//      on the thread's hold count. An exclusive hold is never nested: it is refused;
//   3. the registry lock, a leaf under which nothing else is taken: the counts of open
//      playbacks and of calls into plug-ins, a reload waiting, the shut-down state.
// No lock is held across a call into a plug-in's place: a row is immutable and held by
// shared_ptr, and what keeps its plug-in are the counts. A call into a plug-in is counted
// (plugin_call) for its whole length; a reload first waits until the calls of other threads
// have ended (new ones wait for it, nested ones go on), so it never refuses because of a
// lookup. A playback begins under the shared array lock that found its plug-in, so a reload,
// which checks the count under the exclusive lock, either sees it or has finished.
// References are atomic and keep the object; open playbacks and calls keep the plug-ins once
// shut-down was asked for: whoever ends the last of them runs it, exactly once. A Config or
// About dialog holds no lock while it runs: it counts itself in open_dialogs, and a reload
// refuses while the count is up.
#include "input_winamp.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "folder_scan.h"
#include "host_services.h"
#include "path_extension.h"
#include "registry_state.h"
#include "setting.h"
#include "user_lists.h"
#include "winamp_player.h"
#include "wrapper_window.h"

namespace wa {


// ---- Counts -----------------------------------------------------------------------------

void inputWinamp::begin_call() {
    add_ref();
    impl& r = *impl_;
    {
        std::lock_guard<critical_section> lock(r.lock);
        // A reload waiting on another thread goes first; a call nested in one this thread
        // is inside of cannot wait for it, since the reload waits for the outer call.
        const DWORD self = GetCurrentThreadId();
        while (r.reloading != 0 && r.reloading != self && r.thread_calls.get() == 0)
            SleepConditionVariableCS(&r.changed, r.lock.native(), INFINITE);
        ++r.calls;
    }
    r.thread_calls.add(1);
}

void inputWinamp::end_call() {
    impl& r = *impl_;
    r.thread_calls.add(-1);
    bool finish = false;
    {
        std::lock_guard<critical_section> lock(r.lock);
        --r.calls;
        finish = r.claim_finish();
    }
    WakeAllConditionVariable(&r.changed);
    // Claimed only when every call has returned, this thread's outermost one included:
    // this thread then holds no array lock, since a call is made outermost in its function.
    if (finish) finish_shutdown();
    release_ref();
}

inputWinamp::plugin_call::plugin_call(inputWinamp& registry) : registry_(registry) {
    registry_.begin_call();
}

inputWinamp::plugin_call::~plugin_call() {
    registry_.end_call();
}

bool inputWinamp::begin_playback() {
    array_hold hold(*this, array_hold::shared);
    std::lock_guard<critical_section> lock(impl_->lock);
    if (impl_->shut_down.load()) return false;
    ++impl_->playbacks;
    add_ref();
    return true;
}

void inputWinamp::end_playback() {
    bool finish = false;
    {
        std::lock_guard<critical_section> lock(impl_->lock);
        --impl_->playbacks;
        finish = impl_->claim_finish();
    }
    if (finish) finish_shutdown();
    release_ref();  // may delete this
}

playback_hold::playback_hold(inputWinamp* registry) {
    if (registry && registry->begin_playback()) registry_ = registry;
}

void playback_hold::end() {
    inputWinamp* registry = registry_;
    registry_ = nullptr;
    if (registry) registry->end_playback();
}

// ---- The choice of one item --------------------------------------------------------------

bool inputWinamp::excludes(const char* utf8_path) {
    char key[extension_buffer_size];
    path_extension(utf8_path ? utf8_path : "", key);
    return excluded_extension(key);
}

bool inputWinamp::has_extension(const char* extension) {
    const char* key = extension ? extension : "";
    if (*key == '.') ++key;
    if (excluded_extension(key)) return false;
    array_hold hold(*this, array_hold::shared);
    return impl_->claiming(key) != nullptr;
}

item_choice inputWinamp::choose(const char* utf8_path, bool decode) {
    item_choice choice;
    char key[extension_buffer_size];
    path_extension(utf8_path ? utf8_path : "", key);
    if (excluded_extension(key)) return choice;
    choice.registry_ = this;
    add_ref();
    // A choice for information only keeps the plug-in by a counted call, taken before the
    // array lock as every call is.
    if (!decode) {
        begin_call();
        choice.counted_ = true;
    }
    array_hold hold(*this, array_hold::shared);
    std::shared_ptr<plugin_row> row = impl_->claiming(key);
    if (!row) return item_choice();
    if (decode) {
        // Begun under the lock that found the plug-in; begin_playback nests in this hold.
        try {
            choice.playback_ = std::make_shared<playback_hold>(this);
        } catch (...) {
            return item_choice();
        }
        if (!*choice.playback_) return item_choice();
    }
    choice.row_ = std::move(row);
    return choice;
}

bool inputWinamp::describe(const item_choice& choice, const char* utf8_path,
                           const char* const* fields, std::size_t count, file_description* out,
                           const std::string& item) {
    if (!choice) return false;
    plugin_call call(*this);
    const plugin_row& row = *choice.row_;
    if (row.removed.load() || impl_->shut_down.load()) return false;
    if (crash_refused(row.model.file_name, item)) return false;
    return row.place->describe(utf8_path, fields, count, out, item);
}

std::unique_ptr<decoder_session> inputWinamp::open_session(item_choice& choice,
                                                           const char* utf8_local_path,
                                                           const std::string& item,
                                                           double known_seconds) {
    if (!choice || !choice.playback_) return nullptr;
    plugin_call call(*this);
    const plugin_row& row = *choice.row_;
    // A reload that took the plug-in out, the user's choice included: no process of it
    // starts, and the item fails to open.
    if (row.removed.load() || impl_->shut_down.load()) return nullptr;
    if (crash_refused(row.model.file_name, item)) return nullptr;
    open_request request;
    request.path = utf8_local_path;
    request.item = item;
    request.known_seconds = known_seconds > 0 ? known_seconds : 0;
    // The user's choice for this plug-in alone: Play for it, direct reading elsewhere.
    request.direct = direct_read().get() && row.model.offers.direct_read &&
                     !listed(direct_read_off().get(), row.model.file_name);
    // The decode's open playback, held by the session and by whatever of it may outlive the
    // session (a reading thread left to finish).
    std::shared_ptr<playback_hold> hold = std::move(choice.playback_);
    request.keep = hold;
    std::unique_ptr<decoder_session> session = row.place->open(request);
    if (!session) return nullptr;
    return keeping(std::move(session), std::move(hold));
}

bool inputWinamp::takes_wide_paths(const char* utf8_path) {
    item_choice choice = choose(utf8_path, false);
    return choice && choice.model().offers.unicode;
}

bool inputWinamp::get_file_info(const char* utf8_path, const char* const* fields, std::size_t count,
                                file_description* out, const char* item) {
    item_choice choice = choose(utf8_path, false);
    return describe(choice, utf8_path, fields, count, out, item && *item ? item : utf8_path);
}

std::unique_ptr<decoder_session> inputWinamp::open_session(const char* utf8_local_path,
                                                           const char* item, double known_seconds) {
    item_choice choice = choose(utf8_local_path, true);
    return open_session(choice, utf8_local_path, item && *item ? item : utf8_local_path,
                        known_seconds);
}

// ---- Plug-ins in this process ----------------------------------------------------------

winamp_player* inputWinamp::open(const char* utf8_local_path, const char* item) {
    if (impl_->gate.in_use()) {
        console_message(severity_info, "Plugin is using.");
        return nullptr;
    }
    char key[extension_buffer_size];
    path_extension(utf8_local_path, key);
    winamp_player* player = nullptr;
    {
        // The player is an open playback before the array lock is let go, so no reload or
        // shut-down unloads its plug-in while it exists.
        array_hold hold(*this, array_hold::shared);
        std::shared_ptr<plugin_row> row = impl_->claiming(key);
        auto* local = row ? dynamic_cast<local_place*>(row->place.get()) : nullptr;
        if (!local) return nullptr;
        {
            std::lock_guard<critical_section> registry_lock(impl_->lock);
            if (impl_->shut_down.load() || !impl_->gate.try_enter()) return nullptr;
            ++impl_->playbacks;
            add_ref();
        }
        player = local->make_player(item && *item ? item : utf8_local_path);
    }
    if (!player) {
        impl_->gate.leave();
        end_playback();
        return nullptr;
    }
    player->start();
    return player;
}

bool inputWinamp::release(winamp_player* player) {
    delete player;
    impl_->gate.leave();
    // Last: it may end the plug-ins, and the object with them.
    if (player) end_playback();
    return true;
}

plugin_claim inputWinamp::claim(const char* utf8_local_path) {
    char key[extension_buffer_size];
    path_extension(utf8_local_path, key);
    plugin_claim claimed;
    // The playback begins under the array lock that found the plug-in, so no reload or
    // shut-down frees it in between; begin_playback nests in this hold.
    array_hold hold(*this, array_hold::shared);
    std::shared_ptr<plugin_row> row = impl_->claiming(key);
    winamp_input_plug* plugin = row ? row->place->local_plugin() : nullptr;
    if (!plugin) return claimed;
    claimed.hold = playback_hold(this);
    if (claimed.hold) claimed.plugin = plugin;
    return claimed;
}

bool inputWinamp::in_use() const {
    return impl_->gate.in_use();
}

// ---- The scan and the rows ---------------------------------------------------------------

channel::plugin_hosts* inputWinamp::impl::plugin_hosts() {
    std::lock_guard<critical_section> hold(lock);
    if (hosts) return hosts.get();
    if (hosts_missing) return nullptr;
    hosts = channel::plugin_hosts::beside_component();
    if (!hosts) {
        hosts_missing = true;
        console_message(severity_warning,
                        "winamp_plugin_host.exe is not beside the component: plug-ins run in "
                        "the player's process");
    }
    return hosts.get();
}

// The switch takes effect at a scan: a decode of this scan's plug-ins runs where the scan
// found them.
void inputWinamp::impl::scan(inputWinamp& registry) {
    channel::plugin_hosts* remote = isolation().get() ? plugin_hosts() : nullptr;
    folder_contents found = scan_folder(
        remote, gate, [&registry](const std::string& file, const std::string& item) {
            registry.count_crash(file, item);
        });
    rows = std::move(found.rows);
    failures = std::move(found.failures);
    isolated = found.isolated;
}

// The rows are taken out first: a lookup that a plug-in's Stop or Quit delivers to this
// thread finds nothing rather than a plug-in being unloaded. Every place gets its Quit.
std::vector<std::shared_ptr<plugin_row>> inputWinamp::impl::take_rows() {
    std::vector<std::shared_ptr<plugin_row>> taken;
    taken.swap(rows);
    std::vector<unloaded_row>().swap(failures);
    for (const auto& row : taken) row->place->quit();
    if (hosts) hosts->quit_primaries();
    return taken;
}

inputWinamp::inputWinamp() : impl_(new impl) {}

// Runs with the last reference, after shut-down has ended the plug-ins, so normally there
// is nothing left to unload; nothing else can be inside the object any more.
inputWinamp::~inputWinamp() {
    if (!impl_->rows.empty()) {
        array_hold guard(*this, array_hold::exclusive);
        for (const auto& row : impl_->take_rows()) row->removed = true;
    }
    delete impl_;
}

bool inputWinamp::start() {
    register_wrapper_class();
    return load();
}

bool inputWinamp::load() {
    if (impl_->thread_calls.get() > 0 || impl_->shut_down.load()) return true;
    plugin_call call(*this);
    array_hold hold(*this, array_hold::exclusive);
    if (hold.held()) impl_->scan(*this);
    return true;
}

bool inputWinamp::unload() {
    if (impl_->thread_calls.get() > 0) return true;
    plugin_call call(*this);
    array_hold hold(*this, array_hold::exclusive);
    if (hold.held())
        for (const auto& row : impl_->take_rows()) row->removed = true;
    return true;
}

bool inputWinamp::shutdown() {
    bool finish = false;
    {
        std::lock_guard<critical_section> lock(impl_->lock);
        if (impl_->shut_down.load()) return true;
        impl_->shut_down.store(true);
        finish = impl_->claim_finish();
    }
    if (finish) finish_shutdown();
    return true;
}

// Runs once, on the thread that claimed it. When it was claimed no call into a plug-in ran
// anywhere, so this thread is inside none and holds no lock of the registry's; calls that
// begin later find nothing, since the shut-down was marked first.
void inputWinamp::finish_shutdown() {
    unregister_wrapper_class();
    plugin_call call(*this);
    array_hold hold(*this, array_hold::exclusive);
    if (hold.held())
        for (const auto& row : impl_->take_rows()) row->removed = true;
}

bool inputWinamp::reload() {
    impl& r = *impl_;
    // Inside a call into a plug-in on this thread (a plug-in pumping messages) the call
    // would wait for itself, and the plug-in would be unloaded under it.
    if (r.thread_calls.get() > 0) return false;
    // Refused at once while playing in this process; the counts decide under the locks.
    if (r.gate.in_use() || r.shut_down.load()) return false;
    add_ref();  // the reload's own call's, dropped by end_call
    {
        // One reload at a time; the calls of other threads end first, and new ones wait.
        std::lock_guard<critical_section> lock(r.lock);
        const DWORD self = GetCurrentThreadId();
        while (r.reloading != 0) SleepConditionVariableCS(&r.changed, r.lock.native(), INFINITE);
        r.reloading = self;
        while (r.calls != 0 && r.open_dialogs.load() == 0)
            SleepConditionVariableCS(&r.changed, r.lock.native(), INFINITE);
        ++r.calls;
    }
    r.thread_calls.add(1);
    bool done = false;
    {
        array_hold hold(*this, array_hold::exclusive);
        bool refused = !hold.held() || r.open_dialogs.load() != 0;
        if (!refused) {
            std::lock_guard<critical_section> lock(r.lock);
            refused = r.gate.in_use() || r.shut_down.load() || (r.playbacks != 0 && !r.isolated);
        }
        if (!refused) {
            std::vector<std::shared_ptr<plugin_row>> old = r.take_rows();
            r.crashes.forgive_plugins();
            r.scan(*this);
            // An item that chose a plug-in now gone fails to open; one that came back in a
            // plug-in host goes on with the row it chose. A plug-in of this process was
            // unloaded with its row.
            for (const auto& row : old) {
                bool back = false;
                for (const auto& now : r.rows)
                    back = back || (r.isolated && now->model.file_name == row->model.file_name);
                row->removed = !back;
            }
            done = true;
        }
    }
    {
        std::lock_guard<critical_section> lock(r.lock);
        r.reloading = 0;
    }
    WakeAllConditionVariable(&r.changed);
    end_call();
    return done;
}

}  // namespace wa
