/* The two binary records shared with Winamp input plug-ins, at their exact 32-bit
 * offsets, and the main-window messages plug-ins send. Plain C so the test plug-ins
 * compile against the same layout. No RAII member ever goes in here. */
#ifndef WINAMP_RECORDS_H
#define WINAMP_RECORDS_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WA_CDECL __cdecl

/* Window messages a plug-in sends its main window. */
#define WM_WA_IPC WM_USER            /* lParam: IPC id, wParam: its data */
#define WM_WA_MPEG_EOF (WM_USER + 2) /* posted by the plug-in at the end of its file */
#define WA_IPC_GETVERSION 0
#define WA_IPC_GETLISTPOS 125
#define WA_IPC_GETSKIN 201
#define WA_COMMAND_PLAY 40045 /* main-window commands: play, stop, next */
#define WA_COMMAND_STOP 40047
#define WA_COMMAND_NEXT 40048

typedef struct Out_Module Out_Module;

/* Entries without an argument list in this table are neither called nor given a meaning
 * by the component; they are declared with the argument lists plug-ins use. */
typedef struct In_Module {
    int version;                                           /* plug-in */
    char* description;                                     /* plug-in */
    HWND hMainWindow;                                      /* component */
    HINSTANCE hDllInstance;                                /* component */
    char* FileExtensions;                                  /* plug-in */
    int is_seekable;                                       /* plug-in */
    int UsesOutputPlug;                                    /* plug-in */
    void(WA_CDECL* Config)(HWND parent);                   /* plug-in */
    void(WA_CDECL* About)(HWND parent);                    /* plug-in */
    void(WA_CDECL* Init)(void);                            /* plug-in */
    void(WA_CDECL* Quit)(void);                            /* plug-in */
    void(WA_CDECL* GetFileInfo)(const char* file, char* title, int* length_in_ms); /* plug-in */
    int(WA_CDECL* InfoBox)(const char* file, HWND parent); /* plug-in, unused */
    int(WA_CDECL* IsOurFile)(const char* fn);              /* plug-in, unused */
    int(WA_CDECL* Play)(const char* fn);                   /* plug-in */
    void(WA_CDECL* Pause)(void);                           /* plug-in, unused */
    void(WA_CDECL* UnPause)(void);                         /* plug-in, unused */
    int(WA_CDECL* IsPaused)(void);                         /* plug-in, unused */
    void(WA_CDECL* Stop)(void);                            /* plug-in */
    int(WA_CDECL* GetLength)(void);                        /* plug-in */
    int(WA_CDECL* GetOutputTime)(void);                    /* plug-in, unused */
    void(WA_CDECL* SetOutputTime)(int time_in_ms);         /* plug-in */
    void(WA_CDECL* SetVolume)(int volume);                 /* plug-in, unused */
    void(WA_CDECL* SetPan)(int pan);                       /* plug-in, unused */
    void(WA_CDECL* SAVSAInit)(int maxlatency_in_ms, int srate);          /* component */
    void(WA_CDECL* SAVSADeInit)(void);                                   /* component */
    void(WA_CDECL* SAAddPCMData)(void* pcm, int nch, int bps, int timestamp); /* component */
    int(WA_CDECL* SAGetMode)(void);                                      /* component */
    int(WA_CDECL* SAAdd)(void* data, int timestamp, int csa);            /* component */
    void(WA_CDECL* VSAAddPCMData)(void* pcm, int nch, int bps, int timestamp); /* component */
    int(WA_CDECL* VSAGetMode)(int* specnch, int* wavench);               /* component */
    int(WA_CDECL* VSAAdd)(void* data, int timestamp);                    /* component */
    void(WA_CDECL* VSASetInfo)(int srate, int nch);                      /* component */
    int(WA_CDECL* dsp_isactive)(void);                                   /* component */
    int(WA_CDECL* dsp_dosamples)(short* samples, int numsamples, int bps, int nch, int srate); /* component */
    void(WA_CDECL* EQSet)(int on, char data[10], int preamp);            /* plug-in, never written */
    void(WA_CDECL* SetInfo)(int bitrate, int srate, int stereo, int synched); /* component */
    Out_Module* outMod;                                                  /* component */
} In_Module;

