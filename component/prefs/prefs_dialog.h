// The preferences page: dialog resource 101 and its procedure.
#pragma once

#include <windows.h>

namespace wa {

inline constexpr int prefs_dialog_id = 101;

INT_PTR CALLBACK prefs_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace wa
