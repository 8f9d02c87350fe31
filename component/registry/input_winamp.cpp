// The plug-in registry and its single instance.
//
// Locks, taken in this order only:
//   1. the creation lock: building the single instance (whose scan takes the array lock
//      under it), and taking or dropping the single instance;
//   2. the plug-in array lock, a reader-writer lock: shared for every walk of the array
//      and every by-index call, exclusive while load, unload or reload change it. SRW locks
//      are not recursive, not even shared: a thread takes it once (array_hold) and what a
//      plug-in delivers to that thread by pumping messages runs under the same hold;
//   3. the registry lock, a leaf under which nothing else is taken: the in-use mark, the
//      counts of open playbacks and of calls into plug-ins, the shut-down state, building
//      a player.
// Counts: references (atomic) keep the object; open playbacks and calls into plug-ins
// (under the registry lock) keep the plug-ins once shut-down was asked for: whoever ends
// the last of them with the shut-down waiting runs it, exactly once. A playback begins
// under the shared array lock, so a reload, which checks the count under the exclusive
// lock, either sees it or has finished. The in-use mark, the shut-down flag and the count
// of open dialogs are atomic so they can be read without a lock. A Config or About dialog
// holds no lock while it runs: it counts itself in open_dialogs under the shared array
// lock, and a reload, which checks that count under the exclusive lock, refuses instead
// of freeing the wrapper under the dialog.
#include "input_winamp.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "channel_messages.h"
#include "direct_session.h"
#include "host_services.h"
#include "isolated_plugins.h"
#include "line_sink.h"
#include "load_failure.h"
#include "module_state.h"
#include "path_extension.h"
#include "process_pool.h"
#include "remote_ring.h"
#include "remote_session.h"
#include "setting.h"
#include "utf8_api.h"
#include "win_handles.h"
#include "winamp_input_plug.h"
#include "winamp_player.h"
#include "wrapper_window.h"

namespace wa {
namespace {

class shared_guard {
public:
    explicit shared_guard(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockShared(&lock_); }
    ~shared_guard() { ReleaseSRWLockShared(&lock_); }
    shared_guard(const shared_guard&) = delete;
    shared_guard& operator=(const shared_guard&) = delete;

private:
    SRWLOCK& lock_;
};

class exclusive_guard {
public:
    explicit exclusive_guard(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~exclusive_guard() { ReleaseSRWLockExclusive(&lock_); }
    exclusive_guard(const exclusive_guard&) = delete;
    exclusive_guard& operator=(const exclusive_guard&) = delete;

private:
    SRWLOCK& lock_;
};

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

}  // namespace

struct inputWinamp::impl {
    std::atomic<long> refs{1};            // the single instance's, until destroy_instance drops it
    critical_section lock;                // the registry lock
    std::atomic<bool> in_use{false};      // changed under lock only
    int playbacks = 0;                    // open playbacks; under lock
    int calls = 0;                        // calls into plug-ins running on any thread; under lock
    std::atomic<bool> shut_down{false};   // raised once, under lock
    bool finished = false;                // the plug-ins were ended; under lock
    SRWLOCK plugins_lock = SRWLOCK_INIT;  // guards plugins
    std::vector<winamp_input_plug*> plugins;
    // Set by each scan: the plug-ins live in plug-in host processes, and only what the
    // scan reported of them is here (records, not plugins). Guarded by plugins_lock.
    bool isolated = false;
    std::vector<reported_plugin> records;
    std::unique_ptr<primary_set> primaries;  // made with the first isolated scan
    struct failure {
        std::string file_name;
        std::string reason;
    };
    std::vector<failure> failures;     // guarded by plugins_lock
    std::atomic<int> open_dialogs{0};  // raised under plugins_lock (shared)
    thread_count holds;                // this thread's holds of plugins_lock, nested included
    thread_count thread_calls;         // calls into plug-ins this thread is inside of

    // The plug-in host processes, made on the first isolated open; under lock. Remote
    // sessions hold an open playback, so the pool outlives them.
    std::unique_ptr<channel::process_pool> pool;
    bool pool_missing = false;  // the plug-in host is not beside the component; said once
    channel::process_pool* isolation_pool();

