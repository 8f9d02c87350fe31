// Pieces of the minimal host shared by its source files; not for tests or the component.
#pragma once

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "minihost.h"

namespace mh {

namespace detail {

inline bool same_guid(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::equal(a.Data4, a.Data4 + 8, b.Data4);
}

// A service the host owns for its whole life. The host's own reference keeps the count at
// 1 or more; references handed out come back through release, which never deletes.
template <class Interface>
class owned_service : public Interface {
public:
    explicit owned_service(const GUID& cls) : cls_(cls) {}

    int release() override { return static_cast<int>(--refs_); }
    int add_ref() override { return static_cast<int>(++refs_); }
    host::service_base* query_service_class(const GUID* cls) override {
        if (!cls || !same_guid(*cls, cls_)) return nullptr;
        add_ref();
        return this;
    }
    // References handed out and not yet given back.
    long outstanding() const { return refs_.load() - 1; }

private:
    GUID cls_;
    std::atomic<long> refs_{1};
};

class console_service final : public owned_service<host::console> {
public:
    explicit console_service(bool echo) : owned_service(host::console_class), echo_(echo) {}
    void print(int severity, const char* message, const char* source) override;

    std::vector<console_line> lines() const;
    size_t count(const char* message, int severity) const;
    void clear();

private:
    bool echo_;
    mutable std::mutex mutex_;  // guards lines_; print may come from any thread
    std::vector<console_line> lines_;
};

host::file_system* new_local_file_system();
struct http_limits {
    unsigned operation_ms;  // each connect, send and receive
    unsigned total_ms;      // the whole fetch of one item, redirects included
    unsigned max_redirects;
};
host::file_system* new_http_file_system(const http_limits& limits);
// Why the last http:// open or read of this file system gave up; "" when none did.
std::string http_last_failure(host::file_system* fs);
long file_system_outstanding(host::file_system* fs);
void delete_file_system(host::file_system* fs);

// Case-insensitive ASCII comparison, as field names are compared.
bool ascii_iequal(const char* a, const char* b);
// Shortest text that reads back as the same double.
std::string format_double(double value);

}  // namespace detail

// Records keyed by (path, subsong). One critical section guards the records; lock/unlock
// take it too, and it is recursive, so a caller holding the lock may query and update.
class media_db final : public detail::owned_service<host::media_db> {
public:
    struct record {
        std::vector<std::pair<std::string, std::string>> meta, tech;
        double length = 0.0;
    };
    using key = std::pair<std::string, int>;

    media_db();
    ~media_db();
    media_db(const media_db&) = delete;
    media_db& operator=(const media_db&) = delete;

    void lock() override;
    void unlock() override;
    host::media_db_entry* entry_for(const host::item_location* loc) override;

    bool query(const key& k, host::item_info* info);
    void update(const key& k, host::item_info* info);
    bool lookup_length(const key& k, double* seconds);
    void store_length(const key& k, double seconds);
    unsigned update_count();
    bool save(const char* utf8_file);
    bool load(const char* utf8_file);

private:
    CRITICAL_SECTION section_;
    std::map<key, record> records_;
    unsigned updates_ = 0;
};

}  // namespace mh
