// One row of the registry's list: a loaded plug-in's model and its place. Never changed once
// made, but for the mark a reload sets on a row it took out whose plug-in did not come back;
// shared, so that an item that chose it keeps it across a reload.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "plugin_model.h"
#include "plugin_place.h"

namespace wa {

struct plugin_row {
    plugin_model model;
    std::shared_ptr<plugin_place> place;
    mutable std::atomic<bool> removed{false};
};

// A module of the folder that is not a loaded row: left out by the user, or not loaded.
struct unloaded_row {
    std::string file_name;
    plugin_state state;
};

}  // namespace wa
