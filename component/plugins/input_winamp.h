// The single registry of loaded Winamp input plug-ins. It scans plugin_path for
// in_*.dll, matches items to plug-ins by extension and allows one playback at a time.
#pragma once

#include <windows.h>

#include "host_sdk.h"

namespace wa {

class winamp_input_plug;
class winamp_player;

class inputWinamp {
public:
    // The single registry, built on first call; null when it was destroyed (after the
    // end hook) or could not be built. Every caller handles null.
    static inputWinamp* get_instance();
    // Destroys the registry and clears the single-instance reference (the end hook,
    // after shutdown). Later get_instance calls yield null.
    static void destroy_instance();

    bool start();
    bool load();
    bool unload();
    bool shutdown();
    bool reload();

    unsigned get_count();
    bool config(HWND parent, unsigned index);
    bool about(HWND parent, unsigned index);
    bool get_description(unsigned index, host::utf8_string* out);
    bool get_file_name(unsigned index, host::utf8_string* out);
    bool get_extensions(unsigned index, host::utf8_string* out);
    bool is_seekable(unsigned index);
    bool uses_output_plug(unsigned index);

    bool has_extension(const char* extension);
    bool get_file_info(const char* utf8_path, char* title, int* length_ms);
    winamp_player* open(const char* utf8_local_path);
    bool release(winamp_player* player);

    bool in_use() const;

private:
    inputWinamp();
    ~inputWinamp();
    struct impl;
    impl* impl_;
};

}  // namespace wa
