// Staging an item as a local file a plug-in can open by its path. Plug-ins take paths in
// the ANSI code page, so every path handed out for them (a copy's folder and name included)
// converts to it exactly; a path that does not, or one of MAX_PATH characters or more, is
// replaced by one that does. A Unicode plug-in gets every name as it is, in a path shorter
// than MAX_PATH.
#include "local_file.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "file_names.h"
#include "host_services.h"
#include "text_convert.h"
#include "utf8_api.h"
#include "win_handles.h"

namespace wa {

// A file of a staged local item's folder that goes along with it: rest is its name after
// the item's stem when renamed (the stem is replaced by the staged one), else its whole name.
struct local_file::sibling {
    std::wstring name;
    std::wstring rest;
    bool renamed;
    unsigned long long size;
};

namespace {

// What a staged local item takes along from its folder, at most: formats that read a
// sidecar or further parts need a few files, never a whole folder.
constexpr std::size_t max_companions = 32;
constexpr unsigned long long max_companion_bytes = 64ull << 20;

struct reader_ref {
    host::reader* r;
    ~reader_ref() {
        if (r) r->release();
    }
};

struct search_ref {
    HANDLE h;
    ~search_ref() {
        if (h != INVALID_HANDLE_VALUE) FindClose(h);
    }
};

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

std::wstring upper(std::wstring s) {
    if (!s.empty()) CharUpperBuffW(&s[0], static_cast<DWORD>(s.size()));
    return s;
}

// File names compare as Windows compares them: without case.
bool same_file_name(const std::string& a, const std::string& b) {
    return upper(u8::widen(a.c_str())) == upper(u8::widen(b.c_str()));
}

// The form of a local path that Win32 calls take beyond MAX_PATH: absolute, behind "\\?\"
// ("\\?\UNC\" for a share). A path already in that form is kept.
std::wstring long_form(const std::string& utf8_path) {
    const std::wstring wide = u8::widen(utf8_path.c_str());
    if (wide.compare(0, 4, L"\\\\?\\") == 0) return wide;
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return wide;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    if (got == 0 || got >= n) return wide;
    full.resize(got);
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// A "\\?\" path in the form plug-ins take.
std::wstring without_long_prefix(const std::wstring& path) {
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
    return path;
}

// The short 8.3 form of an existing path, UTF-8, whatever its length; "" when the volume
// gives none.
std::string short_path(const std::wstring& long_path) {
    DWORD n = GetShortPathNameW(long_path.c_str(), nullptr, 0);
    if (n == 0) return std::string();
    std::wstring out(n, L'\0');
    DWORD got = GetShortPathNameW(long_path.c_str(), &out[0], n);
    if (got == 0 || got >= n) return std::string();
    out.resize(got);
    return u8::narrow(without_long_prefix(out).c_str());
}

// A hard link costs nothing and reads the same bytes; a copy where the volume has none.
bool link_or_copy(const std::wstring& source, const std::wstring& target) {
    return CreateHardLinkW(target.c_str(), source.c_str(), nullptr) ||
           CopyFileW(source.c_str(), target.c_str(), TRUE);
}

// The temporary folder with its trailing backslash, for ANSI plug-ins in a form that
// converts exactly to ANSI (its short form when the user's name does not); "" when there
// is none.
std::string temp_folder_for(path_form form) {
    host::utf8_buffer temp;
    if (!u8::get_temp_path(&temp) || temp.empty()) return std::string();
    std::string folder = temp.text();
    if (form == path_form::ansi && !converts_exactly_to_ansi(folder.c_str())) {
        folder = short_path(long_form(folder));
        if (folder.empty() || !converts_exactly_to_ansi(folder.c_str())) return std::string();
    }
    if (folder.back() != '\\') folder += '\\';
    return folder;
}

// A name the plug-in gets exactly: kept byte for byte when the ANSI code page carries it.
std::string ansi_safe_name(const std::string& name) {
    std::string safe = safe_file_name(name, false);
    if (converts_exactly_to_ansi(safe.c_str())) return safe;
    return safe_file_name(name, true);
}

}  // namespace

// The files of folder (a "\\?\" form ending in '\') that go along with the item name: those
// whose names start with its stem, and the extension-only sidecars (names starting with
// '.'), by name, as many as the bounds allow.
std::vector<local_file::sibling> local_file::siblings_of(const std::wstring& folder,
                                                         const std::string& name) {
    const std::wstring own = upper(u8::widen(name.c_str()));
    const std::wstring stem = upper(u8::widen(name_stem(name).c_str()));
    std::vector<sibling> found;
    WIN32_FIND_DATAW d;
    const search_ref search{FindFirstFileW((folder + L"*").c_str(), &d)};
    if (search.h == INVALID_HANDLE_VALUE) return found;
    do {
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::wstring entry = d.cFileName;
        const std::wstring key = upper(entry);
        if (key == own || upper(d.cAlternateFileName) == own) continue;
        const bool renamed = !stem.empty() && key.compare(0, stem.size(), stem) == 0;
        if (!renamed && entry[0] != L'.') continue;
        const unsigned long long size =
            static_cast<unsigned long long>(d.nFileSizeHigh) << 32 | d.nFileSizeLow;
        found.push_back({entry, renamed ? entry.substr(stem.size()) : entry, renamed, size});
    } while (FindNextFileW(search.h, &d));

    std::sort(found.begin(), found.end(),
              [](const sibling& a, const sibling& b) { return a.name < b.name; });
    std::vector<sibling> taken;
    unsigned long long bytes = 0;
    for (const sibling& s : found) {
        if (taken.size() == max_companions) break;
        if (s.size > max_companion_bytes - bytes) continue;
        bytes += s.size;
        taken.push_back(s);
    }
    return taken;
}

namespace {

// A plug-in host that read the copy may still be closing its handles as it ends (Wine closes
// them after the process is signalled), or a primary is just letting go of it: the deletion
// gets a short while before the copy is given up.
void delete_staged(const char* utf8_path) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (u8::delete_file(utf8_path)) return;
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return;
        Sleep(20);
    }
}

}  // namespace

