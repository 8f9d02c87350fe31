// The component's pieces set up in a test program (or the benchmark) as a host sets them
// up: a minimal host with its console and neither media database nor http, this program as
// the module instance, and the component's file name. It makes no registry and loads no
// plug-in; the host goes, and is taken back from the component, with the object.
#pragma once

#include <windows.h>

#include "minihost.h"
#include "module_state.h"

namespace testsupport {

class component_test_host {
public:
    component_test_host() : host_(options()) {
        wa::set_host_api(&host_);
        wa::set_module_instance(GetModuleHandleW(nullptr));
        wa::set_component_file_name("input_winamp.dll");
    }
    ~component_test_host() { wa::set_host_api(nullptr); }
    component_test_host(const component_test_host&) = delete;
    component_test_host& operator=(const component_test_host&) = delete;

    mh::host_api& api() { return host_; }
    mh::host_api* operator->() { return &host_; }
    const mh::host_api* operator->() const { return &host_; }

private:
    static mh::host_api::options options() {
        mh::host_api::options opts;
        opts.media_db = false;
        opts.http = false;
        return opts;
    }

    mh::host_api host_;
};

}  // namespace testsupport
