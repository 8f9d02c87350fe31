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
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "host_services.h"
#include "line_sink.h"
#include "local_place.h"
#include "module_loader.h"
#include "module_state.h"
#include "path_extension.h"
#include "plugin_hosts.h"
#include "process_pool.h"
#include "setting.h"
#include "user_lists.h"
#include "win_handles.h"
#include "winamp_player.h"
#include "wrapper_window.h"

namespace wa {

// One loaded plug-in: what it is and where it runs. Never changed once made, but for the
// mark a reload sets on a row it took out whose plug-in did not come back.
struct plugin_row {
    plugin_model model;
    std::shared_ptr<plugin_place> place;
    mutable std::atomic<bool> removed{false};
};

namespace {

// A counter per thread, in a Win32 TLS slot of its own so that each registry counts apart
// and gives its slot back when it goes. Without a slot it reads 0 on every thread, and
// nested calls lock as if they were not nested.
class thread_count {
public:
    thread_count() : slot_(TlsAlloc()) {}
    ~thread_count() {
        if (slot_ != TLS_OUT_OF_INDEXES) TlsFree(slot_);
    }
    thread_count(const thread_count&) = delete;
    thread_count& operator=(const thread_count&) = delete;

    int get() const {
        if (slot_ == TLS_OUT_OF_INDEXES) return 0;
        return static_cast<int>(reinterpret_cast<INT_PTR>(TlsGetValue(slot_)));
    }
    void add(int delta) {
        if (slot_ != TLS_OUT_OF_INDEXES)
            TlsSetValue(slot_, reinterpret_cast<void*>(static_cast<INT_PTR>(get() + delta)));
    }

private:
    DWORD slot_;
};

// Statically initialised, so it exists before any two first callers can race.
SRWLOCK g_creation_lock = SRWLOCK_INIT;
std::atomic<inputWinamp*> g_instance{nullptr};
// Raised by destroy_instance: a request after the end hook yields none rather than a
// registry that nobody would shut down.
std::atomic<bool> g_destroyed{false};

constexpr int item_crash_limit = 2;
constexpr unsigned plugin_crash_limit = 5;
constexpr ULONGLONG plugin_crash_window_ms = 60000;

void assign(host::utf8_string* out, const std::string& text) {
    out->assign(text.c_str(), static_cast<unsigned>(text.size()));
}

}  // namespace

struct inputWinamp::impl {
    std::atomic<long> refs{1};  // the single instance's, until destroy_instance drops it
    critical_section lock;      // the registry lock
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;  // calls, reloads, dialogs: lock
    int playbacks = 0;           // open playbacks; lock
    int calls = 0;               // calls into plug-ins running on any thread; lock
    DWORD reloading = 0;         // the thread whose reload waits for the calls; lock
    std::atomic<bool> shut_down{false};  // raised once, under lock
    bool finished = false;               // the plug-ins were ended; lock
    SRWLOCK rows_lock = SRWLOCK_INIT;    // the array lock
    std::vector<std::shared_ptr<plugin_row>> rows;  // rows_lock
    struct failure {
        std::string file_name;
        plugin_state state;
    };
    std::vector<failure> failures;     // rows_lock
    bool isolated = false;             // rows_lock: the rows' plug-ins run in plug-in hosts
    std::atomic<int> open_dialogs{0};  // raised under rows_lock (shared)
    thread_count holds;                // this thread's holds of rows_lock
    thread_count thread_calls;         // calls into plug-ins this thread is inside of
    play_gate gate;                    // the one Play playback of this process

    // The plug-in hosts, made with the first scan that wants them; lock. Remote sessions
    // hold an open playback, so the hosts outlive them.
    std::unique_ptr<channel::plugin_hosts> hosts;
    bool hosts_missing = false;  // the plug-in host is not beside the component; said once
    channel::plugin_hosts* plugin_hosts();

    // Crash counts, under lock: by item (as the host names it, case as given) and, per
    // plug-in file, the times of its crashes within the last minute and whether they
    // disabled it (until the next scan).
    std::map<std::string, int> item_crashes;
    struct plugin_crashes {
        std::vector<ULONGLONG> recent;
        unsigned disabled = 0;  // the count that disabled it; 0: not disabled
    };
    std::map<std::string, plugin_crashes> crashes_by_plugin;

    // Callers hold rows_lock exclusively.
    void scan(inputWinamp& registry);
    std::vector<std::shared_ptr<plugin_row>> take_rows();

