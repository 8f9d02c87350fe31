// Starting a plug-in host process and talking to it. Lock rules: a lane's lock is held for
// a whole call, so a lane's request area has one writer; the notice lock for a whole drain.
// Words of the region are read into locals once; the fences keep the byte copies after
// the word that said they are there.
#include "plugin_host_process.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "channel_wait.h"
#include "file_names.h"
#include "host_services.h"
#include "utf8_api.h"

namespace wa::channel {

namespace {

// The first call only measures and the second fills. The length is passed explicitly, so no
// terminator is counted into n; an empty or unconvertible string gives n = 0 and an empty result.
std::string utf8(const std::wstring& w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr,
                            nullptr);
    return s;
}

// Exception codes read best in hexadecimal, exit codes a program chose in decimal.
std::string code_text(DWORD code) {
    char text[16];
    // For example, 0xC0000005 prints as "0xC0000005" and 3 as "3"; the longest text is ten
    // characters, so 16 bytes hold it with its terminator.
    if (code >= 0x10000)
        std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    else
        std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(code));
    return text;
}

// "C:\app\host.exe" gives "C:\app". "C:\host.exe" is first cut to "C:" and then gets its backslash
// back, since "C:" would mean the current folder of that drive.
std::wstring folder_of(const std::wstring& path) {
    std::wstring folder = path.substr(0, path.find_last_of(L"\\/"));
    if (!folder.empty() && folder.back() == L':') folder += L'\\';  // "C:" alone is not the root
    return folder;
}

// Auto-reset, unsignalled, unnamed and not inheritable; the new process gets its own inheritable
// copies through handed_over.
HANDLE make_event() {
    return CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

// Inheritable copies of what the process is given, alive only around CreateProcessW.
class handed_over {
public:
    // The copy's value (the same in the new process), or 0 when it could not be made.
    std::uint32_t add(HANDLE source, DWORD access) {
        HANDLE copy = nullptr;
        if (!source || !DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy,
                                        access, TRUE, 0)) {
            // Keeps the first failure's code, so start can ask for all its copies in a row and
            // look at error() once.
            if (!error_) error_ = GetLastError();
            return 0;
        }
        return adopt(copy);
    }
    // Takes ownership of a handle that is already inheritable: it closes with this object and
    // joins the list of handles to pass on. Win32 handle values fit in 32 bits, so cutting them to
    // that width loses nothing.
    std::uint32_t adopt(HANDLE copy) {
        owned_.emplace_back(copy);
        list_.push_back(copy);
        return HandleToULong(copy);
    }
    std::vector<HANDLE>& list() { return list_; }
    // The first copy's error that failed, or 0.
    DWORD error() const { return error_; }

private:
    DWORD error_ = 0;
    std::vector<unique_handle> owned_;
    std::vector<HANDLE> list_;
};

