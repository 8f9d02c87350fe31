// Small owners for Win32 handles, the UTF-8 layer's directory search, and a critical
// section usable with std::lock_guard. Each wrapper is exactly the size of what it owns;
// copying is deleted.
#pragma once

#include <windows.h>

#include "utf8_api.h"

namespace wa {

// Owns a handle for which null means none (events, threads).
class unique_handle {
public:
    unique_handle() = default;
    explicit unique_handle(HANDLE h) : h_(h) {}
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;
    unique_handle(unique_handle&& o) noexcept : h_(o.release()) {}
    unique_handle& operator=(unique_handle&& o) noexcept {
        reset(o.release());
        return *this;
    }
    ~unique_handle() { reset(); }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset(HANDLE h = nullptr) {
        if (h_) CloseHandle(h_);
        h_ = h;
    }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }

private:
    HANDLE h_ = nullptr;
};
static_assert(sizeof(unique_handle) == sizeof(HANDLE));

// Owns a file handle, for which INVALID_HANDLE_VALUE means none.
class unique_file {
public:
    unique_file() = default;
    explicit unique_file(HANDLE h) : h_(h) {}
    unique_file(const unique_file&) = delete;
    unique_file& operator=(const unique_file&) = delete;
    ~unique_file() { reset(); }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        h_ = h;
    }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};
static_assert(sizeof(unique_file) == sizeof(HANDLE));

// Owns a loaded module.
class unique_module {
public:
    unique_module() = default;
    explicit unique_module(HMODULE m) : m_(m) {}
    unique_module(const unique_module&) = delete;
    unique_module& operator=(const unique_module&) = delete;
    ~unique_module() { reset(); }

    HMODULE get() const { return m_; }
    explicit operator bool() const { return m_ != nullptr; }
    void reset(HMODULE m = nullptr) {
        if (m_) FreeLibrary(m_);
        m_ = m;
    }
    HMODULE release() {
        HMODULE m = m_;
        m_ = nullptr;
        return m;
    }

private:
    HMODULE m_ = nullptr;
};
static_assert(sizeof(unique_module) == sizeof(HMODULE));

// Owns a directory search of the UTF-8 layer; null means none.
class unique_find {
public:
    unique_find() = default;
    explicit unique_find(u8::find_enumerator* e) : e_(e) {}
    unique_find(const unique_find&) = delete;
    unique_find& operator=(const unique_find&) = delete;
    ~unique_find() { reset(); }

    u8::find_enumerator* get() const { return e_; }
    u8::find_enumerator* operator->() const { return e_; }
    explicit operator bool() const { return e_ != nullptr; }
    void reset(u8::find_enumerator* e = nullptr) {
        u8::close_find(e_);
        e_ = e;
    }
    u8::find_enumerator* release() {
        u8::find_enumerator* e = e_;
        e_ = nullptr;
        return e;
    }

private:
    u8::find_enumerator* e_ = nullptr;
};
static_assert(sizeof(unique_find) == sizeof(u8::find_enumerator*));

class critical_section {
public:
    critical_section() { InitializeCriticalSection(&cs_); }
    critical_section(const critical_section&) = delete;
    critical_section& operator=(const critical_section&) = delete;
    ~critical_section() { DeleteCriticalSection(&cs_); }

    void lock() { EnterCriticalSection(&cs_); }
    void unlock() { LeaveCriticalSection(&cs_); }
    // For a condition variable's wait, with the section held.
    CRITICAL_SECTION* native() { return &cs_; }

private:
    CRITICAL_SECTION cs_;
};

// An SRW lock held exclusively for the guard's scope.
class srw_exclusive {
public:
    explicit srw_exclusive(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~srw_exclusive() { ReleaseSRWLockExclusive(&lock_); }
    srw_exclusive(const srw_exclusive&) = delete;
    srw_exclusive& operator=(const srw_exclusive&) = delete;

    // For a condition variable's wait, with the lock held.
    SRWLOCK& native() { return lock_; }

private:
    SRWLOCK& lock_;
};

// An SRW lock held shared for the guard's scope.
class srw_shared {
public:
    explicit srw_shared(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockShared(&lock_); }
    ~srw_shared() { ReleaseSRWLockShared(&lock_); }
    srw_shared(const srw_shared&) = delete;
    srw_shared& operator=(const srw_shared&) = delete;

private:
    SRWLOCK& lock_;
};

}  // namespace wa
