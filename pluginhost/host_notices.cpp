#include "host_notices.h"

#include <atomic>
#include <vector>

#include "line_sink.h"

namespace wa::pluginhost {
namespace {

using namespace wa::channel;

channel_endpoint* g_endpoint = nullptr;

// Faults seen anywhere in the process, handled or not. A fault inside a window procedure
// (Play runs in one, on the main window's thread) is swallowed by the message dispatch and
// never reaches the unhandled-exception filter; the count tells that a call that failed had
// faulted.
std::atomic<long> g_faults{0};
std::atomic<DWORD> g_last_fault{0};

LONG WINAPI count_fault(EXCEPTION_POINTERS* info) {
    const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
    // Errors of the system's kind only: not breakpoints, not C++ exceptions (0xE...).
    if ((code & 0xF0000000u) == 0xC0000000u) {
        g_last_fault.store(code);
        ++g_faults;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void post(const message& m) {
    std::vector<std::uint8_t> bytes;
    if (g_endpoint && encode(m, 0, &bytes))
        g_endpoint->post_notice(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// The component's lines in this process go to the player as codes; it writes them.
class channel_lines final : public line_sink {
public:
    void say(fixed_line code, const std::int32_t* args, std::size_t count) override {
        component_line line;
        line.code = static_cast<std::uint32_t>(code);
        line.args.assign(args, args + count);
        post(line);
    }
};
channel_lines g_channel_lines;

}  // namespace

void start_notices(channel_endpoint& endpoint) {
    g_endpoint = &endpoint;
    AddVectoredExceptionHandler(1, &count_fault);
    set_default_line_sink(&g_channel_lines);
}

void post_failure(failure what, std::uint32_t code, const char* context) {
    failed notice;
    notice.what = what;
    notice.code = code;
    notice.context = context;
    post(notice);
}

long faults_seen() {
    return g_faults.load();
}

DWORD last_fault() {
    return g_last_fault.load();
}

}  // namespace wa::pluginhost