    // Callers hold rows_lock, shared or exclusive. After shut-down nothing is found.
    const plugin_row* at(unsigned index) const {
        if (shut_down.load()) return nullptr;
        return index < rows.size() ? rows[index].get() : nullptr;
    }
    std::shared_ptr<plugin_row> claiming(const char* key) const {
        if (shut_down.load()) return nullptr;
        for (const auto& r : rows)
            if (r->model.has_extension(key)) return r;
        return nullptr;
    }

    // Callers hold lock. True, once, when the shut-down may run now: asked for, and no
    // playback open and no call into a plug-in running.
    bool claim_finish() {
        if (!shut_down.load() || finished || playbacks != 0 || calls != 0) return false;
        finished = true;
        return true;
    }
};

// Holds the array lock for the calling thread; a shared hold nested in one the thread already
// has takes nothing. An exclusive hold is never nested: one asked for inside another hold is
// refused (held() false) and its caller does nothing.
class inputWinamp::array_hold {
public:
    enum mode { shared, exclusive };
    array_hold(inputWinamp& registry, mode m)
        : impl_(*registry.impl_), mode_(m), locks_(impl_.holds.get() == 0) {
        if (!locks_ && mode_ == exclusive) {
            refused_ = true;
            OutputDebugStringA("input_winamp: exclusive registry lock refused inside a hold");
            return;
        }
        if (locks_) {
            if (mode_ == shared)
                AcquireSRWLockShared(&impl_.rows_lock);
            else
                AcquireSRWLockExclusive(&impl_.rows_lock);
        }
        impl_.holds.add(1);
    }
    ~array_hold() {
        if (refused_) return;
        impl_.holds.add(-1);
        if (!locks_) return;
        if (mode_ == shared)
            ReleaseSRWLockShared(&impl_.rows_lock);
        else
            ReleaseSRWLockExclusive(&impl_.rows_lock);
    }
    array_hold(const array_hold&) = delete;
    array_hold& operator=(const array_hold&) = delete;
    bool held() const { return !refused_; }

private:
    inputWinamp::impl& impl_;
    const mode mode_;
    const bool locks_;
    bool refused_ = false;
};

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

namespace {

// A decode with the open playback that keeps the registry (and the plug-in, and the plug-in
// hosts) while it lives; the decode ends first.
class held_session final : public decoder_session {
public:
    held_session(std::unique_ptr<decoder_session> session, std::shared_ptr<playback_hold> hold)
        : session_(std::move(session)), hold_(std::move(hold)) {}
    ~held_session() override { session_.reset(); }

