/* fault_driver: drives one plug-in in a process of its own, so that a test can watch the
 * process end (or not) when the plug-in faults or hangs.
 *
 * Usage: fault_driver [--no-filter] PLUGIN COMMAND [FILE] [WAIT_MS]
 *   play FILE [WAIT_MS]  Play, then wait for the end message (10000 ms unless given), Stop
 *   info FILE            GetFileInfo; prints the title and length
 *   tag FILE             winampGetExtendedFileInfo(FILE, "title"); prints the answer
 *   pull FILE            reads FILE through winampGetExtendedRead_* to its end
 *   quit                 nothing between Init and Quit
 * The plug-in gets a window of this program's own as its main window (answering the version
 * question) and an output module that always has room. Init comes first and Quit last.
 * Exit codes: 0 when every call returned as it should; DRIVER_* below otherwise. A fault in
 * the plug-in ends the process with the fault's code at once, through an exception filter
 * as the plug-in host has one. --no-filter leaves the fault to the system, as when a
 * plug-in has replaced the filter: under Wine 8 an access violation still ends the process
 * with its code, but a stack overflow ends only the faulting thread, and the process runs
 * on (or hangs as it exits). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "winamp_records.h"

enum {
    DRIVER_USAGE = 2,
    DRIVER_NO_MODULE = 10,   /* LoadLibrary failed */
    DRIVER_NO_RECORD = 11,   /* no winampGetInModule2, or it gave no record */
    DRIVER_PLAY_FAILED = 12, /* Play gave non-zero */
    DRIVER_NO_END = 13,      /* no end message within WAIT_MS */
    DRIVER_NO_EXPORT = 14,   /* tag or pull: the plug-in lacks the export */
    DRIVER_READ_FAILED = 15, /* tag: no answer; pull: no handle or a read error */
    DEFAULT_WAIT_MS = 10000,
    TITLE_BUFFER = 2048,
    PULL_BLOCK = 4096,
};

typedef intptr_t(__cdecl* read_open_fn)(const char* path, int* size, int* bps, int* nch,
                                        int* srate);
typedef intptr_t(__cdecl* read_open_wide_fn)(const wchar_t* path, int* size, int* bps, int* nch,
                                             int* srate);
typedef intptr_t(__cdecl* read_data_fn)(intptr_t handle, char* dest, int len, int* killswitch);
typedef void(__cdecl* read_close_fn)(intptr_t handle);

static volatile LONG g_ended;

static LONG WINAPI end_on_fault(EXCEPTION_POINTERS* info) {
    DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode
                                               : (DWORD)EXCEPTION_NONCONTINUABLE_EXCEPTION;
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

static LRESULT CALLBACK main_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_WA_MPEG_EOF) {
        InterlockedExchange(&g_ended, 1);
        return 0;
    }
    if (msg == WM_WA_IPC && lp == WA_IPC_GETVERSION) return 0x5010;
    return DefWindowProcA(w, msg, wp, lp);
}

/* ---- The output: always room, everything accepted ---------------------------------------- */

static int __cdecl out_open(int rate, int channels, int bits, int buffer_ms, int prebuffer_ms) {
    (void)rate, (void)channels, (void)bits, (void)buffer_ms, (void)prebuffer_ms;
    return 1;
}
static void __cdecl out_close(void) {}
static int __cdecl out_write(char* buf, int len) {
    (void)buf, (void)len;
    return 0;
}
static int __cdecl out_can_write(void) {
    return 1 << 20;
}
static int __cdecl out_is_playing(void) {
    return 0;
}
static int __cdecl out_pause(int pause) {
    (void)pause;
    return 0;
}
static void __cdecl out_set_int(int value) {
    (void)value;
}
static int __cdecl out_time(void) {
    return 0;
}

/* ---- What the record's component fields point to ------------------------------------------ */