    // Crash counts, under lock: by item (as the host names it, case as given) and, per
    // plug-in file, the times of its crashes within the last minute and whether they
    // disabled it (until the next scan).
    std::map<std::string, int> item_crashes;
    struct plugin_crashes {
        std::vector<ULONGLONG> recent;
        unsigned disabled = 0;  // the count that disabled it; 0: not disabled
    };
    std::map<std::string, plugin_crashes> crashes_by_plugin;

    // Callers hold plugins_lock exclusively.
    void scan();
    void unload_all();

    // Callers hold plugins_lock, shared or exclusive. After shut-down nothing is found.
    winamp_input_plug* at(unsigned index) const {
        if (shut_down.load()) return nullptr;
        return index < plugins.size() ? plugins[index] : nullptr;
    }
    winamp_input_plug* claiming(const char* key) const {
        if (shut_down.load() || isolated) return nullptr;
        for (winamp_input_plug* p : plugins)
            if (p->has_extension(key)) return p;
        return nullptr;
    }
    const reported_plugin* record_at(unsigned index) const {
        if (shut_down.load() || !isolated) return nullptr;
        return index < records.size() ? &records[index] : nullptr;
    }
    const reported_plugin* record_claiming(const char* key) const {
        if (shut_down.load() || !isolated) return nullptr;
        for (const reported_plugin& r : records)
            if (r.has_extension(key)) return &r;
        return nullptr;
    }
    std::size_t count() const { return isolated ? records.size() : plugins.size(); }
    std::string module_path(const reported_plugin& r) const {
        return plugin_folder(plugin_path().get()) + r.file_name;
    }
    void scan_isolated(channel::process_pool& pool, const std::vector<std::string>& names);
    struct scan_plan {
        std::vector<std::string> load;      // in the order they load
        std::vector<std::string> disabled;  // the user's, never loaded
    };
    static scan_plan plan_scan(const std::string& search_pattern);

    // Callers hold lock. True, once, when the shut-down may run now: asked for, and no
    // playback open and no call into a plug-in running.
    bool claim_finish() {
        if (!shut_down.load() || finished || playbacks != 0 || calls != 0) return false;
        finished = true;
        return true;
    }

