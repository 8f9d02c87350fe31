// The hidden "Winamp wrapper" window class that plays a plug-in's main window.
#pragma once

#include <windows.h>

namespace wa {

inline constexpr const char wrapper_class_name[] = "Winamp wrapper";

// Registers the class for the component's module instance (ANSI RegisterClassEx; the
// result is ignored) and unregisters it through the UTF-8 layer.
void register_wrapper_class();
void unregister_wrapper_class();

LRESULT CALLBACK wrapper_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace wa
