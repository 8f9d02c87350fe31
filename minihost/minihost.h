// The minimal host: the host objects a real player gives a component, implemented the
// way a well-made player would, so that tests and the host program drive the component
// exactly as the host does. Everything here lives in the host's module.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host_sdk.h"
#include "utf8_buffer.h"

namespace mh {

struct console_line {
    int severity;
    std::string message;
    std::string source;
};

// A subsong-aware item location: UTF-8 path and subsong number.
class location final : public host::item_location {
public:
    explicit location(const char* path = "", int number = 0);
    const char* get_path() const override;
    void set_path(const char* path) override;
    int get_number() const override;
    void set_number(int number) override;
    void destroy(unsigned flags) override;

private:
    std::string path_;
    int number_;
};

// An item's information: metadata (several values per name), technical fields, length.
class item_info final : public host::item_info {
public:
    explicit item_info(const char* path = "", int number = 0);
    void add_meta_field(const char* name, const char* value) override;
    const char* get_meta_field(const char* name, unsigned index) const override;
    void set_tech_field(const char* name, const char* value) override;
    const char* get_tech_field(const char* name) const override;
    host::item_location* get_location() override;
    void set_length(double seconds) override;
    double get_length() const override;

    // Host-side helpers for tests: every write, in order, as "meta:title=x",
    // "tech:codec=X", "length=1.5".
    const std::vector<std::string>& write_log() const { return writes_; }
    size_t meta_count() const { return meta_.size(); }
    bool has_meta(const char* name) const;
    bool has_tech(const char* name) const;
    void copy_fields_from(const item_info& other);

    // Host-side access (the media database): fields in order, replaced without logging.
    using fields = std::vector<std::pair<std::string, std::string>>;
    const fields& meta_fields() const { return meta_; }
    const fields& tech_fields() const { return tech_; }
    void replace_fields(const fields& meta, const fields& tech, double length);

private:
    location location_;
    std::vector<std::pair<std::string, std::string>> meta_;
    std::vector<std::pair<std::string, std::string>> tech_;
    double length_ = 0.0;
    std::vector<std::string> writes_;
};

// Interleaved double samples with a capacity; resize can be made to fail for tests.
class sample_block final : public host::sample_block {
public:
    double* sample_buffer() override;
    unsigned buffer_capacity() const override;
    double* resize_buffer(unsigned n) override;
    void set_sample_rate(unsigned hz) override;
    void set_channels(unsigned n) override;
    void set_sample_count(unsigned n) override;
    unsigned sample_rate() const override { return rate_; }
    unsigned channels() const override { return channels_; }
    unsigned sample_count() const override { return count_; }

    void fail_resize(bool fail) { fail_resize_ = fail; }
    unsigned resize_calls() const { return resize_calls_; }

private:
    std::vector<double> buffer_;
    unsigned rate_ = 0, channels_ = 0, count_ = 0;
    bool fail_resize_ = false;
    unsigned resize_calls_ = 0;
};

// Collects what a component writes into its stored configuration block.
class memory_writer final : public host::config_writer {
public:
    void write(const void* data, unsigned length) override;
    std::vector<std::uint8_t> bytes;
};

// The media database: records keyed by (path, subsong), guarded by its own lock, and
// saved to / loaded from a file when asked.
class media_db;

// The host object. Registers by default: a console that keeps every line (and can echo
// to stderr), the local file system (plain Windows paths and file:// paths), an http://
// file system over WinINet, and the media database. Owns a hidden main window made on
// the constructing thread.
class host_api final : public host::host_api {
public:
    struct options {
        bool console = true;
        bool media_db = true;
        bool http = true;
        bool echo_console = false;  // also print each line to stderr
        // Bound on each connect, send and receive of the http:// file system, so a server
        // that stops answering fails the open or read instead of hanging it.
        unsigned http_timeout_ms = 10000;
        // Bound on the whole fetch of one http:// item, redirects and every read included,
        // and on the redirects followed, so a server that redirects to itself or trickles
        // its body cannot hold an open forever.
        unsigned http_total_ms = 60000;
        unsigned http_max_redirects = 10;
    };
    host_api();
    explicit host_api(const options& opts);
    ~host_api();
    host_api(const host_api&) = delete;
    host_api& operator=(const host_api&) = delete;

    host::service_base* create_service(const GUID* cls, unsigned index) override;
    unsigned host_version() override;
    HWND get_main_window() override;

    // Adds a further service of a class after the ones it already has. The host takes over
    // one reference of the caller's and releases it when destroyed.
    void add_service(const GUID& cls, host::service_base* service);

    // Console lines, in order; thread-safe.
    std::vector<console_line> console_lines() const;
    // Number of lines with this exact message (and severity, unless severity is 0).
    size_t count_lines(const char* message, int severity = 0) const;
    void clear_console();

    // Why the last http:// fetch gave up ("" when none did, or without the http:// file
    // system): one line, such as "the server redirected more than 10 times".
    std::string http_last_failure() const;

    // The built-in media database (null when options.media_db is false).
    media_db* database();

    // References to a built-in service (console, file systems, media database) handed out
    // by create_service and not yet released; -1 for no such service or an added one.
    long outstanding_references(const GUID& cls, unsigned index) const;

    struct impl;

private:
    impl* impl_;
};

// Database operations the host itself uses (tests read what a component stored).
bool db_lookup_length(media_db* db, const char* path, int number, double* seconds);
void db_store_length(media_db* db, const char* path, int number, double seconds);
unsigned db_update_count(media_db* db);
bool db_save(media_db* db, const char* utf8_file);
bool db_load(media_db* db, const char* utf8_file);

}  // namespace mh
