// The plug-in registry and its single instance.
//
// Locks, always taken in this order, never the other way round:
//   1. the creation lock (building or destroying the single instance) or the registry
//      lock (the in-use mark, building a player, the whole of a reload), never both;
//   2. the plug-in array lock, a reader-writer lock: shared for every walk of the array
//      and every by-index call, exclusive while load, unload or reload change the array.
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

void inputWinamp::impl::unload_all() {
    for (winamp_input_plug* p : plugins) {
        p->unload(true);
        delete p;
    }
    std::vector<winamp_input_plug*>().swap(plugins);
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
    exclusive_guard guard(impl_->plugins_lock);
    impl_->scan();
    return true;
}

bool inputWinamp::unload() {
    exclusive_guard guard(impl_->plugins_lock);
    impl_->unload_all();
    return true;
}

bool inputWinamp::shutdown() {
    unregister_wrapper_class();
    return unload();
}

bool inputWinamp::reload() {
    std::lock_guard<critical_section> registry_lock(impl_->lock);
    if (impl_->in_use.load()) return false;
    exclusive_guard guard(impl_->plugins_lock);
    if (impl_->open_dialogs.load() != 0) return false;
    impl_->unload_all();
    impl_->scan();
    return true;
}

unsigned inputWinamp::get_count() {
    shared_guard guard(impl_->plugins_lock);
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
    winamp_input_plug* plugin = nullptr;
    std::optional<dialog_pin> pin;
    {
        shared_guard guard(impl_->plugins_lock);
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
    shared_guard guard(impl_->plugins_lock);
    winamp_input_plug* plugin = impl_->at(index);
    return plugin && plugin->get_description(out);
}

bool inputWinamp::get_file_name(unsigned index, host::utf8_string* out) {
    shared_guard guard(impl_->plugins_lock);
    winamp_input_plug* plugin = impl_->at(index);
    return plugin && plugin->get_file_name(out);
}

bool inputWinamp::get_extensions(unsigned index, host::utf8_string* out) {
    shared_guard guard(impl_->plugins_lock);
    winamp_input_plug* plugin = impl_->at(index);
    if (!plugin) return false;
    plugin->get_extensions(out);
    return true;
}

bool inputWinamp::is_seekable(unsigned index) {
    shared_guard guard(impl_->plugins_lock);
    winamp_input_plug* plugin = impl_->at(index);
    return plugin && plugin->is_seekable();
}

bool inputWinamp::uses_output_plug(unsigned index) {
    shared_guard guard(impl_->plugins_lock);
    winamp_input_plug* plugin = impl_->at(index);
    return plugin && plugin->uses_output_plug();
}

bool inputWinamp::has_extension(const char* extension) {
    shared_guard guard(impl_->plugins_lock);
    return impl_->claiming(extension ? extension : "") != nullptr;
}

bool inputWinamp::get_file_info(const char* utf8_path, char* title, int* length_ms) {
    char key[extension_buffer_size];
    path_extension(utf8_path, key);
    shared_guard guard(impl_->plugins_lock);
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
        // While the mark is set no reload runs, so the plug-in outlives the player.
        std::lock_guard<critical_section> registry_lock(impl_->lock);
        shared_guard guard(impl_->plugins_lock);
        winamp_input_plug* plugin = impl_->claiming(key);
        if (!plugin || impl_->in_use.load()) return nullptr;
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