    route path() const override { return session_->path(); }
    int get_pcm(const void** data, int* bytes, int* sample_rate, int* bits,
                int* channels) override {
        return session_->get_pcm(data, bytes, sample_rate, bits, channels);
    }
    void seek(double seconds) override { session_->seek(seconds); }
    bool can_seek() override { return session_->can_seek(); }
    bool get_length(double* seconds) override { return session_->get_length(seconds); }
    DWORD reader_thread_id() const override { return session_->reader_thread_id(); }
    void discard() override { session_->discard(); }

private:
    std::unique_ptr<decoder_session> session_;
    std::shared_ptr<playback_hold> hold_;
};

}  // namespace

item_choice::item_choice() = default;
item_choice::item_choice(item_choice&& o) noexcept
    : row_(std::move(o.row_)),
      registry_(o.registry_),
      counted_(o.counted_),
      playback_(std::move(o.playback_)) {
    o.registry_ = nullptr;
    o.counted_ = false;
}
item_choice& item_choice::operator=(item_choice&& o) noexcept {
    if (this != &o) {
        release();
        row_ = std::move(o.row_);
        registry_ = o.registry_;
        counted_ = o.counted_;
        playback_ = std::move(o.playback_);
        o.registry_ = nullptr;
        o.counted_ = false;
    }
    return *this;
}
item_choice::~item_choice() {
    release();
}

void item_choice::release() {
    row_.reset();
    playback_.reset();
    if (counted_) registry_->end_call();
    counted_ = false;
    if (registry_) registry_->release_ref();
    registry_ = nullptr;
}

const plugin_model& item_choice::model() const {
    return row_->model;
}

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
    return std::unique_ptr<decoder_session>(
        new (std::nothrow) held_session(std::move(session), std::move(hold)));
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

// The user's disabled plug-ins get their rows and are not loaded at all; the others load in
// the order that decides which of two claiming one extension wins. The switch takes effect
// at a scan: a decode of this scan's plug-ins runs where the scan found them.
void inputWinamp::impl::scan(inputWinamp& registry) {
    const scan_plan plan = plan_scan(plugin_search_pattern(plugin_path().get()));
    for (const std::string& name : plan.disabled) {
        try {
            failures.push_back({name, plugin_state{plugin_state::kind::disabled, 0, ""}});
        } catch (...) {
        }
    }
    const std::string folder = plugin_folder(plugin_path().get());
    auto add_row = [this](plugin_model model, std::shared_ptr<plugin_place> place) {
        if (!place) return;
        try {
            auto row = std::make_shared<plugin_row>();
            row->model = std::move(model);
            row->place = std::move(place);
            rows.push_back(std::move(row));
        } catch (...) {
        }
    };
    auto not_loaded = [this](const std::string& name, const std::string& reason) {
        try {
            failures.push_back({name, plugin_state{plugin_state::kind::not_loaded, 0, reason}});
        } catch (...) {
            // Without memory the module is only left out of the page.
        }
    };
    isolated = false;
    if (isolation().get()) {
        if (channel::plugin_hosts* remote = plugin_hosts()) {
            isolated = true;
            channel::plugin_hosts::scan_result found = remote->scan(folder, plan.load);
            for (plugin_model& model : found.loaded) {
                std::shared_ptr<plugin_place> place = remote->place_of(
                    model, folder + model.file_name,
                    [&registry](const std::string& file, const std::string& item) {
                        registry.count_crash(file, item);
                    });
                add_row(std::move(model), std::move(place));
            }
            for (auto& f : found.failures) not_loaded(f.file_name, f.reason);
            return;
        }
    }
    for (const std::string& name : plan.load) {
        loaded_module m = load_module(folder + name, name, nullptr);
        if (!m.plugin) {
            // The fixed text first, as consoles are searched by it, then the file and the
            // page's reason; a module without a usable record only gets its row.
            if (m.refused || m.no_memory) {
                std::string line = "inputWinamp::load - new winamp_input_plug fail";
                if (m.refused) line += ": " + name + ": " + load_failure_text(m.why);
                console_message(severity_error, line.c_str());
            }
            if (!m.no_memory) not_loaded(name, load_failure_text(m.why));
            continue;
        }
        plugin_model model = model_of(*m.plugin);
        std::shared_ptr<plugin_place> place;
        try {
            place = std::make_shared<local_place>(std::move(m.plugin), gate);
        } catch (...) {
        }
        add_row(std::move(model), std::move(place));
    }
}

// The rows are taken out first: a lookup that a plug-in's Stop or Quit delivers to this
// thread finds nothing rather than a plug-in being unloaded. Every place gets its Quit.
std::vector<std::shared_ptr<plugin_row>> inputWinamp::impl::take_rows() {
    std::vector<std::shared_ptr<plugin_row>> taken;
    taken.swap(rows);
    std::vector<failure>().swap(failures);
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

inputWinamp* inputWinamp::get_instance() {
    if (inputWinamp* registry = g_instance.load(std::memory_order_acquire)) return registry;
    srw_exclusive creation(g_creation_lock);
    inputWinamp* registry = g_instance.load(std::memory_order_acquire);
    if (registry || g_destroyed.load()) return registry;
    try {
        registry = new inputWinamp;
        registry->start();
    } catch (...) {
        delete registry;
        return nullptr;
    }
    // Published only now, so a caller that finds it without the lock sees it complete.
    g_instance.store(registry, std::memory_order_release);
    return registry;
}

registry_ref inputWinamp::instance_ref() {
    {
        // destroy_instance takes the instance away under the exclusive lock, so the
        // reference is taken before the instance's own can go.
        srw_shared creation(g_creation_lock);
        if (inputWinamp* registry = g_instance.load(std::memory_order_acquire))
            return registry_ref(registry);
        if (g_destroyed.load()) return registry_ref();
    }
    inputWinamp* built = get_instance();
    srw_shared creation(g_creation_lock);
    inputWinamp* registry = g_instance.load(std::memory_order_acquire);
    return registry_ref(registry == built ? registry : nullptr);
}

void inputWinamp::destroy_instance() {
    inputWinamp* registry = nullptr;
    {
        srw_exclusive creation(g_creation_lock);
        g_destroyed.store(true);
        registry = g_instance.exchange(nullptr, std::memory_order_acq_rel);
    }
    // The plug-ins' Stop and Quit run without the creation lock.
    if (!registry) return;
    registry->shutdown();
    registry->release_ref();
}

void inputWinamp::allow_new_instance_for_testing() {
    srw_exclusive creation(g_creation_lock);
    g_destroyed.store(false);
}

void inputWinamp::add_ref() {
    impl_->refs.fetch_add(1, std::memory_order_relaxed);
}

void inputWinamp::release_ref() {
    if (impl_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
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
            {
                // A reload gives crashed plug-ins another chance; items stay refused.
                std::lock_guard<critical_section> lock(r.lock);
                r.crashes_by_plugin.clear();
            }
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

// ---- Rows by index ------------------------------------------------------------------------

unsigned inputWinamp::get_count() {
    array_hold hold(*this, array_hold::shared);
    return impl_->shut_down.load() ? 0u : static_cast<unsigned>(impl_->rows.size());
}

unsigned inputWinamp::get_failure_count() {
    array_hold hold(*this, array_hold::shared);
    return impl_->shut_down.load() ? 0u : static_cast<unsigned>(impl_->failures.size());
}

bool inputWinamp::get_failure(unsigned index, host::utf8_string* file_name,
                              host::utf8_string* reason) {
    array_hold hold(*this, array_hold::shared);
    if (impl_->shut_down.load() || index >= impl_->failures.size()) return false;
    const impl::failure& f = impl_->failures[index];
    assign(file_name, f.file_name);
    assign(reason, f.state.what == plugin_state::kind::disabled ? "disabled" : f.state.reason);
    return true;
}

bool inputWinamp::get_state(unsigned index, plugin_state* out) {
    std::string name;
    {
        array_hold hold(*this, array_hold::shared);
        if (impl_->shut_down.load()) return false;
        const std::size_t count = impl_->rows.size();
        if (index >= count) {
            if (index - count >= impl_->failures.size()) return false;
            *out = impl_->failures[index - count].state;
            return true;
        }
        name = impl_->rows[index]->model.file_name;
    }
    const unsigned crashes = [&] {
        std::lock_guard<critical_section> hold(impl_->lock);
        auto p = impl_->crashes_by_plugin.find(name);
        return p == impl_->crashes_by_plugin.end() ? 0u : p->second.disabled;
    }();
    *out = crashes ? plugin_state{plugin_state::kind::crashed, crashes, ""} : plugin_state{};
    return true;
}

bool inputWinamp::get_description(unsigned index, host::utf8_string* out) {
    array_hold hold(*this, array_hold::shared);
    const plugin_row* row = impl_->at(index);
    if (row) assign(out, row->model.description);
    return row != nullptr;
}

bool inputWinamp::get_file_name(unsigned index, host::utf8_string* out) {
    array_hold hold(*this, array_hold::shared);
    const plugin_row* row = impl_->at(index);
    if (row) assign(out, row->model.file_name);
    return row != nullptr;
}

bool inputWinamp::get_extensions(unsigned index, host::utf8_string* out) {
    array_hold hold(*this, array_hold::shared);
    const plugin_row* row = impl_->at(index);
    if (row) assign(out, row->model.extension_groups());
    return row != nullptr;
}

bool inputWinamp::is_seekable(unsigned index) {
    array_hold hold(*this, array_hold::shared);
    const plugin_row* row = impl_->at(index);
    return row && row->model.offers.seekable;
}

bool inputWinamp::uses_output_plug(unsigned index) {
    array_hold hold(*this, array_hold::shared);
    const plugin_row* row = impl_->at(index);
    return row && row->model.offers.uses_output;
}

bool inputWinamp::get_offers(unsigned index, offers* out) {
    array_hold hold(*this, array_hold::shared);
    const plugin_row* row = impl_->at(index);
    if (row) *out = row->model.offers;
    return row != nullptr;
}

// ---- Dialogs -------------------------------------------------------------------------------

namespace {

// Keeps a plug-in counted as showing a dialog while its Config or About runs, so that
// reload leaves it loaded; no lock is held meanwhile. A reload waiting for calls hears of it.
class dialog_pin {
public:
    dialog_pin(std::atomic<int>& count, CONDITION_VARIABLE& changed)
        : count_(count), changed_(changed) {
        ++count_;
        WakeAllConditionVariable(&changed_);
    }
    ~dialog_pin() { --count_; }
    dialog_pin(const dialog_pin&) = delete;
    dialog_pin& operator=(const dialog_pin&) = delete;

private:
    std::atomic<int>& count_;
    CONDITION_VARIABLE& changed_;
};

}  // namespace

// Opens a plug-in's own dialog without holding the array lock, so other threads' lookups
// go on while it is up; the pin keeps reload from unloading the plug-in under it.
bool inputWinamp::show_dialog(HWND parent, unsigned index, bool about) {
    plugin_call call(*this);
    std::shared_ptr<plugin_row> row;
    std::unique_ptr<dialog_pin> pin;
    {
        array_hold hold(*this, array_hold::shared);
        if (!impl_->at(index)) return false;
        row = impl_->rows[index];
        pin.reset(new (std::nothrow) dialog_pin(impl_->open_dialogs, impl_->changed));
        if (!pin) return false;
    }
    plugin_model changed;
    const bool shown = row->place->dialog(parent, about, &changed);
    pin.reset();
    if (shown && !changed.file_name.empty()) {
        // What Config changed of the plug-in's record (its extensions) is taken: the row is
        // made anew around the same place.
        array_hold hold(*this, array_hold::exclusive);
        if (!hold.held()) return shown;
        for (auto& r : impl_->rows) {
            if (r != row) continue;
            try {
                auto fresh = std::make_shared<plugin_row>();
                fresh->model = std::move(changed);
                fresh->place = row->place;
                r = std::move(fresh);
            } catch (...) {
            }
        }
    }
    return shown;
}

bool inputWinamp::config(HWND parent, unsigned index) {
    return show_dialog(parent, index, false);
}

bool inputWinamp::about(HWND parent, unsigned index) {
    return show_dialog(parent, index, true);
}

// ---- Crashes and processes -----------------------------------------------------------------

void inputWinamp::count_crash(const std::string& plugin_file, const std::string& item) {
    std::lock_guard<critical_section> hold(impl_->lock);
    try {
        ++impl_->item_crashes[item];
        impl::plugin_crashes& p = impl_->crashes_by_plugin[plugin_file];
        const ULONGLONG now = GetTickCount64();
        p.recent.push_back(now);
        while (!p.recent.empty() && now - p.recent.front() > plugin_crash_window_ms)
            p.recent.erase(p.recent.begin());
        if (!p.disabled && p.recent.size() > plugin_crash_limit)
            p.disabled = static_cast<unsigned>(p.recent.size());
    } catch (...) {
    }
}

bool inputWinamp::crash_refused(const std::string& plugin_file, const std::string& item) {
    std::string line;
    {
        std::lock_guard<critical_section> hold(impl_->lock);
        auto p = impl_->crashes_by_plugin.find(plugin_file);
        if (p != impl_->crashes_by_plugin.end() && p->second.disabled) {
            line = plugin_file + ": disabled: crashed " + std::to_string(p->second.disabled) +
                   " times; not opening " + item;
        } else {
            auto i = impl_->item_crashes.find(item);
            if (i == impl_->item_crashes.end() || i->second < item_crash_limit) return false;
            line = plugin_file + ": " + item + " crashed its plug-in twice; not opened again";
        }
    }
    console_message(severity_warning, line.c_str());
    return true;
}

unsigned inputWinamp::crash_disabled(unsigned index) {
    plugin_state state;
    if (index >= get_count() || !get_state(index, &state)) return 0;
    return state.what == plugin_state::kind::crashed ? state.crashes : 0;
}

void inputWinamp::drain_processes() {
    if (channel::plugin_hosts* hosts = impl_->plugin_hosts()) hosts->pool().drain();
}

void inputWinamp::set_process_idle_limit(unsigned milliseconds) {
    if (channel::plugin_hosts* hosts = impl_->plugin_hosts())
        hosts->pool().set_idle_limit_ms(milliseconds);
}

unsigned inputWinamp::idle_processes() {
    channel::plugin_hosts* hosts = impl_->plugin_hosts();
    return hosts ? hosts->pool().idle_count() : 0;
}

bool inputWinamp::spare_process() {
    channel::plugin_hosts* hosts = impl_->plugin_hosts();
    return hosts && hosts->pool().has_spare();
}

inputWinamp::process_counts inputWinamp::pooled_processes() {
    process_counts counts;
    if (channel::plugin_hosts* hosts = impl_->plugin_hosts()) {
        const channel::process_pool::counts c = hosts->pool().tally();
        counts.started = c.started;
        counts.spares_taken = c.spares_taken;
    }
    return counts;
}

}  // namespace wa
