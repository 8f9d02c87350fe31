// The preferences page: dialog resource 101 and its procedure. The page keeps no data of
// its own; it reads the registry and the settings each time it needs them, and stores the
// user's choices of plug-ins as they are made (they take effect at the next reload).
#pragma once

#include <windows.h>

namespace wa {

inline constexpr int prefs_dialog_id = 101;

// Control ids of dialog 101.
enum : int {
    idc_plugin_path = 1000,
    idc_plugin_list = 1001,
    idc_browse = 1002,
    idc_config = 1003,
    idc_about = 1004,
    idc_description = 1005,
    idc_extensions = 1006,
    idc_seek = 1007,
    idc_output = 1008,
    idc_reload = 1009,
    idc_direct_read = 1010,
    idc_isolation = 1011,
    idc_offers = 1012,
    idc_move_up = 1013,
    idc_move_down = 1014,
    idc_plugin_direct_read = 1015,
    idc_excluded_extensions = 1016,
};

INT_PTR CALLBACK prefs_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Creates dialog 101 from the module as a hidden modeless child of parent, with no
// creation parameter; null when it cannot be created.
HWND create_prefs_page(HINSTANCE module, HWND parent);

}  // namespace wa
