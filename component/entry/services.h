// The component's service list: the four factories the host walks from the head.
#pragma once

#include "host_sdk.h"

namespace wa {

// Head of the list, read from which it runs component_about, input_service,
// startup_hooks, config_page. Built while the module loads and never changed after.
host::service_node* first_service_node();

}  // namespace wa