// The handle list attribute of a start.
class attribute_list {
public:
    bool make(std::vector<HANDLE>& handles) {
        SIZE_T size = 0;
        // This call is expected to fail; it only reports the size needed.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        // Whole 64-bit words keep the list aligned, and the extra one rounds up: a size of 52 gets
        // 7 words, 56 bytes.
        storage_.reset(new (std::nothrow) std::uint64_t[size / 8 + 1]);
        if (!storage_) return false;
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
        // Set only once the list is initialized, so the destructor deletes nothing that was not
        // set up, yet still cleans up when the update below fails.
        list_ = list;
        // Limits inheritance to these handles; otherwise CreateProcessW would pass on every
        // inheritable handle the player has. The list keeps a pointer to the vector's data, so the
        // vector must stay unchanged and outlive this object.
        return UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                         handles.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
    }
    ~attribute_list() {
        if (list_) DeleteProcThreadAttributeList(list_);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::unique_ptr<std::uint64_t[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

constexpr DWORD event_access = SYNCHRONIZE | EVENT_MODIFY_STATE;
constexpr DWORD end_wait_ms = 5000;
constexpr ULONGLONG minute_ms = 60000;

}  // namespace

const wchar_t* role_word(host_role role) {
    switch (role) {
        case host_role::scan:
            return L"scan";
        case host_role::primary:
            return L"primary";
        case host_role::spare:
            return L"spare";
        default:
            return L"playback";
    }
}

std::wstring quoted_argument(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped; others stand.
        if (c == L'"') backslashes = backslashes * 2 + 1;
        // Writes the backslashes held back so far: as many as were read before an ordinary
        // character, 2n + 1 before a quote. One backslash and a quote thus become three
        // backslashes and the quote.
        quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Before the closing quote, every backslash is doubled.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

// Decides whether one more line may be shown in the current minute. *unshown is nonzero only on
// the call that opens a new minute after lines were held back, so the caller can report that
// number once.
bool free_line_allowance::admit(ULONGLONG now_ms, std::uint32_t* unshown) {
    *unshown = 0;
    // With both counts at zero the minute starts at this line, not at a fixed clock time.
    if (shown_ == 0 && unshown_ == 0) minute_began_ = now_ms;
    if (now_ms - minute_began_ >= minute_ms) {
        *unshown = unshown_;
        minute_began_ = now_ms;
        shown_ = 0;
        unshown_ = 0;
    }
    if (shown_ < free_lines_per_minute) {
        ++shown_;
        return true;
    }
    ++unshown_;
    return false;
}

// Hands over the count and clears it, so the same lines are not reported twice. minute_began_ may
// stay as it is, because zero counts make the next admit start a new minute.
std::uint32_t free_line_allowance::close() {
    const std::uint32_t n = unshown_;
    shown_ = 0;
    unshown_ = 0;
    return n;
}

std::unique_ptr<plugin_host_process> plugin_host_process::start(const std::wstring& exe_full_path,
                                                                std::uint32_t ring_bytes,
                                                                DWORD ready_timeout_ms,
                                                                std::string* why, host_role role,
                                                                const std::string& plugin) {
    // Returns nullptr, so each failure can leave with one return statement. Once p exists, its
    // destructor ends a process already started and unmaps the region.
    auto fail = [why](const std::string& text) {
        if (why) *why = text;
        return nullptr;
    };
    auto fail_code = [&fail](const std::string& what, DWORD error) {
        return fail(what + " (error " + std::to_string(error) + ")");
    };
    const std::string name = utf8(exe_full_path);
    if (!host::full_windows_path(exe_full_path)) return fail("not a full path: " + name);
    if (ring_bytes > max_ring_bytes)
        return fail("a PCM ring of " + std::to_string(ring_bytes) + " bytes is more than " +
                    std::to_string(max_ring_bytes));

    std::unique_ptr<plugin_host_process> p(new (std::nothrow) plugin_host_process());
    if (!p) return fail("out of memory");
    const region_header layout = layout_for(ring_bytes);
    // The mapping is backed by the paging file and starts zeroed, so sequences, queue positions
    // and the drop count begin at 0 without being written. The ring_bytes check above keeps
    // total_bytes within 32 bits.
    p->mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                         layout.total_bytes, nullptr));
    if (!p->mapping_) return fail_code("could not make the channel's region", GetLastError());
    p->region_ = static_cast<region_fixed*>(
        MapViewOfFile(p->mapping_.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    if (!p->region_) return fail_code("could not map the channel's region", GetLastError());
    p->ring_bytes_ = ring_bytes;
    for (lane_state& lane : p->lanes_) {
        lane.request_event.reset(make_event());
        lane.answer_event.reset(make_event());
        if (!lane.request_event || !lane.answer_event)
            return fail_code("could not make the channel's events", GetLastError());
    }
    p->ring_consumer_event_.reset(make_event());
    p->ring_producer_event_.reset(make_event());
    if (!p->ring_consumer_event_ || !p->ring_producer_event_)
        return fail_code("could not make the channel's events", GetLastError());
    // Reserved for the longest notice drain_notices accepts, so its resizes do not allocate.
    p->notice_buffer_.reserve(max_notice_bytes);
    p->label_ = plugin;

    {
        handed_over given;
        region_header header = layout;
        // This value goes on the command line instead of into the header: the new process needs it
        // to map the region before it can read any header.
        const std::uint32_t mapping = given.add(p->mapping_.get(), FILE_MAP_READ | FILE_MAP_WRITE);
        // GetCurrentProcess gives a pseudo-handle that would mean the new process itself over
        // there; the duplicate is a real handle to the player, good only for waiting on its end.
        header.player_process = given.add(GetCurrentProcess(), SYNCHRONIZE);
        for (std::uint32_t i = 0; i < lane_count; ++i) {
            header.request_event[i] = given.add(p->lanes_[i].request_event.get(), event_access);
            header.answer_event[i] = given.add(p->lanes_[i].answer_event.get(), event_access);
        }
        header.ring_consumer_event = given.add(p->ring_consumer_event_.get(), event_access);
        header.ring_producer_event = given.add(p->ring_producer_event_.get(), event_access);
        if (given.error()) return fail_code("could not copy the channel's handles", given.error());
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        const HANDLE null_device =
            CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &inherited, OPEN_EXISTING, 0, nullptr);
        if (null_device == INVALID_HANDLE_VALUE)
            return fail_code("could not open NUL", GetLastError());
        header.null_device = given.adopt(null_device);
        // Must come before CreateProcessW, because the new process may read the header as soon as
        // it runs.
        std::memcpy(&p->region_->header, &header, sizeof header);

        // Declared after `given`, so it is destroyed first, while the handle vector it points to
        // still exists. Nothing may be added to `given` from here on.
        attribute_list attributes;
        if (!attributes.make(given.list()))
            return fail_code("could not list the handles to hand over", GetLastError());
        STARTUPINFOEXW startup{};
        // The size of the extended structure, which EXTENDED_STARTUPINFO_PRESENT calls for.
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = null_device;
        startup.StartupInfo.hStdOutput = null_device;
        startup.StartupInfo.hStdError = null_device;
        startup.lpAttributeList = attributes.get();
        // Kept in a writable string because CreateProcessW may modify its command line buffer.
        std::wstring command = quoted_argument(exe_full_path) + L" -channel " +
                               std::to_wstring(mapping) + L" --role " + role_word(role);
        if (!plugin.empty()) command += L" --plugin " + quoted_argument(u8::widen(plugin.c_str()));
        const std::wstring folder = folder_of(exe_full_path);
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(exe_full_path.c_str(), &command[0], nullptr, nullptr, TRUE,
                            EXTENDED_STARTUPINFO_PRESENT, nullptr, folder.c_str(),
                            &startup.StartupInfo, &started)) {
            // Read at once, before another call can replace it.
            const DWORD error = GetLastError();
            // A missing folder shows as the working folder's error.
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                error == ERROR_DIRECTORY)
                return fail("not found: " + name);
            return fail_code("could not start " + name, error);
        }
        CloseHandle(started.hThread);
        p->process_.reset(started.hProcess);
        p->process_id_ = started.dwProcessId;
    }  // the inheritable copies close here

