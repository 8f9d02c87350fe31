/* in_initfail.dll: a plug-in whose start-up code refuses to run (DllMain answers FALSE), so
 * loading it fails with error 1114. */
#include <windows.h>

#include "winamp_records.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    return reason != DLL_PROCESS_ATTACH;
}

__declspec(dllexport) In_Module* __cdecl winampGetInModule2(void) {
    return NULL;
}
