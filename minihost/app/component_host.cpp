/*
 * Takes the component DLL from loading to unloading. Load fetches the root interface,
 * load_settings hands it the stored block with the command line's edits applied, start finds the
 * services and runs the start-up hook, and finish tears everything down. They must run in that
 * order, since load_settings and start call through root_, which only load sets. A failed load or
 * start leaves what it acquired for finish to clean up. save_settings_ ties the two ends together:
 * load_settings clears it when the file must stay untouched, and finish obeys it.
 */
#include "component_host.h"

#include <cstring>
#include <vector>

#include "file_names.h"
#include "minihost.h"
#include "setting_block.h"
#include "stored_settings.h"
#include "win_util.h"

namespace app {
namespace {

bool same_guid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

std::vector<std::string> names_of(const std::vector<std::uint8_t>& block,
                                  const std::string& record) {
    std::vector<std::uint8_t> data;
    std::vector<std::string> names;
    // A missing record and one that does not parse both give an empty list; the clear drops any
    // names a failed parse may have left behind.
    if (setting_record_data(block, record, &data) &&
        !wa::parse_name_list(data.data(), data.size(), &names))
        names.clear();
    return names;
}

// A null node gives null, which is how the page and about services stay optional. The cast is
// unchecked, so T must be the type that belongs to the class GUID the node was matched by.
template <class T>
T* create_from(host::service_node* node) {
    return node ? static_cast<T*>(node->create()) : nullptr;
}

}  // namespace

component_host::component_host(host::host_api* api, std::wstring settings_file)
    : api_(api), settings_file_(std::move(settings_file)) {}

component_host::~component_host() {
    finish();
}

bool component_host::load(const std::wstring& dll_path, std::string* error) {
    dll_path_ = dll_path;
    module_ = LoadLibraryW(dll_path.c_str());
    if (!module_) {
        *error = "cannot load the component " + narrow(dll_path) + ": " + error_text();
        return false;
    }
    auto get = reinterpret_cast<host::get_interface_fn>(
        reinterpret_cast<void*>(GetProcAddress(module_, host::get_interface_export)));
    // From here on a failure leaves module_ set, and finish frees it.
    if (!get) {
        *error = narrow(dll_path) + " does not export " + host::get_interface_export;
        return false;
    }
    root_ = get(api_, module_);
    if (!root_) {
        *error = "the component's entry point gave no interface";
        return false;
    }
    // Checked before any other slot is called, because the remaining slots can be relied on only
    // when both sides mean the same interface version.
    const unsigned version = root_->interface_version();
    if (version != host::component_interface_version) {
        *error = "the component speaks interface version " + std::to_string(version) +
                 ", this host speaks " + std::to_string(host::component_interface_version);
        // With root_ null, finish will not call save_settings through an interface of another
        // version, and the settings file stays as it was.
        root_ = nullptr;
        return false;
    }
    root_->set_module_paths(narrow(folder_of(dll_path)).c_str(),
                            narrow(host::path_file_name(dll_path)).c_str());
    return true;
}

void component_host::load_settings(const std::string& plugin_folder,
                                   std::optional<bool> isolation) {
    setting_edits edits;
    edits.isolation = isolation;
    // Without list edits the other overload has no path that returns false, so there is no message
    // to pass on.
    std::string unused;
    load_settings(plugin_folder, edits, &unused);
}

bool component_host::load_settings(const std::string& plugin_folder, const setting_edits& edits,
                                   std::string* error) {
    std::vector<std::uint8_t> stored;
    bool exists = false;
    if (!read_whole_file(settings_file_, &stored, &exists)) {
        // Leave the file alone at the end too: it may hold what the user wants back.
        save_settings_ = false;
        complain("cannot read the settings file " + narrow(settings_file_) +
                 "; the component keeps its defaults and the file is left as it is");
    }
    // Set inside the stored block itself, so that the choice holds whatever else the file
    // holds, damage included, and every other record reaches the component as stored.
    if (edits.isolation)
        stored = with_setting_record(stored, "isolation",
                                     {static_cast<std::uint8_t>(*edits.isolation ? 1 : 0)});
    // Each edit reads its list from the block the previous edits produced, so two edits of the
    // same record add up.
    for (const auto& list : edits.lists) {
        std::string joined;
        if (!wa::join_name_list(edited_names(names_of(stored, list.first), list.second), &joined)) {
            // Nothing was handed over, so the component would store its defaults over the
            // user's file.
            save_settings_ = false;
            *error = "the " + list.first +
                     " list cannot be stored: a name is not UTF-8, or the list is over " +
                     std::to_string(wa::max_name_list_bytes / 1024) + " KiB";
            return false;
        }
        stored = with_setting_record(stored, list.first,
                                     std::vector<std::uint8_t>(joined.begin(), joined.end()));
    }
    // Kept before the plug-in folder goes over as a block of its own, so handed_names sees the
    // edited lists but never that folder.
    handed_ = stored;
    if (!stored.empty()) root_->load_settings(stored.data(), static_cast<unsigned>(stored.size()));
    if (!plugin_folder.empty()) {
        const std::vector<std::uint8_t> block = plugin_path_block(plugin_folder);
        root_->load_settings(block.data(), static_cast<unsigned>(block.size()));
    }
    return true;
}

std::vector<std::string> component_host::handed_names(const std::string& record) const {
    return names_of(handed_, record);
}

bool component_host::start(std::string* error) {
    host::service_node* hooks_node = nullptr;
    host::service_node* page_node = nullptr;
    host::service_node* about_node = nullptr;
    for (host::service_node* n = root_->first_service(); n; n = n->next) {
        // The first node of each class wins; a later duplicate matches no branch and is passed
        // over. The input node is only remembered here, because new_input creates a decoder from
        // it on each call.
        if (same_guid(n->cls, host::input_service_class) && !input_node_)
            input_node_ = n;
        else if (same_guid(n->cls, host::startup_hooks_class) && !hooks_node)
            hooks_node = n;
        else if (same_guid(n->cls, host::config_page_class) && !page_node)
            page_node = n;
        else if (same_guid(n->cls, host::component_about_class) && !about_node)
            about_node = n;
    }
    // Only these two services are required. When both are lacking, the message names the input
    // service.
    if (!input_node_ || !hooks_node) {
        *error = std::string("the component offers no ") +
                 (input_node_ ? "start-up hooks" : "input service");
        return false;
    }
    hooks_ = create_from<host::startup_hooks>(hooks_node);
    page_ = create_from<host::config_page>(page_node);
    about_ = create_from<host::component_about>(about_node);
    if (!hooks_) {
        *error = "the component's start-up hooks could not be created";
        return false;
    }
    root_->set_services_ready(true);
    hooks_->at_startup();
    // Set only once the start-up hook has run, so finish calls the shut-down hook only as its
    // counterpart.
    started_ = true;
    return true;
}

// Null as well before start has found the node and after finish. The reference must be released
// before finish, since the decoder's code goes away with the DLL.
host::input_service* component_host::new_input() {
    return create_from<host::input_service>(input_node_);
}

void component_host::finish() {
    if (started_) {
        hooks_->at_shutdown();
        started_ = false;
    }
    if (root_ && save_settings_) {
        // The component writes into memory first, and the file is replaced only after
        // save_settings has returned.
        mh::memory_writer writer;
        root_->save_settings(&writer);
        if (!replace_file_contents(settings_file_, writer.bytes))
            complain("cannot write the settings file " + narrow(settings_file_) + ": " +
                     error_text());
    }
    // Clearing root_, the service pointers and module_ makes a second finish do nothing, as when
    // the destructor follows an explicit call.
    root_ = nullptr;
    // Released before FreeLibrary, because release runs code inside the DLL. The casts give the
    // three pointers the one type the braced list needs.
    for (host::service_base* s :
         {static_cast<host::service_base*>(hooks_), static_cast<host::service_base*>(page_),
          static_cast<host::service_base*>(about_)})
        if (s) s->release();
    hooks_ = nullptr;
    page_ = nullptr;
    about_ = nullptr;
    input_node_ = nullptr;
    if (module_) {
        FreeLibrary(module_);
        module_ = nullptr;
    }
}

}  // namespace app
