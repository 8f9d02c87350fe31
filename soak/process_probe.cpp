/*
 * Takes readings of what this process and its children hold, for a caller that compares them over
 * time. count_process gathers three separate readings of this process. count_children picks the
 * children out of one snapshot, opens each, and turns to the system's handle table when the direct
 * handle count gives nothing. staged_entries_left searches the temporary folder instead. Only the
 * address of the ntdll query is kept between calls, so they need no order.
 */
#include "process_probe.h"

#include <windows.h>
// After windows.h, which they need.
#include <psapi.h>
#include <tlhelp32.h>

#include <cstddef>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace probe {

// Handle values are multiples of 4, so the walk takes 16384 probes. A handle with a value above
// 0x10000 is not counted.
int probed_handles() {
    int count = 0;
    for (ULONG_PTR value = 4; value <= 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

// The snapshot holds the threads of the whole system, whatever process id is passed, so the owner
// is compared for every entry.
int thread_count() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD self = GetCurrentProcessId();
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self) ++count;
        // The call may change dwSize to what it filled in; the next one needs the full size again.
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return count;
}

// 0 when the query fails. The result is signed and 64 bits wide, so that readings can be summed
// and subtracted.
std::int64_t commit_bytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return static_cast<std::int64_t>(counters.PagefileUsage);
}

// thread_count has closed its snapshot before the handles are probed, so that handle is not in the
// count.
process_counts count_process() {
    process_counts c;
    c.threads = thread_count();
    c.handles = probed_handles();
    c.commit_bytes = commit_bytes();
    return c;
}

