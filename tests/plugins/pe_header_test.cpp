// The PE header reader over made-up and cut-short headers, and over the test DLLs as built.
#include "pe_header.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_files.h"

namespace {

using wa::pe_machine_kind;
using bytes = std::vector<unsigned char>;

// "MZ" with e_lfanew 0x80, and there "PE\0\0" and the Machine field; zeros up to size, or
// cut off where size ends.
bytes header(std::uint16_t machine, std::size_t size, const char* signature = "PE\0\0") {
    // The buffer starts zeroed, so setting the one byte at 0x3C makes the whole four-byte
    // little-endian offset 0x00000080.
    bytes b(0x100, 0);
    b[0] = 'M';
    b[1] = 'Z';
    b[0x3C] = 0x80;
    // Copied by count, not as a string, because the signature holds NULs; a string copy would stop
    // before the last byte of "PE\0\1".
    std::memcpy(&b[0x80], signature, 4);
    // The machine number is stored low byte first: 0x8664 puts 0x64 at 0x84 and 0x86 at 0x85.
    b[0x84] = static_cast<unsigned char>(machine);
    b[0x85] = static_cast<unsigned char>(machine >> 8);
    // Cutting comes last, so the writes above stay inside the 0x100 bytes even when the wanted
    // size is as small as 0x3F, which drops the last byte of the offset field.
    b.resize(size);
    return b;
}

struct pe_case {
    const char* what;
    bytes data;
    pe_machine_kind expected;
};
void PrintTo(const pe_case& c, std::ostream* os) {
    *os << c.what;
}

class PeMachine : public ::testing::TestWithParam<pe_case> {};

TEST_P(PeMachine, Table) {
    const bytes& b = GetParam().data;
    // An empty case passes a null pointer with size 0, so the reader must check the size before it
    // touches the data.
    EXPECT_EQ(wa::pe_machine(b.empty() ? nullptr : b.data(), b.size()), GetParam().expected);
}

// An i386 header of 0x100 bytes whose offset field is replaced, low byte first: 0xFFFFFFFE is
// stored as FE FF FF FF. In 32-bit arithmetic, adding the 6 bytes of signature and machine to that
// would wrap to 4 and look like a valid position.
bytes with_offset(std::uint32_t at) {
    bytes b = header(0x014C, 0x100);
    for (int i = 0; i < 4; ++i) b[0x3C + i] = static_cast<unsigned char>(at >> (8 * i));
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, PeMachine,
    ::testing::Values(
        pe_case{"i386", header(0x014C, 0x200), pe_machine_kind::x86},
        pe_case{"x64", header(0x8664, 0x200), pe_machine_kind::sixty_four_bit},
        pe_case{"arm64", header(0xAA64, 0x200), pe_machine_kind::sixty_four_bit},
        pe_case{"itanium", header(0x0200, 0x200), pe_machine_kind::sixty_four_bit},
        pe_case{"arm32", header(0x01C4, 0x200), pe_machine_kind::other},
        // The Machine field ends exactly at the last byte; one byte less cuts it.
        pe_case{"machine_at_the_end", header(0x8664, 0x86), pe_machine_kind::sixty_four_bit},
        pe_case{"machine_cut_short", header(0x8664, 0x85), pe_machine_kind::not_a_module},
        pe_case{"offset_field_cut_short", header(0x8664, 0x3F), pe_machine_kind::not_a_module},
        pe_case{"nothing", bytes{}, pe_machine_kind::not_a_module},
        pe_case{"mz_only", bytes{'M', 'Z'}, pe_machine_kind::not_a_module},
        pe_case{"no_mz",
                [] {
                    // Only the first letter changes, so the refusal must come from the "MZ" check
                    // and not from a later field.
                    bytes b = header(0x014C, 0x200);
                    b[0] = 'Z';
                    return b;
                }(),
                pe_machine_kind::not_a_module},
        pe_case{"signature_wrong", header(0x014C, 0x200, "PE\0\1"), pe_machine_kind::not_a_module},
        pe_case{"offset_zero", with_offset(0), pe_machine_kind::not_a_module},
        pe_case{"offset_past_the_end", with_offset(0x100), pe_machine_kind::not_a_module},
        pe_case{"offset_that_would_wrap", with_offset(0xFFFFFFFE), pe_machine_kind::not_a_module},
        pe_case{"offset_at_the_top", with_offset(0xFFFFFFFF), pe_machine_kind::not_a_module}),
    [](const ::testing::TestParamInfo<pe_case>& info) { return std::string(info.param.what); });

// Reads at most the first 4096 bytes of a test DLL as plain data, without loading it.
bytes file_start(const wchar_t* name) {
    bytes b(4096);
    HANDLE f = CreateFileW(tp::plugin_file(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(f, INVALID_HANDLE_VALUE) << tp::narrow(name);
    DWORD got = 0;
    if (f != INVALID_HANDLE_VALUE) {
        ReadFile(f, b.data(), static_cast<DWORD>(b.size()), &got, nullptr);
        CloseHandle(f);
    }
    // Trims to what was read. If the open failed, got is still 0 and the result is empty, after
    // the failed expectation has named the file.
    b.resize(got);
    return b;
}

TEST(PeMachineOfFiles, TellsTheTestModulesApart) {
    const struct {
        const wchar_t* name;
        pe_machine_kind expected;
    } cases[] = {{L"in_testwav.dll", pe_machine_kind::x86},
                 {L"in_pe64.dll", pe_machine_kind::sixty_four_bit},
                 {L"in_bad.dll", pe_machine_kind::not_a_module}};
    for (const auto& c : cases) {
        const bytes b = file_start(c.name);
        EXPECT_EQ(wa::pe_machine(b.data(), b.size()), c.expected) << tp::narrow(c.name);
    }
}

}  // namespace
