// Helpers over the host's services. Each reference taken from the host is released here,
// also when the visitor throws.
#include "host_services.h"

#include "module_state.h"
#include "utf8_buffer.h"

namespace wa {
namespace {

// Owns one reference for the length of a scope. Don't copy it: both copies would release the same
// reference.
struct service_ref {
    host::service_base* service;
    ~service_ref() {
        if (service) service->release();
    }
};

}  // namespace

void for_each_service(const GUID& cls, const std::function<bool(host::service_base*)>& visit) {
    host::host_api* api = host_api_instance();
    if (!api) return;
    for (unsigned index = 0;; ++index) {
        // Lives for one pass, so the reference is gone before the next index is asked for; visit
        // must not keep the bare pointer.
        service_ref ref{api->create_service(&cls, index)};
        if (!ref.service) return;
        if (visit(ref.service)) return;
    }
}

void console_message(int severity, const char* message) {
    host::host_api* api = host_api_instance();
    if (!api) return;
    service_ref ref{api->create_service(&host::console_class, 0)};
    if (!ref.service) return;
    static_cast<host::console*>(ref.service)
        ->print(severity, message ? message : "", component_file_name());
}

host::reader* open_reader(const char* path) {
    if (!path) return nullptr;
    try {
        // Starts as the path itself, which the second walk uses when no file system canonicalizes
        // it.
        host::utf8_buffer canonical(path);
        for_each_service(host::file_system_class, [&](host::service_base* s) {
            host::utf8_buffer out;
            if (!static_cast<host::file_system*>(s)->canonicalize_path(path, &out)) return false;
            canonical = out;
            return true;
        });

        host::reader* result = nullptr;
        for_each_service(host::file_system_class, [&](host::service_base* s) {
            auto* fs = static_cast<host::file_system*>(s);
            if (!fs->handles_path(canonical.text())) return false;
            result = fs->create_reader(canonical.text());
            // Ends the walk even if create_reader gave null: the first file system that handles
            // the path decides, and no later one is tried.
            return true;
        });
        // A reader that fails to open is released here; one that opens goes to the caller with its
        // reference.
        if (result && !result->open(canonical.text(), host::reader::mode_read)) {
            result->release();
            result = nullptr;
        }
        return result;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace wa
