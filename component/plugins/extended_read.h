// A plug-in's extended-read exports, through which it decodes an item on the caller's
// thread (pull decoding), and the lock that keeps calls into them apart: one call at a time
// per plug-in, whichever decoder or thread makes it; different plug-ins run in parallel.
// The exports are looked up when the plug-in loads and forgotten when it unloads; callers
// keep the plug-in loaded while they use them.
#pragma once

#include <windows.h>

#include <cstdint>

#include "timed_lock.h"

namespace wa {

// The exports as plug-ins publish them, all cdecl. open and openW answer a handle, 0 on
// failure; getData the bytes written, 0 at the end, below 0 on a read error; setTime
// non-zero when it moved.
using extended_read_open_fn = std::intptr_t(__cdecl*)(const char* path, int* size, int* bps,
                                                      int* nch, int* srate);
using extended_read_open_w_fn = std::intptr_t(__cdecl*)(const wchar_t* path, int* size, int* bps,
                                                        int* nch, int* srate);
using extended_read_get_data_fn = std::intptr_t(__cdecl*)(std::intptr_t handle, char* dest, int len,
                                                          int* killswitch);
using extended_read_set_time_fn = int(__cdecl*)(std::intptr_t handle, int ms);
using extended_read_close_fn = void(__cdecl*)(std::intptr_t handle);

// What open asks for on the way in and what the plug-in gives on the way out.
struct extended_read_format {
    int size;      // bytes of the whole item; -1 (unknown) on the way in
    int bits;      // bits per sample
    int channels;  // 0 on the way in: whatever the item has
    int rate;      // Hz; 0 on the way in: whatever the item has
};

class extended_read {
public:
    extended_read() = default;
    extended_read(const extended_read&) = delete;
    extended_read& operator=(const extended_read&) = delete;

    // When the plug-in loads and unloads, under the registry's exclusive array lock.
    void bind(HMODULE module);
    void unbind();

    // A usable set: open or openW, with getData and close. setTime is optional.
    bool available() const;
    bool can_set_time() const { return set_time_ != nullptr; }

    // Each call first waits, at most the lock timeout, for the plug-in's lock; false when
    // it could not be had, with nothing called. The wide export is used when there is one.
    bool open(const char* utf8_path, extended_read_format* format, std::intptr_t* handle);
    bool get_data(std::intptr_t handle, char* dest, int length, int* killswitch,
                  std::intptr_t* result);
    // Without setTime: true, with *moved false.
    bool set_time(std::intptr_t handle, int ms, bool* moved);
    bool close(std::intptr_t handle);

private:
    class held;

    extended_read_open_fn open_ = nullptr;
    extended_read_open_w_fn open_w_ = nullptr;
    extended_read_get_data_fn get_data_ = nullptr;
    extended_read_set_time_fn set_time_ = nullptr;
    extended_read_close_fn close_ = nullptr;
    timed_lock lock_;
};

// How long a call waits for another thread's call into the same plug-in to return.
inline constexpr unsigned default_extended_read_lock_timeout_ms = 30000;

// Test hook: shortens that bound; 0 restores it.
void set_extended_read_lock_timeout_for_tests(unsigned milliseconds);

}  // namespace wa
