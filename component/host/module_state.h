// Module-wide state set by the entry point and the host: the host interface, the
// component's module handle and its file name (the source of every console line).
#pragma once

#include <windows.h>

#include "host_sdk.h"

namespace wa {

host::host_api* host_api_instance();
HINSTANCE module_instance();
// The component file name as the host reported it; "" until set.
const char* component_file_name();

void set_host_api(host::host_api* api);
void set_module_instance(HINSTANCE instance);
void set_component_file_name(const char* name);

}  // namespace wa