static void __cdecl vis_init(int latency, int rate) {
    (void)latency, (void)rate;
}
static void __cdecl vis_deinit(void) {}
static void __cdecl vis_add_pcm(void* pcm, int nch, int bps, int timestamp) {
    (void)pcm, (void)nch, (void)bps, (void)timestamp;
}
static int __cdecl vis_get_mode(void) {
    return 0;
}
static int __cdecl vis_add(void* data, int timestamp, int csa) {
    (void)data, (void)timestamp, (void)csa;
    return 0;
}
static int __cdecl vsa_get_mode(int* specnch, int* wavench) {
    (void)specnch, (void)wavench;
    return 0;
}
static int __cdecl vsa_add(void* data, int timestamp) {
    (void)data, (void)timestamp;
    return 0;
}
static void __cdecl vsa_set_info(int rate, int nch) {
    (void)rate, (void)nch;
}
static int __cdecl dsp_is_active(void) {
    return 0;
}
static int __cdecl dsp_do_samples(short* samples, int n, int bps, int nch, int rate) {
    (void)samples, (void)bps, (void)nch, (void)rate;
    return n;
}
static void __cdecl set_info(int bitrate, int rate, int stereo, int synched) {
    (void)bitrate, (void)rate, (void)stereo, (void)synched;
}

static Out_Module g_out = {
    .version = 0x10,
    .description = "fault_driver output",
    .Open = out_open,
    .Close = out_close,
    .Write = out_write,
    .CanWrite = out_can_write,
    .IsPlaying = out_is_playing,
    .Pause = out_pause,
    .SetVolume = out_set_int,
    .SetPan = out_set_int,
    .Flush = out_set_int,
    .GetOutputTime = out_time,
    .GetWrittenTime = out_time,
};

/* ---- Commands ----------------------------------------------------------------------------- */

/* Dispatches this thread's messages until the end message came or ms passed. */
static int wait_for_end(DWORD ms) {
    DWORD start = GetTickCount();
    while (!g_ended) {
        DWORD spent = GetTickCount() - start;
        if (spent >= ms) return 0;
        MsgWaitForMultipleObjects(0, NULL, FALSE, ms - spent < 20 ? ms - spent : 20, QS_ALLINPUT);
        MSG m;
        while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    }
    return 1;
}

static int play(In_Module* rec, const char* file, DWORD wait_ms) {
    int result = rec->Play(file);
    if (result != 0) {
        printf("Play returned %d\n", result);
        return DRIVER_PLAY_FAILED;
    }
    int ended = wait_for_end(wait_ms);
    rec->Stop();
    if (!ended) {
        printf("no end within %lu ms\n", (unsigned long)wait_ms);
        return DRIVER_NO_END;
    }
    return 0;
}

static int info(In_Module* rec, const char* file) {
    char title[TITLE_BUFFER] = "";
    int length = -1;
    rec->GetFileInfo(file, title, &length);
    printf("title: %s\nlength: %d\n", title, length);
    return 0;
}

static int tag(HMODULE module, const char* file) {
    winampGetExtendedFileInfo_fn get = (winampGetExtendedFileInfo_fn)(void (*)(void))GetProcAddress(
        module, "winampGetExtendedFileInfo");
    if (!get) return DRIVER_NO_EXPORT;
    char out[1024] = "";
    if (!get(file, "title", out, (int)sizeof out)) return DRIVER_READ_FAILED;
    printf("title: %s\n", out);
    return 0;
}

