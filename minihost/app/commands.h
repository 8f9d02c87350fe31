// The program's commands. Each returns an exit code (exit_codes.h) and has said why on
// stderr when it is not exit_ok. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "component_host.h"
#include "minihost.h"
#include "options.h"

namespace app {

// An item as the host names it: an absolute Windows path, or an address left as given.
struct item_ref {
    std::string path;
    bool local = true;
    bool missing = false;  // a local item that is not there
};

// The item given on the command line, as the host names it.
item_ref item_named(const std::string& given);
// Says that the item is not there; answers the code that gives.
int say_missing(const item_ref& item);

int run_plugins(component_host& component);
// Each item in turn, a failed one said on stderr; exit_ok when every item was read, else the
// code of the first that failed.
int run_info(component_host& component, const mh::host_api& api, const options& opts,
             const std::vector<item_ref>& items);
int run_decode(component_host& component, mh::host_api& api, const options& opts,
               const item_ref& item);
int run_page(component_host& component, const options& opts);

// Set from the console control handler; the decode loop stops at the next block.
void request_stop();

}  // namespace app
