// The minimal host's file systems: the local one (plain Windows paths and "file://" paths,
// canonicalised to a plain absolute Windows path) and one for "http://" and "https://"
// over WinINet. Readers are made per item, used by one thread at a time, and freed by
// their own release.
#include "minihost_internal.h"
// wininet.h needs windows.h first.
#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "request_target.h"
#include "utf8_api.h"

namespace mh {
namespace detail {

namespace {

bool starts_with_nocase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *prefix) return false;
    }
    return true;
}

const char file_scheme[] = "file://";

// The host's own "file://" form is the scheme followed by a plain path ("file://C:\a.mp3");
// the URL form "file:///C:/a.mp3" is taken too. Neither is percent-decoded, since a name
// may hold a literal '%'.
bool to_windows_path(const char* path, std::wstring* out) {
    if (starts_with_nocase(path, file_scheme)) {
        path += sizeof file_scheme - 1;
        if (path[0] == '/' && path[1] && path[2] == ':') ++path;
    }
    if (!*path) return false;
    std::wstring wide = u8::widen(path);
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return false;
    out->assign(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, &(*out)[0], nullptr);
    if (n == 0 || n >= out->size()) return false;
    out->resize(n);
    return true;
}

// Any path that names no other scheme is local.
bool is_local_path(const char* path) {
    return path && *path && (starts_with_nocase(path, file_scheme) || !std::strstr(path, "://"));
}

bool is_http_path(const char* path) {
    return path && (starts_with_nocase(path, "http://") || starts_with_nocase(path, "https://"));
}

class local_reader final : public host::reader {
public:
    bool open(const char* path, int mode) override {
        try {
            if (file_ != INVALID_HANDLE_VALUE || mode != mode_read || !is_local_path(path))
                return false;
            std::wstring wide;
            if (!to_windows_path(path, &wide)) return false;
            HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
            if (h == INVALID_HANDLE_VALUE) return false;
            LARGE_INTEGER size;
            // The length is reported in 32 bits; a larger file is refused rather than
            // handed over cut short.
            if (!GetFileSizeEx(h, &size) || size.QuadPart > 0xffffffffLL) {
                CloseHandle(h);
                return false;
            }
            file_ = h;
            length_ = static_cast<unsigned>(size.QuadPart);
            return true;
        } catch (...) {
            return false;
        }
    }
    int read(void* buffer, unsigned count) override {
        if (file_ == INVALID_HANDLE_VALUE || (!buffer && count)) return 0;
        char* p = static_cast<char*>(buffer);
        while (count > 0) {
            DWORD got = 0;
            if (!ReadFile(file_, p, count, &got, nullptr) || got == 0) return 0;
            p += got;
            count -= got;
        }
        return 1;
    }
    unsigned get_length() override { return length_; }
    void release() override { delete this; }

private:
    ~local_reader() {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }

    HANDLE file_ = INVALID_HANDLE_VALUE;
    unsigned length_ = 0;
};

class internet_handle {
public:
    internet_handle() = default;
    ~internet_handle() { reset(); }
    internet_handle(const internet_handle&) = delete;
    internet_handle& operator=(const internet_handle&) = delete;
    HINTERNET get() const { return h_; }
    void reset(HINTERNET h = nullptr) {
        if (h_) InternetCloseHandle(h_);
        h_ = h;
    }

private:
    HINTERNET h_ = nullptr;
};

// The request target as it goes on the wire: WinINet hands a wide target to the server in
// the ANSI code page, so a character outside it would arrive as '?'. Every byte of the
// UTF-8 form outside printable ASCII is percent-encoded (request_target.h); escapes already
// there stay as they are. What comes out is ASCII, one wide character a byte.
std::wstring percent_encoded(const std::wstring& target) {
    const std::string encoded = percent_encoded_target(u8::narrow(target.c_str()));
    return std::wstring(encoded.begin(), encoded.end());
}

// What an http:// reader gave up on last, shared by the readers of one file system so the
// host program can say why an item could not be fetched.
class fetch_failure {
public:
    void set(const std::string& why) {
        std::lock_guard<std::mutex> guard(mutex_);
        text_ = why;
    }
    std::string get() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// Reads one http:// or https:// item. Redirects are followed here, at most
// max_redirects of them, and the whole fetch (every connect, send, redirect and read) has
// one deadline: a server that redirects to itself or trickles its body cannot hold the
// caller longer than that. Each single operation is bounded by the per-operation timeout
// too, and by what is left of the deadline.
class http_reader final : public host::reader {
public:
    http_reader(const http_limits& limits, fetch_failure* failure)
        : limits_(limits), failure_(failure) {}

