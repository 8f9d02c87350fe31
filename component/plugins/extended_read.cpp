// The extended-read exports of one plug-in, each call made under the plug-in's lock.
#include "extended_read.h"

#include <atomic>
#include <string>

#include "text_convert.h"
#include "utf8_api.h"

namespace wa {
namespace {

// Atomic because calls on any thread read it when they start waiting, while the test hook may
// store a new value.
std::atomic<unsigned> lock_timeout_ms{default_extended_read_lock_timeout_ms};

template <class F>
F find_export(HMODULE module, const char* name) {
    // GetProcAddress gives one generic function type, so the cast passes through a plain function
    // pointer to reach F without a mismatched-cast warning. A missing export stays null.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

void set_extended_read_lock_timeout_for_tests(unsigned milliseconds) {
    lock_timeout_ms = milliseconds ? milliseconds : default_extended_read_lock_timeout_ms;
}

// The plug-in's lock for the length of one call.
class extended_read::held {
public:
    // The wait happens here, and taken_ keeps its outcome. Test the object before calling the
    // plug-in.
    explicit held(timed_lock& lock) : lock_(lock), taken_(lock.try_lock_for(lock_timeout_ms)) {}
    ~held() {
        // After a timeout another thread still holds the lock, so only a successful wait may be
        // undone.
        if (taken_) lock_.unlock();
    }
    held(const held&) = delete;
    held& operator=(const held&) = delete;
    explicit operator bool() const { return taken_; }

private:
    timed_lock& lock_;
    const bool taken_;
};

void extended_read::bind(HMODULE module) {
    // Cleared first, so that a null module leaves no pointers from an earlier one.
    unbind();
    if (!module) return;
    open_ = find_export<extended_read_open_fn>(module, "winampGetExtendedRead_open");
    open_w_ = find_export<extended_read_open_w_fn>(module, "winampGetExtendedRead_openW");
    get_data_ = find_export<extended_read_get_data_fn>(module, "winampGetExtendedRead_getData");
    set_time_ = find_export<extended_read_set_time_fn>(module, "winampGetExtendedRead_setTime");
    close_ = find_export<extended_read_close_fn>(module, "winampGetExtendedRead_close");
}

void extended_read::unbind() {
    open_ = nullptr;
    open_w_ = nullptr;
    get_data_ = nullptr;
    set_time_ = nullptr;
    close_ = nullptr;
}

bool extended_read::available() const {
    return (open_ || open_w_) && get_data_ && close_;
}

// The path is converted before the lock is taken; the plug-in copies what it keeps.
bool extended_read::open(const char* utf8_path, extended_read_format* format,
                         std::intptr_t* handle) {
    *handle = 0;
    // True with a handle of 0 means the open failed; false is kept for a lock that timed out.
    if (!available()) return true;
    const char* path = utf8_path ? utf8_path : "";
    std::wstring wide;
    std::string ansi;
    if (open_w_)
        wide = u8::widen(path);
    else
        ansi = utf8_to_ansi(path);
    held call(lock_);
    if (!call) return false;
    // The format fields go by address, so the plug-in overwrites the requested values with the
    // item's own.
    if (open_w_)
        *handle =
            open_w_(wide.c_str(), &format->size, &format->bits, &format->channels, &format->rate);
    else
        *handle =
            open_(ansi.c_str(), &format->size, &format->bits, &format->channels, &format->rate);
    return true;
}

bool extended_read::get_data(std::intptr_t handle, char* dest, int length, int* killswitch,
                             std::intptr_t* result) {
    // Held until return. Without the export the result is 0, which callers read as the end of the
    // data.
    held call(lock_);
    if (!call) return false;
    *result = get_data_ ? get_data_(handle, dest, length, killswitch) : 0;
    return true;
}

bool extended_read::set_time(std::intptr_t handle, int ms, bool* moved) {
    *moved = false;
    // Answered before the lock, so a plug-in without this export never costs a wait.
    if (!set_time_) return true;
    held call(lock_);
    if (!call) return false;
    *moved = set_time_(handle, ms) != 0;
    return true;
}

bool extended_read::close(std::intptr_t handle) {
    held call(lock_);
    // The plug-in was not called, so the handle is still open on its side.
    if (!call) return false;
    if (close_) close_(handle);
    return true;
}

}  // namespace wa