struct Out_Module {
    int version;
    char* description;
    int id;
    HWND hMainWindow;
    HINSTANCE hDllInstance;
    void(WA_CDECL* Config)(HWND parent);
    void(WA_CDECL* About)(HWND parent);
    void(WA_CDECL* Init)(void);
    void(WA_CDECL* Quit)(void);
    int(WA_CDECL* Open)(int samplerate, int numchannels, int bitspersamp, int bufferlenms,
                        int prebufferms);
    void(WA_CDECL* Close)(void);
    int(WA_CDECL* Write)(char* buf, int len);
    int(WA_CDECL* CanWrite)(void);
    int(WA_CDECL* IsPlaying)(void);
    int(WA_CDECL* Pause)(int pause);
    void(WA_CDECL* SetVolume)(int volume);
    void(WA_CDECL* SetPan)(int pan);
    void(WA_CDECL* Flush)(int t);
    int(WA_CDECL* GetOutputTime)(void);
    int(WA_CDECL* GetWrittenTime)(void);
};

typedef In_Module*(WA_CDECL* winampGetInModule2_fn)(void);

/* Set in version by a plug-in built for UTF-16 text: its Play, IsOurFile, GetFileInfo and
 * InfoBox take wide paths, and GetFileInfo writes a wide title. FileExtensions and
 * description stay ANSI. Some plug-ins decide it inside winampGetInModule2. */
#define IN_UNICODE 0x0F000000

/* The path entries of a Unicode plug-in, in the same slots as their ANSI forms above. */
typedef void(WA_CDECL* in_getfileinfo_wide_fn)(const wchar_t* file, wchar_t* title,
                                               int* length_in_ms);
typedef int(WA_CDECL* in_infobox_wide_fn)(const wchar_t* file, HWND parent);
typedef int(WA_CDECL* in_isourfile_wide_fn)(const wchar_t* fn);
typedef int(WA_CDECL* in_play_wide_fn)(const wchar_t* fn);

/* Optional exports beside winampGetInModule2: one field of a file's tags by its name
 * ("artist", "length", ...), written into out (out_len characters of room); non-zero when
 * answered. The field name is ANSI in both; the wide form takes and gives UTF-16. */
typedef int(WA_CDECL* winampGetExtendedFileInfoW_fn)(const wchar_t* path, const char* field,
                                                     wchar_t* out, int out_len);
typedef int(WA_CDECL* winampGetExtendedFileInfo_fn)(const char* path, const char* field, char* out,
                                                    int out_len);