    // The answer event comes first, so a process that says hello and ends right away still counts
    // as started. The event is auto-reset: this wait consumes the hello's signal, and the first
    // call does not wake on it.
    const HANDLE hello[2] = {p->lanes_[0].answer_event.get(), p->process_.get()};
    switch (WaitForMultipleObjects(2, hello, FALSE, ready_timeout_ms)) {
        case WAIT_OBJECT_0:
            return p;
        case WAIT_OBJECT_0 + 1:
            return fail(name + " ended at start with code " + code_text(p->exit_code()));
        case WAIT_TIMEOUT:
            p->end();
            return fail(name + " did not start in time (" + std::to_string(ready_timeout_ms) +
                        " ms)");
        default: {
            // Saved before end(), whose own system calls may change the last error.
            const DWORD error = GetLastError();
            p->end();
            return fail_code("could not wait for " + name, error);
        }
    }
}

// end() returns early for a process that is already gone, so the held-back count is reported here
// as well. The region is unmapped last, and is null when start failed before mapping it.
plugin_host_process::~plugin_host_process() {
    end();
    say_unshown_lines();
    if (region_) UnmapViewOfFile(region_);
}

void plugin_host_process::set_label(const std::string& plugin_file) {
    std::lock_guard<critical_section> hold(label_lock_);
    label_ = plugin_file;
}

