/*
 * Crashes are tallied twice, per item and per plug-in file, and a refusal checks the plug-in's
 * tally before the item's. Item counts only grow, while a plug-in's crash times age out until one
 * burst disables it.
 */
#include "crash_policy.h"

#include <mutex>

#include "host_services.h"

namespace wa {
namespace {

constexpr int item_crash_limit = 2;
constexpr unsigned plugin_crash_limit = 5;
constexpr ULONGLONG plugin_crash_window_ms = 60000;

}  // namespace

void crash_policy::count(const std::string& plugin_file, const std::string& item) {
    std::lock_guard<critical_section> hold(lock_);
    try {
        ++items_[item];
        plugin_crashes& p = plugins_[plugin_file];
        const ULONGLONG now = GetTickCount64();
        p.recent.push_back(now);
        // Times are in ascending order, so the expired ones are at the front; a crash exactly
        // 60000 ms old still counts.
        while (!p.recent.empty() && now - p.recent.front() > plugin_crash_window_ms)
            p.recent.erase(p.recent.begin());
        // Five recent crashes pass, the sixth stores 6. The mark then stays, even once those times
        // expire, until forgive_plugins.
        if (!p.disabled && p.recent.size() > plugin_crash_limit)
            p.disabled = static_cast<unsigned>(p.recent.size());
    } catch (...) {
    }
}

bool crash_policy::refuses(const std::string& plugin_file, const std::string& item) {
    std::string line;
    {
        std::lock_guard<critical_section> hold(lock_);
        auto p = plugins_.find(plugin_file);
        if (p != plugins_.end() && p->second.disabled) {
            line = plugin_file + ": disabled: crashed " + std::to_string(p->second.disabled) +
                   " times; not opening " + item;
        } else {
            auto i = items_.find(item);
            if (i == items_.end() || i->second < item_crash_limit) return false;
            line = plugin_file + ": " + item + " crashed its plug-in twice; not opened again";
        }
    }
    // Written after the lock is released, since the lock must stay a leaf.
    console_message(severity_warning, line.c_str());
    return true;
}

unsigned crash_policy::disabled(const std::string& plugin_file) {
    std::lock_guard<critical_section> hold(lock_);
    auto p = plugins_.find(plugin_file);
    return p == plugins_.end() ? 0 : p->second.disabled;
}

void crash_policy::forgive_plugins() {
    std::lock_guard<critical_section> hold(lock_);
    // Drops crash times along with the marks, so counting restarts from zero.
    plugins_.clear();
}

}  // namespace wa
