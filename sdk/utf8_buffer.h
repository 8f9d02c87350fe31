// The concrete growable UTF-8 text that implements host::utf8_string. Header-only so the
// component and the minimal host each carry their own copy (no allocator crosses modules).
// Allocation failure leaves the text as it was; nothing throws.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host_sdk.h"

namespace host {

class utf8_buffer final : public utf8_string {
public:
    utf8_buffer() = default;
    explicit utf8_buffer(const char* text) { assign(text, npos); }
    utf8_buffer(const utf8_buffer& other) { assign(other.text(), other.length()); }
    utf8_buffer& operator=(const utf8_buffer& other) {
        if (this != &other) assign(other.text(), other.length());
        return *this;
    }
    ~utf8_buffer() { std::free(data_); }

    const char* text() const override { return data_ ? data_ : ""; }
    unsigned length() const override { return size_; }

    void append(const char* text, unsigned length) override {
        if (!text) return;
        unsigned n = measure(text, length);
        // Text taken from this very buffer would be left behind if growing moves it.
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(text);
        const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(data_);
        const bool own = data_ && at >= base && at < base + capacity_;
        const unsigned offset = own ? static_cast<unsigned>(at - base) : 0;
        if (n == 0 || !reserve(size_ + n)) return;
        if (own) text = data_ + offset;
        std::memmove(data_ + size_, text, n);
        size_ += n;
        data_[size_] = '\0';
    }
    void assign(const char* text, unsigned length) override {
        if (!text) {
            truncate(0);
            return;
        }
        unsigned n = measure(text, length);
        if (!reserve(n)) return;
        std::memmove(data_, text, n);
        size_ = n;
        data_[size_] = '\0';
    }
    void truncate(unsigned length) override {
        if (length < size_) {
            size_ = length;
            data_[size_] = '\0';
        }
    }

    bool empty() const { return size_ == 0; }

private:
    // Bytes to take: up to the terminator for npos, else at most `length`, never past a NUL.
    static unsigned measure(const char* text, unsigned length) {
        if (length == npos) return static_cast<unsigned>(std::strlen(text));
        const void* nul = std::memchr(text, 0, length);
        return nul ? static_cast<unsigned>(static_cast<const char*>(nul) - text) : length;
    }
    bool reserve(unsigned n) {
        if (n < capacity_) return true;
        unsigned cap = capacity_ ? capacity_ : 16;
        while (cap <= n) {
            if (cap > 0x7fffffffu) return false;
            cap *= 2;
        }
        char* p = static_cast<char*>(std::realloc(data_, cap));
        if (!p) return false;
        data_ = p;
        capacity_ = cap;
        return true;
    }

    char* data_ = nullptr;
    unsigned size_ = 0;
    unsigned capacity_ = 0;
};

}  // namespace host
