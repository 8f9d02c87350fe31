// info --json: every field the component reported for an item as one JSON object on one
// line, one line per item, for scripts. Text only; the command writes it.
#pragma once

#include <string>

#include "minihost.h"

namespace app {

// {"item", "plugin", "length" (seconds, null when unknown), "meta", "tech"}; a field name
// given more than once holds an array of its values. Text that is not valid UTF-8 has the
// bad bytes replaced rather than failing the whole object.
std::string info_json(const std::string& path, const std::string& plugin,
                      const mh::item_info& info);

}  // namespace app
