#include "plugin_probe.h"

#include <windows.h>

#include "win_util.h"

namespace app {
namespace {

// The published values: the record's first field is its version, whose high bits tell a
// plug-in that takes UTF-16 paths.
constexpr int unicode_flag = 0x0F000000;
using get_record_fn = void*(__cdecl*)();

bool exports(HMODULE module, const char* name) {
    return GetProcAddress(module, name) != nullptr;
}

}  // namespace

plugin_extras probe_plugin(const std::string& folder, const std::string& file_name) {
    plugin_extras extras;
    std::wstring path = widen(folder);
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    HMODULE module = GetModuleHandleW((path + widen(file_name)).c_str());
    // The folder as given may be spelled otherwise than the loader keeps it.
    if (!module) module = GetModuleHandleW(widen(file_name).c_str());
    if (!module) return extras;
    extras.found = true;
    extras.tags = exports(module, "winampGetExtendedFileInfoW") ||
                  exports(module, "winampGetExtendedFileInfo");
    extras.direct_read = (exports(module, "winampGetExtendedRead_open") ||
                          exports(module, "winampGetExtendedRead_openW")) &&
                         exports(module, "winampGetExtendedRead_getData") &&
                         exports(module, "winampGetExtendedRead_close");
    auto get_record = reinterpret_cast<get_record_fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "winampGetInModule2")));
    if (const void* record = get_record ? get_record() : nullptr)
        extras.unicode = (*static_cast<const int*>(record) & unicode_flag) == unicode_flag;
    return extras;
}

}  // namespace app
