// Gives a plug-in a local path for an item: a local path is used in place, any other item
// is read whole through the host's file systems and copied into the temporary folder.
// Whatever it copies or links it deletes again at destruction; the item's own files are
// never touched. Runs on the thread that opens the item; takes no lock.
//
// The path is made for the plug-in that will open it: in the ANSI code page, every path
// handed out converts to it exactly; a Unicode plug-in takes any name. Most plug-ins copy
// the path into MAX_PATH characters, so every path handed out is shorter than that.
#pragma once

#include <string>
#include <vector>

#include "staging_names.h"
#include "utf8_buffer.h"

namespace wa {

// How the plug-in that opens the item takes its path.
enum class path_form {
    ansi,  // the ANSI code page
    wide,  // UTF-16, by a Unicode plug-in
};

class local_file {
public:
    local_file() = default;
    local_file(const local_file&) = delete;
    local_file& operator=(const local_file&) = delete;
    virtual ~local_file();

    // Classifies the item's UTF-8 path and sets local_path() for a plug-in taking paths in
    // form; false when a copy failed. Called once.
    bool prepare(const char* item_path, path_form form = path_form::ansi);

    // UTF-8; its form for the plug-in reaches it unchanged. "" until prepare.
    const char* local_path() const { return path_.text(); }
    // The path is a temporary copy of this object's, deleted with it.
    bool staged_copy() const { return owns_file_; }
    path_kind kind() const { return kind_; }
    // The companion files staged beside a staged local item, in the order they were made.
    const std::vector<std::string>& companions() const { return companions_; }

private:
    struct sibling;

    static std::vector<sibling> siblings_of(const std::wstring& folder, const std::string& name);
    bool copy_to_temp(const char* item_path, const std::string& name);
    void stage_unfit_local();
    void stage_companions(const std::wstring& folder, const std::vector<sibling>& siblings,
                          const std::string& staged_stem);
    bool make_staging_folder();
    std::string staging_name(const std::string& name) const;
    bool fits(const std::string& path) const;

    host::utf8_buffer path_;
    path_kind kind_ = plain;
    path_form form_ = path_form::ansi;
    // Set while path_ names a file of ours (a copy or a link) that destruction deletes.
    bool owns_file_ = false;
    // The unique folder of the temporary folder holding that file; "" when none was made.
    host::utf8_buffer folder_;
    // Copies or links of the item's companion files inside folder_, deleted with it.
    std::vector<std::string> companions_;
};

}  // namespace wa
