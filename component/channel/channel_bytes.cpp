// The wire's fields as bytes: little-endian words and doubles, and byte strings padded to
// whole words. What a field may hold is the messages' concern (channel_messages.cpp).
#include "channel_messages.h"

namespace wa::channel {

// Every fixed-size read ends here: u32 calls it, i32 and f64 go through u32. After a fault it
// refuses at once, and a field cut short leaves at_ and left_ where they were.
bool byte_reader::take(void* to, std::size_t n) {
    if (!ok_) return false;
    if (left_ < n) {
        fail(wire_fault::field_cut_short);
        return false;
    }
    std::memcpy(to, at_, n);
    at_ += n;
    left_ -= n;
    return true;
}

// Built by shifts, so the host's byte order does not matter: bytes 10 27 00 00 (hex) give 10000.
// *value stays unwritten on failure.
bool byte_reader::u32(std::uint32_t* value) {
    std::uint8_t b[4];
    if (!take(b, 4)) return false;
    *value = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
             std::uint32_t{b[3]} << 24;
    return true;
}

bool byte_reader::i32(std::int32_t* value) {
    std::uint32_t u;
    if (!u32(&u)) return false;
    *value = static_cast<std::int32_t>(u);
    return true;
}

bool byte_reader::f64(double* value) {
    std::uint32_t low, high;
    if (!u32(&low) || !u32(&high)) return false;
    // The low word comes first on the wire, matching the order f64 writes them in.
    const std::uint64_t bits = std::uint64_t{high} << 32 | low;
    std::memcpy(value, &bits, sizeof bits);
    return true;
}

bool byte_reader::bytes(std::string* value, std::uint32_t max_bytes) {
    std::uint32_t length;
    if (!u32(&length)) return false;
    // Checked before the length is used in any sum or copy.
    if (length > max_bytes || length > max_string_bytes) {
        fail(wire_fault::text_length);
        return false;
    }
    // Length 5 gives 3 and length 8 gives 0; the outer % 4 turns the 4 of a whole-word length into
    // 0.
    const std::size_t padding = (4 - length % 4) % 4;
    if (left_ < length + padding) {
        fail(wire_fault::field_cut_short);
        return false;
    }
    // With nonzero padding refused, a string has only one accepted encoding.
    for (std::size_t i = 0; i < padding; ++i) {
        if (at_[length + i] != 0) {
            fail(wire_fault::padding_not_zero);
            return false;
        }
    }
    value->assign(reinterpret_cast<const char*>(at_), length);
    at_ += length + padding;
    left_ -= length + padding;
    return true;
}

void byte_writer::put(const void* from, std::size_t n) {
    // Subtracting avoids an overflowing sum. A failed put appends nothing, and ok_ stays false for
    // the puts after it.
    if (!ok_ || max_ - data_.size() < n) {
        ok_ = false;
        return;
    }
    const auto* p = static_cast<const std::uint8_t*>(from);
    data_.insert(data_.end(), p, p + n);
}

void byte_writer::u32(std::uint32_t value) {
    const std::uint8_t b[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    put(b, 4);
}

void byte_writer::i32(std::int32_t value) {
    u32(static_cast<std::uint32_t>(value));
}

void byte_writer::f64(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    u32(static_cast<std::uint32_t>(bits));
    u32(static_cast<std::uint32_t>(bits >> 32));
}

void byte_writer::bytes(const std::string& value, std::uint32_t max_bytes) {
    // Compared at full size_t width, before the cast to 32 bits below could cut it.
    if (value.size() > max_bytes || value.size() > max_string_bytes) {
        ok_ = false;
        return;
    }
    static const std::uint8_t zeros[3] = {};
    u32(static_cast<std::uint32_t>(value.size()));
    put(value.data(), value.size());
    // Six bytes of text take 4 + 6 + 2 = 12 on the wire.
    put(zeros, (4 - value.size() % 4) % 4);
}

}  // namespace wa::channel
