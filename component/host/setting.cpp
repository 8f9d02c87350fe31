// Configuration variables and their stored block. Reading trusts nothing in the block:
// every length is checked against what remains before it is used.
#include "setting.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace wa {
namespace {

setting* g_first_setting = nullptr;

char* copy_text(const char* text, std::size_t length) {
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return nullptr;
    if (length) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

class byte_writer final : public host::config_writer {
public:
    void write(const void* data, unsigned length) override {
        if (!data || !length) return;
        auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + length);
    }
    std::vector<std::uint8_t> bytes;
};

void write_u32(host::config_writer* writer, std::uint32_t value) {
    const std::uint8_t le[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    writer->write(le, 4);
}

// Walks the block; every take fails, consuming nothing, when too few bytes remain.
class block_cursor {
public:
    block_cursor(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}

    std::size_t remaining() const { return left_; }

    bool take_u32(std::uint32_t* value) {
        if (left_ < 4) return false;
        *value = std::uint32_t{p_[0]} | std::uint32_t{p_[1]} << 8 | std::uint32_t{p_[2]} << 16 |
                 std::uint32_t{p_[3]} << 24;
        p_ += 4;
        left_ -= 4;
        return true;
    }
    bool take(std::uint32_t length, const std::uint8_t** bytes) {
        if (length > left_) return false;
        *bytes = p_;
        p_ += length;
        left_ -= length;
        return true;
    }

private:
    const std::uint8_t* p_;
    std::size_t left_;
};

setting* find_setting(const std::uint8_t* name, std::size_t length) {
    for (setting* s = g_first_setting; s; s = s->next()) {
        if (std::strlen(s->name()) == length && std::memcmp(s->name(), name, length) == 0) return s;
    }
    return nullptr;
}

}  // namespace

setting::setting(const char* name)
    : name_(copy_text(name ? name : "", name ? std::strlen(name) : 0)), next_(g_first_setting) {
    g_first_setting = this;
}

setting::~setting() {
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
    char* copy = copy_text(text, std::strlen(text));
    if (copy) {
        std::free(value_);
        value_ = copy;
    }
    return get();
}

bool string_setting::write_value(host::config_writer* writer) {
    std::size_t length = std::strlen(get());
    if (length) writer->write(get(), static_cast<unsigned>(length));
    return true;
}

void string_setting::read_value(const void* data, unsigned length) {
    const char* text = static_cast<const char*>(data);
    const void* nul = text ? std::memchr(text, 0, length) : nullptr;
    std::size_t n = !text ? 0 : nul ? static_cast<const char*>(nul) - text : length;
    char* copy = copy_text(text, n);
    if (!copy) return;
    std::free(value_);
    value_ = copy;
}

setting* first_setting() {
    return g_first_setting;
}

string_setting& plugin_path() {
    static string_setting variable("plugin_path", "");
    return variable;
}

namespace {
// Builds the variable while the module loads, so the list holds it before anyone asks.
string_setting& g_plugin_path_at_load = plugin_path();
}  // namespace

void save_settings(host::config_writer* writer) {
    if (!writer) return;
    try {
        for (setting* s = g_first_setting; s; s = s->next()) {
            byte_writer scratch;
            if (!s->write_value(&scratch)) continue;
            std::size_t name_length = std::strlen(s->name());
            write_u32(writer, static_cast<std::uint32_t>(name_length));
            if (name_length) writer->write(s->name(), static_cast<unsigned>(name_length));
            write_u32(writer, static_cast<std::uint32_t>(scratch.bytes.size()));
            if (!scratch.bytes.empty())
                writer->write(scratch.bytes.data(), static_cast<unsigned>(scratch.bytes.size()));
        }
    } catch (...) {
        // Out of memory: the block ends after the last complete record written.
    }
}

void load_settings(const void* data, unsigned size) {
    if (!data || size <= 4) return;
    block_cursor cursor(static_cast<const std::uint8_t*>(data), size);
    do {
        std::uint32_t name_length = 0, data_length = 0;
        const std::uint8_t* name = nullptr;
        const std::uint8_t* value = nullptr;
        if (!cursor.take_u32(&name_length) || !cursor.take(name_length, &name)) return;
        if (!cursor.take_u32(&data_length) || !cursor.take(data_length, &value)) return;
        // A name holding a zero byte ends there.
        const void* nul = std::memchr(name, 0, name_length);
        std::size_t used = nul ? static_cast<const std::uint8_t*>(nul) - name : name_length;
        if (setting* s = find_setting(name, used)) s->read_value(value, data_length);
    } while (cursor.remaining() > 4);
}

}  // namespace wa
