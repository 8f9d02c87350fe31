/*
 * Wraps Win32 calls so that the rest of the program deals in std::string, std::wstring and bool.
 * Text inside the program is UTF-8 and is turned into UTF-16 only for the system calls. Failures
 * come back as return values, and the reason stays in the thread's last error, which error_text
 * turns into words, so ask for it before making another Win32 call. Replacing a file goes through
 * a temporary name, a closed handle and then a rename, in that order.
 */
#include "win_util.h"

#include <cstdio>

#include "file_names.h"

namespace app {

std::wstring widen(const std::string& utf8) {
    // The conversion call rejects a length of 0, so empty text is answered here. Otherwise one
    // call measures and a second fills. The length is passed explicitly, so no terminator is
    // counted and embedded nulls survive.
    if (utf8.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    return w;
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &s[0], n, nullptr,
                        nullptr);
    return s;
}

std::wstring program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return L".";
        // A result equal to the buffer size means the path was cut short, so the buffer doubles
        // (260, 520, 1040) until the result is smaller.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return folder_of(path);
}

std::wstring full_path(const std::wstring& path) {
    // With no buffer the call returns the size including the terminator, then the length without
    // it: 5 and then 4 for "C:\a". Hence the second resize.
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring out(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, &out[0], nullptr);
    out.resize(n);
    return out;
}

std::wstring folder_of(const std::wstring& path) {
    size_t sep = path.find_last_of(L"\\/");
    return sep == std::wstring::npos ? std::wstring(L".") : path.substr(0, sep);
}

bool is_device_path(const std::wstring& given, const std::wstring& full) {
    // Full path resolution can turn a bare "NUL" into "\\.\NUL", which this prefix catches. Names
    // it leaves alone are tested below.
    if (full.compare(0, 4, L"\\\\.\\") == 0) return true;
    // A drive-relative name ("C:NUL") names its file after the colon (npos + 1 is 0).
    const std::wstring name = host::path_file_name(given);
    return host::windows_device_name(narrow(name.substr(name.find_last_of(L':') + 1)));
}

bool is_directory(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass as a directory.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_file(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

bool file_identity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info) {
    // Asking only for attributes and sharing everything lets this open a file that others are
    // using. Directories cannot be opened with these flags, so same_file answers false for them.
    HANDLE f = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(f, info) != 0;
    CloseHandle(f);
    return ok;
}

}  // namespace

bool same_file(const std::wstring& a, const std::wstring& b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return file_identity(a, &x) && file_identity(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

bool read_whole_file(const std::wstring& path, std::vector<std::uint8_t>* bytes, bool* exists) {
    bytes->clear();
    *exists = false;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        // Any other failure, such as a sharing violation, returns false with *exists still false,
        // so callers must check the result before *exists.
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
    }
    *exists = true;
    bool ok = true;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(f, &size) || size.QuadPart > (1 << 24)) {
        ok = false;  // a settings file is small; anything else is not ours
    } else {
        bytes->resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        // An empty file skips the read and succeeds with no bytes. A short read counts as failure.
        if (!bytes->empty() &&
            (!ReadFile(f, bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr) ||
             got != bytes->size()))
            ok = false;
    }
    CloseHandle(f);
    if (!ok) bytes->clear();
    return ok;
}

std::wstring temporary_name_for(const std::wstring& target) {
    // For "a.wav" in process 1234 this gives "a.wav.tmp1234". The name is the same on each call,
    // so one process can have only one write of a target under way.
    return target + L".tmp" + std::to_wstring(GetCurrentProcessId());
}

bool rename_over(const std::wstring& from, const std::wstring& to) {
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool replace_file_contents(const std::wstring& path, const std::vector<std::uint8_t>& bytes) {
    const std::wstring tmp = temporary_name_for(path);
    HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    bool ok = bytes.empty() ||
              (WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
               put == bytes.size());
    // Closed even after a failed write, and before the rename, because the handle shares nothing
    // and would block it.
    ok = CloseHandle(f) && ok;
    if (ok) ok = rename_over(tmp, path);
    if (!ok) {
        // DeleteFileW may overwrite the last error, so it is kept for the caller's error_text().
        DWORD e = GetLastError();
        DeleteFileW(tmp.c_str());
        SetLastError(e);
    }
    return ok;
}

std::string error_text(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring w = n && text ? std::wstring(text, n) : std::wstring();
    // FormatMessageW allocated this buffer itself, so it must go back through LocalFree once
    // copied.
    if (text) LocalFree(text);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L'.')) w.pop_back();
    if (w.empty()) return "error " + std::to_string(code);
    return narrow(w);
}

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void complain(const std::string& line) {
    std::fputs("corvidhall_host: ", stderr);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void to_stderr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

bool stderr_is_terminal() {
    // Output redirected to a disk file or a pipe has another type and gives false.
    return GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR;
}

}  // namespace app
