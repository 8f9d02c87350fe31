// The component's decoder as the host sees it (input_service).
#pragma once

#include "host_sdk.h"

namespace wa {

// A new decoder object holding one reference; null when memory runs out.
host::input_service* create_wa_input();

}  // namespace wa