#ifdef __cplusplus
#define WA_STATIC_ASSERT static_assert
#else
#define WA_STATIC_ASSERT _Static_assert
#endif
#include <stddef.h>
WA_STATIC_ASSERT(sizeof(void*) == 4, "32-bit records");
WA_STATIC_ASSERT(sizeof(In_Module) == 152, "In_Module size");
WA_STATIC_ASSERT(offsetof(In_Module, version) == 0, "version");
WA_STATIC_ASSERT(offsetof(In_Module, description) == 4, "description");
WA_STATIC_ASSERT(offsetof(In_Module, hMainWindow) == 8, "hMainWindow");
WA_STATIC_ASSERT(offsetof(In_Module, hDllInstance) == 12, "hDllInstance");
WA_STATIC_ASSERT(offsetof(In_Module, FileExtensions) == 16, "FileExtensions");
WA_STATIC_ASSERT(offsetof(In_Module, is_seekable) == 20, "is_seekable");
WA_STATIC_ASSERT(offsetof(In_Module, UsesOutputPlug) == 24, "UsesOutputPlug");
WA_STATIC_ASSERT(offsetof(In_Module, Config) == 28, "Config");
WA_STATIC_ASSERT(offsetof(In_Module, About) == 32, "About");
WA_STATIC_ASSERT(offsetof(In_Module, Init) == 36, "Init");
WA_STATIC_ASSERT(offsetof(In_Module, Quit) == 40, "Quit");
WA_STATIC_ASSERT(offsetof(In_Module, GetFileInfo) == 44, "GetFileInfo");
WA_STATIC_ASSERT(offsetof(In_Module, InfoBox) == 48, "InfoBox");
WA_STATIC_ASSERT(offsetof(In_Module, IsOurFile) == 52, "IsOurFile");
WA_STATIC_ASSERT(offsetof(In_Module, Play) == 56, "Play");
WA_STATIC_ASSERT(offsetof(In_Module, Pause) == 60, "Pause");
WA_STATIC_ASSERT(offsetof(In_Module, UnPause) == 64, "UnPause");
WA_STATIC_ASSERT(offsetof(In_Module, IsPaused) == 68, "IsPaused");
WA_STATIC_ASSERT(offsetof(In_Module, Stop) == 72, "Stop");
WA_STATIC_ASSERT(offsetof(In_Module, GetLength) == 76, "GetLength");
WA_STATIC_ASSERT(offsetof(In_Module, GetOutputTime) == 80, "GetOutputTime");
WA_STATIC_ASSERT(offsetof(In_Module, SetOutputTime) == 84, "SetOutputTime");
WA_STATIC_ASSERT(offsetof(In_Module, SetVolume) == 88, "SetVolume");
WA_STATIC_ASSERT(offsetof(In_Module, SetPan) == 92, "SetPan");
WA_STATIC_ASSERT(offsetof(In_Module, SAVSAInit) == 96, "SAVSAInit");
WA_STATIC_ASSERT(offsetof(In_Module, SAVSADeInit) == 100, "SAVSADeInit");
WA_STATIC_ASSERT(offsetof(In_Module, SAAddPCMData) == 104, "SAAddPCMData");
WA_STATIC_ASSERT(offsetof(In_Module, SAGetMode) == 108, "SAGetMode");
WA_STATIC_ASSERT(offsetof(In_Module, SAAdd) == 112, "SAAdd");
WA_STATIC_ASSERT(offsetof(In_Module, VSAAddPCMData) == 116, "VSAAddPCMData");
WA_STATIC_ASSERT(offsetof(In_Module, VSAGetMode) == 120, "VSAGetMode");
WA_STATIC_ASSERT(offsetof(In_Module, VSAAdd) == 124, "VSAAdd");
WA_STATIC_ASSERT(offsetof(In_Module, VSASetInfo) == 128, "VSASetInfo");
WA_STATIC_ASSERT(offsetof(In_Module, dsp_isactive) == 132, "dsp_isactive");
WA_STATIC_ASSERT(offsetof(In_Module, dsp_dosamples) == 136, "dsp_dosamples");
WA_STATIC_ASSERT(offsetof(In_Module, EQSet) == 140, "EQSet");
WA_STATIC_ASSERT(offsetof(In_Module, SetInfo) == 144, "SetInfo");
WA_STATIC_ASSERT(offsetof(In_Module, outMod) == 148, "outMod");
WA_STATIC_ASSERT(sizeof(Out_Module) == 80, "Out_Module size");
WA_STATIC_ASSERT(offsetof(Out_Module, version) == 0, "version");
WA_STATIC_ASSERT(offsetof(Out_Module, description) == 4, "description");
WA_STATIC_ASSERT(offsetof(Out_Module, id) == 8, "id");
WA_STATIC_ASSERT(offsetof(Out_Module, hMainWindow) == 12, "hMainWindow");
WA_STATIC_ASSERT(offsetof(Out_Module, hDllInstance) == 16, "hDllInstance");
WA_STATIC_ASSERT(offsetof(Out_Module, Config) == 20, "Config");
WA_STATIC_ASSERT(offsetof(Out_Module, About) == 24, "About");
WA_STATIC_ASSERT(offsetof(Out_Module, Init) == 28, "Init");
WA_STATIC_ASSERT(offsetof(Out_Module, Quit) == 32, "Quit");
WA_STATIC_ASSERT(offsetof(Out_Module, Open) == 36, "Open");
WA_STATIC_ASSERT(offsetof(Out_Module, Close) == 40, "Close");
WA_STATIC_ASSERT(offsetof(Out_Module, Write) == 44, "Write");
WA_STATIC_ASSERT(offsetof(Out_Module, CanWrite) == 48, "CanWrite");
WA_STATIC_ASSERT(offsetof(Out_Module, IsPlaying) == 52, "IsPlaying");
WA_STATIC_ASSERT(offsetof(Out_Module, Pause) == 56, "Pause");
WA_STATIC_ASSERT(offsetof(Out_Module, SetVolume) == 60, "SetVolume");
WA_STATIC_ASSERT(offsetof(Out_Module, SetPan) == 64, "SetPan");
WA_STATIC_ASSERT(offsetof(Out_Module, Flush) == 68, "Flush");
WA_STATIC_ASSERT(offsetof(Out_Module, GetOutputTime) == 72, "GetOutputTime");
WA_STATIC_ASSERT(offsetof(Out_Module, GetWrittenTime) == 76, "GetWrittenTime");

#ifdef __cplusplus
}
#endif

#endif