local_file::~local_file() {
    try {
        for (const std::string& companion : companions_) delete_staged(companion.c_str());
        if (owns_file_) delete_staged(path_.text());
        if (!folder_.empty()) RemoveDirectoryW(u8::widen(folder_.text()).c_str());
    } catch (...) {
        // Only the conversion's allocation can fail; the copy then stays behind.
    }
}

bool local_file::prepare(const char* item_path, path_form form) {
    if (!item_path) item_path = "";
    form_ = form;
    try {
        const path_class c = classify_path(item_path);
        kind_ = c.kind;
        if (kind_ == local) {
            path_.assign(item_path + c.prefix_length, host::utf8_string::npos);
            if (!fits(path_.text())) stage_unfit_local();
            return true;
        }
        return copy_to_temp(item_path, item_name(item_path));
    } catch (...) {
        return false;
    }
}

// Whether the plug-in gets the file meant when handed path, within the MAX_PATH characters
// (terminator included) that most plug-ins copy it into: in ANSI, exactly, and counted in
// the code page's bytes; in UTF-16, counted in UTF-16 units.
bool local_file::fits(const std::string& path) const {
    if (form_ == path_form::ansi)
        return converts_exactly_to_ansi(path.c_str()) &&
               utf8_to_ansi(path.c_str()).size() < MAX_PATH;
    return u8::widen(path.c_str()).size() < MAX_PATH;
}

// The name a copy or link of the item takes: its own, made safe, and for ANSI plug-ins
// kept byte for byte only when the code page carries it.
std::string local_file::staging_name(const std::string& name) const {
    return form_ == path_form::ansi ? ansi_safe_name(name) : safe_file_name(name, false);
}

