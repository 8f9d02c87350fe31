// File names as Windows takes them: the file name of a path, whether a path is a full one,
// and the names it opens as devices in every folder. Header-only and free of Win32, so that the
// component, the host program and the fuzz targets share one rule; nothing here touches a file.
#pragma once

#include <string>

namespace host {

// The text after the last '\' or '/' of path (UTF-8 or UTF-16); the whole path without one.
template <typename String>
String path_file_name(const String& path) {
    using unit = typename String::value_type;
    static const unit separators[] = {unit('\\'), unit('/'), unit(0)};
    const typename String::size_type sep = path.find_last_of(separators);
    return sep == String::npos ? path : path.substr(sep + 1);
}

// Whether path (UTF-8 or UTF-16) is a full Windows path, so that a module is loaded by
// exactly this path and never by a search: "X:\..." or "X:/..." for a drive letter X, or
// "\\server\..." (also "\\?\...").
template <typename String>
bool full_windows_path(const String& path) {
    using unit = typename String::value_type;
    const auto letter = [](unit c) {
        return (c >= unit('A') && c <= unit('Z')) || (c >= unit('a') && c <= unit('z'));
    };
    const auto slash = [](unit c) { return c == unit('\\') || c == unit('/'); };
    if (path.size() < 3) return false;
    if (letter(path[0]) && path[1] == unit(':') && slash(path[2])) return true;
    return path[0] == unit('\\') && path[1] == unit('\\');
}

// Whether Windows opens a file of this UTF-8 name as a device, in any folder and with any
// extension: the part before the first dot, trailing spaces dropped and ASCII letters in
// either case, is CON, PRN, AUX, NUL, CONIN$ or CONOUT$, or COM or LPT with one digit; the
// superscripts 1, 2 and 3 count as digits there.
inline bool windows_device_name(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (base == device) return true;
    if (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0) return false;
    const std::string digit = base.substr(3);
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace host
