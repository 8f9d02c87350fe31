// The component's configuration variables and the stored block the host keeps for it:
// records of [u32 name length][name][u32 data length][data], little-endian.
#pragma once

#include "host_sdk.h"

namespace wa {

class setting {
public:
    explicit setting(const char* name);
    setting(const setting&) = delete;
    setting& operator=(const setting&) = delete;
    virtual ~setting();

    // Writes the value's stored bytes; false means the variable stores nothing.
    virtual bool write_value(host::config_writer* writer) = 0;
    virtual void read_value(const void* data, unsigned length) = 0;

    const char* name() const { return name_; }
    setting* next() const { return next_; }

private:
    char* name_;
    setting* next_;
};

class string_setting final : public setting {
public:
    string_setting(const char* name, const char* default_value);
    ~string_setting() override;

    const char* get() const { return value_ ? value_ : ""; }
    const char* set(const char* text);
    bool write_value(host::config_writer* writer) override;
    void read_value(const void* data, unsigned length) override;

private:
    char* value_ = nullptr;
};

// Head of the module's variable list (the last-built variable).
setting* first_setting();

// The one variable: the folder scanned for plug-ins.
string_setting& plugin_path();

// The stored block: save writes every variable's record; load reads records up to the
// first one that does not fit.
void save_settings(host::config_writer* writer);
void load_settings(const void* data, unsigned size);

}  // namespace wa
