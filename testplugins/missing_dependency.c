/* in_needsdll.dll: a plug-in that imports from tp_absent.dll, which is never shipped beside
 * it, so loading it fails with error 126 as a plug-in whose runtime DLL is missing does. */
#include "winamp_records.h"

int __cdecl tp_absent_probe(void); /* tp_absent.c */

__declspec(dllexport) In_Module* __cdecl winampGetInModule2(void) {
    return tp_absent_probe() ? NULL : NULL;
}
