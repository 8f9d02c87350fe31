// Configuration variables and their stored block, whose bytes setting_block reads and
// writes; here each record meets the variable it names.
#include "setting.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "setting_block.h"

namespace wa {
namespace {

// The null is a constant initializer, in place before any constructor runs during module load, so
// variables built then can already link themselves in.
setting* g_first_setting = nullptr;

// Answers a terminated malloc copy, to be freed with std::free, or null when memory runs out. The
// source needs no terminator, and with length 0 it is not read.
char* copy_text(const char* text, std::size_t length) {
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return nullptr;
    if (length) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Gathers one value in memory, because a record states its data length before the data and the
// variable only reveals that length by writing.
class byte_writer final : public host::config_writer {
public:
    void write(const void* data, unsigned length) override {
        if (!data || !length) return;
        auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + length);
    }
    std::vector<std::uint8_t> bytes;
};

// The record's name has no terminator, so lengths are compared first and memcmp then stays inside
// both names. If two variables shared a name, the one nearer the head would be found.
setting* find_setting(const std::uint8_t* name, std::size_t length) {
    for (setting* s = g_first_setting; s; s = s->next()) {
        if (std::strlen(s->name()) == length && std::memcmp(s->name(), name, length) == 0) return s;
    }
    return nullptr;
}

// Every piece of a record goes to the host's writer as it comes; its lengths fit 32 bits.
void write_to_host(const void* data, std::size_t length, void* writer) {
    static_cast<host::config_writer*>(writer)->write(data, static_cast<unsigned>(length));
}

// The data length was read from a 32-bit field, so the cast to unsigned loses nothing.
void apply_record(const setting_record& record, void*) {
    if (setting* s = find_setting(record.name, record.name_length))
        s->read_value(record.data, static_cast<unsigned>(record.data_length));
}

}  // namespace

setting::setting(const char* name)
    : name_(copy_text(name ? name : "", name ? std::strlen(name) : 0)), next_(g_first_setting) {
    // next_ took the old head in the initializer list; only now may the head change, or the
    // variable would link to itself.
    g_first_setting = this;
}

setting::~setting() {
    // Walks the links rather than the nodes, so removing the head rewrites g_first_setting by the
    // same assignment that rewrites a next_ in the middle.
    for (setting** link = &g_first_setting; *link; link = &(*link)->next_) {
        if (*link == this) {
            *link = next_;
            break;
        }
    }
    std::free(name_);
}

string_setting::string_setting(const char* name, const char* default_value) : setting(name) {
    set(default_value);
}

string_setting::~string_setting() {
    std::free(value_);
}

const char* string_setting::set(const char* text) {
    if (!text) text = "";
    // Copied before the old value is freed, so text may point into the current value, such as an
    // earlier result of get().
    char* copy = copy_text(text, std::strlen(text));
    if (copy) {
        std::free(value_);
        value_ = copy;
    }
    return get();
}

bool string_setting::write_value(host::config_writer* writer) {
    std::size_t length = std::strlen(get());
    // An empty value hands over no bytes but still answers true, so a record with data length 0 is
    // stored. Reading that back sets the empty text instead of leaving a default in place.
    if (length) writer->write(get(), static_cast<unsigned>(length));
    return true;
}

void string_setting::read_value(const void* data, unsigned length) {
    const char* text = static_cast<const char*>(data);
    // The stored bytes carry no terminator, and anything after a zero byte is dropped: the four
    // bytes 'C', ':', 0, 'x' give "C:".
    char* copy = copy_text(text, stored_text_length(text, length));
    if (!copy) return;
    std::free(value_);
    value_ = copy;
}

bool_setting::bool_setting(const char* name, bool default_value)
    : setting(name), value_(default_value) {}

bool bool_setting::write_value(host::config_writer* writer) {
    const std::uint8_t byte = get() ? 1 : 0;
    writer->write(&byte, 1);
    return true;
}

void bool_setting::read_value(const void* data, unsigned length) {
    if (length == 0) return;
    set(static_cast<const std::uint8_t*>(data)[0] != 0);
}

setting* first_setting() {
    return g_first_setting;
}

name_list_setting::name_list_setting(const char* name) : setting(name) {}

std::vector<std::string> name_list_setting::get() const {
    // The caller gets a copy made under the lock and can walk it while another thread replaces the
    // list.
    std::lock_guard<critical_section> hold(lock_);
    return names_;
}

bool name_list_setting::set(const std::vector<std::string>& names) {
    std::string joined;
    // Joined only as a test, and the bytes are dropped: a list that passes here can also be joined
    // by write_value later.
    if (!join_name_list(names, &joined)) return false;
    std::lock_guard<critical_section> hold(lock_);
    names_ = names;
    return true;
}

bool name_list_setting::write_value(host::config_writer* writer) {
    std::string joined;
    {
        std::lock_guard<critical_section> hold(lock_);
        // False makes save_settings leave the record out. The lock covers only the joining and is
        // gone before the writer is called.
        if (names_.empty() || !join_name_list(names_, &joined)) return false;
    }
    writer->write(joined.data(), static_cast<unsigned>(joined.size()));
    return true;
}

void name_list_setting::read_value(const void* data, unsigned length) {
    std::vector<std::string> names;
    // Parsed into a local list first, so a refused block leaves the current names as they were.
    if (!parse_name_list(data, length, &names)) return;
    std::lock_guard<critical_section> hold(lock_);
    // The old names end up in the local vector, declared before the guard, and are therefore freed
    // after the lock is released.
    names_.swap(names);
}

// The lists are built first, so that they come last in the stored block, in this order.
name_list_setting& excluded_extensions() {
    static name_list_setting variable("excluded_extensions");
    return variable;
}

name_list_setting& direct_read_off() {
    // Each accessor first calls the one whose variable must be built before its own, so the list
    // order is the same whichever accessor is called first.
    excluded_extensions();
    static name_list_setting variable("direct_read_off");
    return variable;
}

name_list_setting& plugin_order() {
    direct_read_off();
    static name_list_setting variable("plugin_order");
    return variable;
}

name_list_setting& disabled_plugins() {
    plugin_order();
    static name_list_setting variable("disabled_plugins");
    return variable;
}

bool_setting& isolation() {
    disabled_plugins();
    static bool_setting variable("isolation", true);
    return variable;
}

bool_setting& direct_read() {
    isolation();
    static bool_setting variable("direct_read", true);
    return variable;
}

// The end of the chain: one call builds all seven variables, from excluded_extensions up to
// plugin_path. The list then runs plugin_path, direct_read, isolation, disabled_plugins,
// plugin_order, direct_read_off, excluded_extensions.
string_setting& plugin_path() {
    // Variables are written from the list head, where each new one goes: the one built
    // first is written last.
    direct_read();
    static string_setting variable("plugin_path", "");
    return variable;
}

namespace {
// Builds the variables while the module loads, so the list holds them before anyone asks.
string_setting& g_plugin_path_at_load = plugin_path();
}  // namespace

void save_settings(host::config_writer* writer) {
    if (!writer) return;
    try {
        for (setting* s = g_first_setting; s; s = s->next()) {
            // A fresh buffer per variable, filled before anything reaches the host, so a value
            // that runs out of memory while being written leaves no half record behind.
            byte_writer scratch;
            if (!s->write_value(&scratch)) continue;
            write_setting_record(s->name(), std::strlen(s->name()), scratch.bytes.data(),
                                 scratch.bytes.size(), write_to_host, writer);
        }
    } catch (...) {
        // Out of memory: the block ends after the last complete record written.
    }
}

void load_settings(const void* data, unsigned size) {
    // Records are applied as they are found: those ahead of a damaged one stay in effect, and a
    // later record of the same name is applied over an earlier one.
    read_setting_block(data, size, apply_record, nullptr);
}

}  // namespace wa