static int pull(HMODULE module, const char* file) {
    read_open_fn open =
        (read_open_fn)(void (*)(void))GetProcAddress(module, "winampGetExtendedRead_open");
    read_open_wide_fn open_wide =
        (read_open_wide_fn)(void (*)(void))GetProcAddress(module, "winampGetExtendedRead_openW");
    read_data_fn data =
        (read_data_fn)(void (*)(void))GetProcAddress(module, "winampGetExtendedRead_getData");
    read_close_fn close =
        (read_close_fn)(void (*)(void))GetProcAddress(module, "winampGetExtendedRead_close");
    if ((!open && !open_wide) || !data || !close) return DRIVER_NO_EXPORT;
    int size = 0, bps = 16, nch = 2, rate = 44100;
    intptr_t handle = 0;
    if (open) {
        handle = open(file, &size, &bps, &nch, &rate);
    } else {
        wchar_t wide[MAX_PATH];
        if (!MultiByteToWideChar(CP_ACP, 0, file, -1, wide, MAX_PATH)) return DRIVER_READ_FAILED;
        handle = open_wide(wide, &size, &bps, &nch, &rate);
    }
    if (!handle) return DRIVER_READ_FAILED;
    static char block[PULL_BLOCK];
    int killswitch = 0;
    long long total = 0;
    intptr_t got;
    while ((got = data(handle, block, (int)sizeof block, &killswitch)) > 0) total += got;
    close(handle);
    printf("bytes: %lld\n", total);
    return got < 0 ? DRIVER_READ_FAILED : 0;
}

static HWND make_main_window(void) {
    WNDCLASSA wc = {0};
    wc.lpfnWndProc = main_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "fault_driver_main";
    if (!RegisterClassA(&wc)) return NULL;
    return CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, wc.hInstance,
                           NULL);
}

static int usage(void) {
    fprintf(stderr,
            "usage: fault_driver [--no-filter] PLUGIN play FILE [WAIT_MS] | info FILE | "
            "tag FILE | pull FILE | quit\n");
    return DRIVER_USAGE;
}

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--no-filter") == 0) {
        --argc;
        ++argv;
    } else {
        SetUnhandledExceptionFilter(end_on_fault);
    }
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    if (argc < 3) return usage();
    const char* command = argv[2];
    const int is_play = strcmp(command, "play") == 0;
    const int with_file = is_play || strcmp(command, "info") == 0 || strcmp(command, "tag") == 0 ||
                          strcmp(command, "pull") == 0;
    if (!with_file && strcmp(command, "quit") != 0) return usage();
    if (argc < (with_file ? 4 : 3) || argc > (is_play ? 5 : with_file ? 4 : 3)) return usage();
    const char* file = with_file ? argv[3] : NULL;
    DWORD wait_ms = DEFAULT_WAIT_MS;
    if (is_play && argc == 5) {
        char* end = NULL;
        unsigned long ms = strtoul(argv[4], &end, 10);
        if (end == argv[4] || *end) return usage();
        wait_ms = (DWORD)ms;
    }

    HMODULE module = LoadLibraryA(argv[1]);
    if (!module) {
        fprintf(stderr, "fault_driver: cannot load %s (error %lu)\n", argv[1],
                (unsigned long)GetLastError());
        return DRIVER_NO_MODULE;
    }
    winampGetInModule2_fn get =
        (winampGetInModule2_fn)(void (*)(void))GetProcAddress(module, "winampGetInModule2");
    In_Module* rec = get ? get() : NULL;
    if (!rec) return DRIVER_NO_RECORD;
    HWND window = make_main_window();
    rec->hMainWindow = window;
    rec->hDllInstance = module;
    rec->SAVSAInit = vis_init;
    rec->SAVSADeInit = vis_deinit;
    rec->SAAddPCMData = vis_add_pcm;
    rec->SAGetMode = vis_get_mode;
    rec->SAAdd = vis_add;
    rec->VSAAddPCMData = vis_add_pcm;
    rec->VSAGetMode = vsa_get_mode;
    rec->VSAAdd = vsa_add;
    rec->VSASetInfo = vsa_set_info;
    rec->dsp_isactive = dsp_is_active;
    rec->dsp_dosamples = dsp_do_samples;
    rec->SetInfo = set_info;
    g_out.hMainWindow = window;
    rec->outMod = &g_out;
    rec->Init();

    int rc = 0;
    if (is_play)
        rc = play(rec, file, wait_ms);
    else if (strcmp(command, "info") == 0)
        rc = info(rec, file);
    else if (strcmp(command, "tag") == 0)
        rc = tag(module, file);
    else if (strcmp(command, "pull") == 0)
        rc = pull(module, file);
    rec->Quit();
    fflush(stdout);
    return rc;
}
