// The processes this one started that still run, seen in a Toolhelp snapshot: which run a
// program, and where a module is loaded in them. The tests and the benchmark count and read
// their plug-in hosts this way.
#pragma once

// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <map>
#include <vector>

namespace testsupport {

// This process's children that run the program exe_name (a file name, any case), by id.
inline std::vector<DWORD> children_running(const wchar_t* exe_name) {
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() &&
            _wcsicmp(entry.szExeFile, exe_name) == 0)
            ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return ids;
}

// Where the module (a file name, any case) is loaded in each of those children that have it,
// by process id.
inline std::map<DWORD, BYTE*> module_in_children(const wchar_t* exe_name,
                                                 const wchar_t* module_name) {
    std::map<DWORD, BYTE*> bases;
    for (DWORD id : children_running(exe_name)) {
        HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, id);
        if (modules == INVALID_HANDLE_VALUE) continue;
        MODULEENTRY32W module{};
        module.dwSize = sizeof module;
        for (BOOL more = Module32FirstW(modules, &module); more;
             more = Module32NextW(modules, &module)) {
            if (_wcsicmp(module.szModule, module_name) == 0) {
                bases[id] = module.modBaseAddr;
                break;
            }
        }
        CloseHandle(modules);
    }
    return bases;
}

}  // namespace testsupport