    bool open(const char* path, int mode) override {
        try {
            if (session_.get() || mode != mode_read || !is_http_path(path)) return false;
            deadline_ = GetTickCount64() + limits_.total_ms;
            failure_->set("");
            session_.reset(
                InternetOpenW(L"minihost/1", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
            if (!session_.get()) return fail("WinINet could not be started");
            std::wstring url = u8::widen(path);
            for (unsigned redirects = 0;; ++redirects) {
                DWORD status = 0;
                if (!send_request(url, &status)) return false;
                if (status < 300 || status > 399) {
                    if (status < 200 || status > 299)
                        return fail("the server answered with status " + std::to_string(status));
                    break;
                }
                std::wstring next;
                if (!redirect_target(url, &next)) return false;
                if (redirects == limits_.max_redirects)
                    return fail("the server redirected more than " +
                                std::to_string(limits_.max_redirects) + " times");
                url = next;
            }
            wchar_t text[32];
            DWORD size = sizeof text;
            if (HttpQueryInfoW(request_.get(), HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr)) {
                wchar_t* end = nullptr;
                unsigned long long n = wcstoull(text, &end, 10);
                if (end == text || *end || n > 0xffffffffULL)
                    return fail("the server announced an unusable length");
                length_ = static_cast<unsigned>(n);
                return true;
            }
            // No Content-Length: take the whole body now, so the length is known.
            return read_whole();
        } catch (...) {
            return fail("out of memory");
        }
    }
    int read(void* buffer, unsigned count) override {
        if (!session_.get() || (!buffer && count)) return 0;
        char* p = static_cast<char*>(buffer);
        if (whole_) {
            if (count > body_.size() - offset_) return 0;
            std::memcpy(p, body_.data() + offset_, count);
            offset_ += count;
            return 1;
        }
        while (count > 0) {
            if (!bound_next_operation()) return fail_read();
            DWORD got = 0;
            if (!InternetReadFile(request_.get(), p, count, &got) || got == 0) return fail_read();
            p += got;
            count -= got;
        }
        return 1;
    }
    unsigned get_length() override { return length_; }
    void release() override { delete this; }

private:
    ~http_reader() = default;

    // Connects to the URL's server and sends the request, without following a redirect.
    bool send_request(const std::wstring& url, DWORD* status) {
        request_.reset();
        connection_.reset();
        URL_COMPONENTSW parts = {};
        parts.dwStructSize = sizeof parts;
        parts.dwHostNameLength = 1;  // nonzero: point into url
        parts.dwUrlPathLength = 1;
        parts.dwExtraInfoLength = 1;
        if (!InternetCrackUrlW(url.c_str(), 0, 0, &parts) || !parts.dwHostNameLength ||
            (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS))
            return fail("not an http:// address: " + u8::narrow(url.c_str()));
        std::wstring server(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
        if (parts.dwExtraInfoLength) object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        // A fragment belongs to the client; it is never part of the request.
        object = object.substr(0, object.find(L'#'));
        if (object.empty()) object = L"/";
        object = percent_encoded(object);
        DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI |
                      INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTH |
                      INTERNET_FLAG_NO_AUTO_REDIRECT;
        if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;

        connection_.reset(InternetConnectW(session_.get(), server.c_str(), parts.nPort, nullptr,
                                           nullptr, INTERNET_SERVICE_HTTP, 0, 0));
        if (!connection_.get()) return fail("cannot reach " + u8::narrow(server.c_str()));
        static const wchar_t* const accept[] = {L"*/*", nullptr};
        request_.reset(HttpOpenRequestW(connection_.get(), L"GET", object.c_str(), nullptr,
                                        nullptr, const_cast<const wchar_t**>(accept), flags, 0));
        if (!request_.get()) return fail("cannot make the request");
        if (!bound_next_operation()) return fail(time_out_text());
        if (!HttpSendRequestW(request_.get(), nullptr, 0, nullptr, 0))
            return fail(expired() ? time_out_text() : "the request failed");
        DWORD size = sizeof *status;
        if (!HttpQueryInfoW(request_.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, status,
                            &size, nullptr))
            return fail("the server's answer has no status");
        return true;
    }

    // The absolute URL a redirect answer points to.
    bool redirect_target(const std::wstring& from, std::wstring* to) {
        std::wstring location(2048, L'\0');
        DWORD size = static_cast<DWORD>(location.size() * sizeof(wchar_t));
        if (!HttpQueryInfoW(request_.get(), HTTP_QUERY_LOCATION, &location[0], &size, nullptr))
            return fail("the server redirected without saying where");
        location.resize(size / sizeof(wchar_t));
        std::wstring combined(INTERNET_MAX_URL_LENGTH + 1, L'\0');
        DWORD room = static_cast<DWORD>(combined.size());
        if (!InternetCombineUrlW(from.c_str(), location.c_str(), &combined[0], &room,
                                 ICU_NO_ENCODE))
            return fail("the server redirected to an unusable address");
        combined.resize(room);
        *to = combined;
        return true;
    }

    bool expired() const { return GetTickCount64() >= deadline_; }
    std::string time_out_text() const {
        char text[64];
        std::snprintf(text, sizeof text, "no complete answer within %g s", limits_.total_ms / 1000.0);
        return text;
    }

    // Bounds the request's next connect, send or receive by the per-operation timeout and by
    // what is left of the deadline; false when nothing is left.
    bool bound_next_operation() {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline_) return false;
        DWORD timeout = static_cast<DWORD>(
            std::min<ULONGLONG>(limits_.operation_ms, deadline_ - now));
        // Set on the request itself: WinINet (Wine's among them) does not carry these down
        // from the session, and a server that accepts and then stays silent must not hang
        // the caller.
        for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
                             INTERNET_OPTION_SEND_TIMEOUT}) {
            InternetSetOptionW(request_.get(), option, &timeout, sizeof timeout);
        }
        return true;
    }

