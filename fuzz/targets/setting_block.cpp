// The stored setting block: each record the reader finds sits inside the block exactly
// where the lengths before it put it, the walk stops only where a record cannot fit, and
// records or a text value written and read again come back the same.
#include "setting_block.h"

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace {

using records = std::vector<wa::setting_record>;
using bytes = std::vector<std::uint8_t>;

void collect(const wa::setting_record& record, void* context) {
    static_cast<records*>(context)->push_back(record);
}

void append(const void* data, std::size_t length, void* context) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    static_cast<bytes*>(context)->insert(static_cast<bytes*>(context)->end(), p, p + length);
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

records read(const std::uint8_t* block, std::size_t size, std::size_t* taken) {
    records found;
    *taken = wa::read_setting_block(block, size, collect, &found);
    return found;
}

// Walks the block by its own lengths beside what the reader reported.
void check_positions(const std::uint8_t* block, std::size_t size, const records& found,
                     std::size_t taken) {
    std::size_t at = 0;
    for (const wa::setting_record& r : found) {
        FUZZ_CHECK(size - at >= 4);
        const std::uint32_t name_length = le32(block + at);
        FUZZ_CHECK(name_length <= size - at - 4);
        FUZZ_CHECK(r.name == block + at + 4);
        FUZZ_CHECK(r.name_length <= name_length);
        FUZZ_CHECK(std::memchr(r.name, 0, r.name_length) == nullptr);
        FUZZ_CHECK(r.name_length == name_length || r.name[r.name_length] == 0);
        at += 4 + std::size_t{name_length};
        FUZZ_CHECK(size - at >= 4);
        const std::uint32_t data_length = le32(block + at);
        FUZZ_CHECK(data_length <= size - at - 4);
        FUZZ_CHECK(r.data == block + at + 4 && r.data_length == data_length);
        FUZZ_CHECK(r.data + r.data_length <= block + size);
        at += 4 + std::size_t{data_length};
    }
    FUZZ_CHECK(taken == at);
    const std::size_t left = size - at;
    if (left <= 4) return;
    // More than 4 bytes are left: the next record must be one that does not fit.
    const std::uint32_t name_length = le32(block + at);
    const bool name_fits = name_length <= left - 4;
    const bool length_fits = name_fits && left - 4 - name_length >= 4;
    const bool data_fits =
        length_fits && le32(block + at + 4 + name_length) <= left - 8 - name_length;
    FUZZ_CHECK(!data_fits);
}

void check_round_trip(const records& found) {
    bytes block;
    for (const wa::setting_record& r : found)
        FUZZ_CHECK(wa::write_setting_record(reinterpret_cast<const char*>(r.name), r.name_length,
                                            r.data, r.data_length, append, &block));
    fuzz::exact_copy copy(block.data(), block.size());
    std::size_t taken = 0;
    const records again =
        read(reinterpret_cast<const std::uint8_t*>(copy.c_str()), copy.size(), &taken);
    FUZZ_CHECK(taken == block.size());
    FUZZ_CHECK(again.size() == found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        FUZZ_CHECK(again[i].name_length == found[i].name_length);
        FUZZ_CHECK(std::memcmp(again[i].name, found[i].name, found[i].name_length) == 0);
        FUZZ_CHECK(again[i].data_length == found[i].data_length);
        FUZZ_CHECK(std::memcmp(again[i].data, found[i].data, found[i].data_length) == 0);
    }
}

// The input as the value of plugin_path: stored, read back, and taken as text.
void check_value(const std::uint8_t* data, std::size_t size) {
    static const char name[] = "plugin_path";
    bytes block;
    FUZZ_CHECK(wa::write_setting_record(name, sizeof name - 1, data, size, append, &block));
    FUZZ_CHECK(block.size() == 19 + size);
    fuzz::exact_copy copy(block.data(), block.size());
    std::size_t taken = 0;
    const records found =
        read(reinterpret_cast<const std::uint8_t*>(copy.c_str()), copy.size(), &taken);
    FUZZ_CHECK(found.size() == 1 && taken == block.size());
    FUZZ_CHECK(found[0].name_length == sizeof name - 1);
    FUZZ_CHECK(std::memcmp(found[0].name, name, sizeof name - 1) == 0);
    FUZZ_CHECK(found[0].data_length == size);
    FUZZ_CHECK(size == 0 || std::memcmp(found[0].data, data, size) == 0);
    const void* nul = std::memchr(data, 0, size);
    const std::size_t text =
        nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : size;
    FUZZ_CHECK(wa::stored_text_length(found[0].data, found[0].data_length) == text);
}

}  // namespace

// A list of names reads back to the same bytes, and each of its names is 1 to 255
// characters of UTF-8 without a zero byte; a list refused is one that breaks a rule.
void check_name_list(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> names{"untouched"};
    if (!wa::parse_name_list(data, size, &names)) {
        FUZZ_CHECK(names.size() == 1 && names[0] == "untouched");
        return;
    }
    std::string joined;
    FUZZ_CHECK(wa::join_name_list(names, &joined));
    FUZZ_CHECK(joined.size() == size && std::memcmp(joined.data(), data, size) == 0);
    for (const std::string& name : names) {
        FUZZ_CHECK(!name.empty() && name.find('\0') == std::string::npos);
        FUZZ_CHECK(fuzz::well_formed_utf8(name.data(), name.size()));
        FUZZ_CHECK(fuzz::utf8_characters(name.data(), name.size()) <= wa::max_list_name_characters);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::exact_copy block(data, size);
    const auto* p = reinterpret_cast<const std::uint8_t*>(block.c_str());
    std::size_t taken = 0;
    const records found = read(p, size, &taken);
    check_positions(p, size, found, taken);
    check_round_trip(found);
    check_value(data, size);
    check_name_list(p, size);
    return 0;
}