// Returns a copy, so the text stays valid when set_label runs on another thread. The label has a
// lock of its own and can be read while the notice lock is held, as say_unshown does under a
// drain.
std::string plugin_host_process::label() const {
    std::lock_guard<critical_section> hold(label_lock_);
    return label_;
}

// Takes no lock, while say_unshown_lines changes the same counts under notices_lock_, so the
// caller must hold that lock; a drain_notices callback does. The held-back count is printed before
// the caller's new line.
bool plugin_host_process::admit_free_line() {
    std::uint32_t unshown = 0;
    const bool shown = free_lines_.admit(GetTickCount64(), &unshown);
    if (unshown) say_unshown(unshown);
    return shown;
}

void plugin_host_process::say_unshown_lines() {
    std::uint32_t unshown = 0;
    {
        // Held only to take the count; the console message goes out after it is released.
        std::lock_guard<critical_section> hold(notices_lock_);
        unshown = free_lines_.close();
    }
    if (unshown) say_unshown(unshown);
}

void plugin_host_process::say_unshown(std::uint32_t unshown) const {
    const std::string line = label() + ": " + std::to_string(unshown) +
                             " more lines from its plug-in host were not shown";
    console_message(severity_info, line.c_str());
}

// Sends one request on a lane and waits for its answer, the process's end or the timeout. *answer
// is filled only for `answered`. Calls on the same lane queue up behind its lock, and that wait is
// not part of timeout_ms.
call_result plugin_host_process::call(int lane, const void* request, std::uint32_t size,
                                      std::vector<std::uint8_t>* answer, DWORD timeout_ms,
                                      bool pump_sent) {
    if (lane < 0 || lane >= static_cast<int>(lane_count) || size > lane_bytes ||
        (size && !request) || !answer)
        return call_result::refused;
    lane_state& state = lanes_[lane];
    std::lock_guard<critical_section> hold(state.lock);
    channel::lane& shared = region_->lanes[lane];

    std::uint32_t sequence = state.sequence + 1;
    if (sequence == 0) sequence = 1;  // 0 is a request being written, and the hello
    // Stored before anything is sent, so a call that times out has still used up its number and a
    // late answer to it cannot pass for the next call's.
    state.sequence = sequence;
    InterlockedExchange(&shared.request.sequence, 0);
    if (size) std::memcpy(shared.request.bytes, request, size);
    InterlockedExchange(&shared.request.size, static_cast<LONG>(size));
    // Published after bytes and size, so a reader that sees the new sequence finds the whole
    // request; the event is set last, when there is something to read.
    InterlockedExchange(&shared.request.sequence, static_cast<LONG>(sequence));
    SetEvent(state.request_event.get());

    // With both signalled the lower index wins, so an answer written just before the process ended
    // is still delivered.
    const HANDLE handles[2] = {state.answer_event.get(), process_.get()};
    // Taken once outside the loop, so stale answers that wake the wait do not extend the timeout.
    const ULONGLONG begun = GetTickCount64();
    for (;;) {
        DWORD left = INFINITE;
        if (timeout_ms != INFINITE) {
            const ULONGLONG spent = GetTickCount64() - begun;
            left = spent >= timeout_ms ? 0 : static_cast<DWORD>(timeout_ms - spent);
        }
        // With pump_sent, messages sent to this thread's windows are answered during the wait; a
        // plug-in host blocked on such a message could otherwise not answer.
        const DWORD woke = pump_sent ? wait_pumping_sent(handles, 2, left)
                                     : WaitForMultipleObjects(2, handles, FALSE, left);
        if (woke == 1) return call_result::died;
        // A failed wait cannot be told from a hang by the caller, and is handled as one.
        if (woke != 0) return call_result::timed_out;
        const auto answered = static_cast<std::uint32_t>(shared.answer.sequence);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (answered != sequence) {
            // An answer of an earlier call that timed out: this call's is still to come.
            if (sequence - answered < 0x80000000u) continue;
            return call_result::unasked;
        }
        const auto bytes = static_cast<std::uint32_t>(shared.answer.size);
        std::atomic_thread_fence(std::memory_order_acquire);
        // Checked on the local copy that also bounds the read below, so a later change of the
        // shared word has no effect. A negative size turns into a huge unsigned one and is refused
        // here too.
        if (bytes > lane_bytes) return call_result::past_lane;
        answer->assign(shared.answer.bytes, shared.answer.bytes + bytes);
        return call_result::answered;
    }
}

