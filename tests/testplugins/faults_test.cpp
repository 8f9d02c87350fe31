// The faults and hangs of the test plug-ins, acted out in a process of their own
// (fault_driver.exe) and watched from here: how each ends that process is what a host of
// plug-ins will see, and the counters the plug-ins keep in a shared mapping say how far the
// process got.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "test_plugin_api.h"

namespace {

constexpr DWORD access_violation = 0xC0000005;
constexpr DWORD stack_overflow = 0xC00000FD;
constexpr DWORD abort_code = 3;
constexpr DWORD hangs = STILL_ACTIVE;  // still running after hang_ms
constexpr DWORD hang_ms = 2000;
constexpr DWORD end_ms = 20000;

std::wstring widen(const std::string& s) {
    std::wstring w(s.size(), L'\0');
    for (size_t i = 0; i < s.size(); ++i) w[i] = static_cast<unsigned char>(s[i]);
    return w;
}

std::wstring bin_folder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

std::wstring temp_name(const std::wstring& what) {
    static int serial = 0;
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + L"tp_fault_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(serial++) + what;
}

std::string read_file(const std::wstring& path) {
    std::string text;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return text;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
    CloseHandle(f);
    return text;
}

bool write_file(const std::wstring& path, const std::string& text) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    const BOOL ok = WriteFile(f, text.data(), (DWORD)text.size(), &done, nullptr);
    CloseHandle(f);
    return ok && done == text.size();
}

// The counters the plug-ins in a child count their calls in, by the name the child finds
// in its environment.
class Counters {
public:
    Counters()
        : name_(L"tp_counters_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                std::to_wstring(serial_++)) {
        mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(test_plugin_counters), name_.c_str());
        if (mapping_)
            view_ = static_cast<test_plugin_counters*>(
                MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, sizeof(test_plugin_counters)));
    }
    ~Counters() {
        if (view_) UnmapViewOfFile(view_);
        if (mapping_) CloseHandle(mapping_);
    }
    bool ok() const { return view_ != nullptr; }
    const std::wstring& name() const { return name_; }
    // "init/play/info/quit"
    std::string text() const {
        return std::to_string(view_->init_calls) + "/" + std::to_string(view_->play_calls) + "/" +
               std::to_string(view_->info_calls) + "/" + std::to_string(view_->quit_calls);
    }

private:
    static inline int serial_ = 0;
    std::wstring name_;
    HANDLE mapping_ = nullptr;
    test_plugin_counters* view_ = nullptr;
};

// This process's environment with WA_TEST_COUNTERS naming the counters.
std::vector<wchar_t> environment_with(const std::wstring& counters) {
    const std::wstring var = widen(TEST_PLUGIN_COUNTERS_ENV) + L"=";
    std::vector<wchar_t> block;
    wchar_t* env = GetEnvironmentStringsW();
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
        if (_wcsnicmp(p, var.c_str(), var.size()) == 0) continue;
        block.insert(block.end(), p, p + wcslen(p) + 1);
    }
    FreeEnvironmentStringsW(env);
    const std::wstring ours = var + counters;
    block.insert(block.end(), ours.c_str(), ours.c_str() + ours.size() + 1);
    block.push_back(L'\0');
    return block;
}

struct FaultCase {
    const char* name;
    const wchar_t* plugin;  // beside the driver
    const char* command;    // fault_driver's: play, info, tag, pull, quit
    const char* keys;       // the item's fault keys; nullptr: the command takes no item
    DWORD exit_code;        // or hangs
    const char* counted;    // calls counted in the child: "init/play/info/quit"
};

class TestPluginFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(TestPluginFaults, EndTheirProcessAsARealPluginWould) {
    const FaultCase& c = GetParam();
    Counters counters;
    ASSERT_TRUE(counters.ok());
    const std::wstring item = temp_name(L".tone"), output = temp_name(L".out");
    if (c.keys) {
        ASSERT_TRUE(
            write_file(item, "signal=ramp\nrate=8000\nframes=4000\n" + std::string(c.keys) + "\n"));
    }

    std::wstring cmd = L"\"" + bin_folder() + L"fault_driver.exe\" \"" + bin_folder() + c.plugin +
                       L"\" " + widen(c.command);
    if (c.keys) cmd += L" \"" + item + L"\"";
    // The child's output goes to a file, shown when a row fails. (Wine's own line about a
    // fault the system handles would still reach this process's stderr, which the runner
    // counts as a crash of this program: hence the driver's filter, as the host's.)
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = out;
    PROCESS_INFORMATION pi{};
    std::vector<wchar_t> env = environment_with(counters.name());
    const BOOL started = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env.data(),
                                        nullptr, &si, &pi);
    CloseHandle(out);
    ASSERT_TRUE(started) << GetLastError();
    CloseHandle(pi.hThread);

    const DWORD waited = WaitForSingleObject(pi.hProcess, c.exit_code == hangs ? hang_ms : end_ms);
    if (waited == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, end_ms);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    const std::string said = read_file(output);
    DeleteFileW(output.c_str());
    DeleteFileW(item.c_str());

    if (c.exit_code == hangs) {
        EXPECT_EQ(waited, (DWORD)WAIT_TIMEOUT) << "ended with 0x" << std::hex << code << "\n"
                                               << said;
    } else {
        ASSERT_EQ(waited, (DWORD)WAIT_OBJECT_0) << "still running after " << end_ms << " ms";
        EXPECT_EQ(code, c.exit_code) << std::hex << "0x" << code << "\n" << said;
    }
    EXPECT_EQ(counters.text(), c.counted);
}

const wchar_t testwav[] = L"testplugins\\in_testwav.dll";

INSTANTIATE_TEST_SUITE_P(
    Faults, TestPluginFaults,
    ::testing::Values(
        FaultCase{"plain", testwav, "play", "", 0, "1/1/0/1"},
        FaultCase{"decode_fault", testwav, "play", "crash=decode", access_violation, "1/1/0/0"},
        FaultCase{"abort", testwav, "play", "crash=abort", abort_code, "1/1/0/0"},
        FaultCase{"stack_overflow", testwav, "play", "crash=stack", stack_overflow, "1/1/0/0"},
        FaultCase{"info_fault", testwav, "info", "crash=info", access_violation, "1/0/1/0"},
        FaultCase{"tag_fault", L"testplugins\\in_tagsa.dll", "tag", "crash=tag", access_violation,
                  "1/0/0/0"},
        FaultCase{"pull_fault", L"testplugins\\in_pull.dll", "pull", "crash=pull", access_violation,
                  "1/0/0/0"},
        FaultCase{"play_hang", testwav, "play", "hang=play", hangs, "1/1/0/0"},
        FaultCase{"decode_hang", testwav, "play", "hang=decode", hangs, "1/1/0/0"},
        FaultCase{"init_fault", L"testplugins-faulting\\in_initcrash.dll", "quit", nullptr,
                  access_violation, "1/0/0/0"},
        FaultCase{"init_hang", L"testplugins-faulting\\in_inithang.dll", "quit", nullptr, hangs,
                  "1/0/0/0"},
        FaultCase{"quit_fault", L"testplugins-faulting\\in_quitcrash.dll", "quit", nullptr,
                  access_violation, "1/0/0/1"}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

}  // namespace
