// The plug-in registry and its single instance.
//
// Locks, taken in this order only:
//   1. the creation lock: building or destroying the single instance (the build's scan
//      takes the array lock under it);
//   2. the plug-in array lock, a reader-writer lock: shared for every walk of the array
//      and every by-index call, exclusive while load, unload or reload change it. SRW locks
//      are not recursive, not even shared: a thread takes it once (array_hold) and what a
//      plug-in delivers to that thread by pumping messages runs under the same hold;
//   3. the registry lock, a leaf under which nothing else is taken: the in-use mark and
//      building a player.
// The in-use mark and the count of open dialogs are atomic so they can be read without a
// lock; the mark changes only under the registry lock. A Config or About dialog holds no
// lock while it runs: it counts itself in open_dialogs under the shared array lock, and a
// reload, which checks that count under the exclusive lock, refuses instead of freeing
// the wrapper under the dialog.
#include "input_winamp.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "host_services.h"
#include "module_state.h"
#include "path_extension.h"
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
    critical_section lock;                // the registry lock
    std::atomic<bool> in_use{false};      // changed under lock only
    SRWLOCK plugins_lock = SRWLOCK_INIT;  // guards plugins
    std::vector<winamp_input_plug*> plugins;
    std::atomic<int> open_dialogs{0};  // raised under plugins_lock (shared)
    thread_count holds;                // this thread's holds of plugins_lock, nested included
    thread_count thread_calls;         // calls into plug-ins this thread is inside of

    // Callers hold plugins_lock exclusively.
    void scan();
    void unload_all();

    // Callers hold plugins_lock, shared or exclusive.
    winamp_input_plug* at(unsigned index) const {
        return index < plugins.size() ? plugins[index] : nullptr;
    }
    winamp_input_plug* claiming(const char* key) const {
        for (winamp_input_plug* p : plugins)
            if (p->has_extension(key)) return p;
        return nullptr;
    }
};

// Holds plugins_lock for the calling thread. A hold nested in one the thread already has
// takes nothing: it runs inside a call into a plug-in made under the outer hold. Exclusive
// holds are never nested that way (reload refuses there).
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
    registry_.impl_->thread_calls.add(1);
}

inputWinamp::plugin_call::~plugin_call() {
    registry_.impl_->thread_calls.add(-1);
}

// Every step may run out of memory: the search, each module and each wrapper are owned
// until the array takes the wrapper, so an exception leaves nothing behind.
void inputWinamp::impl::scan() {
    const std::string folder = plugin_folder(plugin_path().get());
    unique_find found(u8::find_first_file(plugin_search_pattern(plugin_path().get()).c_str()));
    if (!found) return;
    do {
        const char* name = found->get_name();
        const std::string module_path = folder + name;
        unique_module module(u8::load_library(module_path.c_str()));
        std::unique_ptr<winamp_input_plug> plugin;
        if (module) {
            plugin.reset(new (std::nothrow) winamp_input_plug(module.get(), name));
            if (plugin) module.release();  // the wrapper frees it from here on
        }
        if (!plugin) {
            console_message(severity_error, "inputWinamp::load - new winamp_input_plug fail");
            continue;
        }
        // A module without a usable record is dropped silently; destroying the wrapper
        // frees the module.
        if (!plugin->load(nullptr)) continue;
        try {
            plugins.push_back(plugin.get());
        } catch (...) {
            continue;
        }
        plugin.release();
    } while (found->next() == 1);
}

// The array is emptied first: a lookup that a plug-in's Stop or Quit delivers to this
// thread finds nothing rather than a wrapper being deleted.
void inputWinamp::impl::unload_all() {
    std::vector<winamp_input_plug*> loaded;
    loaded.swap(plugins);
    for (winamp_input_plug* p : loaded) {
        p->unload(true);
        delete p;
    }
}

inputWinamp::inputWinamp() : impl_(new impl) {}

