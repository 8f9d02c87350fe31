// A small HTTP/1.1 server on 127.0.0.1 for tests, run on its own thread inside the test
// process so the test starts and stops it and every wait is bounded. Serves fixed
// resources by request path (or one for any path); each connection gets one answer and is
// then closed.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class loopback_http_server {
public:
    struct resource {
        std::string body;
        int status = 200;
        bool send_length = true;  // false: no Content-Length, the body ends with the connection
        long long claimed_length = -1;  // >= 0: Content-Length to announce instead of the real one
        std::string location{};  // sent as a Location header (for 3xx answers)
        // Goes silent, holding the connection until the client gives up (at most 5 s):
        // before the head, or after the head and body.
        enum { no_stall, stall_before_head, stall_after_body } stall = no_stall;
    };

    loopback_http_server() {
        WSADATA wsa;
        started_ = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
        if (!started_) return;
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (listener_ == INVALID_SOCKET) return;
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;  // any free port
        int len = sizeof addr;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            closesocket(listener_);
            listener_ = INVALID_SOCKET;
            return;
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~loopback_http_server() {
        if (thread_.joinable()) {
            // Wake the blocking accept with a connection of our own, then let it see the flag.
            stopping_ = true;
            SOCKET wake = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            sockaddr_in addr = {};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(port_);
            // No way in: closing the listener ends the accept instead.
            const bool woken = connect(wake, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            if (!woken) closesocket(listener_);
            thread_.join();
            closesocket(wake);
            if (!woken) listener_ = INVALID_SOCKET;
        }
        if (listener_ != INVALID_SOCKET) closesocket(listener_);
        if (started_) WSACleanup();
    }
    loopback_http_server(const loopback_http_server&) = delete;
    loopback_http_server& operator=(const loopback_http_server&) = delete;

    bool running() const { return port_ != 0; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    void add(const std::string& path, const resource& r) {
        std::lock_guard<std::mutex> guard(mutex_);
        resources_[path] = r;
    }
    // Serves r for every request path that add() did not name.
    void add_for_any_path(const resource& r) {
        std::lock_guard<std::mutex> guard(mutex_);
        any_path_ = r;
        serves_any_path_ = true;
    }
    int requests() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }

private:
    void serve() {
        for (;;) {
            SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            if (stopping_) {
                closesocket(client);
                return;
            }
            answer(client);
            shutdown(client, SD_SEND);
            closesocket(client);
        }
    }

    void answer(SOCKET client) {
        DWORD timeout = 5000;
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                   sizeof timeout);
        std::string request;
        char chunk[1024];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            int n = recv(client, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            request.append(chunk, static_cast<size_t>(n));
        }
        // "GET /path HTTP/1.1"
        size_t start = request.find(' ');
        size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
        std::string path =
            end == std::string::npos ? "" : request.substr(start + 1, end - start - 1);

        resource r;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++requests_;
            auto it = resources_.find(path);
            if (it != resources_.end()) {
                r = it->second;
            } else if (serves_any_path_) {
                r = any_path_;
            } else {
                r.status = 404;
                r.body = "not found";
            }
        }
        if (r.stall == resource::stall_before_head) return hold(client);
        std::string head = "HTTP/1.1 " + std::to_string(r.status) +
                           (r.status == 200 ? " OK" : r.status / 100 == 3 ? " Moved" : " Error") +
                           "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
        if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
        if (r.send_length) {
            long long n =
                r.claimed_length >= 0 ? r.claimed_length : static_cast<long long>(r.body.size());
            head += "Content-Length: " + std::to_string(n) + "\r\n";
        }
        head += "\r\n";
        send_all(client, head);
        send_all(client, r.body);
        if (r.stall == resource::stall_after_body) hold(client);
    }

    // Waits, bounded by the receive timeout, for the client to close its end.
    static void hold(SOCKET client) {
        char sink[256];
        while (recv(client, sink, sizeof sink, 0) > 0) {
        }
    }

    static void send_all(SOCKET s, const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            int n = send(s, data.data() + sent, static_cast<int>(data.size() - sent), 0);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    bool started_ = false;
    std::atomic<bool> stopping_{false};
    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;  // guards resources_, the any-path resource and requests_
    std::map<std::string, resource> resources_;
    resource any_path_;
    bool serves_any_path_ = false;
    int requests_ = 0;
};

}  // namespace testsupport
