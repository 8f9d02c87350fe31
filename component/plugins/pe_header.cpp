// The Machine field of a PE file, read from bytes that may be cut short or made up.
#include "pe_header.h"

#include <cstdint>

namespace wa {
namespace {

// The DOS header's e_lfanew: where the PE signature starts.
constexpr std::size_t pe_offset_field = 0x3C;
// "PE\0\0", then the COFF header, whose first field is the 16-bit Machine.
constexpr std::size_t signature_bytes = 4;
constexpr std::size_t machine_bytes = 2;

constexpr std::uint16_t machine_i386 = 0x014C;
constexpr std::uint16_t machine_amd64 = 0x8664;
constexpr std::uint16_t machine_arm64 = 0xAA64;
constexpr std::uint16_t machine_ia64 = 0x0200;

std::uint32_t read_u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

pe_machine_kind pe_machine(const unsigned char* data, std::size_t size) {
    if (!data || size < pe_offset_field + 4 || data[0] != 'M' || data[1] != 'Z')
        return pe_machine_kind::not_a_module;
    const std::uint32_t at = read_u32(data + pe_offset_field);
    // Compared by subtraction, so an offset near the top of the range cannot wrap.
    if (at > size || size - at < signature_bytes + machine_bytes)
        return pe_machine_kind::not_a_module;
    const unsigned char* pe = data + at;
    if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0)
        return pe_machine_kind::not_a_module;
    const std::uint16_t machine = static_cast<std::uint16_t>(pe[4] | pe[5] << 8);
    switch (machine) {
        case machine_i386:
            return pe_machine_kind::x86;
        case machine_amd64:
        case machine_arm64:
        case machine_ia64:
            return pe_machine_kind::sixty_four_bit;
        default:
            return pe_machine_kind::other;
    }
}

}  // namespace wa
