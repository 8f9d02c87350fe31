// A plug-in host for the channel's tests: attaches as the real one does, serves lane 0 with
// the commands of channel_test_child.h on its main thread and echoes lane 1 on another,
// and ends when its player's handle is signalled. Misbehaviour is done through a view of
// its own onto the region, as a plug-in gone wrong could.
#include "channel_test_child.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channel_endpoint.h"
#include "channel_messages.h"
#include "channel_region.h"
#include "channel_wait.h"
#include "plugin_host_process.h"

namespace {

using namespace wa::channel;
using bytes = std::vector<std::uint8_t>;
using request_kind = wa::channel::request;

// Ends the process with the exception's code, as the plug-in host does, so no debugger runs.
LONG WINAPI end_with_code(EXCEPTION_POINTERS* e) {
    // Reached on whichever thread faulted; it ends the whole process at once, so the other lane
    // stops too and no destructors run.
    TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Operands are four-byte values packed after the command byte, so index 1 is read from bytes 5 to
// 8. A request too short to hold the operand yields 0 instead of a read past its end.
std::uint32_t arg(const bytes& request, size_t index) {
    std::uint32_t v = 0;
    const size_t at = 1 + 4 * index;
    if (request.size() >= at + 4) std::memcpy(&v, &request[at], 4);
    return v;
}

void put(bytes* out, std::uint32_t v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out->insert(out->end(), p, p + 4);
}

// The region as the process sees it, through a second view of the mapping.
region_fixed* own_view() {
    // The switch and its space are nine characters, so at + 9 is the first digit of the mapping's
    // handle, written in decimal.
    const wchar_t* at = std::wcsstr(GetCommandLineW(), L"-channel ");
    if (!at) return nullptr;
    const HANDLE mapping = ULongToHandle(std::wcstoul(at + 9, nullptr, 10));
    // A length of 0 maps the whole region. The result is null if mapping fails, so users of
    // region_ check it first.
    return static_cast<region_fixed*>(
        MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
}

// The number alone proves little, since a handle value can belong to anything; the type check also
// demands a character device.
bool is_null_device(HANDLE h, std::uint32_t null_device) {
    return HandleToULong(h) == null_device && GetFileType(h) == FILE_TYPE_CHAR;
}

// One object serves both lanes, each from its own thread. Lane 1 touches only the endpoint; the
// commands and region_ belong to lane 0.
class child {
public:
    explicit child(std::unique_ptr<channel_endpoint> endpoint)
        : endpoint_(std::move(endpoint)), region_(own_view()) {}

    // Serves a lane until the player's handle is signalled.
    void serve(int lane) {
        bytes request;
        for (;;) {
            // The result is read as a position in this list, 0 for the player and 1 for a request,
            // so the order must match the checks below.
            const DWORD woke = wait_pumping(
                {endpoint_->parent_process(), endpoint_->request_event(lane)}, INFINITE);
            // ExitProcess ends both lanes, whichever thread notices first. The loop has no other
            // way out than ending the process.
            if (woke == 0) ExitProcess(channel_test::player_gone_code);
            if (woke != 1) ExitProcess(1);
            if (!endpoint_->take_request(lane, &request)) continue;
            if (lane == 1) {
                endpoint_->answer(1, request.data(), static_cast<std::uint32_t>(request.size()));
            } else {
                serve_command(request);
            }
        }
    }

private:
    void reply(const bytes& out) {
        endpoint_->answer(0, out.data(), static_cast<std::uint32_t>(out.size()));
    }

    void serve_command(const bytes& request) {
        bytes out;
        request_kind as_request;
        // Real channel requests are tried first and all get the same success answer, so a test
        // command must not decode as one.
        if (decode_request(request.data(), request.size(), &as_request)) {
            encode(message(done{true}), 0, &out);
            return reply(out);
        }
        switch (request.empty() ? 0 : request[0]) {
            case channel_test::echo:
                return reply(request);
            case channel_test::crash: {
                // The fault goes to end_with_code, so the process ends with the access violation's
                // code and lane 0 is never answered.
                volatile int* volatile nowhere = nullptr;  // opaque, so the store stays
                *nowhere = 1;
                return;
            }
            case channel_test::hang:
                // Only lane 0 stalls. The other thread keeps echoing and still ends the process
                // when the player goes.
                Sleep(INFINITE);
                return;
            case channel_test::delay:
                Sleep(arg(request, 0));
                return reply(request);
            case channel_test::post_notices: {
                // Operand 0 is how many notices to post and operand 1 the size of each in bytes.
                std::uint32_t fitted = 0;
                bytes notice(arg(request, 1));
                for (std::uint32_t i = 0; i < arg(request, 0); ++i) {
                    // Byte b of notice i is i + b modulo 256, with the first four then replaced by
                    // i. Notice 2 therefore starts 2, 0, 0, 0, 6, 7, which lets a reader check
                    // both order and content.
                    for (size_t b = 0; b < notice.size(); ++b)
                        notice[b] = static_cast<std::uint8_t>((i + b) & 0xFF);
                    if (notice.size() >= 4) std::memcpy(notice.data(), &i, 4);
                    // A notice that is refused is dropped, not retried, and the loop goes on; the
                    // answer counts those accepted.
                    if (endpoint_->post_notice(notice.data(),
                                               static_cast<std::uint32_t>(notice.size())))
                        ++fitted;
                }
                put(&out, fitted);
                return reply(out);
            }
            case channel_test::handle_valid: {
                DWORD flags = 0;
                // The call succeeds only for a handle open in this process, which shows whether a
                // given handle was inherited.
                out.push_back(GetHandleInformation(ULongToHandle(arg(request, 0)), &flags) ? 1 : 0);
                return reply(out);
            }
            case channel_test::std_handles: {
                // Without a view this is 0, and a null standard handle still fails the type check.
                const std::uint32_t null_device = region_ ? region_->header.null_device : 0;
                for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
                    out.push_back(is_null_device(GetStdHandle(which), null_device) ? 1 : 0);
                return reply(out);
            }
            case channel_test::misbehave:
                return misbehave(request.size() > 1 ? request[1] : 0xFF, request);
            case channel_test::send_message: {
                DWORD_PTR result = 0;
                // Operand 0 is the window and operand 1 the timeout in milliseconds. The trailing
                // byte tells a genuine result of 0 from a send that failed or timed out.
                const bool in_time =
                    SendMessageTimeoutW(static_cast<HWND>(ULongToHandle(arg(request, 0))),
                                        channel_test::test_message, 0, 0, SMTO_NORMAL,
                                        arg(request, 1), &result) != 0;
                put(&out, static_cast<std::uint32_t>(result));
                out.push_back(in_time ? 1 : 0);
                return reply(out);
            }
            case channel_test::spawn: {
                wchar_t path[MAX_PATH];
                const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
                std::string why;
                // Kept to the end of this process: its end is what the new child watches.
                static std::unique_ptr<plugin_host_process> spawned;
                // The new child runs this same executable, with this process as its player. A
                // process id of 0 in the answer means the start failed.
                spawned = plugin_host_process::start(std::wstring(path, n), 0, 10000, &why);
                put(&out, spawned ? spawned->process_id() : 0);
                return reply(out);
            }
            case channel_test::command_line: {
                const wchar_t* line = GetCommandLineW();
                const auto* p = reinterpret_cast<const std::uint8_t*>(line);
                // The text goes out as raw UTF-16 without its terminator, two bytes per unit.
                out.assign(p, p + std::wcslen(line) * sizeof(wchar_t));
                return reply(out);
            }
            default:
                return reply(out);
        }
    }

    void misbehave(std::uint8_t how, const bytes& request) {
        if (!region_) return reply({});
        lane_side& answer = region_->lanes[0].answer;
        // Repeating this number makes an answer match the request, so answer_past_lane is wrong in
        // its size alone.
        const auto asked = static_cast<std::uint32_t>(region_->lanes[0].request.sequence);
        const HANDLE answered = ULongToHandle(region_->header.answer_event[0]);
        switch (how) {
            case channel_test::answer_past_lane:
                answer.size = lane_bytes + 1;
                answer.sequence = static_cast<LONG>(asked);
                // The event comes last, so a woken reader finds the fields already written. There
                // is no reply() here, as it would put a proper answer over the forged one.
                SetEvent(answered);
                return;
            case channel_test::answer_not_asked:
                answer.size = 1;
                // Request 7 would be answered as 12.
                answer.sequence = static_cast<LONG>(asked + 5);
                SetEvent(answered);
                return;
            case channel_test::notice_past_queue: {
                notice_queue& queue = region_->notices;
                const auto written = static_cast<std::uint32_t>(queue.written);
                // The length claims twice what the queue can hold, while written moves on by only
                // the four bytes of the prefix. The command itself is then answered normally.
                const std::uint32_t length = notice_bytes * 2;
                std::memcpy(&queue.bytes[written % notice_bytes], &length, 4);
                queue.written = static_cast<LONG>(written + 4);
                return reply(request);
            }
            default:
                return reply({});
        }
    }

    std::unique_ptr<channel_endpoint> endpoint_;
    region_fixed* region_;
};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    SetUnhandledExceptionFilter(end_with_code);
    wchar_t mode[16] = L"";
    // With the variable unset, mode matches neither word and the start goes on as usual. Both
    // words act before attaching, so the player meets a host that never joins the channel.
    GetEnvironmentVariableW(channel_test::start_variable, mode, 16);
    if (std::wcscmp(mode, L"exit") == 0) ExitProcess(channel_test::start_exit_code);
    if (std::wcscmp(mode, L"hang") == 0) Sleep(INFINITE);

    std::string why;
    std::unique_ptr<channel_endpoint> endpoint = channel_endpoint::attach(GetCommandLineW(), &why);
    if (!endpoint) return 2;
    child serving(std::move(endpoint));
    // The detached thread holds a reference to a local of WinMain. That holds because serve(0)
    // never returns, so serving lives as long as the process.
    std::thread dialogs([&serving] { serving.serve(1); });
    dialogs.detach();
    serving.serve(0);
    return 0;
}
