// The bytes of the stored configuration block: records of [u32 name length][name]
// [u32 data length][data], little-endian. Pure byte work, with no host object or Win32
// call, so that hostile blocks can be checked on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wa {

// One record as the reader finds it. Both spans lie inside the block; the name is cut at
// its first zero byte.
struct setting_record {
    const std::uint8_t* name;
    std::size_t name_length;
    const std::uint8_t* data;
    std::size_t data_length;
};

using setting_record_visit = void (*)(const setting_record& record, void* context);

// Calls visit for each record in block order, up to the first one whose lengths run past
// the end. A block of 4 bytes or less holds no record, and 4 bytes or less after a record
// are ignored. Answers how many bytes the visited records take from the start.
std::size_t read_setting_block(const void* block, std::size_t size, setting_record_visit visit,
                               void* context);

using setting_byte_sink = void (*)(const void* data, std::size_t length, void* context);

// Writes one record through sink as up to four pieces: the name's length, the name, the
// data's length, the data (an empty name or data is not handed over). Writes nothing and
// answers false when a length does not fit 32 bits.
bool write_setting_record(const char* name, std::size_t name_length, const void* data,
                          std::size_t data_length, setting_byte_sink sink, void* context);

// The length of a stored text: its bytes before the first zero byte, at most length.
std::size_t stored_text_length(const void* data, std::size_t length);

// A stored list of names: UTF-8 names separated by one zero byte, no trailing zero.
inline constexpr std::size_t max_name_list_bytes = 64 * 1024;
inline constexpr std::size_t max_list_name_characters = 255;

// The names of a list's bytes. False, with out untouched, when the list is over
// max_name_list_bytes, holds a name that is empty, over max_list_name_characters characters
// or not UTF-8 (overlong forms, surrogates and values past U+10FFFF are not), or ends with a
// zero byte: such a list is ignored whole. No bytes is the empty list.
bool parse_name_list(const void* data, std::size_t length, std::vector<std::string>* out);

// The list's bytes; false, writing nothing, when a name would not read back.
bool join_name_list(const std::vector<std::string>& names, std::string* out);

}  // namespace wa
