// The registry's rows by index (what the page shows), the plug-ins' dialogs, the crash
// policy's entries and the plug-in host processes' figures.
#include <mutex>
#include <new>
#include <string>

#include "input_winamp.h"
#include "process_pool.h"
#include "registry_state.h"

namespace wa {
namespace {

void assign(host::utf8_string* out, const std::string& text) {
    out->assign(text.c_str(), static_cast<unsigned>(text.size()));
}

}  // namespace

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
    const unloaded_row& f = impl_->failures[index];
    assign(file_name, f.file_name);
    assign(reason, f.state.what == plugin_state::kind::disabled ? "disabled" : f.state.reason);
    return true;
}

std::shared_ptr<const plugin_row> inputWinamp::row_at(unsigned index) {
    array_hold hold(*this, array_hold::shared);
    const plugin_row* row = impl_->at(index);
    return row ? impl_->rows[index] : nullptr;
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
    const unsigned crashes = impl_->crashes.disabled(name);
    *out = crashes ? plugin_state{plugin_state::kind::crashed, crashes, ""} : plugin_state{};
    return true;
}

bool inputWinamp::get_description(unsigned index, host::utf8_string* out) {
    std::shared_ptr<const plugin_row> row = row_at(index);
    if (row) assign(out, row->model.description);
    return row != nullptr;
}

bool inputWinamp::get_file_name(unsigned index, host::utf8_string* out) {
    std::shared_ptr<const plugin_row> row = row_at(index);
    if (row) assign(out, row->model.file_name);
    return row != nullptr;
}

bool inputWinamp::get_extensions(unsigned index, host::utf8_string* out) {
    std::shared_ptr<const plugin_row> row = row_at(index);
    if (row) assign(out, row->model.extension_groups());
    return row != nullptr;
}

bool inputWinamp::is_seekable(unsigned index) {
    std::shared_ptr<const plugin_row> row = row_at(index);
    return row && row->model.offers.seekable;
}

bool inputWinamp::uses_output_plug(unsigned index) {
    std::shared_ptr<const plugin_row> row = row_at(index);
    return row && row->model.offers.uses_output;
}

bool inputWinamp::get_offers(unsigned index, offers* out) {
    std::shared_ptr<const plugin_row> row = row_at(index);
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
// go on while it is up; the pin keeps a reload from unloading the plug-in under it.
bool inputWinamp::show_dialog(HWND parent, unsigned index, bool about) {
    plugin_call call(*this);
    std::shared_ptr<const plugin_row> row = row_at(index);
    if (!row) return false;
    plugin_model changed;
    bool shown = false;
    {
        // Counted while the call is, so a reload waiting for the calls sees it and refuses.
        dialog_pin pin(impl_->open_dialogs, impl_->changed);
        shown = row->place->dialog(parent, about, &changed);
    }
    if (!shown || changed.file_name.empty()) return shown;
    // What Config changed of the plug-in's record (its extensions) is taken: the row is made
    // anew around the same place.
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
    impl_->crashes.count(plugin_file, item);
}

bool inputWinamp::crash_refused(const std::string& plugin_file, const std::string& item) {
    return impl_->crashes.refuses(plugin_file, item);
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
