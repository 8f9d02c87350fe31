/* Reading an item whole, as the test plug-ins do before they decode it: at most 64 MB.
 * Pure Win32 file calls; shared by the Play and the direct-reading entries. */
#ifndef WHOLE_FILE_H
#define WHOLE_FILE_H

#include <stdlib.h>
#include <windows.h>

enum { WHOLE_FILE_MAX_BYTES = 64 * 1024 * 1024 };

/* Reads the file behind f and closes f. Answers a malloc'ed copy (the caller frees it) and
 * its size, or NULL when f is invalid, the file is too large or cannot be read. */
static inline unsigned char* read_whole_file(HANDLE f, size_t* size) {
    if (f == INVALID_HANDLE_VALUE) return NULL;
    unsigned char* data = NULL;
    LARGE_INTEGER len;
    if (GetFileSizeEx(f, &len) && len.QuadPart <= WHOLE_FILE_MAX_BYTES) {
        DWORD n = (DWORD)len.QuadPart, got = 0;
        data = (unsigned char*)malloc(n ? n : 1);
        if (data && (!ReadFile(f, data, n, &got, NULL) || got != n)) {
            free(data);
            data = NULL;
        }
        *size = n;
    }
    CloseHandle(f);
    return data;
}

#endif
