// Stored configuration blocks for the tests that hand one to the component DLL's
// load_settings, written record by record with the component's own writer
// (write_setting_record), so that no test spells out length bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "setting_block.h"

namespace testsupport {

using setting_bytes = std::vector<std::uint8_t>;

// block with one record appended: name and data as they are.
inline setting_bytes with_record(setting_bytes block, const std::string& name,
                                 const std::string& data) {
    wa::write_setting_record(
        name.data(), name.size(), data.data(), data.size(),
        [](const void* bytes, std::size_t length, void* to) {
            const auto* p = static_cast<const std::uint8_t*>(bytes);
            static_cast<setting_bytes*>(to)->insert(static_cast<setting_bytes*>(to)->end(), p,
                                                    p + length);
        },
        &block);
    return block;
}

// The block naming a plug-in folder (UTF-8), with direct reading on and the plug-ins in
// plug-in hosts (isolated) or in the loading process, in the component's own record order.
inline setting_bytes folder_block(const std::string& folder, bool isolated) {
    setting_bytes block = with_record({}, "plugin_path", folder);
    block = with_record(block, "direct_read", std::string(1, '\1'));
    return with_record(block, "isolation", std::string(1, isolated ? '\1' : '\0'));
}

}  // namespace testsupport