// Makes a fresh folder in the temporary folder, so that two items of the same name never
// share a copy.
bool local_file::make_staging_folder() {
    const std::string temp = temp_folder_for(form_);
    if (temp.empty()) return false;
    static volatile LONG counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char unique[40];
        std::snprintf(unique, sizeof unique, "wa%lx_%lx_%lx", GetCurrentProcessId(),
                      static_cast<unsigned long>(InterlockedIncrement(&counter)),
                      static_cast<unsigned long>(GetTickCount()));
        const std::string folder = temp + unique;
        if (CreateDirectoryW(u8::widen(folder.c_str()).c_str(), nullptr)) {
            folder_.assign(folder.c_str(), host::utf8_string::npos);
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

// A local path the plug-in cannot take (one the ANSI code page cannot carry, or one too
// long): the 8.3 form when it fits and keeps the whole extension, and keeps the name too
// when companion files must be found beside it; else a link to (or a copy of) the file
// under a name that fits, with its companions beside it, renamed the same way. Long paths
// are read through their "\\?\" form. When neither can be made the path stays as it is
// and the plug-in fails to open it, as it would have.
void local_file::stage_unfit_local() {
    const std::string original = path_.text();
    const std::string name = host::path_file_name(original);
    const std::wstring source = long_form(original);
    const std::wstring folder = source.substr(0, source.find_last_of(L'\\') + 1);
    const std::vector<sibling> siblings = siblings_of(folder, name);
    const std::string shortened = short_path(source);
    const std::string short_name = host::path_file_name(shortened);
    if (!shortened.empty() && fits(shortened) &&
        equal_ignoring_ascii_case(name_extension(short_name), name_extension(name)) &&
        (siblings.empty() || same_file_name(short_name, name))) {
        path_.assign(shortened.c_str(), host::utf8_string::npos);
        return;
    }
    if (!make_staging_folder()) return;
    const std::string staged = staging_name(name);
    const std::string target = std::string(folder_.text()) + "\\" + staged;
    if (!fits(target) || !link_or_copy(source, u8::widen(target.c_str()))) {
        RemoveDirectoryW(u8::widen(folder_.text()).c_str());
        folder_.truncate(0);
        return;
    }
    path_.assign(target.c_str(), host::utf8_string::npos);
    owns_file_ = true;
    stage_companions(folder, siblings, name_stem(staged));
}

// Each companion is linked or copied beside the staged item under its own name, the item's
// stem replaced by staged_stem, made safe; one that would not fit, or whose name another
// took already, stays behind.
void local_file::stage_companions(const std::wstring& folder, const std::vector<sibling>& siblings,
                                  const std::string& staged_stem) {
    for (const sibling& s : siblings) {
        const std::string rest = u8::narrow(s.rest.c_str());
        const std::string target = std::string(folder_.text()) + "\\" +
                                   staging_name(s.renamed ? staged_stem + rest : rest);
        if (!fits(target)) continue;
        if (link_or_copy(folder + s.name, u8::widen(target.c_str()))) companions_.push_back(target);
    }
}

bool local_file::copy_to_temp(const char* item_path, const std::string& name) {
    reader_ref reader{open_reader(item_path)};
    if (!reader.r) return false;

    // An empty item is staged as an empty file: nothing to allocate, read or write.
    const unsigned length = reader.r->get_length();
    std::unique_ptr<char, decltype(&std::free)> buffer(
        length ? static_cast<char*>(std::malloc(length)) : nullptr, &std::free);
    if (length && !buffer) return false;
    if (length && !reader.r->read(buffer.get(), length)) return false;

    if (!make_staging_folder()) return false;
    path_.assign(folder_.text(), host::utf8_string::npos);
    path_.append("\\", 1);
    const std::string safe = staging_name(name);
    path_.append(safe.c_str(), host::utf8_string::npos);

    unique_file file(u8::create_file(path_.text(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        path_.truncate(0);
        return false;
    }
    owns_file_ = true;
    if (length) {
        DWORD written = 0;
        // A short write leaves a truncated copy that a plug-in would misread: a failure too.
        if (!WriteFile(file.get(), buffer.get(), length, &written, nullptr) || written != length) {
            console_message(severity_info, "write file error.");
            return false;
        }
    }
    return true;
}

}  // namespace wa
