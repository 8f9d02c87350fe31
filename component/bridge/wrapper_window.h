// The hidden "Winamp wrapper" window that plays a plug-in's main window, and the thread
// that owns it (one per player). The window answers the plug-in's messages and carries
// out the player's play, stop and seek requests on its own thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "win_handles.h"

namespace wa {

class winamp_player;

inline constexpr const char wrapper_class_name[] = "Winamp wrapper";

// The player's requests, sent as WM_APP with the kind in wParam.
enum wrapper_request : WPARAM {
    request_play = 0,  // lParam: the item's UTF-8 path; answers 1 when Play accepted it
    request_stop = 1,  // answers 1 when the wrapper holds a plug-in record
    request_seek = 2,  // lParam: milliseconds, int32; answers as stop
};

// What the window thread shares with its player: the window, the start-up event and the
// way to the player. Counted: the player and the window thread hold a reference each, and
// the last one to let go frees it, so a window thread still held in a plug-in call when
// its player goes finds the link when the call returns. Once the player has detached, the
// window reaches nothing of it (nor its plug-in wrapper or output) any more.
class window_link {
public:
    // One reference, the player's.
    explicit window_link(winamp_player* player);
    window_link(const window_link&) = delete;
    window_link& operator=(const window_link&) = delete;

    void add_ref() { ++refs_; }
    void release();

    // Auto-reset, set by the window thread once window() is final; null if it could not
    // be made.
    HANDLE init_event() const { return init_event_.get(); }
    HWND window() const { return window_.load(); }

    // Player's thread, before it goes: waits for a window-thread step in progress.
    void detach();
    // Player's thread: a copy of the played path that lives as long as the link, since a
    // play request that timed out may still be read later. Null when memory ran out.
    const char* keep_path(const char* utf8_path);

    // Window thread: runs step(player) under the link's lock while the player is attached
    // and answers true; false without running it once the player has gone. A step never
    // calls into the plug-in: the lock would be held for as long as the plug-in takes.
    template <typename Step>
    bool with_player(Step step) {
        srw_exclusive hold(lock_);
        if (!player_) return false;
        step(*player_);
        return true;
    }
    void set_window(HWND window) { window_.store(window); }

private:
    ~window_link() = default;

    std::atomic<long> refs_{1};
    SRWLOCK lock_ = SRWLOCK_INIT;
    winamp_player* player_;  // lock_; null once detached
    std::atomic<HWND> window_{nullptr};
    unique_handle init_event_;
    std::string path_;  // set before the play request is sent, never changed after it
};

// Registers the class for the component's module instance (ANSI RegisterClassEx; the
// result is ignored) and unregisters it through the UTF-8 layer.
void register_wrapper_class();
void unregister_wrapper_class();

LRESULT CALLBACK wrapper_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Body of the window thread; arg is the window_link, whose reference the thread takes
// over. Creates the window and signals init_event whether or not that worked; without a
// window it reports "CreateWindowEx failed." and ends at once, else it runs the message loop.
unsigned __stdcall wrapper_thread_proc(void* arg);

// Ends a window thread: WM_CLOSE to its window (when there is one), then up to 2000 ms for
// the thread to end. True when it ended (the handle is then closed); false when it is
// still running, and the handle stays the caller's.
bool end_window_thread(HWND window, HANDLE thread);

}  // namespace wa
