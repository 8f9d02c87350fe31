// winamp_plugin_host: one Winamp input plug-in, run for the player in a process of its own,
// so that a plug-in that faults or hangs ends this process and never the player. Started
// by the player with `-channel N`; ends when the player asks, when the player's process
// ends, or when a fault ends it with the fault's code.
#include <windows.h>

#include <string>

#include "channel_endpoint.h"
#include "module_state.h"
#include "host_notices.h"
#include "plugin_server.h"

namespace {

// A fault anywhere ends the process at once with the exception code as its exit code: the
// player waits on the process and reads the code, and nothing of a faulted plug-in runs on.
LONG WINAPI end_on_fault(EXCEPTION_POINTERS* info) {
    const DWORD code = info && info->ExceptionRecord
                           ? info->ExceptionRecord->ExceptionCode
                           : static_cast<DWORD>(EXCEPTION_NONCONTINUABLE_EXCEPTION);
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

namespace wa::pluginhost {

void guard_against_faults() {
    SetUnhandledExceptionFilter(&end_on_fault);
}

}  // namespace wa::pluginhost

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // No dialog of the system's stands in for a fault or a missing drive: the player tells.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    wa::pluginhost::guard_against_faults();
    wa::set_module_instance(instance);
    wa::set_component_file_name("winamp_plugin_host.exe");

    std::string why;
    std::unique_ptr<wa::channel::channel_endpoint> endpoint =
        wa::channel::channel_endpoint::attach(GetCommandLineW(), &why);
    if (!endpoint) return 2;  // started by hand, or by something that is not the player
    return wa::pluginhost::serve(*endpoint);
}
