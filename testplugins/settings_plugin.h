/* The settings of in_settings.dll, kept as a real plug-in keeps them: read at Init from
 * in_settings.ini beside the module ("value=N", 0 when missing), changed in memory by its
 * Config dialog, written back at Quit. Its GetFileInfo titles every item "value=N", so a test
 * sees which value a process holds. */
#ifndef SETTINGS_PLUGIN_H
#define SETTINGS_PLUGIN_H

#include <stddef.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The caption of the Config dialog, by which a test finds it; its OK raises the value by 1,
 * closing it any other way changes nothing. */
#define SETTINGS_DIALOG_CAPTION "in_settings config"
#define SETTINGS_FILE_NAME "in_settings.ini"

void settings_load(HINSTANCE module);
void settings_save(HINSTANCE module);
/* Modal, owned by parent; returns once the dialog is closed. */
void settings_config(HINSTANCE module, HWND parent);
/* "value=N" into title (size bytes). */
void settings_title(char* title, size_t size);

#ifdef __cplusplus
}
#endif

#endif
