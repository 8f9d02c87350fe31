// The minimal host's host_api: the service lists by class, the console, and the hidden
// main window. The host object is made and destroyed on one thread (its window's thread);
// create_service and the console may be called from any thread.
#include <cstdio>
#include <memory>

#include "minihost_internal.h"

namespace mh {

namespace detail {

void console_service::print(int severity, const char* message, const char* source) {
    try {
        console_line line{severity, message ? message : "", source ? source : ""};
        // The echo happens before the lock is taken, so slow output holds up no other thread; with
        // several threads printing, stderr may show another order than the stored lines.
        if (echo_) {
            std::fprintf(stderr, "[%d] %s: %s\n", line.severity, line.source.c_str(),
                         line.message.c_str());
        }
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(std::move(line));
    } catch (...) {
    }
}

// Returns a copy made under the lock, so the caller can walk it while other threads print.
std::vector<console_line> console_service::lines() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
}

size_t console_service::count(const char* message, int severity) const {
    std::lock_guard<std::mutex> guard(mutex_);
    size_t n = 0;
    for (const console_line& line : lines_) {
        // A null message matches lines with empty text, as print stores null that way, and
        // severity 0 matches every severity.
        if (line.message == (message ? message : "") &&
            (severity == 0 || line.severity == severity))
            ++n;
    }
    return n;
}

void console_service::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.clear();
}

bool ascii_iequal(const char* a, const char* b) {
    // Two nulls are equal; a null and a string, even an empty one, are not.
    if (!a || !b) return a == b;
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        // Only A to Z are folded, without regard to the locale, so the bytes of non-ASCII UTF-8
        // characters must match exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == 0) return true;
    }
}

// Finds the shortest text that reads back as the same double. For 2.5, one digit gives "2", which
// differs, and two give "2.5", which ends the loop. Seventeen digits are enough for any finite
// double; a NaN equals nothing, so it runs through all precisions and keeps the last text.
std::string format_double(double value) {
    char text[32];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

}  // namespace detail

namespace {

const wchar_t main_window_class[] = L"mh_main_window";

HWND make_main_window() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = main_window_class;
    // A second host in the same process finds the class already there, which is fine.
    RegisterClassExW(&wc);
    // The style lacks WS_VISIBLE and ShowWindow is not called here, so the window starts hidden.
    // The result is null if creation fails, and the host's destructor checks for that.
    return CreateWindowExW(0, main_window_class, L"Minimal host", WS_OVERLAPPEDWINDOW,
                           CW_USEDEFAULT, CW_USEDEFAULT, 640, 480, nullptr, nullptr, instance,
                           nullptr);
}

struct file_system_deleter {
    void operator()(host::file_system* fs) const { detail::delete_file_system(fs); }
};
using file_system_ptr = std::unique_ptr<host::file_system, file_system_deleter>;

}  // namespace

struct host_api::impl {
    struct entry {
        GUID cls;
        // A plain pointer: the host's own services are owned by the unique_ptr members below,
        // added ones through the reference described next.
        host::service_base* service;
        bool added;  // added by add_service: the host holds one of its references
    };

    options opts;
    HWND main_window = nullptr;
    std::unique_ptr<detail::console_service> console;
    file_system_ptr local_fs;
    file_system_ptr http_fs;
    std::unique_ptr<media_db> db;

    mutable std::mutex mutex;  // guards services
    std::vector<entry> services;

    // The mutex must be held by the caller, and for as long as the result is used, since a later
    // push_back may move the entries. Only entries of the class use up the index: for file
    // systems, 0 is the local one and 1 the HTTP one when that is enabled.
    const entry* find(const GUID& cls, unsigned index) const {
        for (const entry& e : services) {
            if (detail::same_guid(e.cls, cls) && index-- == 0) return &e;
        }
        return nullptr;
    }
};

host_api::host_api() : host_api(options()) {}

// The order of the push_back calls is the order that create_service's index follows, so moving
// them changes which service a caller gets.
host_api::host_api(const options& opts) : impl_(new impl) {
    impl_->opts = opts;
    impl_->main_window = make_main_window();
    if (opts.console) {
        impl_->console = std::make_unique<detail::console_service>(opts.echo_console);
        impl_->services.push_back({host::console_class, impl_->console.get(), false});
    }
    impl_->local_fs.reset(detail::new_local_file_system());
    impl_->services.push_back({host::file_system_class, impl_->local_fs.get(), false});
    if (opts.http) {
        impl_->http_fs.reset(detail::new_http_file_system(
            {opts.http_timeout_ms, opts.http_total_ms, opts.http_max_redirects}));
        impl_->services.push_back({host::file_system_class, impl_->http_fs.get(), false});
    }
    if (opts.media_db) {
        impl_->db = std::make_unique<media_db>();
        impl_->services.push_back({host::media_db_class, impl_->db.get(), false});
    }
}

host_api::~host_api() {
    // Added services are released while the host's own services still exist, in case their cleanup
    // uses one. No lock is taken, so no other thread may still be calling the host.
    for (const impl::entry& e : impl_->services) {
        if (e.added) e.service->release();
    }
    if (impl_->main_window) DestroyWindow(impl_->main_window);
    delete impl_;
}

host::service_base* host_api::create_service(const GUID* cls, unsigned index) {
    if (!cls) return nullptr;
    std::lock_guard<std::mutex> guard(impl_->mutex);
    const impl::entry* e = impl_->find(*cls, index);
    if (!e) return nullptr;
    // The reference is taken under the lock and belongs to the caller, who must release it.
    e->service->add_ref();
    return e->service;
}

unsigned host_api::host_version() {
    return 1;
}

HWND host_api::get_main_window() {
    return impl_->main_window;
}

// Takes over one reference from the caller instead of adding its own; the destructor releases it.
// Adding the same object twice therefore needs two references. The service goes behind those of
// its class already listed.
void host_api::add_service(const GUID& cls, host::service_base* service) {
    if (!service) return;
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->services.push_back({cls, service, true});
}

std::vector<console_line> host_api::console_lines() const {
    return impl_->console ? impl_->console->lines() : std::vector<console_line>();
}

size_t host_api::count_lines(const char* message, int severity) const {
    return impl_->console ? impl_->console->count(message, severity) : 0;
}

void host_api::clear_console() {
    if (impl_->console) impl_->console->clear();
}

std::string host_api::http_last_failure() const {
    return impl_->http_fs ? detail::http_last_failure(impl_->http_fs.get()) : std::string();
}

// Null when the database option is off, which the db_ helper functions accept. No reference is
// added, so the pointer is borrowed from the host.
media_db* host_api::database() {
    return impl_->db.get();
}

long host_api::outstanding_references(const GUID& cls, unsigned index) const {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    const impl::entry* e = impl_->find(cls, index);
    // Only the host's own services are measured; -1 means that there is no such service or that it
    // came from add_service.
    if (!e || e->added) return -1;
    if (e->service == impl_->console.get()) return impl_->console->outstanding();
    if (e->service == impl_->db.get()) return impl_->db->outstanding();
    // With added services, the console and the database ruled out, only the two file systems
    // remain, which is what makes this cast valid.
    return detail::file_system_outstanding(static_cast<host::file_system*>(e->service));
}

}  // namespace mh
