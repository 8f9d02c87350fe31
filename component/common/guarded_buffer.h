// Memory a plug-in writes into, ending right at a page that nobody may touch: a plug-in that
// writes past the end faults at once, in its own write, instead of overwriting the heap under
// a later call of ours. Zeroed when made; copying is deleted.
#pragma once

#include <windows.h>

#include <cstddef>

namespace wa {

class guarded_buffer {
public:
    guarded_buffer() = default;
    // bytes of room; empty (data() null) when the memory could not be had.
    explicit guarded_buffer(std::size_t bytes);
    guarded_buffer(const guarded_buffer&) = delete;
    guarded_buffer& operator=(const guarded_buffer&) = delete;
    guarded_buffer(guarded_buffer&& other) noexcept;
    guarded_buffer& operator=(guarded_buffer&& other) noexcept;
    ~guarded_buffer();

    char* data() const { return data_; }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    void* base_ = nullptr;  // the allocation, guard page included
    char* data_ = nullptr;  // size_ bytes that end where the guard page begins
    std::size_t size_ = 0;
};

}  // namespace wa
