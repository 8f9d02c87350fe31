// The host's interfaces as the component and the minimal host both compile them.
// Every interface here matches the host's binary contract on the MSVC-compatible 32-bit
// ABI: members are thiscall, slots stand in declaration order, and a destructor slot is
// one explicit `destroy(flags)` entry (bit 0 frees the memory) instead of a C++ virtual
// destructor, which GCC would lay out as two slots. Nothing here may throw.
#pragma once

#include <windows.h>

#include <cstdint>

namespace host {

// Slot numbers are proved by tests that call through the vtable by index; the comments
// give each slot's index. Slots marked "host's" are never called by the component; they
// stand where the host has further operations, and the minimal host gives them meaning.

// Growable NUL-terminated UTF-8 text. Lengths of -1 (as unsigned: ~0u) mean "up to the
// terminator". `text` never answers null; unset text reads as "".
class utf8_string {
public:
    static constexpr unsigned npos = ~0u;
    virtual const char* text() const = 0;                        // 0
    virtual void append(const char* text, unsigned length) = 0;  // 1
    virtual void assign(const char* text, unsigned length) = 0;  // 2
    virtual void truncate(unsigned length) = 0;                  // 3
    virtual unsigned length() const = 0;                         // 4

protected:
    ~utf8_string() = default;
};

// Appends bytes to the stored configuration block that the host keeps for the component.
class config_writer {
public:
    virtual void write(const void* data, unsigned length) = 0;  // 0

protected:
    ~config_writer() = default;
};

// Common first three slots of every service object, the host's and the component's.
// release and add_ref answer the count after the change (static services may answer any
// positive number); query_service_class answers this object with a new reference when it
// offers itself as class cls, and null otherwise.
class service_base {
public:
    virtual int release() = 0;                                       // 0
    virtual int add_ref() = 0;                                       // 1
    virtual service_base* query_service_class(const GUID* cls) = 0;  // 2

protected:
    ~service_base() = default;
};

class host_api {
public:
    // New reference to the index-th service of a class; null past the last.
    virtual service_base* create_service(const GUID* cls, unsigned index) = 0;  // 0
    virtual unsigned host_version() = 0;                                        // 1, host's
    virtual HWND get_main_window() = 0;                                         // 2

protected:
    ~host_api() = default;
};

// {056B51C7-E78C-4A4E-B84E-6BFF3F8AB8F2}
inline constexpr GUID console_class = {
    0x056b51c7, 0xe78c, 0x4a4e, {0xb8, 0x4e, 0x6b, 0xff, 0x3f, 0x8a, 0xb8, 0xf2}};

class console : public service_base {
public:
    // severity 1 error, 2 warning, 3 information.
    virtual void print(int severity, const char* message, const char* source) = 0;  // 3

protected:
    ~console() = default;
};

// A file opened for reading. The host's reader is not a service; its slots stand in
// this listed order and `release` gives the object back.
class reader {
public:
    enum : int { mode_read = 1 };
    virtual bool open(const char* path, int mode) = 0;   // 0
    virtual int read(void* buffer, unsigned count) = 0;  // 1, nonzero when count bytes came
    virtual unsigned get_length() = 0;                   // 2
    virtual void release() = 0;                          // 3

protected:
    ~reader() = default;
};

// {2FBCE1E5-902E-49E0-B9CF-CE0FBA765348}
inline constexpr GUID file_system_class = {
    0x2fbce1e5, 0x902e, 0x49e0, {0xb9, 0xcf, 0xce, 0x0f, 0xba, 0x76, 0x53, 0x48}};

class file_system : public service_base {
public:
    virtual int canonicalize_path(const char* path, utf8_string* out) = 0;  // 3
    virtual int handles_path(const char* path) = 0;                         // 4
    virtual reader* create_reader(const char* path) = 0;                    // 5

protected:
    ~file_system() = default;
};

class item_location {
public:
    virtual const char* get_path() const = 0;     // 0
    virtual void set_path(const char* path) = 0;  // 1
    virtual int get_number() const = 0;           // 2
    virtual void set_number(int number) = 0;      // 3
    virtual void destroy(unsigned flags) = 0;     // 4, deleting destructor

protected:
    ~item_location() = default;
};

class item_info {
public:
    virtual void add_meta_field(const char* name, const char* value) = 0;            // 0
    virtual const char* get_meta_field(const char* name, unsigned index) const = 0;  // 1, host's
    virtual void set_tech_field(const char* name, const char* value) = 0;            // 2
    virtual const char* get_tech_field(const char* name) const = 0;                  // 3, host's
    virtual item_location* get_location() = 0;                                       // 4
    virtual void set_length(double seconds) = 0;                                     // 5
    virtual double get_length() const = 0;  // 6, <= 0: none

protected:
    ~item_info() = default;
};

// A record of the media database; a plain reference-counted object, not a service.
class media_db_entry {
public:
    virtual int release() = 0;                            // 0
    virtual bool query(item_info* info, int flags) = 0;   // 1, fills info from the database
    virtual bool update(item_info* info, int flags) = 0;  // 2, stores info into it

protected:
    ~media_db_entry() = default;
};

// {609D48C8-C6A6-4784-8BBD-FDD32BF0740E}
inline constexpr GUID media_db_class = {
    0x609d48c8, 0xc6a6, 0x4784, {0x8b, 0xbd, 0xfd, 0xd3, 0x2b, 0xf0, 0x74, 0x0e}};

class media_db : public service_base {
public:
    virtual void lock() = 0;                                          // 3
    virtual void unlock() = 0;                                        // 4
    virtual media_db_entry* entry_for(const item_location* loc) = 0;  // 5

protected:
    ~media_db() = default;
};

// Block of floating-point samples, interleaved; count is per channel.
class sample_block {
public:
    virtual double* sample_buffer() = 0;            // 0
    virtual unsigned buffer_capacity() const = 0;   // 1, in samples
    virtual double* resize_buffer(unsigned n) = 0;  // 2, null when it cannot grow
    virtual void set_sample_rate(unsigned hz) = 0;  // 3
    virtual void set_channels(unsigned n) = 0;      // 4
    virtual void set_sample_count(unsigned n) = 0;  // 5
    virtual unsigned sample_rate() const = 0;       // 6, host's
    virtual unsigned channels() const = 0;          // 7, host's
    virtual unsigned sample_count() const = 0;      // 8, host's

protected:
    ~sample_block() = default;
};

// ---- What the component offers -------------------------------------------------

// {D63655B2-B0CE-4069-BDF9-E364E43FF23C}
inline constexpr GUID input_service_class = {
    0xd63655b2, 0xb0ce, 0x4069, {0xbd, 0xf9, 0xe3, 0x64, 0xe4, 0x3f, 0xf2, 0x3c}};
// {7255E8D0-3FCF-4781-B93B-D06CB88DFAFA}
inline constexpr GUID config_page_class = {
    0x7255e8d0, 0x3fcf, 0x4781, {0xb9, 0x3b, 0xd0, 0x6c, 0xb8, 0x8d, 0xfa, 0xfa}};
// {113773C4-B387-4B48-8BDF-AB58BC6CE538}
inline constexpr GUID startup_hooks_class = {
    0x113773c4, 0xb387, 0x4b48, {0x8b, 0xdf, 0xab, 0x58, 0xbc, 0x6c, 0xe5, 0x38}};
// {10BB3EBD-DDF7-4975-A3CC-23084829453E}
inline constexpr GUID component_about_class = {
    0x10bb3ebd, 0xddf7, 0x4975, {0xa3, 0xcc, 0x23, 0x08, 0x48, 0x29, 0x45, 0x3e}};

// A decoder for one item. The five slots the component answers with fixed values
// (4, 6, 7, 11, 12) are the host's; their names are the minimal host's reading of them,
// except slot 6, whose purpose nothing documents: it is named by what is known of it, a
// fixed operation of two 32-bit arguments that must keep answering 1.
class input_service : public service_base {
public:
    enum : unsigned { open_info = 1, open_decode = 2 };
    virtual bool open(void* reserved, item_info* info, unsigned flags) = 0;  // 3
    virtual bool write_info(item_info* info, unsigned flags) = 0;            // 4, fixed false
    virtual bool accepts_file(const char* path, const char* extension) = 0;  // 5
    virtual int fixed_answer_one(const void* first, unsigned second) = 0;    // 6, fixed 1
    virtual bool can_reopen() = 0;                                           // 7, fixed true
    virtual int decode_chunk(sample_block* chunk) = 0;                       // 8
    virtual bool seek(double seconds) = 0;                                   // 9
    virtual bool can_seek() = 0;                                             // 10
    virtual void on_idle() = 0;                                              // 11, fixed no-op
    virtual bool set_hint(const char* name, const char* value,
                          unsigned flags) = 0;  // 12, fixed false

protected:
    ~input_service() = default;
};

class config_page : public service_base {
public:
    virtual HWND create(HWND parent) = 0;        // 3
    virtual const char* get_name() = 0;          // 4
    virtual const char* parent_page_name() = 0;  // 5

protected:
    ~config_page() = default;
};

class startup_hooks : public service_base {
public:
    virtual void at_startup() = 0;   // 3
    virtual void at_shutdown() = 0;  // 4
    virtual void on_idle() = 0;      // 5, does nothing

protected:
    ~startup_hooks() = default;
};

class component_about : public service_base {
public:
    virtual void module_file_name(utf8_string* out) = 0;  // 3
    virtual void display_name(utf8_string* out) = 0;      // 4
    virtual void version_text(utf8_string* out) = 0;      // 5
    virtual void about_text(utf8_string* out) = 0;        // 6

protected:
    ~component_about() = default;
};

// One factory in the component's list. The host reads `next` and `cls` directly, right
// after the vtable pointer, so they are plain fields in this order.
class service_node {
public:
    virtual service_base* create() = 0;  // 0

    service_node* next = nullptr;
    GUID cls{};

protected:
    ~service_node() = default;
};

class component_root {
public:
    virtual unsigned interface_version() = 0;                                    // 0
    virtual service_node* first_service() = 0;                                   // 1
    virtual void save_settings(config_writer* writer) = 0;                       // 2
    virtual void load_settings(const void* data, unsigned size) = 0;             // 3
    virtual void reset_settings() = 0;                                           // 4
    virtual void set_module_paths(const char* path, const char* file_name) = 0;  // 5
    virtual void set_services_ready(bool flag) = 0;                              // 6

protected:
    ~component_root() = default;
};

inline constexpr unsigned component_interface_version = 35;

// The one export of a component, with the C calling convention and C linkage.
using get_interface_fn = component_root* (*)(host_api* api, HINSTANCE module);
inline constexpr const char get_interface_export[] = "corvidhall_get_interface";

}  // namespace host
