// The four services the component offers and their factory nodes. The nodes are built
// while the module loads, after the plugin_path setting, each inserting itself at the
// head of the list. Every member here is called by the host and must not throw.
#include "services.h"

#include "input_winamp.h"
#include "module_state.h"
#include "prefs_dialog.h"
#include "setting.h"
#include "wa_input.h"

namespace wa {
namespace {

// Common slots of a static service: references change nothing and no class is offered.
template <class Interface>
class static_service : public Interface {
public:
    int release() override { return 1; }
    int add_ref() override { return 1; }
    host::service_base* query_service_class(const GUID*) override { return nullptr; }
};

class page_service final : public static_service<host::config_page> {
public:
    HWND create(HWND parent) override {
        try {
            return create_prefs_page(module_instance(), parent);
        } catch (...) {
            return nullptr;
        }
    }
    const char* get_name() override { return "Wrapper for Winamp input"; }
    const char* parent_page_name() override { return "Input"; }
};

// The start hook holds a reference to the registry; the end hook ends whatever registry
// exists, also one that the page or a decoder built without a start. Both run on the
// host's thread.
class hooks_service final : public static_service<host::startup_hooks> {
public:
    void at_startup() override {
        try {
            registry_ = inputWinamp::instance_ref();
        } catch (...) {
        }
    }
    // The plug-ins are unloaded now, or by the thread that ends the last playback still
    // open; decoders released later find a registry that answers nothing.
    void at_shutdown() override {
        try {
            inputWinamp::destroy_instance();
            registry_.reset();
        } catch (...) {
        }
    }
    void on_idle() override {}

private:
    registry_ref registry_;
};

class about_service final : public static_service<host::component_about> {
public:
    void module_file_name(host::utf8_string* out) override { give(out, component_file_name()); }
    void display_name(host::utf8_string* out) override {
        give(out, "Wrapper for Winamp input plugin");
    }
    void version_text(host::utf8_string* out) override { give(out, "0.0.5"); }
    void about_text(host::utf8_string* out) override {
        give(out, "Wrapper for Winamp input plugin\n");
    }

private:
    static void give(host::utf8_string* out, const char* text) {
        if (out) out->assign(text, host::utf8_string::npos);
    }
};

// Inserts a node at the head of the list as it is built.
class node_base : public host::service_node {
protected:
    node_base(const GUID& service_class, host::service_node** head) {
        cls = service_class;
        next = *head;
        *head = this;
    }
    ~node_base() = default;
};

// Holds its one service; every create hands out that same object.
template <class Service>
class single_node final : public node_base {
public:
    single_node(const GUID& service_class, host::service_node** head)
        : node_base(service_class, head) {}
    host::service_base* create() override {
        service_.add_ref();
        return &service_;
    }

private:
    Service service_;
};

// Every create makes a new decoder holding one reference.
class input_node final : public node_base {
public:
    explicit input_node(host::service_node** head) : node_base(host::input_service_class, head) {}
    host::service_base* create() override {
        try {
            return create_wa_input();
        } catch (...) {
            return nullptr;
        }
    }
};

// Members are built in declaration order: the setting first, then the nodes in the order
// page, hooks, input, about, so the list reads from the head about, input, hooks, page.
struct service_list {
    const bool setting_built = (static_cast<void>(plugin_path()), true);
    host::service_node* head = nullptr;
    single_node<page_service> page{host::config_page_class, &head};
    single_node<hooks_service> hooks{host::startup_hooks_class, &head};
    input_node input{&head};
    single_node<about_service> about{host::component_about_class, &head};
};

service_list& services() {
    static service_list list;
    return list;
}

// Builds the list while the module loads rather than at the host's first request.
service_list& g_services_at_load = services();

}  // namespace

host::service_node* first_service_node() {
    return services().head;
}

}  // namespace wa
