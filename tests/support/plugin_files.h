// Where the test plug-ins are, how to load one with its call log, and scratch folders
// for files the tests hand to plug-ins.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "test_plugin_api.h"

namespace tp {

inline std::wstring widen(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &w[0], n);
    return w;
}

inline std::string narrow(const std::wstring& wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &s[0], n, nullptr, nullptr);
    return s;
}

// The folder of the test program, with a trailing backslash (bin/).
inline std::wstring bin_dir() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L'\\') + 1);
}

// A test module by file name: from bin/testplugins, or from bin/testplugins-broken for
// those that do not load, bin/testplugins-faulting for those that fault in Init or Quit and
// bin/testplugins-twins for second copies claiming the same extensions, which are kept apart
// so that the first folder loads cleanly with one plug-in per extension.
inline std::wstring plugin_file(const wchar_t* name) {
    for (const wchar_t* folder :
         {L"testplugins\\", L"testplugins-faulting\\", L"testplugins-twins\\"}) {
        const std::wstring path = bin_dir() + folder + name;
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return path;
    }
    return bin_dir() + L"testplugins-broken\\" + name;
}

inline test_plugin_log* log_of(HMODULE module) {
    auto fn = reinterpret_cast<test_plugin_log_fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, TEST_PLUGIN_LOG_EXPORT)));
    return fn ? fn() : nullptr;
}

inline void reset_log(HMODULE module) {
    auto fn = reinterpret_cast<test_plugin_reset_fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, TEST_PLUGIN_RESET_EXPORT)));
    if (fn) fn();
}

// A folder of its own under the temporary folder, removed with everything in it.
class scratch_dir {
public:
    explicit scratch_dir(const wchar_t* tag = L"test") {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        static LONG counter = 0;
        path_ = std::wstring(temp) + L"wa_" + tag + L"_" + std::to_wstring(GetCurrentProcessId()) +
                L"_" + std::to_wstring(InterlockedIncrement(&counter));
        // An earlier process with the same id may have left one behind (a module it still
        // had loaded at exit could not be deleted): start from an empty folder.
        remove_tree(path_);
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~scratch_dir() { remove_tree(path_); }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::wstring& path() const { return path_; }
    std::string utf8() const { return narrow(path_); }

    std::wstring file(const wchar_t* name) const { return path_ + L"\\" + name; }
    // Copies a test module (see plugin_file) into this folder.
    void copy_plugin(const wchar_t* name) const {
        EXPECT_TRUE(CopyFileW(plugin_file(name).c_str(), file(name).c_str(), FALSE))
            << narrow(name);
    }
    // Creates a sub-folder (UTF-8 name) and answers its full path.
    std::wstring subdir(const std::string& name) const {
        std::wstring p = path_ + L"\\" + widen(name);
        CreateDirectoryW(p.c_str(), nullptr);
        return p;
    }
    // Writes a file (UTF-8 name, relative to this folder) and answers its UTF-8 path.
    std::string write(const std::string& name, const std::string& content) const {
        std::wstring p = path_ + L"\\" + widen(name);
        HANDLE f = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(f, content.data(), DWORD(content.size()), &written, nullptr);
        CloseHandle(f);
        return narrow(p);
    }

private:
    static void remove_tree(const std::wstring& dir) {
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &data);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = data.cFileName;
                if (name == L"." || name == L"..") continue;
                std::wstring p = dir + L"\\" + name;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    remove_tree(p);
                } else {
                    DeleteFileW(p.c_str());
                }
            } while (FindNextFileW(h, &data));
            FindClose(h);
        }
        RemoveDirectoryW(dir.c_str());
    }

    std::wstring path_;
};

}  // namespace tp
