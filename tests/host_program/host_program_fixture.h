// What the tests of the host program share: running corvidhall_host.exe as a person or a
// script runs it, in a test folder of its own, and reading what it wrote (files, WAV
// chunks) and what it left (files in the test folder, staged copies in the temporary one).
#pragma once

// winsock2.h before windows.h, which would otherwise bring the old winsock.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace hp {

using bytes = std::vector<std::uint8_t>;

inline std::wstring widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

inline std::string narrow(const std::wstring& w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr,
                        nullptr);
    return s;
}

inline std::wstring exe_folder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/"));
}

// Shares writing too: the program's output logs are read right after its end is signalled,
// and under Wine its handles may still be closing then.
inline bool read_file(const std::wstring& path, bytes* out) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD size = GetFileSize(f, nullptr), got = 0;
    out->assign(size, 0);
    BOOL ok = size == 0 || ReadFile(f, out->data(), size, &got, nullptr);
    CloseHandle(f);
    return ok && got == size;
}

inline void write_file(const std::wstring& path, const void* data, size_t size) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << narrow(path);
    DWORD put = 0;
    WriteFile(f, data, static_cast<DWORD>(size), &put, nullptr);
    CloseHandle(f);
    ASSERT_EQ(put, size);
}

inline void write_file(const std::wstring& path, const std::string& text) {
    write_file(path, text.data(), text.size());
}

inline std::uint32_t u32(const bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
inline unsigned u16(const bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8;
}

// The chunks of a RIFF WAV file that the checks need.
struct wav {
    bool ok = false;
    std::uint32_t riff_size = 0;
    unsigned format = 0, channels = 0, rate = 0, byte_rate = 0, block_align = 0, bits = 0;
    bool has_fact = false;
    std::uint32_t fact_frames = 0;
    bytes data;
};

inline wav parse_wav(const bytes& b) {
    wav w;
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(&b[8], "WAVE", 4))
        return w;
    w.riff_size = u32(b, 4);
    bool fmt = false, data = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = u32(b, at + 4);
        const size_t body = at + 8;
        if (body + size > b.size()) return w;
        if (!std::memcmp(&b[at], "fmt ", 4) && size >= 16) {
            w.format = u16(b, body);
            w.channels = u16(b, body + 2);
            w.rate = u32(b, body + 4);
            w.byte_rate = u32(b, body + 8);
            w.block_align = u16(b, body + 12);
            w.bits = u16(b, body + 14);
            fmt = true;
        } else if (!std::memcmp(&b[at], "fact", 4) && size >= 4) {
            w.has_fact = true;
            w.fact_frames = u32(b, body);
        } else if (!std::memcmp(&b[at], "data", 4)) {
            w.data.assign(b.begin() + static_cast<long>(body),
                          b.begin() + static_cast<long>(body + size));
            data = true;
        }
        at = body + size + (size & 1);
    }
    w.ok = fmt && data;
    return w;
}