namespace {

// Entries of a folder other than "." and "..", files of sub-folders included.
int entries_in(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do {
        const std::wstring name = found.cFileName;
        // In a do-while, continue goes to the condition, so the search still advances.
        if (name == L"." || name == L"..") continue;
        ++count;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            count += entries_in(folder + L"\\" + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
}

// One row of the system's handle table (SystemExtendedHandleInformation), as ntdll lays it
// out; winternl.h does not declare it.
struct handle_row {
    // Pointer-sized fields follow the build: a row is 28 bytes in a 32-bit program, 40 in a 64-bit
    // one. The fields nobody reads keep that stride right.
    void* object;
    ULONG_PTR process_id;
    ULONG_PTR handle_value;
    ULONG granted_access;
    USHORT creator_back_trace_index;
    USHORT object_type_index;
    ULONG handle_attributes;
    ULONG reserved;
};
struct handle_table {
    ULONG_PTR count;
    ULONG_PTR reserved;
    // Stands for count rows, which lie one after another in the buffer.
    handle_row rows[1];
};
constexpr ULONG system_extended_handle_information = 64;
constexpr LONG status_info_length_mismatch = static_cast<LONG>(0xC0000004);

// The system's handle table, in a buffer that grows until it fits; empty when it cannot be
// had.
std::vector<unsigned char> read_handle_table() {
    using query_fn = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<query_fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    std::vector<unsigned char> table;
    if (!query) return table;
    // Nine sizes at most, 256 KB doubling to 64 MB.
    for (ULONG size = 256 * 1024; size <= 64 * 1024 * 1024; size *= 2) {
        table.resize(size);
        ULONG needed = 0;
        const LONG status = query(system_extended_handle_information, table.data(), size, &needed);
        if (status >= 0) {
            const auto* t = reinterpret_cast<const handle_table*>(table.data());
            // Success alone is not enough: the count must also fit the buffer, since
            // handles_in_table walks that many rows. In a 32-bit program the first buffer fits
            // (262144 - 8) / 28 = 9362 rows; a larger count leads to the next size.
            const size_t fits = (size - offsetof(handle_table, rows)) / sizeof(handle_row);
            if (t->count <= fits) return table;
        } else if (status != status_info_length_mismatch) {
            break;
        }
    }
    // The buffer still has its last size here; callers know a failure by emptiness.
    table.clear();
    return table;
}

// -1 means there was no table, 0 that the process has no row in it.
int handles_in_table(const std::vector<unsigned char>& table, DWORD process_id) {
    if (table.empty()) return -1;
    const auto* t = reinterpret_cast<const handle_table*>(table.data());
    int count = 0;
    for (ULONG_PTR i = 0; i < t->count; ++i)
        if (t->rows[i].process_id == process_id) ++count;
    return count;
}

// Joins the two halves into one comparable number. On failure the 0 makes a child look older than
// this process, so it is skipped; for this process itself it rules out no child.
ULONGLONG creation_time(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

children_counts count_children(const wchar_t* exe_name) {
    children_counts c;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        c.unreadable = 1;
        return c;
    }
    const DWORD self = GetCurrentProcessId();
    // A process whose parent id is ours but that is older than this one had a parent that
    // ended and whose id was given to us.
    const ULONGLONG self_created = creation_time(GetCurrentProcess());
    // Read at most once a call, and only if some child needs it.
    std::vector<unsigned char> table;
    bool table_read = false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        const DWORD id = entry.th32ProcessID;
        const DWORD threads = entry.cntThreads;
        const bool ours = entry.th32ParentProcessID == self && id != self &&
                          _wcsicmp(entry.szExeFile, exe_name) == 0;
        // Restored before the first continue, so every path hands the next call the full size.
        entry.dwSize = sizeof entry;
        if (!ours) continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
        if (!process) {
            // ERROR_INVALID_PARAMETER: it ended after the snapshot.
            if (GetLastError() != ERROR_INVALID_PARAMETER) ++c.unreadable;
            continue;
        }
        DWORD exit_code = 0;
        // An ended process can still be opened while someone holds a handle to it.
        const bool running = GetExitCodeProcess(process, &exit_code) && exit_code == STILL_ACTIVE;
        if (!running || creation_time(process) < self_created) {
            CloseHandle(process);
            continue;
        }
        DWORD handles = 0;
        if (!GetProcessHandleCount(process, &handles)) handles = 0;
        if (handles == 0) {
            if (!table_read) {
                table = read_handle_table();
                table_read = true;
            }
            const int in_table = handles_in_table(table, id);
            // Both -1 and 0 end as 0, which marks the process unreadable below.
            handles = in_table > 0 ? static_cast<DWORD>(in_table) : 0;
        }
        PROCESS_MEMORY_COUNTERS memory{};
        memory.cb = sizeof memory;
        const bool measured = GetProcessMemoryInfo(process, &memory, sizeof memory);
        // A process that ended meanwhile has no handles in the table any more.
        const bool still_running =
            GetExitCodeProcess(process, &exit_code) && exit_code == STILL_ACTIVE;
        CloseHandle(process);
        if (!still_running) continue;
        // Nothing partial enters the sums: of three running children, one without a handle count,
        // processes is 2 and unreadable 1.
        if (!measured || handles == 0) {
            ++c.unreadable;
            continue;
        }
        ++c.processes;
        c.handles += static_cast<int>(handles);
        c.threads += static_cast<int>(threads);
        c.commit_bytes += static_cast<std::int64_t>(memory.PagefileUsage);
    }
    CloseHandle(snapshot);
    return c;
}

int staged_entries_left() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // An answer above MAX_PATH is the size needed, not a length written.
    if (n == 0 || n > MAX_PATH) return 0;
    std::wstring folder(temp, n);
    // The pattern and the folder names below bring their own backslash.
    if (folder.back() == L'\\') folder.pop_back();
    wchar_t pattern[32];
    // Process 4660 searches for "\wa1234_*". The underscore closes the id, so process 0x12 does
    // not match folders of 0x123.
    std::swprintf(pattern, 32, L"\\wa%lx_*", GetCurrentProcessId());
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do {
        // A staged folder counts itself too: one holding a single file adds 2.
        ++count;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            count += entries_in(folder + L"\\" + found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
}

}  // namespace probe
