// The host program: loads the component the way the player does and offers a person
// commands to list the plug-ins, describe an item, decode it to WAV and show the page.
// Everything runs on the main thread, which owns every window.

// The other Win32 headers need windows.h before them.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "component_host.h"
#include "exit_codes.h"
#include "minihost.h"
#include "options.h"
#include "wav_output.h"
#include "win_util.h"

namespace {

DWORD main_thread_id = 0;

// Copies text from `from` to the end of a line under construction; answers the new end.
char* append(char* at, const char* from) {
    while (*from) *at++ = *from++;
    return at;
}

// A fault no one handled, on any thread of this process: with isolation off, most likely a
// plug-in's. Nothing of the program may run on after it, and Wine's debugger would otherwise
// take its time over it: the decode's temporary file goes, one line says why, and the process
// ends with exit_fault. Nothing here allocates or takes a lock the faulting thread may hold.
LONG WINAPI end_on_fault(EXCEPTION_POINTERS* info) {
    const DWORD code = info && info->ExceptionRecord
                           ? info->ExceptionRecord->ExceptionCode
                           : static_cast<DWORD>(EXCEPTION_NONCONTINUABLE_EXCEPTION);
    app::remove_output_in_progress();
    char line[256];
    char* at = append(line, "corvidhall_host: the program's process faulted (exception 0x");
    for (int shift = 28; shift >= 0; shift -= 4) *at++ = "0123456789ABCDEF"[(code >> shift) & 15];
    at = append(at,
                "), most likely in a plug-in running in it (--isolation on keeps plug-ins "
                "apart); nothing was written\n");
    DWORD put = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(at - line), &put, nullptr);
    TerminateProcess(GetCurrentProcess(), app::exit_fault);
    return EXCEPTION_EXECUTE_HANDLER;
}

BOOL WINAPI on_console_signal(DWORD signal) {
    if (signal != CTRL_C_EVENT && signal != CTRL_BREAK_EVENT) return FALSE;
    // Stop cleanly so the settings are saved and no partial output stays behind.
    app::request_stop();
    PostThreadMessageW(main_thread_id, WM_QUIT, 0, 0);
    return TRUE;
}

std::vector<std::string> utf8_arguments() {
    std::vector<std::string> args;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return args;
    for (int i = 1; i < argc; ++i) args.push_back(app::narrow(argv[i]));
    LocalFree(argv);
    return args;
}

int run(const app::options& opts) {
    using namespace app;
    const std::wstring here = program_folder();
    const std::wstring dll =
        opts.component.empty() ? here + L"\\input_winamp.dll" : full_path(widen(opts.component));
    const std::wstring settings =
        opts.settings.empty() ? here + L"\\corvidhall_host.cfg" : full_path(widen(opts.settings));
    std::string plugins;
    if (!opts.plugins.empty()) {
        const std::wstring folder = full_path(widen(opts.plugins));
        if (!is_directory(folder)) {
            complain("--plugins: no such folder: " + narrow(folder));
            return exit_usage;
        }
        plugins = narrow(folder);
    }
    std::vector<item_ref> items;  // info, decode
    for (const std::string& given : opts.items) items.push_back(item_named(given));
    // Missing items fail before the component is loaded, unless another is there to read.
    if (!items.empty() && std::all_of(items.begin(), items.end(),
                                      [](const item_ref& item) { return item.missing; })) {
        int rc = exit_ok;
        for (const item_ref& item : items) rc = say_missing(item);
        return rc;
    }

    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);

    mh::host_api::options host_opts;
    host_opts.echo_console = true;  // the component's only log; a person wants to see it
    host_opts.http_total_ms = static_cast<unsigned>(opts.http_timeout_seconds * 1000.0);
    mh::host_api api(host_opts);
    component_host component(&api, settings);
    std::string error;
    if (!component.load(dll, &error)) {
        complain(error);
        return exit_component;
    }
    setting_edits edits;
    if (opts.has_isolation) edits.isolation = opts.isolation;
    if (!opts.disable.empty() || !opts.enable.empty()) {
        name_list_edit e;
        e.add = opts.disable;
        e.remove = opts.enable;
        edits.lists.emplace_back("disabled_plugins", e);
    }
    if (opts.has_order) {
        name_list_edit e;
        e.replace = true;
        e.replacement = opts.order;
        edits.lists.emplace_back("plugin_order", e);
    }
    if (!opts.direct_read_off.empty()) {
        name_list_edit e;
        e.add = opts.direct_read_off;
        edits.lists.emplace_back("direct_read_off", e);
    }
    if (opts.has_exclude) {
        name_list_edit e;
        e.replace = true;
        e.replacement = opts.exclude;
        edits.lists.emplace_back("excluded_extensions", e);
    }
    if (!component.load_settings(plugins, edits, &error)) {
        complain(error);
        return exit_usage;
    }
    if (!component.start(&error)) {
        complain(error);
        return exit_component;
    }
    int rc = exit_ok;
    switch (opts.cmd) {
        case command::plugins:
            rc = run_plugins(component);
            break;
        case command::info:
            rc = run_info(component, api, opts, items);
            break;
        case command::decode:
            rc = run_decode(component, api, opts, items.front());
            break;
        case command::page:
            rc = run_page(component, opts);
            break;
        default:
            break;
    }
    component.finish();
    return rc;
}

}  // namespace

int main() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A crashing plug-in must end the program with its code, not hang on a dialog box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&end_on_fault);
    main_thread_id = GetCurrentThreadId();
    SetConsoleCtrlHandler(on_console_signal, TRUE);
    try {
        app::options opts;
        std::string error;
        if (!app::parse_options(utf8_arguments(), &opts, &error)) {
            app::complain(error);
            return app::exit_usage;
        }
        if (opts.cmd == app::command::help) {
            std::fputs(app::usage_text(), stdout);
            return app::exit_ok;
        }
        return run(opts);
    } catch (const std::exception& e) {
        app::complain(std::string("internal error: ") + e.what());
    } catch (...) {
        app::complain("internal error");
    }
    return app::exit_internal;
}