    // Callers hold plugins_lock exclusively.
    void not_loaded(const char* file_name, const load_failure& why) {
        try {
            failures.push_back({file_name, load_failure_text(why)});
        } catch (...) {
            // Without memory the module is only left out of the page.
        }
    }
};

// Holds plugins_lock for the calling thread. A hold nested in one the thread already has
// takes nothing: it runs inside a call into a plug-in made under the outer hold. Exclusive
// holds are never nested that way (reload refuses there, shut-down waits).
class inputWinamp::array_hold {
public:
    enum mode { shared, exclusive };
    array_hold(inputWinamp& registry, mode m)
        : impl_(*registry.impl_), mode_(m), locks_(impl_.holds.get() == 0) {
        if (locks_) {
            if (mode_ == shared)
                AcquireSRWLockShared(&impl_.plugins_lock);
            else
                AcquireSRWLockExclusive(&impl_.plugins_lock);
        }
        impl_.holds.add(1);
    }
    ~array_hold() {
        impl_.holds.add(-1);
        if (!locks_) return;
        if (mode_ == shared)
            ReleaseSRWLockShared(&impl_.plugins_lock);
        else
            ReleaseSRWLockExclusive(&impl_.plugins_lock);
    }
    array_hold(const array_hold&) = delete;
    array_hold& operator=(const array_hold&) = delete;

private:
    inputWinamp::impl& impl_;
    const mode mode_;
    const bool locks_;
};

inputWinamp::plugin_call::plugin_call(inputWinamp& registry) : registry_(registry) {
    registry_.add_ref();
    impl& r = *registry_.impl_;
    {
        std::lock_guard<critical_section> lock(r.lock);
        ++r.calls;
    }
    r.thread_calls.add(1);
}

inputWinamp::plugin_call::~plugin_call() {
    impl& r = *registry_.impl_;
    r.thread_calls.add(-1);
    bool finish = false;
    {
        std::lock_guard<critical_section> lock(r.lock);
        --r.calls;
        finish = r.claim_finish();
    }
    // Claimed only when every call has returned, this thread's outermost one included:
    // this thread then holds no array lock, since a call is made outermost in its function.
    if (finish) registry_.finish_shutdown();
    registry_.release_ref();
}

namespace {

// The plug-in host program: beside the component's own module, by full path, never found
// through a search path.
std::wstring plugin_host_path() {
    wchar_t own[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(module_instance(), own, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2) return std::wstring();
    std::wstring path(own, n);
    const std::size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return std::wstring();
    return path.substr(0, cut + 1) + L"winamp_plugin_host.exe";
}

}  // namespace

namespace {

// File names as the user's lists name them: case-insensitive, ordinal.
int compare_file_names(const std::string& a, const std::string& b) {
    const std::wstring wa_ = u8::widen(a.c_str()), wb = u8::widen(b.c_str());
    return CompareStringOrdinal(wa_.c_str(), static_cast<int>(wa_.size()), wb.c_str(),
                                static_cast<int>(wb.size()), TRUE) -
           CSTR_EQUAL;
}

bool listed(const std::vector<std::string>& list, const std::string& name) {
    for (const std::string& n : list)
        if (compare_file_names(n, name) == 0) return true;
    return false;
}

// Whether the user keeps this extension (the key, as a path's extension is matched) for the
// player: compared as plug-ins' extensions are, a leading dot in the list ignored.
bool excluded_key(const char* key) {
    if (!key || !*key) return false;
    for (const std::string& e : excluded_extensions().get()) {
        const char* ext = e.c_str();
        if (*ext == '.') ++ext;
        if (*ext && ansi_token_equals(ext, -1, key)) return true;
    }
    return false;
}

}  // namespace

bool inputWinamp::excludes(const char* utf8_path) {
    char key[extension_buffer_size];
    path_extension(utf8_path ? utf8_path : "", key);
    return excluded_key(key);
}

// The folder's modules in the order they load: those the user ordered first, in that order,
// then the others by file name (ascending, case-insensitive, ordinal); the disabled apart.
inputWinamp::impl::scan_plan inputWinamp::impl::plan_scan(const std::string& pattern) {
    scan_plan plan;
    std::vector<std::string> found;
    {
        unique_find search(u8::find_first_file(pattern.c_str()));
        if (!search) return plan;
        do {
            found.emplace_back(search->get_name());
        } while (search->next() == 1);
    }
    const std::vector<std::string> disabled = disabled_plugins().get();
    const std::vector<std::string> order = plugin_order().get();
    std::vector<std::string> ordered, rest;
    for (const std::string& wanted : order)
        for (const std::string& name : found)
            if (compare_file_names(wanted, name) == 0 && !listed(ordered, name))
                ordered.push_back(name);
    for (const std::string& name : found)
        if (!listed(ordered, name)) rest.push_back(name);
    std::stable_sort(rest.begin(), rest.end(), [](const std::string& a, const std::string& b) {
        return compare_file_names(a, b) < 0;
    });
    ordered.insert(ordered.end(), rest.begin(), rest.end());
    for (const std::string& name : ordered)
        (listed(disabled, name) ? plan.disabled : plan.load).push_back(name);
    return plan;
}

channel::process_pool* inputWinamp::impl::isolation_pool() {
    std::lock_guard<critical_section> hold(lock);
    if (pool) return pool.get();
    if (pool_missing) return nullptr;
    const std::wstring exe = plugin_host_path();
    const DWORD attributes =
        exe.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(exe.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        pool_missing = true;
        console_message(severity_warning,
                        "winamp_plugin_host.exe is not beside the component: plug-ins run in "
                        "the player's process");
        return nullptr;
    }
    try {
        pool.reset(new channel::process_pool(exe, channel::remote_ring_bytes()));
    } catch (...) {
        return nullptr;
    }
    return pool.get();
}

void inputWinamp::impl::scan_isolated(channel::process_pool& pool,
                                      const std::vector<std::string>& names) {
    // Started beside the scan, so the first item of a run finds it up.
    if (!names.empty()) pool.warm_up();
    scan_outcome found =
        scan_in_processes(pool.exe_path(), plugin_folder(plugin_path().get()), names);
    records.swap(found.loaded);
    for (scan_row_failure& f : found.failures) failures.push_back({f.file_name, f.reason});
    if (!primaries) primaries.reset(new primary_set(pool.exe_path()));
}

// Every step may run out of memory: the search, each module and each wrapper are owned
// until the array takes the wrapper, so an exception leaves nothing behind.
void inputWinamp::impl::scan() {
    // The user's disabled plug-ins get their rows and are not loaded at all; the others load
    // in the order that decides which of two claiming one extension wins.
    const scan_plan plan = plan_scan(plugin_search_pattern(plugin_path().get()));
    for (const std::string& name : plan.disabled) {
        try {
            failures.push_back({name, "disabled"});
        } catch (...) {
        }
    }
    // The switch takes effect at a scan: a decode of this scan's plug-ins runs where the
    // scan found them.
    isolated = false;
    if (isolation().get()) {
        if (channel::process_pool* pool = isolation_pool()) {
            isolated = true;
            scan_isolated(*pool, plan.load);
            return;
        }
    }
    const std::string folder = plugin_folder(plugin_path().get());
    for (const std::string& listed : plan.load) {
        const char* name = listed.c_str();
        const std::string module_path = folder + name;
        unique_module module(u8::load_library(module_path.c_str()));
        load_failure refused;
        if (!module) {
            refused = classify_load_error(module_path.c_str(), GetLastError());
            not_loaded(name, refused);
        }
        std::unique_ptr<winamp_input_plug> plugin;
        if (module) {
            plugin.reset(new (std::nothrow) winamp_input_plug(module.get(), name));
            if (plugin) module.release();  // the wrapper frees it from here on
        }
        if (!plugin) {
            // The fixed text first, as consoles are searched by it, then the file and the
            // page's reason; a module that loaded but found no memory for its wrapper has
            // no reason to give.
            std::string line = "inputWinamp::load - new winamp_input_plug fail";
            if (!module) line += std::string(": ") + name + ": " + load_failure_text(refused);
            console_message(severity_error, line.c_str());
            continue;
        }
        // A module without a usable record is dropped with no message, only its row on
        // the page; destroying the wrapper frees the module.
        if (!plugin->load(nullptr)) {
            not_loaded(name, load_failure{plugin->why_not_loaded(), 0});
            continue;
        }
        try {
            plugins.push_back(plugin.get());
        } catch (...) {
            continue;
        }
        plugin.release();
    }
}

// The array is emptied first: a lookup that a plug-in's Stop or Quit delivers to this
// thread finds nothing rather than a wrapper being deleted.
void inputWinamp::impl::unload_all() {
    std::vector<winamp_input_plug*> loaded;
    loaded.swap(plugins);
    std::vector<reported_plugin>().swap(records);
    // The primaries' plug-ins save their settings in Quit.
    if (primaries) primaries->quit_all();
    for (winamp_input_plug* p : loaded) {
        p->unload(true);
        delete p;
    }
    std::vector<failure>().swap(failures);
}

inputWinamp::inputWinamp() : impl_(new impl) {}

// Runs with the last reference, after shut-down has ended the plug-ins, so normally there
// is nothing left to unload; nothing else can be inside the object any more.
inputWinamp::~inputWinamp() {
    if (!impl_->plugins.empty() || impl_->primaries) {
        exclusive_guard guard(impl_->plugins_lock);
        impl_->unload_all();
    }
    delete impl_;
}

inputWinamp* inputWinamp::get_instance() {
    if (inputWinamp* registry = g_instance.load(std::memory_order_acquire)) return registry;
    exclusive_guard creation(g_creation_lock);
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
        shared_guard creation(g_creation_lock);
        if (inputWinamp* registry = g_instance.load(std::memory_order_acquire))
            return registry_ref(registry);
        if (g_destroyed.load()) return registry_ref();
    }
    inputWinamp* built = get_instance();
    shared_guard creation(g_creation_lock);
    inputWinamp* registry = g_instance.load(std::memory_order_acquire);
    return registry_ref(registry == built ? registry : nullptr);
}

void inputWinamp::destroy_instance() {
    inputWinamp* registry = nullptr;
    {
        exclusive_guard creation(g_creation_lock);
        g_destroyed.store(true);
        registry = g_instance.exchange(nullptr, std::memory_order_acq_rel);
    }
    // The plug-ins' Stop and Quit run without the creation lock.
    if (!registry) return;
    registry->shutdown();
    registry->release_ref();
}

void inputWinamp::allow_new_instance_for_testing() {
    exclusive_guard creation(g_creation_lock);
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
    impl_->scan();
    return true;
}

bool inputWinamp::unload() {
    if (impl_->thread_calls.get() > 0) return true;
    plugin_call call(*this);
    array_hold hold(*this, array_hold::exclusive);
    impl_->unload_all();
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
    impl_->unload_all();
}

bool inputWinamp::reload() {
    // Inside a call into a plug-in on this thread (a plug-in pumping messages) the array
    // lock is held further out, and the plug-in would be freed under that call.
    if (impl_->thread_calls.get() > 0) return false;
    // Refused at once while playing in this process, as before; the counts decide under
    // the locks. Playbacks in plug-in hosts keep their processes, so those do not refuse.
    if (impl_->in_use.load() || impl_->shut_down.load()) return false;
    plugin_call call(*this);
    array_hold hold(*this, array_hold::exclusive);
    {
        std::lock_guard<critical_section> lock(impl_->lock);
        if (impl_->in_use.load() || impl_->shut_down.load()) return false;
        if (impl_->playbacks != 0 && !impl_->isolated) return false;
    }
    if (impl_->open_dialogs.load() != 0) return false;
    impl_->unload_all();
    {
        // A reload gives crashed plug-ins another chance; items stay refused.
        std::lock_guard<critical_section> lock(impl_->lock);
        impl_->crashes_by_plugin.clear();
    }
    impl_->scan();
    return true;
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

unsigned inputWinamp::get_count() {
    array_hold hold(*this, array_hold::shared);
    return impl_->shut_down.load() ? 0u : static_cast<unsigned>(impl_->count());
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
    file_name->assign(f.file_name.c_str(), static_cast<unsigned>(f.file_name.size()));
    reason->assign(f.reason.c_str(), static_cast<unsigned>(f.reason.size()));
    return true;
}

namespace {

// Keeps a plug-in counted as showing a dialog while its Config or About runs, so that
// reload leaves it loaded; no lock is held meanwhile.
class dialog_pin {
public:
    explicit dialog_pin(std::atomic<int>& count) : count_(count) { ++count_; }
    ~dialog_pin() { --count_; }
    dialog_pin(const dialog_pin&) = delete;
    dialog_pin& operator=(const dialog_pin&) = delete;

private:
    std::atomic<int>& count_;
};

}  // namespace

// Opens a plug-in's own dialog without holding the array lock, so other threads' lookups
// go on while it is up; the pin keeps reload from freeing the plug-in under it.
bool inputWinamp::show_dialog(HWND parent, unsigned index, void (winamp_input_plug::*show)(HWND)) {
    plugin_call call(*this);
    winamp_input_plug* plugin = nullptr;
    std::optional<dialog_pin> pin;
    reported_plugin remote;
    std::string module_path;
    {
        array_hold hold(*this, array_hold::shared);
        if (const reported_plugin* r = impl_->record_at(index)) {
            remote = *r;
            module_path = impl_->module_path(*r);
        } else {
            plugin = impl_->at(index);
            if (!plugin) return false;
        }
        pin.emplace(impl_->open_dialogs);
    }
    if (!plugin) {
        // In the plug-in's primary; a reload waits for the pin, so the primaries outlive it.
        const bool about = show == &winamp_input_plug::about;
        reported_plugin refreshed;
        const bool shown =
            impl_->primaries &&
            impl_->primaries->dialog(
                remote, module_path, parent, about,
                [this](const std::string& file) { count_crash(file, ""); }, &refreshed);
        if (shown && !about) {
            // Playbacks from now on start with the settings Config saved; what Config
            // changed of the plug-in's record (its extensions) is taken.
            if (channel::process_pool* pool = impl_->isolation_pool()) pool->retire(module_path);
            if (!refreshed.file_name.empty()) {
                pin.reset();
                array_hold hold(*this, array_hold::exclusive);
                for (reported_plugin& r : impl_->records)
                    if (r.file_name == refreshed.file_name) r = refreshed;
            }
        }
        return shown;
    }
    (plugin->*show)(parent);
    return true;
}

bool inputWinamp::config(HWND parent, unsigned index) {
    return show_dialog(parent, index, &winamp_input_plug::config);
}

bool inputWinamp::about(HWND parent, unsigned index) {
    return show_dialog(parent, index, &winamp_input_plug::about);
}

namespace {
void assign(host::utf8_string* out, const std::string& text) {
    out->assign(text.c_str(), static_cast<unsigned>(text.size()));
}
}  // namespace

bool inputWinamp::get_description(unsigned index, host::utf8_string* out) {
    array_hold hold(*this, array_hold::shared);
    if (const reported_plugin* r = impl_->record_at(index)) {
        assign(out, r->description);
        return true;
    }
    winamp_input_plug* plugin = impl_->at(index);
    return plugin && plugin->get_description(out);
}

bool inputWinamp::get_file_name(unsigned index, host::utf8_string* out) {
    array_hold hold(*this, array_hold::shared);
    if (const reported_plugin* r = impl_->record_at(index)) {
        assign(out, r->file_name);
        return true;
    }
    winamp_input_plug* plugin = impl_->at(index);
    return plugin && plugin->get_file_name(out);
}

bool inputWinamp::get_extensions(unsigned index, host::utf8_string* out) {
    array_hold hold(*this, array_hold::shared);
    if (const reported_plugin* r = impl_->record_at(index)) {
        assign(out, r->extension_groups());
        return true;
    }
    winamp_input_plug* plugin = impl_->at(index);
    if (!plugin) return false;
    plugin->get_extensions(out);
    return true;
}

bool inputWinamp::is_seekable(unsigned index) {
    array_hold hold(*this, array_hold::shared);
    if (const reported_plugin* r = impl_->record_at(index))
        return r->flag(channel::plugin_flag::seekable);
    winamp_input_plug* plugin = impl_->at(index);
    return plugin && plugin->is_seekable();
}

bool inputWinamp::uses_output_plug(unsigned index) {
    array_hold hold(*this, array_hold::shared);
    if (const reported_plugin* r = impl_->record_at(index))
        return r->flag(channel::plugin_flag::uses_output_plug);
    winamp_input_plug* plugin = impl_->at(index);
    return plugin && plugin->uses_output_plug();
}

bool inputWinamp::get_offers(unsigned index, offers* out) {
    array_hold hold(*this, array_hold::shared);
    if (const reported_plugin* r = impl_->record_at(index)) {
        out->tags = r->flag(channel::plugin_flag::has_tags);
        out->direct_read = r->flag(channel::plugin_flag::has_extended_read);
        out->unicode = r->flag(channel::plugin_flag::unicode);
        return true;
    }
    winamp_input_plug* plugin = impl_->at(index);
    if (!plugin) return false;
    out->tags = plugin->has_tags();
    out->direct_read = plugin->extended_reader() != nullptr;
    out->unicode = plugin->is_unicode();
    return true;
}

bool inputWinamp::has_extension(const char* extension) {
    const char* key = extension ? extension : "";
    if (*key == '.') ++key;
    if (excluded_key(key)) return false;
    array_hold hold(*this, array_hold::shared);
    return impl_->claiming(key) != nullptr || impl_->record_claiming(key) != nullptr;
}

bool inputWinamp::takes_wide_paths(const char* utf8_path) {
    char key[extension_buffer_size];
    path_extension(utf8_path, key);
    array_hold hold(*this, array_hold::shared);
    if (const reported_plugin* r = impl_->record_claiming(key))
        return r->flag(channel::plugin_flag::unicode);
    winamp_input_plug* plugin = impl_->claiming(key);
    return plugin && plugin->is_unicode();
}

// GetFileInfo and every tag call run inside the one plug-in call.
bool inputWinamp::get_file_info(const char* utf8_path, const char* const* fields, std::size_t count,
                                file_description* out, const char* item) {
    char key[extension_buffer_size];
    path_extension(utf8_path, key);
    if (excluded_key(key)) return false;
    plugin_call call(*this);
    reported_plugin remote;
    std::string module_path;
    {
        array_hold hold(*this, array_hold::shared);
        const reported_plugin* r = impl_->record_claiming(key);
        if (!r) return get_file_info_here(utf8_path, key, fields, count, out, item);
        remote = *r;
        module_path = impl_->module_path(*r);
    }
    // In the plug-in's primary, with no lock held: a reload may go on meanwhile.
    const std::string item_name = item && *item ? item : utf8_path;
    if (crash_refused(remote.file_name, item_name)) return false;
    return impl_->primaries &&
           impl_->primaries->file_info(
               remote, module_path, utf8_path, item_name, fields, count, out,
               [this, item_name](const std::string& file) { count_crash(file, item_name); });
}

bool inputWinamp::get_file_info_here(const char* utf8_path, const char* key,
                                     const char* const* fields, std::size_t count,
                                     file_description* out, const char* item) {
    array_hold hold(*this, array_hold::shared);
    winamp_input_plug* plugin = impl_->claiming(key);
    if (!plugin) return false;
    file_description answer;
    answer.length_ms = out->length_ms;
    int cut_from = 0;
    if (!plugin->get_file_info(utf8_path, &answer.title, &answer.length_ms, &cut_from))
        return false;
    if (cut_from) {
        host::utf8_buffer name;
        plugin->get_file_name(&name);
        named_lines(name.text(), item && *item ? item : utf8_path)
            .say(fixed_line::title_cut, &cut_from, 1);
    }
    if (count) plugin->read_tags(utf8_path, fields, count, &answer.tags);
    *out = std::move(answer);
    return true;
}

namespace {

// The lines of plugin's work on item (null: the path), on the console.
std::shared_ptr<line_sink> lines_of(winamp_input_plug& plugin, const char* item,
                                    const char* utf8_path) {
    host::utf8_buffer name;
    plugin.get_file_name(&name);
    try {
        return std::make_shared<named_lines>(name.text(), item && *item ? item : utf8_path);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

winamp_player* inputWinamp::open(const char* utf8_local_path, const char* item) {
    if (impl_->in_use.load()) {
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
        winamp_input_plug* plugin = impl_->claiming(key);
        if (!plugin) return nullptr;
        std::lock_guard<critical_section> registry_lock(impl_->lock);
        if (impl_->in_use.load() || impl_->shut_down.load()) return nullptr;
        player = new (std::nothrow) winamp_player(plugin, lines_of(*plugin, item, utf8_local_path));
        if (!player) return nullptr;
        ++impl_->playbacks;
        add_ref();
        impl_->in_use.store(true);
    }
    player->start();
    return player;
}

bool inputWinamp::release(winamp_player* player) {
    delete player;
    if (impl_->in_use.load()) {
        std::lock_guard<critical_section> registry_lock(impl_->lock);
        impl_->in_use.store(false);
    }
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
    winamp_input_plug* plugin = impl_->claiming(key);
    if (!plugin) return claimed;
    claimed.hold = playback_hold(this);
    if (claimed.hold) claimed.plugin = plugin;
    return claimed;
}

namespace {

// A decode through Play: the registry's one player, handed back when the session goes.
class play_session final : public decoder_session {
public:
    play_session(inputWinamp& registry, winamp_player* player)
        : registry_(registry), player_(player) {}
    ~play_session() override {
        try {
            player_->stop();
        } catch (...) {
        }
        registry_.release(player_);
    }

    route path() const override { return route::play; }
    int get_pcm(const void** data, int* bytes, int* sample_rate, int* bits,
                int* channels) override {
        int result = 0;
        player_->get_pcm(data, bytes, sample_rate, bits, channels, &result);
        return result;
    }
    void seek(double seconds) override { player_->seek(seconds); }
    bool can_seek() override {
        winamp_input_plug* plugin = player_->plugin();
        return plugin && plugin->is_seekable();
    }
    bool get_length(double* seconds) override { return player_->get_length(seconds); }

private:
    inputWinamp& registry_;  // the player's open playback keeps it
    winamp_player* player_;
};

// A remote session with the open playback that keeps the registry (and its pool) while it
// lives; the session ends first.
class held_session final : public decoder_session {
public:
    held_session(std::unique_ptr<decoder_session> session, playback_hold hold)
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
    void discard() override { session_->discard(); }

private:
    std::unique_ptr<decoder_session> session_;
    playback_hold hold_;
};

}  // namespace

namespace {
constexpr int item_crash_limit = 2;
constexpr unsigned plugin_crash_limit = 5;
constexpr ULONGLONG plugin_crash_window_ms = 60000;
}  // namespace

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

void inputWinamp::drain_processes() {
    if (channel::process_pool* pool = impl_->isolation_pool()) pool->drain();
}

void inputWinamp::set_process_idle_limit(unsigned milliseconds) {
    if (channel::process_pool* pool = impl_->isolation_pool())
        pool->set_idle_limit_ms(milliseconds);
}

unsigned inputWinamp::idle_processes() {
    channel::process_pool* pool = impl_->isolation_pool();
    return pool ? pool->idle_count() : 0;
}

bool inputWinamp::spare_process() {
    channel::process_pool* pool = impl_->isolation_pool();
    return pool && pool->has_spare();
}

inputWinamp::process_counts inputWinamp::pooled_processes() {
    process_counts counts;
    if (channel::process_pool* pool = impl_->isolation_pool()) {
        const channel::process_pool::counts c = pool->tally();
        counts.started = c.started;
        counts.spares_taken = c.spares_taken;
    }
    return counts;
}

unsigned inputWinamp::crash_disabled(unsigned index) {
    std::string name;
    {
        array_hold hold(*this, array_hold::shared);
        const reported_plugin* r = impl_->record_at(index);
        if (!r) return 0;
        name = r->file_name;
    }
    std::lock_guard<critical_section> hold(impl_->lock);
    auto p = impl_->crashes_by_plugin.find(name);
    return p == impl_->crashes_by_plugin.end() ? 0 : p->second.disabled;
}

std::unique_ptr<decoder_session> inputWinamp::open_isolated(channel::process_pool& pool,
                                                            const char* utf8_local_path,
                                                            const char* item,
                                                            double known_seconds) {
    char key[extension_buffer_size];
    path_extension(utf8_local_path, key);
    channel::remote_plugin plugin;
    playback_hold hold;
    {
        array_hold array(*this, array_hold::shared);
        const reported_plugin* claiming = impl_->record_claiming(key);
        if (!claiming) return nullptr;
        plugin.file_name = claiming->file_name;
        plugin.module_path = impl_->module_path(*claiming);
        plugin.direct = direct_read().get() &&
                        claiming->flag(channel::plugin_flag::has_extended_read) &&
                        !listed(direct_read_off().get(), claiming->file_name);
        plugin.seekable = claiming->flag(channel::plugin_flag::seekable);
        hold = playback_hold(this);
    }
    if (!hold) return nullptr;
    const std::string item_name = item && *item ? item : utf8_local_path;
    if (crash_refused(plugin.file_name, item_name)) return nullptr;
    plugin.request_timeout_ms = request_timeout_set_for_tests();
    // The sessions hold an open playback, and with it the registry, while they can call.
    channel::remote_open_result opened =
        channel::open_remote_session(pool, plugin, utf8_local_path, item_name, known_seconds,
                                     [this, item_name](const channel::remote_fault& f) {
                                         count_crash(f.plugin_file, item_name);
                                     });
    if (!opened.session) return nullptr;
    return std::unique_ptr<decoder_session>(
        new (std::nothrow) held_session(std::move(opened.session), std::move(hold)));
}

std::unique_ptr<decoder_session> inputWinamp::open_session(const char* utf8_local_path,
                                                           const char* item, double known_seconds) {
    if (excludes(utf8_local_path)) return nullptr;
    if (impl_->isolated) {
        channel::process_pool* pool = impl_->isolation_pool();
        return pool ? open_isolated(*pool, utf8_local_path, item, known_seconds) : nullptr;
    }
    if (direct_read().get()) {
        plugin_claim claimed = claim(utf8_local_path);
        extended_read* reader = claimed.plugin ? claimed.plugin->extended_reader() : nullptr;
        if (reader) {
            host::utf8_buffer name;
            claimed.plugin->get_file_name(&name);
            // The user's choice for this plug-in alone: Play for it, direct reading elsewhere.
            if (listed(direct_read_off().get(), name.text())) reader = nullptr;
        }
        if (reader) {
            const HMODULE module = claimed.plugin->module();
            auto hold = std::make_shared<playback_hold>(std::move(claimed.hold));
            std::unique_ptr<decoder_session> direct = open_direct_session(
                *reader, utf8_local_path, known_seconds > 0 ? known_seconds : 0, module,
                std::move(hold), lines_of(*claimed.plugin, item, utf8_local_path));
            if (direct) return direct;
        }
    }
    winamp_player* player = open(utf8_local_path, item);
    if (!player) return nullptr;
    std::unique_ptr<decoder_session> played(new (std::nothrow) play_session(*this, player));
    if (!played) {
        release(player);
        return nullptr;
    }
    if (!player->play(utf8_local_path)) return nullptr;
    return played;
}

bool inputWinamp::in_use() const {
    return impl_->in_use.load();
}

}  // namespace wa
