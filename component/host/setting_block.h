// The bytes of the stored configuration block: records of [u32 name length][name]
// [u32 data length][data], little-endian. Pure byte work, with no host object or Win32
// call, so that hostile blocks can be checked on their own.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace wa
