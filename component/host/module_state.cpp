// Module-wide state. The entry point and the host set it once, before any service runs;
// the words are atomic so a test resetting them between cases never races a reader.
#include "module_state.h"

#include <atomic>
#include <mutex>

#include "utf8_buffer.h"

namespace wa {
namespace {

std::atomic<host::host_api*> g_host_api{nullptr};
std::atomic<HINSTANCE> g_module_instance{nullptr};

host::utf8_buffer& file_name_text() {
    static host::utf8_buffer text;
    return text;
}

}  // namespace

host::host_api* host_api_instance() {
    return g_host_api.load(std::memory_order_acquire);
}

HINSTANCE module_instance() {
    return g_module_instance.load(std::memory_order_acquire);
}

const char* component_file_name() {
    return file_name_text().text();
}

void set_host_api(host::host_api* api) {
    g_host_api.store(api, std::memory_order_release);
}

void set_module_instance(HINSTANCE instance) {
    g_module_instance.store(instance, std::memory_order_release);
}

void set_component_file_name(const char* name) {
    file_name_text().assign(name, host::utf8_string::npos);
}

}  // namespace wa
