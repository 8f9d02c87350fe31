// The component's one export and its static component_root. The export keeps what the
// host hands over and checks nothing; nothing here throws back into the host.
#include <windows.h>

#include "host_sdk.h"
#include "module_state.h"
#include "services.h"
#include "setting.h"

namespace {

class root final : public host::component_root {
public:
    unsigned interface_version() override { return host::component_interface_version; }
    host::service_node* first_service() override { return wa::first_service_node(); }
    void save_settings(host::config_writer* writer) override {
        try {
            wa::save_settings(writer);
        } catch (...) {
        }
    }
    void load_settings(const void* data, unsigned size) override {
        try {
            wa::load_settings(data, size);
        } catch (...) {
        }
    }
    void reset_settings() override {}
    // Only the file name is kept: it is the source of every console line.
    void set_module_paths(const char*, const char* file_name) override {
        try {
            wa::set_component_file_name(file_name);
        } catch (...) {
        }
    }
    void set_services_ready(bool) override {}
};

root g_root;

}  // namespace

extern "C" __declspec(dllexport) host::component_root* corvidhall_get_interface(host::host_api* api,
                                                                                HINSTANCE module) {
    wa::set_host_api(api);
    wa::set_module_instance(module);
    return &g_root;
}
