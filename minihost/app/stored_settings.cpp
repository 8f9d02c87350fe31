/*
 * Edits a stored configuration block in memory: the bytes are scanned into records, and a new
 * vector is built from them while the input stays as it was. Lookup and replacement share one scan
 * and one name test, so they agree on which records exist. The records point into the block they
 * were read from, so it must stay alive and unchanged while they are used. The name-list edit at
 * the end works on plain strings and touches no block.
 */
#include "stored_settings.h"

#include <algorithm>

#include "item_extensions.h"
#include "setting_block.h"

namespace app {
namespace {

// The sink for write_setting_record: `to` must be the output vector, and pieces land in the order
// they come.
void append(const void* data, std::size_t length, void* to) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    static_cast<std::vector<std::uint8_t>*>(to)->insert(
        static_cast<std::vector<std::uint8_t>*>(to)->end(), p, p + length);
}

void put32(std::vector<std::uint8_t>* v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v->push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// The records as the component's own reader finds them, names cut at their first zero byte.
std::vector<wa::setting_record> records_of(const std::vector<std::uint8_t>& block,
                                           std::size_t* taken) {
    std::vector<wa::setting_record> records;
    *taken = wa::read_setting_block(
        block.data(), block.size(),
        [](const wa::setting_record& r, void* to) {
            static_cast<std::vector<wa::setting_record>*>(to)->push_back(r);
        },
        &records);
    return records;
}

// The length test comes first and keeps std::equal inside the record's name. Case counts here,
// unlike in edited_names.
bool named(const wa::setting_record& r, const std::string& name) {
    return r.name_length == name.size() && std::equal(name.begin(), name.end(), r.name);
}

}  // namespace

std::vector<std::uint8_t> plugin_path_block(const std::string& folder) {
    static const char name[] = "plugin_path";
    std::vector<std::uint8_t> block;
    // The size less one drops the terminator, so the name is 11 bytes; a 5-byte folder gives a
    // record of 4 + 11 + 4 + 5 = 24 bytes.
    wa::write_setting_record(name, sizeof(name) - 1, folder.data(), folder.size(), append, &block);
    return block;
}

std::vector<std::uint8_t> with_setting_record(const std::vector<std::uint8_t>& block,
                                              const std::string& name,
                                              const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out;
    // The 8 covers the two length words of one added record.
    out.reserve(block.size() + name.size() + data.size() + 8);
    std::size_t taken = 0;
    bool found = false;
    for (const wa::setting_record& r : records_of(block, &taken)) {
        // A record runs from its name's length word to the end of its data.
        const std::uint8_t* start = r.name - 4;
        // Found back from the data, not forward from the name: name_length may stop at a zero byte
        // while the stored name runs on.
        const std::uint8_t* data_length_word = r.data - 4;
        if (named(r, name)) {
            out.insert(out.end(), start, data_length_word);
            put32(&out, static_cast<std::uint32_t>(data.size()));
            out.insert(out.end(), data.begin(), data.end());
            found = true;
        } else {
            out.insert(out.end(), start, r.data + r.data_length);
        }
    }
    if (!found)
        wa::write_setting_record(name.data(), name.size(), data.data(), data.size(), append, &out);
    // With taken at 24 of 30 bytes, the last 6 are copied here.
    out.insert(out.end(), block.begin() + static_cast<long>(taken), block.end());
    return out;
}

// The scan goes on after a match, each one overwriting the last; without a match data is left
// untouched.
bool setting_record_data(const std::vector<std::uint8_t>& block, const std::string& name,
                         std::vector<std::uint8_t>* data) {
    std::size_t taken = 0;
    bool found = false;
    for (const wa::setting_record& r : records_of(block, &taken)) {
        if (!named(r, name)) continue;
        data->assign(r.data,
                     r.data + r.data_length);  // the last of two counts, as in the component
        found = true;
    }
    return found;
}

// A replacement is returned as given, with add and remove ignored. Otherwise removal wins over
// adding: stored {a.dll, b.dll}, add {B.DLL, c.dll}, remove {A.dll} gives {b.dll, c.dll}.
std::vector<std::string> edited_names(const std::vector<std::string>& stored,
                                      const name_list_edit& edit) {
    if (edit.replace) return edit.replacement;
    auto listed = [](const std::vector<std::string>& names, const std::string& name) {
        return std::any_of(names.begin(), names.end(),
                           [&](const std::string& n) { return same_ignoring_ascii_case(n, name); });
    };
    std::vector<std::string> out;
    for (const std::string& name : stored)
        if (!listed(edit.remove, name)) out.push_back(name);
    // Checking against the growing result also drops repeats within add itself.
    for (const std::string& name : edit.add)
        if (!listed(out, name) && !listed(edit.remove, name)) out.push_back(name);
    return out;
}

}  // namespace app
