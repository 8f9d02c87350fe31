// The hidden main window a plug-in talks to, and its thread. Everything here runs on the
// window thread except class registration (the registry's thread), end_window_thread and
// the link's detach (the thread destroying the player). No exception leaves the
// procedures.
//
// The window's user data is its window_link. Every step that touches the player, its
// plug-in wrapper or its output runs inside window_link::with_player; calls into the
// plug-in are prepared there and made after it (plugin_call), so a plug-in call that is
// still running when the player goes returns into code that reaches none of them.
#include "wrapper_window.h"

#include <cstdint>

#include "dummy_output.h"
#include "module_state.h"
#include "utf8_api.h"
#include "winamp_input_plug.h"
#include "winamp_player.h"
#include "winamp_records.h"

namespace wa {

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

// Prepares a call with the player's wrapper; false when the player has gone or its
// wrapper holds no record.
template <typename Prepare>
bool prepare(window_link& link, plugin_call* call, Prepare with_plugin) {
    bool prepared = false;
    link.with_player([&](winamp_player& player) {
        winamp_input_plug* plugin = player.plugin();
        prepared = plugin && with_plugin(*plugin, call);
    });
    return prepared;
}

// The plug-in's Stop when it is playing, then its main window cleared; the stop request
// and the stop command. False when there is no record to stop.
bool stop_plugin(window_link& link) {
    plugin_call call;
    if (!prepare(link, &call,
                 [](winamp_input_plug& p, plugin_call* c) { return p.prepare_stop(c); }))
        return false;
    call.invoke();
    link.with_player([](winamp_player& player) { player.plugin()->set_main_window(nullptr); });
    return true;
}

// Some plug-ins end a song by asking the main window for the next one (play, next) rather
// than posting the end-of-file message: once a play runs and has written output, that
// ends the stream as the message would. Before any output it is not an end.
void end_of_song(window_link& link) {
    link.with_player([](winamp_player& player) {
        dummy_output* output = player.output();
        if (player.plugin() && player.plugin()->playing() && output &&
            output->state() >= output_state::writing) {
            output->signal_eof();
        }
    });
}

LRESULT player_request(window_link& link, WPARAM kind, LPARAM argument) {
    plugin_call call;
    switch (kind) {
        case request_play: {
            const char* path = reinterpret_cast<const char*>(argument);
            if (!path || !prepare(link, &call, [path](winamp_input_plug& p, plugin_call* c) {
                    return p.prepare_play(path, c);
                }))
                return 0;
            if (call.invoke() != 0) return 0;
            link.with_player([](winamp_player& player) { player.plugin()->play_started(); });
            return 1;
        }
        case request_stop:
            return stop_plugin(link) ? 1 : 0;
        case request_seek: {
            const int ms = static_cast<std::int32_t>(argument);
            if (!prepare(link, &call, [ms](winamp_input_plug& p, plugin_call* c) {
                    return p.prepare_seek(ms, c);
                }))
                return 0;
            link.with_player([](winamp_player& player) {
                if (player.output()) player.output()->seek_reaches_plugin();
            });
            call.invoke();
            return 1;
        }
        default:
            return 0;
    }
}

}  // namespace

window_link::window_link(winamp_player* player)
    : player_(player), init_event_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

void window_link::release() {
    if (--refs_ == 0) delete this;
}

void window_link::detach() {
    srw_exclusive hold(lock_);
    player_ = nullptr;
}

const char* window_link::keep_path(const char* utf8_path) {
    try {
        path_ = utf8_path;
    } catch (...) {
        return nullptr;
    }
    return path_.c_str();
}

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
        auto* link = reinterpret_cast<window_link*>(u8::get_window_long(window, GWLP_USERDATA));
        if (!link) {
            // A main window of no playback (a plug-in host's, for lookups and dialogs)
            // still answers what plug-ins ask of Winamp.
            if (message == WM_WA_IPC) return ipc_answer(wparam, lparam);
            return u8::def_window_proc(window, message, wparam, lparam);
        }
        switch (message) {
            case WM_CREATE:
                link->with_player([window](winamp_player& player) {
                    if (player.plugin()) player.plugin()->set_main_window(window);
                });
                break;
            case WM_CLOSE:
                DestroyWindow(window);
                break;
            case WM_DESTROY:
                PostQuitMessage(0);
                break;
            case WM_NCDESTROY:
                // Whatever comes after this no longer finds the link.
                u8::set_window_long(window, GWLP_USERDATA, 0);
                break;
            case WM_COMMAND:
                // The whole wParam: a notification code in its high word is not the command.
                if (wparam == WA_COMMAND_STOP) {
                    stop_plugin(*link);
                } else if (wparam == WA_COMMAND_PLAY || wparam == WA_COMMAND_NEXT) {
                    end_of_song(*link);
                }
                break;
            case WM_WA_IPC:
                return ipc_answer(wparam, lparam);
            case WM_WA_MPEG_EOF:
                link->with_player([](winamp_player& player) {
                    if (player.output()) player.output()->signal_eof();
                });
                break;
            case WM_APP:
                return player_request(*link, wparam, lparam);
            default:
                break;
        }
        return u8::def_window_proc(window, message, wparam, lparam);
    } catch (...) {
        return 0;
    }
}

unsigned __stdcall wrapper_thread_proc(void* arg) {
    auto* link = static_cast<window_link*>(arg);
    try {
        HWND window = u8::create_window_ex(WS_EX_WINDOWEDGE, wrapper_class_name, wrapper_class_name,
                                           window_style, 0, 0, 112, 27, nullptr, nullptr,
                                           module_instance(), link);
        link->set_window(window);
        SetEvent(link->init_event());
        if (window) {
            MSG msg;
            for (;;) {
                const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
                if (got == 0 || got == -1) break;
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            // A quit message not of our making may end the loop with the window still up.
            if (IsWindow(window)) DestroyWindow(window);
        }
    } catch (...) {
    }
    link->release();
    return 0;
}

bool end_window_thread(HWND window, HANDLE thread) {
    if (!thread) return true;
    if (window) PostMessageA(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(thread, thread_end_wait_ms) == WAIT_TIMEOUT) return false;
    CloseHandle(thread);
    return true;
}

}  // namespace wa