inputWinamp::~inputWinamp() {
    {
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

void inputWinamp::destroy_instance() {
    exclusive_guard creation(g_creation_lock);
    g_destroyed.store(true);
    delete g_instance.exchange(nullptr, std::memory_order_acq_rel);
}

void inputWinamp::allow_new_instance_for_testing() {
    exclusive_guard creation(g_creation_lock);
    g_destroyed.store(false);
}

bool inputWinamp::start() {
    register_wrapper_class();
    return load();
}

bool inputWinamp::load() {
    if (impl_->thread_calls.get() > 0) return true;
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
    unregister_wrapper_class();
    return unload();
}

bool inputWinamp::reload() {
    // Inside a call into a plug-in on this thread (a plug-in pumping messages) the array
    // lock is held further out, and the plug-in would be freed under that call.
    if (impl_->thread_calls.get() > 0) return false;
    // Refused at once while playing, as before; the mark decides under the locks.
    if (impl_->in_use.load()) return false;
    plugin_call call(*this);
    array_hold hold(*this, array_hold::exclusive);
    {
        std::lock_guard<critical_section> lock(impl_->lock);
        if (impl_->in_use.load()) return false;
    }
    if (impl_->open_dialogs.load() != 0) return false;
    impl_->unload_all();
    impl_->scan();
    return true;
}

unsigned inputWinamp::get_count() {
    array_hold hold(*this, array_hold::shared);
    return static_cast<unsigned>(impl_->plugins.size());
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
    {
        array_hold hold(*this, array_hold::shared);
        plugin = impl_->at(index);
        if (!plugin) return false;
        pin.emplace(impl_->open_dialogs);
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

bool inputWinamp::get_description(unsigned index, host::utf8_string* out) {
    array_hold hold(*this, array_hold::shared);
    winamp_input_plug* plugin = impl_->at(index);
    return plugin && plugin->get_description(out);
}

bool inputWinamp::get_file_name(unsigned index, host::utf8_string* out) {
    array_hold hold(*this, array_hold::shared);
    winamp_input_plug* plugin = impl_->at(index);
    return plugin && plugin->get_file_name(out);
}

bool inputWinamp::get_extensions(unsigned index, host::utf8_string* out) {
    array_hold hold(*this, array_hold::shared);
    winamp_input_plug* plugin = impl_->at(index);
    if (!plugin) return false;
    plugin->get_extensions(out);
    return true;
}

bool inputWinamp::is_seekable(unsigned index) {
    array_hold hold(*this, array_hold::shared);
    winamp_input_plug* plugin = impl_->at(index);
    return plugin && plugin->is_seekable();
}

bool inputWinamp::uses_output_plug(unsigned index) {
    array_hold hold(*this, array_hold::shared);
    winamp_input_plug* plugin = impl_->at(index);
    return plugin && plugin->uses_output_plug();
}

bool inputWinamp::has_extension(const char* extension) {
    array_hold hold(*this, array_hold::shared);
    return impl_->claiming(extension ? extension : "") != nullptr;
}

bool inputWinamp::get_file_info(const char* utf8_path, char* title, int* length_ms) {
    char key[extension_buffer_size];
    path_extension(utf8_path, key);
    plugin_call call(*this);
    array_hold hold(*this, array_hold::shared);
    winamp_input_plug* plugin = impl_->claiming(key);
    return plugin && plugin->get_file_info(utf8_path, title, length_ms);
}

winamp_player* inputWinamp::open(const char* utf8_local_path) {
    if (impl_->in_use.load()) {
        console_message(severity_info, "Plugin is using.");
        return nullptr;
    }
    char key[extension_buffer_size];
    path_extension(utf8_local_path, key);

    winamp_player* player = nullptr;
    {
        // The mark is set before the array lock is let go, so no reload unloads the
        // player's plug-in while it exists.
        array_hold hold(*this, array_hold::shared);
        winamp_input_plug* plugin = impl_->claiming(key);
        if (!plugin) return nullptr;
        std::lock_guard<critical_section> registry_lock(impl_->lock);
        if (impl_->in_use.load()) return nullptr;
        player = new (std::nothrow) winamp_player(plugin);
        if (!player) return nullptr;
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
    return true;
}

bool inputWinamp::in_use() const {
    return impl_->in_use.load();
}

}  // namespace wa
