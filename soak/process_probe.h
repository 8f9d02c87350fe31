// What the soak counts of its own process, the ways that work under Wine 8 (which answers 0
// to GetProcessHandleCount and to PrivateUsage): handles by probing, threads from a Toolhelp
// snapshot, memory as the commit charge, and the staging folders the component left; and
// the same of the processes it started, seen from outside.
#pragma once

#include <cstdint>
#include <string>

namespace probe {

struct process_counts {
    int handles = 0;
    int threads = 0;
    std::int64_t commit_bytes = 0;  // PagefileUsage
};

// Handles open in this process: every value from 4 to 0x10000 that GetHandleInformation
// accepts.
int probed_handles();
// Threads of this process in a Toolhelp snapshot; -1 when no snapshot could be made.
int thread_count();
std::int64_t commit_bytes();
process_counts count_process();

// The running processes of one program (file name, any case) that this process started,
// summed: handles (GetProcessHandleCount, or where that answers 0, as Wine 8 does, the
// process's entries in the system's handle table), threads of a Toolhelp snapshot and
// commit charge (PagefileUsage). A process that ends while it is counted is left out.
struct children_counts {
    int processes = 0;
    int handles = 0;
    int threads = 0;
    std::int64_t commit_bytes = 0;
    int unreadable = 0;  // running, but could not be opened or counted
};
children_counts count_children(const wchar_t* exe_name);

// Entries the component staged for this process and left in the temporary folder: its
// folders named "wa<process id in hex>_..." and every file inside them.
int staged_entries_left();

}  // namespace probe
