// Folders of many plug-ins, for tests and figures that need them: copies of
// bin/testplugins-lib/in_lib.dll named in_lib01.dll, in_lib02.dll, ..., each of which claims
// the extension its name gives (lib01, lib02, ...) and plays tone files under it.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// "lib07" for 7: the extension the copy numbered n claims; at least two digits.
inline std::string numbered_extension(unsigned n) {
    char text[16];
    std::snprintf(text, sizeof text, "lib%02u", n);
    return text;
}

// L"in_lib07.dll" for 7.
inline std::wstring numbered_plugin_name(unsigned n) {
    const std::string ext = numbered_extension(n);
    return L"in_" + std::wstring(ext.begin(), ext.end()) + L".dll";
}

// The module the copies are made from, in the folder of the running program (bin/).
inline std::wstring numbered_plugin_source() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L'\\') + 1) + L"testplugins-lib\\in_lib.dll";
}

// Copies the module into folder, which must exist, as in_lib01.dll .. in_libNN.dll for
// NN = count; the file names copied, in that order, or empty when a copy failed.
inline std::vector<std::wstring> copy_numbered_plugins(const std::wstring& folder, unsigned count) {
    const std::wstring source = numbered_plugin_source();
    std::vector<std::wstring> names;
    for (unsigned n = 1; n <= count; ++n) {
        const std::wstring name = numbered_plugin_name(n);
        if (!CopyFileW(source.c_str(), (folder + L"\\" + name).c_str(), FALSE)) return {};
        names.push_back(name);
    }
    return names;
}

}  // namespace testsupport
