// The registry's single instance: built once on first use, taken away by the end hook, and
// its references. The creation lock is the first of the registry's locks (input_winamp.cpp).
#include <atomic>

#include "input_winamp.h"
#include "registry_state.h"

namespace wa {
namespace {

// Statically initialised, so it exists before any two first callers can race.
SRWLOCK g_creation_lock = SRWLOCK_INIT;
std::atomic<inputWinamp*> g_instance{nullptr};
// Raised by destroy_instance: a request after the end hook yields none rather than a
// registry that nobody would shut down.
std::atomic<bool> g_destroyed{false};

}  // namespace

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

}  // namespace wa
