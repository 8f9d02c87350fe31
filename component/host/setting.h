// The component's configuration variables (the plug-in folder, the two switches and the
// user's four lists of plug-ins and extensions) and their records in the stored block the
// host keeps, whose bytes setting_block.h reads and writes. A reader skips a record it does
// not know and a variable no record names keeps its value, so older blocks still read. The
// switches and the lists may be read and set on any thread (each list under its own lock);
// the folder, save and load run on the host thread that calls them.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "host_sdk.h"
#include "win_handles.h"

namespace wa {

class setting {
public:
    // Copies name and inserts the variable at the head of the module's list.
    explicit setting(const char* name);
    setting(const setting&) = delete;
    setting& operator=(const setting&) = delete;
    // Unlinks the variable from the list.
    virtual ~setting();

    // Writes the value's stored bytes; false means the variable stores nothing.
    virtual bool write_value(host::config_writer* writer) = 0;
    virtual void read_value(const void* data, unsigned length) = 0;

    const char* name() const { return name_ ? name_ : ""; }
    setting* next() const { return next_; }

private:
    char* name_;
    setting* next_;
};

class string_setting final : public setting {
public:
    string_setting(const char* name, const char* default_value);
    ~string_setting() override;

    // Never null; an absent value reads as "".
    const char* get() const { return value_ ? value_ : ""; }
    // Replaces the value with a copy of text (null: empty); answers the new value. When
    // memory runs out the old value stays.
    const char* set(const char* text);
    // The value's bytes without terminator; always true.
    bool write_value(host::config_writer* writer) override;
    // The bytes before the first zero byte, at most length of them.
    void read_value(const void* data, unsigned length) override;

private:
    char* value_ = nullptr;
};

// A variable whose value is on or off, stored as one byte.
class bool_setting final : public setting {
public:
    bool_setting(const char* name, bool default_value);

    // Any thread.
    bool get() const { return value_.load(); }
    void set(bool on) { value_.store(on); }
    // One byte, 1 or 0; always true.
    bool write_value(host::config_writer* writer) override;
    // Any non-zero first byte is on; a record without data changes nothing.
    void read_value(const void* data, unsigned length) override;

private:
    std::atomic<bool> value_;
};

// A list of names (plug-in file names, extensions), stored as its UTF-8 names separated by
// one zero byte. An empty list stores nothing. A stored list over 64 KiB, with a name over
// 255 characters or one that is not UTF-8 is ignored whole (setting_block.h). Any thread.
class name_list_setting final : public setting {
public:
    explicit name_list_setting(const char* name);

    std::vector<std::string> get() const;
    // False, changing nothing, when a name could not be stored.
    bool set(const std::vector<std::string>& names);
    bool write_value(host::config_writer* writer) override;
    void read_value(const void* data, unsigned length) override;

private:
    mutable critical_section lock_;
    std::vector<std::string> names_;  // lock_
};

// Head of the module's variable list (the last-built variable).
setting* first_setting();

// The folder scanned for plug-ins. Built while the module loads, after direct_read, so
// that it heads the list and its record comes first.
string_setting& plugin_path();

// Whether a plug-in with extended-read exports decodes through them rather than Play;
// on by default. Built after isolation, so that its record comes before it.
bool_setting& direct_read();

// Whether plug-ins live in plug-in host processes of their own rather than in this one; on
// by default. It takes effect at the next scan of the folder (a reload, or the start).
bool_setting& isolation();

// The user's choices of plug-ins, stored after isolation in this order, each taking effect
// at the next scan: the plug-ins not to load (file names), the order that decides which of
// two plug-ins claiming one extension wins (file names, first wins), the plug-ins that
// decode through Play though they read directly (file names), and the extensions the player
// keeps for itself (without a dot). File names compare case-insensitively (ordinal); names
// not in the folder are kept.
name_list_setting& disabled_plugins();
name_list_setting& plugin_order();
name_list_setting& direct_read_off();
name_list_setting& excluded_extensions();

// The stored block: save writes every variable's record; load reads records up to the
// first one that does not fit, never past size. Neither throws.
void save_settings(host::config_writer* writer);
void load_settings(const void* data, unsigned size);

}  // namespace wa
