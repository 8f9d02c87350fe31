// The PE header reader on any bytes: nothing read outside the input (the bytes are an
// exact heap copy), the answer equals that of a plain reading written here, a module it
// names a kind of holds that Machine value at the e_lfanew offset it read, and no byte
// past the Machine field changes the answer.
#include "pe_header.h"

#include <algorithm>
#include <cstdint>

#include "fuzz_check.h"

namespace {

using wa::pe_machine_kind;

constexpr std::uint64_t lfanew_field = 0x3C;

std::uint64_t le32(const unsigned char* p) {
    return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
           std::uint64_t{p[3]} << 24;
}

// Where the Machine field ends, or 0 when the bytes hold no PE signature.
std::uint64_t machine_end(const unsigned char* p, std::uint64_t size) {
    if (size < lfanew_field + 4 || p[0] != 'M' || p[1] != 'Z') return 0;
    const std::uint64_t at = le32(p + lfanew_field);
    if (at + 6 > size) return 0;
    if (std::memcmp(p + at, "PE\0\0", 4) != 0) return 0;
    return at + 6;
}

pe_machine_kind plain_reading(const unsigned char* p, std::uint64_t size) {
    const std::uint64_t end = machine_end(p, size);
    if (end == 0) return pe_machine_kind::not_a_module;
    const unsigned machine = p[end - 2] | unsigned{p[end - 1]} << 8;
    if (machine == 0x014C) return pe_machine_kind::x86;
    if (machine == 0x8664 || machine == 0xAA64 || machine == 0x0200)
        return pe_machine_kind::sixty_four_bit;
    return pe_machine_kind::other;
}

pe_machine_kind read_exactly(const unsigned char* data, std::size_t size) {
    fuzz::exact_copy copy(data, size);
    return wa::pe_machine(reinterpret_cast<const unsigned char*>(copy.c_str()), size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const pe_machine_kind kind = read_exactly(data, size);
    FUZZ_CHECK(kind == plain_reading(data, size));
    FUZZ_CHECK(wa::pe_machine(nullptr, size) == pe_machine_kind::not_a_module);

    const std::uint64_t end = machine_end(data, size);
    if (kind != pe_machine_kind::not_a_module) {
        // The field it went by lies inside the bytes, right after "PE\0\0" at e_lfanew.
        FUZZ_CHECK(end >= 6 && end <= size);
        const unsigned machine = data[end - 2] | unsigned{data[end - 1]} << 8;
        if (kind == pe_machine_kind::x86) FUZZ_CHECK(machine == 0x014C);
        if (kind == pe_machine_kind::sixty_four_bit)
            FUZZ_CHECK(machine == 0x8664 || machine == 0xAA64 || machine == 0x0200);
        // Cut right after the Machine field (or the e_lfanew field, whichever ends later)
        // the file says the same; one byte less, nothing.
        const std::size_t needed = static_cast<std::size_t>(std::max(end, lfanew_field + 4));
        FUZZ_CHECK(read_exactly(data, needed) == kind);
        FUZZ_CHECK(read_exactly(data, needed - 1) == pe_machine_kind::not_a_module);
    } else if (size > lfanew_field + 4) {
        // Bytes beyond what was read cannot make it a module: the first 64 bytes decide
        // whether the header is even looked for.
        FUZZ_CHECK(read_exactly(data, lfanew_field + 4) == pe_machine_kind::not_a_module);
    }
    return 0;
}
