// What the first bytes of a file say about it as a Windows module, to tell a user why it
// would not load. Pure: no Win32 and no allocation, any bytes accepted (it is fuzzed
// natively), nothing read outside [data, data + size).
#pragma once

#include <cstddef>

namespace wa {

enum class pe_machine_kind {
    not_a_module,    // no MZ header, no PE signature, or either lies outside the bytes
    x86,             // the Machine field says i386: the kind this process loads
    sixty_four_bit,  // x64, ARM64 or Itanium
    other,           // any other Machine value
};

// Reads the DOS header's offset of the PE header (e_lfanew), the "PE\0\0" signature there
// and the COFF header's Machine field after it.
pe_machine_kind pe_machine(const unsigned char* data, std::size_t size);

}  // namespace wa
