// The test plug-ins' calls counted across every process (test_plugin_counters.h's layout): a
// mapping the plug-ins open by the name this puts in the environment, which the plug-in hosts
// inherit, so it must be in place before the processes that are to count start. While it
// lives every process started from here counts into it; gone, the name is taken out.
#pragma once

#include <windows.h>

#include <string>

#include "test_plugin_api.h"

namespace testsupport {

class plugin_counters {
public:
    plugin_counters() {
        static LONG made = 0;
        const std::wstring name = L"wa_test_counters_" + std::to_wstring(GetCurrentProcessId()) +
                                  L"_" + std::to_wstring(InterlockedIncrement(&made));
        mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(test_plugin_counters), name.c_str());
        counts_ = mapping_ ? static_cast<test_plugin_counters*>(MapViewOfFile(
                                 mapping_, FILE_MAP_WRITE, 0, 0, sizeof(test_plugin_counters)))
                           : nullptr;
        SetEnvironmentVariableW(L"" TEST_PLUGIN_COUNTERS_ENV, name.c_str());
    }
    ~plugin_counters() {
        SetEnvironmentVariableW(L"" TEST_PLUGIN_COUNTERS_ENV, nullptr);
        if (counts_) UnmapViewOfFile(counts_);
        if (mapping_) CloseHandle(mapping_);
    }
    plugin_counters(const plugin_counters&) = delete;
    plugin_counters& operator=(const plugin_counters&) = delete;

    // Null when the mapping could not be made.
    test_plugin_counters* get() { return counts_; }
    test_plugin_counters* operator->() { return counts_; }
    const test_plugin_counters& operator*() const { return *counts_; }

private:
    HANDLE mapping_ = nullptr;
    test_plugin_counters* counts_ = nullptr;
};

}  // namespace testsupport
