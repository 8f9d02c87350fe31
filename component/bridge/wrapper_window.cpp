// The hidden main window a plug-in talks to, and its thread. Everything here runs on the
// window thread except class registration (the registry's thread) and end_window_thread
// (the thread destroying the player). No exception leaves the procedures.
#include "wrapper_window.h"

#include <cstdint>

#include "dummy_output.h"
#include "host_services.h"
#include "module_state.h"
#include "utf8_api.h"
#include "winamp_input_plug.h"
#include "winamp_player.h"
#include "winamp_records.h"

namespace wa {

// The window thread's access to the player fields it owns.
struct window_thread_access {
    static void set_window(winamp_player& player, HWND window) { player.window_ = window; }
    static HANDLE init_event(const winamp_player& player) { return player.init_event_; }
};

namespace {

constexpr DWORD window_style = WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS;  // never visible
static_assert(window_style == 0x04CF0000);
constexpr DWORD thread_end_wait_ms = 2000;
constexpr LRESULT version_answer = 8345;  // a Winamp version plug-ins accept

LRESULT ipc_answer(WPARAM data, LPARAM id) {
    switch (id) {
        case WA_IPC_GETVERSION:
            return version_answer;
        case WA_IPC_GETLISTPOS:
            return 1;
        case WA_IPC_GETSKIN:
            // A plug-in reads a path here; give it a terminated one.
            if (data) {
                char* path = reinterpret_cast<char*>(data);
                path[0] = '0';
                path[1] = '\0';
            }
            return 0;
        default:
            return 0;
    }
}

LRESULT player_request(winamp_player* player, WPARAM kind, LPARAM argument) {
    winamp_input_plug* plugin = player ? player->plugin() : nullptr;
    if (!plugin) return 0;
    switch (kind) {
        case request_play:
            return plugin->play(reinterpret_cast<const char*>(argument)) ? 1 : 0;
        case request_stop:
            return plugin->stop() ? 1 : 0;
        case request_seek:
            return plugin->seek(static_cast<double>(static_cast<std::int32_t>(argument))) ? 1 : 0;
        default:
            return 0;
    }
}

}  // namespace

void register_wrapper_class() {
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &wrapper_window_proc;
    window_class.hInstance = module_instance();
    window_class.lpszClassName = wrapper_class_name;
    RegisterClassExA(&window_class);
}

void unregister_wrapper_class() {
    u8::unregister_class(wrapper_class_name, module_instance());
}

LRESULT CALLBACK wrapper_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    try {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
            u8::set_window_long(window, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            return u8::def_window_proc(window, message, wparam, lparam);
        }
        auto* player = reinterpret_cast<winamp_player*>(u8::get_window_long(window, GWLP_USERDATA));
        switch (message) {
            case WM_CREATE:
                if (player && player->plugin()) player->plugin()->set_main_window(window);
                break;
            case WM_CLOSE:
                DestroyWindow(window);
                break;
            case WM_DESTROY:
                PostQuitMessage(0);
                break;
            case WM_COMMAND:
                // The whole wParam: a notification code in its high word is not the command.
                if (wparam == WA_COMMAND_STOP && player && player->plugin()) {
                    player->plugin()->stop();
                }
                break;
            case WM_WA_IPC:
                return ipc_answer(wparam, lparam);
            case WM_WA_MPEG_EOF:
                if (player && player->output()) player->output()->signal_eof();
                break;
            case WM_APP:
                return player_request(player, wparam, lparam);
            default:
                break;
        }
        return u8::def_window_proc(window, message, wparam, lparam);
    } catch (...) {
        return 0;
    }
}

unsigned __stdcall wrapper_thread_proc(void* arg) {
    try {
        auto* player = static_cast<winamp_player*>(arg);
        HWND window = u8::create_window_ex(WS_EX_WINDOWEDGE, wrapper_class_name, wrapper_class_name,
                                           window_style, 0, 0, 112, 27, nullptr, nullptr,
                                           module_instance(), player);
        window_thread_access::set_window(*player, window);
        SetEvent(window_thread_access::init_event(*player));

        MSG msg;
        for (;;) {
            const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
            if (got == 0 || got == -1) break;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    } catch (...) {
    }
    return 0;
}

bool end_window_thread(HWND window, HANDLE thread) {
    if (!thread) return true;
    if (window) PostMessageA(window, WM_CLOSE, 0, 0);
    bool ended = true;
    if (WaitForSingleObject(thread, thread_end_wait_ms) == WAIT_TIMEOUT) {
        console_message(severity_warning, "Force TerminateThread.");
        TerminateThread(thread, 0);
        ended = false;
    }
    CloseHandle(thread);
    return ended;
}

}  // namespace wa
