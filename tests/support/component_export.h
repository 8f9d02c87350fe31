// The component as a player reaches it: a loaded module's export, handed the host.
#pragma once

#include <windows.h>

#include "host_sdk.h"

namespace testsupport {

// The root the component's export gives for host; null when the module has no such export
// or the export gives none.
inline host::component_root* component_root_of(HMODULE module, host::host_api* host) {
    auto get = reinterpret_cast<host::get_interface_fn>(
        reinterpret_cast<void*>(GetProcAddress(module, host::get_interface_export)));
    return get ? get(host, module) : nullptr;
}

}  // namespace testsupport
