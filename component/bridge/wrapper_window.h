// The hidden "Winamp wrapper" window that plays a plug-in's main window, and the thread
// that owns it (one per player). The window answers the plug-in's messages and carries
// out the player's play, stop and seek requests on its own thread.
#pragma once

#include <windows.h>

namespace wa {

inline constexpr const char wrapper_class_name[] = "Winamp wrapper";

// The player's requests, sent as WM_APP with the kind in wParam.
enum wrapper_request : WPARAM {
    request_play = 0,  // lParam: the item's UTF-8 path; answers 1 when Play accepted it
    request_stop = 1,  // answers 1 when the wrapper holds a plug-in record
    request_seek = 2,  // lParam: whole seconds, int32; answers as stop
};

// Registers the class for the component's module instance (ANSI RegisterClassEx; the
// result is ignored) and unregisters it through the UTF-8 layer.
void register_wrapper_class();
void unregister_wrapper_class();

LRESULT CALLBACK wrapper_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Body of the window thread; arg is the winamp_player. Creates the window, signals the
// player's init_event whether or not that worked, and runs the message loop.
unsigned __stdcall wrapper_thread_proc(void* arg);

// Ends a window thread: WM_CLOSE to its window (when there is one), up to 2000 ms for the
// thread to end, then "Force TerminateThread." and termination. Closes the handle. True
// when the thread ended by itself, false when it had to be terminated.
bool end_window_thread(HWND window, HANDLE thread);

}  // namespace wa