// Does nothing unless the process is running, so it can be called again. ended_here_ is set before
// the process can be seen to end.
void plugin_host_process::end() {
    if (!process_ || WaitForSingleObject(process_.get(), 0) != WAIT_TIMEOUT) return;
    ended_here_ = true;
    TerminateProcess(process_.get(), ended_code);
    // TerminateProcess returns before the process is gone; the wait is bounded so that a stuck
    // exit cannot hold the caller for good.
    WaitForSingleObject(process_.get(), end_wait_ms);
    say_unshown_lines();
}

bool plugin_host_process::running() const {
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

// STILL_ACTIVE stands for running, not started and a failed query alike, so running() is the way
// to ask whether the process lives.
DWORD plugin_host_process::exit_code() const {
    DWORD code = STILL_ACTIVE;
    if (process_ && !GetExitCodeProcess(process_.get(), &code)) code = STILL_ACTIVE;
    return code;
}

// Passes each waiting notice to `each`, in order and with the notice lock held. The bytes are
// valid only during that call, as the buffer is reused. False means the queue's numbers broke a
// rule; notices before that point have already been passed on.
bool plugin_host_process::drain_notices(
    const std::function<void(const std::uint8_t*, std::uint32_t)>& each) {
    std::lock_guard<critical_section> hold(notices_lock_);
    notice_queue& queue = region_->notices;
    const auto written = static_cast<std::uint32_t>(queue.written);
    std::atomic_thread_fence(std::memory_order_acquire);
    // The player's own position is used and the shared `read` is only written, so the plug-in host
    // cannot move it.
    std::uint32_t read = notices_read_;
    // Unsigned subtraction holds across the wrap: read 0xFFFFFFF0 and written 0x10 give 32 bytes.
    // Positions stay multiples of 4, so a length word does not cross the ring's end.
    if (written - read > notice_bytes || written % 4 != 0) return false;
    while (read != written) {
        std::uint32_t length;
        std::memcpy(&length, &queue.bytes[read % notice_bytes], sizeof length);
        // The cap must be tested first: a length of 0xFFFFFFFF would wrap inside
        // notice_record_bytes and come out as a record of 4 bytes.
        if (length > max_notice_bytes || notice_record_bytes(length) > written - read) return false;
        notice_buffer_.resize(length);
        const std::uint32_t from = (read + 4) % notice_bytes;
        // A record at offset 16376 with length 10 has its bytes from 16380: 4 are copied up to the
        // end and 6 from the start. Without a wrap the second copy is of 0 bytes.
        const std::uint32_t first = std::min(length, notice_bytes - from);
        std::memcpy(notice_buffer_.data(), &queue.bytes[from], first);
        std::memcpy(notice_buffer_.data() + first, &queue.bytes[0], length - first);
        read += notice_record_bytes(length);
        notices_read_ = read;
        // Gives the room back only after the bytes are copied out, since the plug-in host may
        // overwrite them at once. It comes before the callback, so a slow one does not keep the
        // queue full.
        InterlockedExchange(&queue.read, static_cast<LONG>(read));
        each(notice_buffer_.data(), length);
    }
    return true;
}

std::uint32_t plugin_host_process::notices_dropped() const {
    return static_cast<std::uint32_t>(region_->notices.dropped);
}

void* plugin_host_process::ring_memory() const {
    // The area starts right after region_fixed, the same place layout_for gives as ring_offset.
    // The pointer is good until the destructor unmaps the region.
    return ring_bytes_ ? reinterpret_cast<char*>(region_) + sizeof(region_fixed) : nullptr;
}

}  // namespace wa::channel
