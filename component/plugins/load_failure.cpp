// Load failures: the page's texts and the look at a file's PE header that tells a 64-bit
// DLL from any other module this process cannot load.
#include "load_failure.h"

#include <windows.h>

#include "pe_header.h"
#include "utf8_api.h"
#include "win_handles.h"

namespace wa {
namespace {

// Linkers put the PE signature within the first few hundred bytes.
constexpr DWORD header_read_bytes = 4096;

// Widening the path can throw, and an exception leaving a noexcept function would end the process.
// The function-level catch turns it into not_a_module, and the caller then goes by the error
// number.
pe_machine_kind machine_of_file(const char* utf8_path) noexcept try {
    // Sharing everything lets the open succeed while another process has the file open for writing
    // or deletion.
    unique_file file(CreateFileW(u8::widen(utf8_path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return pe_machine_kind::not_a_module;
    unsigned char bytes[header_read_bytes];
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes, header_read_bytes, &got, nullptr))
        return pe_machine_kind::not_a_module;
    // Only got bytes were filled; a file shorter than the buffer leaves the rest uninitialised.
    return pe_machine(bytes, got);
} catch (...) {
    return pe_machine_kind::not_a_module;
}

}  // namespace

std::string load_failure_text(const load_failure& failure) {
    switch (failure.cause) {
        case load_failure_cause::missing_dependency:
            return "not loaded: a DLL it needs is missing (error 126)";
        case load_failure_cause::sixty_four_bit:
            return "not loaded: 64-bit DLL";
        case load_failure_cause::not_a_win32_module:
            return "not loaded: not a 32-bit Windows DLL (error 193)";
        case load_failure_cause::startup_failed:
            return "not loaded: its start-up code failed (error 1114)";
        case load_failure_cause::no_entry_point:
            return "not loaded: not a Winamp input plug-in";
        case load_failure_cause::no_record:
            return "not loaded: it returned no module";
        case load_failure_cause::other_error:
            // Leaves the switch for the general text below: error 5 gives "not loaded: error 5".
            break;
    }
    return "not loaded: error " + std::to_string(failure.error);
}

load_failure classify_load_error(const char* utf8_path, unsigned long error) {
    load_failure failure;
    failure.error = error;
    // Settled by the number alone, so the file is not opened.
    if (error == ERROR_MOD_NOT_FOUND) {
        failure.cause = load_failure_cause::missing_dependency;
    } else if (machine_of_file(utf8_path) == pe_machine_kind::sixty_four_bit) {
        // Checked before error 193, which a 64-bit DLL also gives in a 32-bit process; the other
        // order would hide this more precise cause.
        failure.cause = load_failure_cause::sixty_four_bit;
    } else if (error == ERROR_BAD_EXE_FORMAT) {
        // Reached with 193 when the header is unreadable or names no 64-bit machine, such as a
        // text file renamed to .dll.
        failure.cause = load_failure_cause::not_a_win32_module;
    } else if (error == ERROR_DLL_INIT_FAILED) {
        failure.cause = load_failure_cause::startup_failed;
    } else {
        // The text for this cause shows the number stored above.
        failure.cause = load_failure_cause::other_error;
    }
    return failure;
}

}  // namespace wa
