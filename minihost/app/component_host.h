// Loads the component and keeps it for the run the way the player does: the export, the
// component_root slots and the service list are the only way in. Lifetime, in order:
// load (export, module paths), stored settings in, services created, start-up hook;
// finish runs the shut-down hook, stores the settings back and unloads the module.
// Everything runs on the program's main thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_sdk.h"
#include "stored_settings.h"

namespace app {

// Edits of the stored block's records that the command line asks for.
struct setting_edits {
    std::optional<bool> isolation;
    // Each stored list of names (records "disabled_plugins", "plugin_order",
    // "direct_read_off", "excluded_extensions") with its edit.
    std::vector<std::pair<std::string, name_list_edit>> lists;
};

class component_host {
public:
    // settings_file: where the component's stored configuration block is kept, as is.
    component_host(host::host_api* api, std::wstring settings_file);
    ~component_host();
    component_host(const component_host&) = delete;
    component_host& operator=(const component_host&) = delete;

    // Loads the DLL and calls its export and set_module_paths. False with a message.
    bool load(const std::wstring& dll_path, std::string* error);
    // Hands over the stored block from the settings file, its isolation record set to the
    // choice when one is given, then, when folder is not empty, a block naming that plug-in
    // folder (a later record wins inside the component).
    void load_settings(const std::string& plugin_folder,
                       std::optional<bool> isolation = std::nullopt);
    // The same with each list record of edits replaced by its edited list (a stored list the
    // component would ignore counts as empty). False with a message, handing over nothing
    // and leaving the settings file as it is, when an edited list could not be stored.
    bool load_settings(const std::string& plugin_folder, const setting_edits& edits,
                       std::string* error);
    // The names of a list record in the block that was handed over; none when it holds no
    // such record or one the component ignores.
    std::vector<std::string> handed_names(const std::string& record) const;
    // Walks the service list, creates the services, runs the start-up hook.
    bool start(std::string* error);

    // A new decoder from the input factory (one reference), or null.
    host::input_service* new_input();
    host::config_page* page() const { return page_; }
    host::component_about* about() const { return about_; }
    const std::wstring& dll_path() const { return dll_path_; }

    // Shut-down hook, settings back to the file, services released, module unloaded.
    // Called by the destructor when not called before.
    void finish();

private:
    host::host_api* api_;
    std::wstring settings_file_;
    std::wstring dll_path_;
    std::vector<std::uint8_t> handed_;  // the stored block as it was handed over
    HMODULE module_ = nullptr;
    host::component_root* root_ = nullptr;
    host::service_node* input_node_ = nullptr;
    host::startup_hooks* hooks_ = nullptr;
    host::config_page* page_ = nullptr;
    host::component_about* about_ = nullptr;
    bool started_ = false;
    bool save_settings_ = true;
};

// Releases the decoder it holds; the component stops the plug-in and deletes any
// temporary copy when the last reference goes.
class decoder_ref {
public:
    explicit decoder_ref(host::input_service* s) : s_(s) {}
    ~decoder_ref() {
        if (s_) s_->release();
    }
    decoder_ref(const decoder_ref&) = delete;
    decoder_ref& operator=(const decoder_ref&) = delete;
    host::input_service* operator->() const { return s_; }
    host::input_service* get() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }

private:
    host::input_service* s_;
};

}  // namespace app
