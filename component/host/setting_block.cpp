// The stored block's records. Reading trusts nothing in the block: every length is
// checked against what remains before it is used.
#include "setting_block.h"

#include <cstring>

#include "strict_utf8.h"

namespace wa {
namespace {

// Walks the block; every take fails, consuming nothing, when too few bytes remain.
class block_cursor {
public:
    block_cursor(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}

    std::size_t remaining() const { return left_; }

    bool take_u32(std::uint32_t* value) {
        // Four bytes must remain before p_ is read. Assembling the value bytewise needs no
        // alignment and does not depend on the machine's byte order: 0B 00 00 00 gives 11.
        if (left_ < 4) return false;
        *value = std::uint32_t{p_[0]} | std::uint32_t{p_[1]} << 8 | std::uint32_t{p_[2]} << 16 |
                 std::uint32_t{p_[3]} << 24;
        p_ += 4;
        left_ -= 4;
        return true;
    }
    bool take(std::uint32_t length, const std::uint8_t** bytes) {
        // Compares the length with what is left instead of adding it to p_, so a huge length
        // cannot wrap the pointer past the check.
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

// Shifted in two steps, so that a 32-bit size_t is not shifted by its own width.
bool fits_u32(std::size_t n) {
    return (n >> 16 >> 16) == 0;
}

// The low byte goes first, matching take_u32: 11 is written as 0B 00 00 00.
void write_u32(std::uint32_t value, setting_byte_sink sink, void* context) {
    const std::uint8_t le[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    sink(le, 4, context);
}

}  // namespace

std::size_t read_setting_block(const void* block, std::size_t size, setting_record_visit visit,
                               void* context) {
    if (!block || size <= 4) return 0;
    block_cursor cursor(static_cast<const std::uint8_t*>(block), size);
    std::size_t taken = 0;
    do {
        std::uint32_t name_length = 0, data_length = 0;
        const std::uint8_t* name = nullptr;
        const std::uint8_t* data = nullptr;
        if (!cursor.take_u32(&name_length) || !cursor.take(name_length, &name)) break;
        if (!cursor.take_u32(&data_length) || !cursor.take(data_length, &data)) break;
        // Moved on only once name and data have both been taken, so a cut record leaves it at the
        // end of the one before. A "direct_read" record counts 4 + 11 + 4 + 1 = 20 bytes.
        taken = size - cursor.remaining();
        visit(setting_record{name, stored_text_length(name, name_length), data, data_length},
              context);
    } while (cursor.remaining() > 4);
    return taken;
}

bool write_setting_record(const char* name, std::size_t name_length, const void* data,
                          std::size_t data_length, setting_byte_sink sink, void* context) {
    // Both lengths are checked before the first piece goes out, since sink offers no way to take
    // bytes back.
    if (!fits_u32(name_length) || !fits_u32(data_length)) return false;
    write_u32(static_cast<std::uint32_t>(name_length), sink, context);
    if (name_length) sink(name, name_length, context);
    write_u32(static_cast<std::uint32_t>(data_length), sink, context);
    if (data_length) sink(data, data_length, context);
    return true;
}

std::size_t stored_text_length(const void* data, std::size_t length) {
    if (!data) return 0;
    const void* nul = std::memchr(data, 0, length);
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) -
                                          static_cast<const char*>(data))
               : length;
}

namespace {

// A stored name: 1 to max_list_name_characters characters of strict UTF-8, none of them the
// zero byte that separates names.
bool name_fits(const unsigned char* p, std::size_t n) {
    std::size_t characters = 0;
    return n > 0 && std::memchr(p, 0, n) == nullptr && host::strict_utf8(p, n, &characters) &&
           characters <= max_list_name_characters;
}

}  // namespace

bool parse_name_list(const void* data, std::size_t length, std::vector<std::string>* out) {
    if (length > max_name_list_bytes) return false;
    std::vector<std::string> names;
    if (length == 0) {
        out->swap(names);
        return true;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t start = 0;
    // Runs one step past the last byte so that the end closes the last name; the i < length test
    // keeps p[length] from being read. For 'a', 0, 'b' the names end at i = 1 and i = 3. For 'a',
    // 0 the second name is empty and the list is refused.
    for (std::size_t i = 0; i <= length; ++i) {
        if (i < length && p[i] != 0) continue;
        // A zero byte ends a name; the list's end ends the last one, which must not be empty.
        if (!name_fits(p + start, i - start)) return false;
        names.emplace_back(reinterpret_cast<const char*>(p + start), i - start);
        start = i + 1;
    }
    out->swap(names);
    return true;
}

bool join_name_list(const std::vector<std::string>& names, std::string* out) {
    std::string joined;
    for (const std::string& name : names) {
        if (!name_fits(reinterpret_cast<const unsigned char*>(name.data()), name.size()))
            return false;
        // Names are never empty here, so joined is empty only before the first one, and no
        // separator leads or trails: "mp3" and "ogg" make 7 bytes.
        if (!joined.empty()) joined.push_back('\0');
        joined += name;
    }
    // The limit includes the separators, as in parse_name_list, which checks the same total.
    if (joined.size() > max_name_list_bytes) return false;
    out->swap(joined);
    return true;
}

}  // namespace wa