// A 16-bit PCM WAV whose every sample differs (per frame and per channel).
inline bytes make_pcm16_wav(unsigned rate, unsigned channels, unsigned frames) {
    bytes data;
    for (unsigned f = 0; f < frames; ++f)
        for (unsigned c = 0; c < channels; ++c) {
            const auto v = static_cast<std::uint16_t>(f * 37 + c * 12007 + (f % 3 ? 0 : 0x8000));
            data.push_back(static_cast<std::uint8_t>(v));
            data.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    bytes b;
    auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
    auto put32 = [&](std::uint32_t x) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    };
    auto put16 = [&](unsigned x) {
        b.push_back(static_cast<std::uint8_t>(x));
        b.push_back(static_cast<std::uint8_t>(x >> 8));
    };
    tag("RIFF");
    put32(static_cast<std::uint32_t>(36 + data.size()));
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(1);
    put16(channels);
    put32(rate);
    put32(rate * channels * 2);
    put16(channels * 2);
    put16(16);
    tag("data");
    put32(static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

struct run_result {
    DWORD rc = 0xFFFFFFFF;
    DWORD process_id = 0;
    std::string out, err;
    // Staging folders of any process before the run: Wine gives an ended process's number
    // to the next one soon, and one that was ended by force left its folder behind.
    std::vector<std::wstring> staged_before;
};

inline std::wstring quote(const std::wstring& arg) {
    std::wstring q = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        q.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        q += c;
    }
    q.append(slashes * 2, L'\\');
    return q + L"\"";
}

// Names in a folder, without "." and "..".
inline std::vector<std::wstring> names_in(const std::wstring& folder,
                                          const std::wstring& pattern = L"*") {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\" + pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring n = fd.cFileName;
        if (n != L"." && n != L"..") names.push_back(n);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return names;
}

// What the component staged for the process with this id and left in the temporary
// folder: its folders there are named "wa<process id in hex>_...".
inline std::wstring temp_folder_path() {
    wchar_t temp[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    std::wstring folder(temp, n);
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder;
}

inline std::vector<std::wstring> staged_by(DWORD process_id) {
    wchar_t pattern[32];
    std::swprintf(pattern, 32, L"wa%lx_*", static_cast<unsigned long>(process_id));
    return names_in(temp_folder_path(), pattern);
}

// What the run staged and left behind: its process's staging folders that were not there
// before it started.
inline std::vector<std::wstring> staged_by(const run_result& r) {
    std::vector<std::wstring> left;
    for (const std::wstring& name : staged_by(r.process_id))
        if (std::find(r.staged_before.begin(), r.staged_before.end(), name) ==
            r.staged_before.end())
            left.push_back(name);
    return left;
}

// Removes a folder with everything in it, or a file of that name.
inline void remove_tree(const std::wstring& folder) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring n = fd.cFileName;
            if (n == L"." || n == L"..") continue;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(folder + L"\\" + n);
            else
                DeleteFileW((folder + L"\\" + n).c_str());
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(folder.c_str());
    DeleteFileW(folder.c_str());
}

class HostProgram : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> serial{0};
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        dir_ = std::wstring(temp) + L"host_program_" + std::to_wstring(GetCurrentProcessId()) +
               L"_" + std::to_wstring(serial++);
        ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr));
        bin_ = exe_folder();
        plugins_ = bin_ + L"\\testplugins";
        // Outside the folder, so that the folder holds only what a run leaves as output.
        settings_ = dir_ + L".cfg";
    }
    void TearDown() override {
        remove_tree(dir_);
        DeleteFileW(settings_.c_str());
    }

    std::wstring in_dir(const wchar_t* name) const { return dir_ + L"\\" + name; }
    std::wstring in_dir(const std::wstring& name) const { return dir_ + L"\\" + name; }

    // Names in the test's folder.
    std::vector<std::wstring> files() const { return names_in(dir_); }
    bool has_file_starting(const std::wstring& prefix) const {
        for (const std::wstring& n : files())
            if (n.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }

    // Runs the program with exactly these arguments; stdout and stderr go through files
    // outside the test folder so that pipes can never block the program.
    run_result run_raw(const std::vector<std::wstring>& args) {
        run_result r;
        std::wstring cmd = quote(bin_ + L"\\corvidhall_host.exe");
        for (const std::wstring& a : args) cmd += L" " + quote(a);
        // Names of this run's own: a handle of an ended run that Wine is still closing
        // would keep the next run from opening the same name for writing.
        const std::wstring run_name = dir_ + L"." + std::to_wstring(++runs_);
        const std::wstring out_log = run_name + L".out", err_log = run_name + L".err";
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        // Deleting them is shared too, so that they go even while the ended program's
        // handles are still closing.
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
        HANDLE out =
            CreateFileW(out_log.c_str(), GENERIC_WRITE, share, &sa, CREATE_ALWAYS, 0, nullptr);
        HANDLE err =
            CreateFileW(err_log.c_str(), GENERIC_WRITE, share, &sa, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = out;
        si.hStdError = err;
        PROCESS_INFORMATION pi{};
        r.staged_before = names_in(temp_folder_path(), L"wa*_*");
        BOOL started = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      bin_.c_str(), &si, &pi);
        CloseHandle(out);
        CloseHandle(err);
        EXPECT_TRUE(started) << narrow(cmd);
        if (started) {
            r.process_id = pi.dwProcessId;
            if (WaitForSingleObject(pi.hProcess, 90000) != WAIT_OBJECT_0) {
                TerminateProcess(pi.hProcess, 99);
                WaitForSingleObject(pi.hProcess, 5000);
                ADD_FAILURE() << "the program did not end within 90 s: " << narrow(cmd);
            }
            GetExitCodeProcess(pi.hProcess, &r.rc);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
        bytes b;
        if (read_file(out_log, &b)) r.out.assign(b.begin(), b.end());
        if (read_file(err_log, &b)) r.err.assign(b.begin(), b.end());
        DeleteFileW(out_log.c_str());
        DeleteFileW(err_log.c_str());
        return r;
    }

    // The usual way: the test's own settings file and our plug-ins folder.
    run_result run(std::vector<std::wstring> args) {
        args.insert(args.begin(), {L"--settings", settings_, L"--plugins", plugins_});
        return run_raw(args);
    }

    // Decodes item into out.wav and returns the parsed output, checking the exit code.
    wav decode_ok(const std::wstring& item, std::vector<std::wstring> extra = {}) {
        std::vector<std::wstring> args = {L"decode", item, in_dir(L"out.wav")};
        args.insert(args.end(), extra.begin(), extra.end());
        const run_result r = run(args);
        EXPECT_EQ(r.rc, 0u) << r.err;
        bytes b;
        EXPECT_TRUE(read_file(in_dir(L"out.wav"), &b));
        EXPECT_FALSE(has_file_starting(L"out.wav.")) << "a temporary file was left behind";
        last_out_ = r.out;
        return parse_wav(b);
    }

    std::wstring dir_, bin_, plugins_, settings_;
    unsigned runs_ = 0;  // runs of the program so far
    std::string last_out_;
};

}  // namespace hp
