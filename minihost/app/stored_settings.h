// The component's stored configuration block as the host program edits it on the user's
// behalf: the record naming the plug-in folder, a record replaced or added, a record read,
// and a stored list of names edited. The block's bytes are read as the component reads them
// (setting_block.h); no file is touched here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// The stored configuration record that names the plug-in folder: u32 name length,
// "plugin_path", u32 value length, the value's UTF-8 bytes.
std::vector<std::uint8_t> plugin_path_block(const std::string& folder);

// The stored block with the record of this name holding data: every such record (names
// compared up to their first zero byte, as the component reads them) is given data in place
// of its own; with none, a record is added after the last one the component reads, before
// any bytes it would not read. Every other record stays as it was, byte for byte.
std::vector<std::uint8_t> with_setting_record(const std::vector<std::uint8_t>& block,
                                              const std::string& name,
                                              const std::vector<std::uint8_t>& data);

// The data of the last record of this name that the component reads (it takes the later of
// two), names compared as with_setting_record compares them; false when there is none.
bool setting_record_data(const std::vector<std::uint8_t>& block, const std::string& name,
                         std::vector<std::uint8_t>* data);

// A stored list of names edited: the replacement when one is given, else the list with the
// added names that are not in it yet appended and the removed ones taken out. Names
// compare with ASCII letters folded, as file names and extensions are matched.
struct name_list_edit {
    bool replace = false;
    std::vector<std::string> replacement, add, remove;
};
std::vector<std::string> edited_names(const std::vector<std::string>& stored,
                                      const name_list_edit& edit);

}  // namespace app
