// The minimal host's value objects: item locations, item information, sample blocks and
// the configuration writer. No Win32 here. Nothing throws out of an interface call.
#include <new>

#include "minihost_internal.h"

namespace mh {

using detail::ascii_iequal;

location::location(const char* path, int number) : path_(path ? path : ""), number_(number) {}

// The pointer refers to path_ itself, so set_path or the end of the object makes it stale; a
// caller that needs the text longer must copy it.
const char* location::get_path() const {
    return path_.c_str();
}

// A null path is stored as the empty string, and a failed allocation is swallowed here because
// exceptions may not leave an interface call.
void location::set_path(const char* path) {
    try {
        path_ = path ? path : "";
    } catch (...) {
    }
}

int location::get_number() const {
    return number_;
}

void location::set_number(int number) {
    number_ = number;
}

void location::destroy(unsigned flags) {
    // Bit 0 chooses who frees the memory: set, the object is destroyed and freed, so it must have
    // come from new; clear, only the destructor runs and the storage stays with the caller.
    if (flags & 1) {
        delete this;
    } else {
        this->~location();
    }
}

item_info::item_info(const char* path, int number) : location_(path, number) {}

// Metadata names may repeat, so each call appends a value instead of replacing one; get_meta_field
// reaches the later ones by index.
void item_info::add_meta_field(const char* name, const char* value) {
    if (!name || !value) return;
    try {
        meta_.emplace_back(name, value);
        writes_.push_back(std::string("meta:") + name + "=" + value);
    } catch (...) {
    }
}

const char* item_info::get_meta_field(const char* name, unsigned index) const {
    for (const auto& field : meta_) {
        // The index drops only on a name match, because && skips the decrement otherwise. With
        // title=A, artist=B, title=C and index 1, A lowers it to 0, B is passed over and C is
        // returned.
        if (ascii_iequal(field.first.c_str(), name) && index-- == 0) return field.second.c_str();
    }
    return nullptr;
}

// A technical field has one value: setting it again replaces it; a null value removes it.
void item_info::set_tech_field(const char* name, const char* value) {
    if (!name) return;
    try {
        auto it = tech_.begin();
        while (it != tech_.end() && !ascii_iequal(it->first.c_str(), name)) ++it;
        if (!value) {
            if (it != tech_.end()) tech_.erase(it);
            // The removal is logged even when no field had that name, so writes_ records the calls
            // made and not only the changes.
            writes_.push_back(std::string("tech:") + name + " removed");
            return;
        }
        if (it != tech_.end()) {
            it->second = value;
        } else {
            tech_.emplace_back(name, value);
        }
        writes_.push_back(std::string("tech:") + name + "=" + value);
    } catch (...) {
    }
}

const char* item_info::get_tech_field(const char* name) const {
    for (const auto& field : tech_) {
        if (ascii_iequal(field.first.c_str(), name)) return field.second.c_str();
    }
    return nullptr;
}

host::item_location* item_info::get_location() {
    return &location_;
}

void item_info::set_length(double seconds) {
    length_ = seconds;
    try {
        writes_.push_back("length=" + detail::format_double(seconds));
    } catch (...) {
    }
}

double item_info::get_length() const {
    return length_;
}

bool item_info::has_meta(const char* name) const {
    return get_meta_field(name, 0) != nullptr;
}

bool item_info::has_tech(const char* name) const {
    return get_tech_field(name) != nullptr;
}

void item_info::copy_fields_from(const item_info& other) {
    replace_fields(other.meta_, other.tech_, other.length_);
}

// Nothing is added to writes_ here, unlike in the setters, and the location stays as it was;
// media_db::query fills an item through this path.
void item_info::replace_fields(const fields& meta, const fields& tech, double length) {
    meta_ = meta;
    tech_ = tech;
    length_ = length;
}

double* sample_block::sample_buffer() {
    return buffer_.empty() ? nullptr : buffer_.data();
}

unsigned sample_block::buffer_capacity() const {
    return static_cast<unsigned>(buffer_.size());
}

// Grows only; a smaller request keeps the buffer (and its samples) as it is.
double* sample_block::resize_buffer(unsigned n) {
    // Counted before any test, so refused calls and calls that need no growth are included.
    ++resize_calls_;
    if (fail_resize_) return nullptr;
    try {
        // New samples start at zero. Growing may move the storage, so pointers from earlier calls
        // must not be used after this.
        if (n > buffer_.size()) buffer_.resize(n);
    } catch (...) {
        return nullptr;
    }
    return buffer_.empty() ? nullptr : buffer_.data();
}

void sample_block::set_sample_rate(unsigned hz) {
    rate_ = hz;
}

void sample_block::set_channels(unsigned n) {
    channels_ = n;
}

// The count is kept apart from the buffer's size; setting it neither grows nor trims the buffer.
void sample_block::set_sample_count(unsigned n) {
    count_ = n;
}

void memory_writer::write(const void* data, unsigned length) {
    if (!data || length == 0) return;
    try {
        const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + length);
    } catch (...) {
    }
}

}  // namespace mh