    bool fail(const std::string& why) {
        if (!why.empty()) failure_->set(why);
        request_.reset();
        connection_.reset();
        session_.reset();
        return false;
    }
    int fail_read() {
        fail(expired() ? time_out_text() : "the connection ended before the whole item came");
        return 0;
    }
    bool read_whole() {
        char chunk[16384];
        for (;;) {
            if (!bound_next_operation()) return fail(time_out_text());
            DWORD got = 0;
            if (!InternetReadFile(request_.get(), chunk, sizeof chunk, &got))
                return fail(expired() ? time_out_text() : "the connection failed");
            if (got == 0) break;
            body_.append(chunk, got);
        }
        whole_ = true;
        length_ = static_cast<unsigned>(body_.size());
        return true;
    }

    http_limits limits_;
    fetch_failure* failure_;
    ULONGLONG deadline_ = 0;
    // Destroyed in reverse: the request, then its connection, then the session.
    internet_handle session_;
    internet_handle connection_;
    internet_handle request_;
    bool whole_ = false;
    std::string body_;
    size_t offset_ = 0;
    unsigned length_ = 0;
};

// The host deletes its file systems through this base; the destructor's slots come after
// the interface's, so the interface's slot order is untouched.
class file_system_base : public owned_service<host::file_system> {
public:
    file_system_base() : owned_service(host::file_system_class) {}
    virtual ~file_system_base() = default;
};

class local_file_system final : public file_system_base {
public:
    int canonicalize_path(const char* path, host::utf8_string* out) override {
        try {
            std::wstring wide;
            if (!out || !is_local_path(path) || !to_windows_path(path, &wide)) return 0;
            out->assign(u8::narrow(wide.c_str()).c_str(), host::utf8_string::npos);
            return 1;
        } catch (...) {
            return 0;
        }
    }
    int handles_path(const char* path) override { return is_local_path(path) ? 1 : 0; }
    host::reader* create_reader(const char* path) override {
        return is_local_path(path) ? new (std::nothrow) local_reader : nullptr;
    }
};

// URLs are kept as given: WinINet canonicalises them itself when it opens them.
class http_file_system final : public file_system_base {
public:
    explicit http_file_system(const http_limits& limits) : limits_(limits) {}
    int canonicalize_path(const char*, host::utf8_string*) override { return 0; }
    int handles_path(const char* path) override { return is_http_path(path) ? 1 : 0; }
    host::reader* create_reader(const char* path) override {
        return is_http_path(path) ? new (std::nothrow) http_reader(limits_, &failure_) : nullptr;
    }
    std::string last_failure() const { return failure_.get(); }

private:
    http_limits limits_;
    fetch_failure failure_;
};

}  // namespace

host::file_system* new_local_file_system() {
    return new local_file_system;
}
host::file_system* new_http_file_system(const http_limits& limits) {
    return new http_file_system(limits);
}

std::string http_last_failure(host::file_system* fs) {
    return static_cast<http_file_system*>(fs)->last_failure();
}

long file_system_outstanding(host::file_system* fs) {
    return static_cast<file_system_base*>(fs)->outstanding();
}

void delete_file_system(host::file_system* fs) {
    delete static_cast<file_system_base*>(fs);
}

}  // namespace detail
}  // namespace mh
