/*
 * Commits whole pages plus one, bars access to the last, and starts the block as far in as makes
 * it end there; any failure leaves the object empty.
 */
#include "guarded_buffer.h"

#include <utility>

namespace wa {
namespace {

std::size_t page_size() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize ? info.dwPageSize : 4096;
}

}  // namespace

guarded_buffer::guarded_buffer(std::size_t bytes) {
    const std::size_t page = page_size();
    // The 1 GiB cap also keeps the rounding and the extra page from overflowing a 32-bit size_t.
    if (bytes == 0 || bytes > (std::size_t{1} << 30)) return;
    const std::size_t pages = (bytes + page - 1) / page * page;
    void* base = VirtualAlloc(nullptr, pages + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!base) return;
    DWORD before = 0;
    if (!VirtualProtect(static_cast<char*>(base) + pages, page, PAGE_NOACCESS, &before)) {
        VirtualFree(base, 0, MEM_RELEASE);
        return;
    }
    base_ = base;
    // With 4096-byte pages, 5000 bytes take 8192 and start at offset 3192, so data_ is only as
    // aligned as the size allows.
    data_ = static_cast<char*>(base) + (pages - bytes);
    size_ = bytes;
}

guarded_buffer::guarded_buffer(guarded_buffer&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

guarded_buffer& guarded_buffer::operator=(guarded_buffer&& other) noexcept {
    if (this != &other) {
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
        base_ = std::exchange(other.base_, nullptr);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

guarded_buffer::~guarded_buffer() {
    // MEM_RELEASE takes only the address VirtualAlloc returned, with size 0, hence base_ and not
    // data_.
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
}

}  // namespace wa
