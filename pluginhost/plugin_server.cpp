// The plug-in host's main loop and dispatch. Threads: the main thread owns the plug-in's main
// window, takes lane 0's requests (load, lookups, open, seek, length, stop, quit) and waits
// pumping messages, so a plug-in's SendMessage to its main window is answered at once. A
// playback's writing thread makes every call of that playback into the plug-in
// (playback.h). A dialog thread takes lane 1 (Config, About), so lookups go on while a
// dialog is open.
#include "plugin_server.h"

#include <process.h>

#include <type_traits>
#include <vector>

#include "channel_messages.h"
#include "channel_wait.h"
#include "host_notices.h"
#include "module_state.h"
#include "request_handlers.h"
#include "utf8_api.h"
#include "wrapper_window.h"

namespace wa::pluginhost {
namespace {

using namespace wa::channel;

[[noreturn]] void end_now(DWORD code) {
    // No DllMain of a plug-in runs on the way out: one that waits for its own threads
    // would hold the process.
    TerminateProcess(GetCurrentProcess(), code);
    ExitProcess(code);
}

template <class R>
constexpr bool is_dialog = std::is_same_v<R, config> || std::is_same_v<R, about>;

class server {
public:
    explicit server(channel_endpoint& endpoint) : endpoint_(endpoint) {}
    int run();

private:
    template <class A>
    void reply(int lane, const A& answer) {
        std::vector<std::uint8_t> bytes;
        if (!encode(message(answer), 0, &bytes)) encode(message(done{}), 0, &bytes);
        endpoint_.answer(lane, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    // Each request gets the answer its type names; the dialogs only on their own lane, and a
    // request that could not be read a refusal the player takes for a malformed answer.
    void serve(int lane, const std::vector<std::uint8_t>& bytes);
    static unsigned __stdcall dialog_thread(void* arg);

    channel_endpoint& endpoint_;
    std::unique_ptr<request_handlers> handlers_;
    HANDLE dialogs_ = nullptr;
};

void server::serve(int lane, const std::vector<std::uint8_t>& bytes) {
    request r;
    if (!decode_request(bytes.data(), bytes.size(), &r)) {
        reply(lane, done{});
        return;
    }
    std::visit(
        [&](const auto& req) {
            using R = std::decay_t<decltype(req)>;
            if ((lane == 1) != is_dialog<R>) {
                reply(lane, done{});
                return;
            }
            reply(lane, handlers_->handle(req));
            if constexpr (std::is_same_v<R, quit>) end_now(0);
            if constexpr (std::is_same_v<R, load_plugin>) {
                if (handlers_->serves_dialogs() && !dialogs_)
                    dialogs_ = reinterpret_cast<HANDLE>(
                        _beginthreadex(nullptr, 0, &dialog_thread, this, 0, nullptr));
            }
        },
        r);
    guard_against_faults();
}

unsigned __stdcall server::dialog_thread(void* arg) {
    auto* self = static_cast<server*>(arg);
    for (;;) {
        const DWORD w = wait_pumping(
            {self->endpoint_.request_event(1), self->endpoint_.parent_process()}, INFINITE);
        if (w != WAIT_OBJECT_0) end_now(0);
        std::vector<std::uint8_t> bytes;
        while (self->endpoint_.take_request(1, &bytes)) self->serve(1, bytes);
    }
}

int server::run() {
    start_notices(endpoint_);
    register_wrapper_class();
    const HWND main_window =
        u8::create_window_ex(0, wrapper_class_name, wrapper_class_name, WS_OVERLAPPEDWINDOW, 0, 0,
                             112, 27, nullptr, nullptr, module_instance(), nullptr);
    handlers_.reset(new request_handlers(endpoint_, main_window));
    for (;;) {
        const DWORD w =
            wait_pumping({endpoint_.request_event(0), endpoint_.parent_process()}, INFINITE);
        if (w != WAIT_OBJECT_0) end_now(0);  // the player has gone
        std::vector<std::uint8_t> bytes;
        while (endpoint_.take_request(0, &bytes)) serve(0, bytes);
        guard_against_faults();
    }
}

}  // namespace

int serve(channel::channel_endpoint& endpoint) {
    server s(endpoint);
    return s.run();
}

}  // namespace wa::pluginhost
