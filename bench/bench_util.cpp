#include "bench_util.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "utf8_api.h"

double now_seconds() {
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string write_tone_file(const char* stem, int rate, int channels, int bits, int seconds) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return std::string();
    const std::string path = u8::narrow(std::wstring(temp, n).c_str()) + stem + "_" +
                             std::to_string(GetCurrentProcessId()) + ".tone";
    char body[128];
    std::snprintf(body, sizeof body, "signal=ramp\nrate=%d\nchannels=%d\nbits=%d\nseconds=%d\n",
                  rate, channels, bits, seconds);
    HANDLE f = CreateFileW(u8::widen(path.c_str()).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return std::string();
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::strlen(body));
    const bool ok = WriteFile(f, body, size, &written, nullptr) && written == size;
    CloseHandle(f);
    return ok ? path : std::string();
}
