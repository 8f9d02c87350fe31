// What the fuzz targets share: a property check that ends the run with a message, so that
// libFuzzer keeps the input as a finding, and the input helpers every target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : fuzz::fail(#condition, __FILE__, __LINE__))

namespace fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
    std::abort();
}

// A heap copy of exactly the given bytes and a terminator: AddressSanitizer catches any
// read past it, which it could not inside a larger buffer.
class exact_copy {
public:
    exact_copy(const void* data, std::size_t size) : bytes_(new char[size + 1]), size_(size) {
        if (size) std::memcpy(bytes_.get(), data, size);
        bytes_[size] = '\0';
    }
    const char* c_str() const { return bytes_.get(); }
    char* data() { return bytes_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

// Strict UTF-8 as the Unicode standard tabulates its well-formed byte sequences: by lead
// byte, the range its next byte must lie in and the sequence's length; every further byte
// is 80..BF. A plain reference for the test the pieces share (strict_utf8.h), written the
// other way round.
inline bool well_formed_utf8(const char* text, std::size_t size) {
    struct row {
        unsigned char lead_low, lead_high, next_low, next_high;
        std::size_t length;
    };
    static const row rows[] = {
        {0x00, 0x7F, 0x00, 0xFF, 1}, {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
        {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
        {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4}};
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < size) {
        const row* found = nullptr;
        for (const row& r : rows)
            if (s[i] >= r.lead_low && s[i] <= r.lead_high) found = &r;
        if (!found || size - i < found->length) return false;
        if (found->length > 1 && (s[i + 1] < found->next_low || s[i + 1] > found->next_high))
            return false;
        for (std::size_t k = 2; k < found->length; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += found->length;
    }
    return true;
}

// The characters of well-formed UTF-8: its bytes that are not continuation bytes.
inline std::size_t utf8_characters(const char* text, std::size_t size) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++i)
        n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return n;
}

}  // namespace fuzz
