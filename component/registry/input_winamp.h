// The single registry of loaded Winamp input plug-ins. It scans plugin_path for
// in_*.dll, matches items to plug-ins by extension and allows one playback at a time.
// Any host thread may call it; the locks and their order are described in input_winamp.cpp.
#pragma once

#include <windows.h>

#include "host_sdk.h"

namespace wa {

class winamp_input_plug;
class winamp_player;

class inputWinamp {
public:
    // The single registry, built on first call; null once it was destroyed (after the
    // end hook) or when it could not be built. Every caller handles null.
    static inputWinamp* get_instance();
    // Destroys the registry and clears the single-instance reference (the end hook,
    // after shutdown). Later get_instance calls yield null.
    static void destroy_instance();
    // Tests only: after destroy_instance, lets the next get_instance build a new registry.
    static void allow_new_instance_for_testing();

    bool start();
    // load and unload do nothing from inside a call into a plug-in on this thread.
    bool load();
    bool unload();
    bool shutdown();
    // False, doing nothing, while a player exists, a plug-in's Config or About dialog is
    // open (the dialog's plug-in must stay loaded under it), or from inside a call into a
    // plug-in on this thread.
    bool reload();

    unsigned get_count();
    // The dialog runs without blocking other threads' lookups.
    bool config(HWND parent, unsigned index);
    bool about(HWND parent, unsigned index);
    bool get_description(unsigned index, host::utf8_string* out);
    bool get_file_name(unsigned index, host::utf8_string* out);
    bool get_extensions(unsigned index, host::utf8_string* out);
    bool is_seekable(unsigned index);
    bool uses_output_plug(unsigned index);

    bool has_extension(const char* extension);
    bool get_file_info(const char* utf8_path, char* title, int* length_ms);
    // The player (started, whatever its start reported), or null when in use or unclaimed.
    winamp_player* open(const char* utf8_local_path);
    // Deletes the player (when given), then clears the in-use mark.
    bool release(winamp_player* player);

    bool in_use() const;

    // Held around every call the registry makes into a plug-in, outermost in the function
    // that makes it (before any array lock is taken). It marks the calling thread, so that
    // what a plug-in delivers to that thread by pumping messages runs safely: a reload from
    // there is refused, and lookups go on under the array lock the thread already holds.
    class plugin_call {
    public:
        explicit plugin_call(inputWinamp& registry);
        ~plugin_call();
        plugin_call(const plugin_call&) = delete;
        plugin_call& operator=(const plugin_call&) = delete;

    private:
        inputWinamp& registry_;
    };

private:
    struct impl;
    class array_hold;

    inputWinamp();
    ~inputWinamp();
    bool show_dialog(HWND parent, unsigned index, void (winamp_input_plug::*show)(HWND));

    impl* impl_;
};

}  // namespace wa
