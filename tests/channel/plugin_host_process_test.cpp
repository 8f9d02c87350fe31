// The channel to a plug-in host process, driven against channel_test_child.exe: real
// processes, events and shared memory under Wine. What a child can do wrong (crash, hang,
// misbehave in the region) it does for real, and the player's side must report it.
#include "plugin_host_process.h"

#include <gtest/gtest.h>
#include <shellapi.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channel_region.h"
#include "channel_test_child.h"
#include "child_processes.h"
#include "remote_call.h"
#include "win_handles.h"

namespace {

using namespace wa::channel;
using bytes = std::vector<std::uint8_t>;

// Upper limits, not expected durations: they keep a broken child from blocking the run. Tests that
// need a wait to run out pass a shorter one, such as 300 ms for the hang.
constexpr DWORD ready_ms = 10000;
constexpr DWORD answer_ms = 10000;

// Cuts this executable's own path after its last separator and puts the child's name there, so the
// two programs must lie in one folder. The result is a full path, which start() demands: the bare
// name is refused as "not a full path".
std::wstring child_path() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/") + 1) + L"channel_test_child.exe";
}

// A request is one command byte followed by its arguments as raw 4-byte words, little-endian on
// Windows. command(echo, {9}) is thus 5 bytes: the code, then 9, 0, 0, 0.
bytes command(std::uint8_t what, std::initializer_list<std::uint32_t> args = {}) {
    bytes out{what};
    for (std::uint32_t v : args) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        out.insert(out.end(), p, p + 4);
    }
    return out;
}

// Copies with memcpy because an offset into a byte vector need not be aligned for a 32-bit read.
// An answer too short for the word gives 0 instead of a read past its end, so an expected 0 does
// not prove that the word was there.
std::uint32_t word(const bytes& b, size_t at = 0) {
    std::uint32_t v = 0;
    if (b.size() >= at + 4) std::memcpy(&v, &b[at], 4);
    return v;
}

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Processes of this one's that run the test child, by id.
std::vector<DWORD> running_children() {
    return testsupport::children_running(L"channel_test_child.exe");
}

class ChannelProcess : public ::testing::Test {
protected:
    // Uses EXPECT because gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns one. A null pointer can therefore come back, and each caller asserts
    // on it before use.
    std::unique_ptr<plugin_host_process> start_child(std::uint32_t ring_bytes = 0) {
        std::string why;
        auto p = plugin_host_process::start(child_path(), ring_bytes, ready_ms, &why);
        EXPECT_TRUE(p) << why;
        return p;
    }

    call_result call(plugin_host_process& p, int lane, const bytes& request, bytes* answer,
                     DWORD timeout_ms = answer_ms, bool pump_sent = false) {
        return p.call(lane, request.data(), static_cast<std::uint32_t>(request.size()), answer,
                      timeout_ms, pump_sent);
    }
};

TEST_F(ChannelProcess, BothLanesCarryWholeRequestsAndAnswersAtOnce) {
    auto p = start_child(4096);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->running());
    EXPECT_NE(p->ring_memory(), nullptr);
    EXPECT_EQ(p->ring_bytes(), 4096u);
    // The ring's start must be a multiple of 64 as an address in this process, wherever the shared
    // region was mapped.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p->ring_memory()) % 64, 0u);

    // Lane 0 echoes its command, lane 1 anything: sizes from nothing to a full lane, each
    // request's bytes its own, so a mixed-up or torn answer shows.
    auto run_lane = [&p](int lane, int rounds, int* failures) {
        // Round i takes entry i % 5, so 300 rounds send each size 60 times. Lane 0 cannot go below
        // 1 byte, since its first byte is the command; lane 1 also carries an empty request.
        const std::uint32_t sizes[] = {lane == 0 ? 1u : 0u, 5, 4097, 65536, lane_bytes};
        bytes request, answer;
        for (int i = 0; i < rounds; ++i) {
            const std::uint32_t size = sizes[i % 5];
            request.resize(size);
            // The pattern depends on position, round and lane, cut to a byte: byte 0 of round 2 on
            // lane 1 is 2 * 13 + 101 = 127. An answer left from the previous round or taken from
            // the other lane then differs.
            for (std::uint32_t b = 0; b < size; ++b)
                request[b] = static_cast<std::uint8_t>(b * 7 + i * 13 + lane * 101);
            // Written after the pattern, which would otherwise leave an arbitrary command here.
            // The echo includes this byte, so the whole answer can still be compared with the
            // whole request.
            if (lane == 0) request[0] = channel_test::echo;
            const call_result r = p->call(lane, request.data(), size, &answer, answer_ms, false);
            // The two threads only count here, each in its own element of failures, so no lock is
            // needed. The totals are read after join().
            if (r != call_result::answered || answer != request) ++*failures;
        }
    };
    int failures[2] = {0, 0};
    std::thread other([&] { run_lane(1, 300, &failures[1]); });
    run_lane(0, 300, &failures[0]);
    other.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);

    // Nothing is sent for a lane that is not there or a request larger than one.
    bytes answer{1, 2, 3};
    // One byte over the limit; the loop above has shown that exactly lane_bytes still passes.
    bytes too_big(lane_bytes + 1, channel_test::echo);
    EXPECT_EQ(call(*p, 2, command(channel_test::echo), &answer), call_result::refused);
    EXPECT_EQ(call(*p, -1, command(channel_test::echo), &answer), call_result::refused);
    EXPECT_EQ(call(*p, 0, too_big, &answer), call_result::refused);
    // A refused call leaves the caller's buffer as it was. The call after it shows that the
    // refusals did not put lane 0 out of step.
    EXPECT_EQ(answer, (bytes{1, 2, 3}));
    EXPECT_EQ(call(*p, 0, command(channel_test::echo, {9}), &answer), call_result::answered);
    EXPECT_EQ(answer, command(channel_test::echo, {9}));

    // A thousand small round trips, timed for the log.
    for (bool pump : {false, true}) {
        std::vector<double> us;
        const bytes request = command(channel_test::echo, {1, 2, 3});
        for (int i = 0; i < 1000; ++i) {
            const auto t = std::chrono::steady_clock::now();
            const call_result r = call(*p, 0, request, &answer, answer_ms, pump);
            us.push_back(ms_since(t) * 1000);
            ASSERT_EQ(r, call_result::answered);
        }
        // Once sorted, the index is the rank: of 1000 samples, us[500] is the median, us[990] the
        // 99th percentile and us[999] the slowest. The times are only printed, since a limit on
        // them would depend on the machine.
        std::sort(us.begin(), us.end());
        std::printf("round trip%s: median %.1f us, p99 %.1f us, max %.1f us\n",
                    pump ? " (pumping sent messages)" : "", us[500], us[990], us[999]);
    }
}

TEST_F(ChannelProcess, CrashIsReportedAsDeathWithTheExceptionCode) {
    auto p = start_child();
    ASSERT_TRUE(p);
    bytes answer;
    const auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(call(*p, 0, command(channel_test::crash), &answer), call_result::died);
    const double took = ms_since(t);
    // Far below the 10000 ms allowed for an answer, so the death itself must end the wait, not the
    // time limit.
    EXPECT_LT(took, 2000) << "the crash took " << took << " ms to be seen";
    // The code of an access violation: a process ended by an unhandled exception has the
    // exception's code as its exit code.
    EXPECT_EQ(p->exit_code(), 0xC0000005u);
    EXPECT_FALSE(p->running());
    // Either lane of a dead process says so at once.
    EXPECT_EQ(call(*p, 1, bytes{1}, &answer, 5000), call_result::died);
}

TEST_F(ChannelProcess, HangTimesOutAndEndLeavesNoProcess) {
    auto p = start_child();
    ASSERT_TRUE(p);
    // Kept now because the process is looked up by this id after p is gone.
    const DWORD id = p->process_id();
    bytes answer;
    const auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(call(*p, 0, command(channel_test::hang), &answer, 300), call_result::timed_out);
    // Slightly less than the 300 ms asked for, since a timed wait may come back a little early by
    // the clock used here.
    EXPECT_GE(ms_since(t), 290);
    // A time-out only gives up the wait. The child lives on until end() is called.
    EXPECT_TRUE(p->running());
    // Lane 1 is served on a thread of its own and still answers.
    EXPECT_EQ(call(*p, 1, bytes{5}, &answer), call_result::answered);
    p->end();
    EXPECT_FALSE(p->running());
    EXPECT_EQ(p->exit_code(), plugin_host_process::ended_code);
    p.reset();
    EXPECT_TRUE(running_children().empty());
    // The id may still open, because a process object outlives its process while someone holds a
    // handle to it. In that case it must already be signaled, which means that the process has
    // ended.
    wa::unique_handle again(OpenProcess(SYNCHRONIZE, FALSE, id));
    EXPECT_TRUE(!again || WaitForSingleObject(again.get(), 0) == WAIT_OBJECT_0);
}

TEST_F(ChannelProcess, ALateAnswerIsPassedOverByTheNextCall) {
    auto p = start_child();
    ASSERT_TRUE(p);
    bytes answer;
    // The child answers after about 300 ms but the wait ends after 50, so the next request goes
    // out while the child is still busy with this one.
    EXPECT_EQ(call(*p, 0, command(channel_test::delay, {300}), &answer, 50),
              call_result::timed_out);
    // The late answer comes while this call waits, and is not taken for its own.
    const bytes next = command(channel_test::echo, {77});
    EXPECT_EQ(call(*p, 0, next, &answer), call_result::answered);
    EXPECT_EQ(answer, next);
    // A second echo with another argument shows that the lane is back in step: had the previous
    // call taken the late answer, this one would receive the answer to 77.
    EXPECT_EQ(call(*p, 0, command(channel_test::echo, {78}), &answer), call_result::answered);
    EXPECT_EQ(answer, command(channel_test::echo, {78}));
}

TEST_F(ChannelProcess, TheChildHoldsOnlyWhatItWasGiven) {
    // An inheritable handle of the player's that is not in the list: well above the
    // values a new process starts with, so none of the child's own can have it by chance.
    std::vector<wa::unique_handle> filler;
    for (int i = 0; i < 64; ++i) filler.emplace_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // The TRUE makes the handle inheritable. Without it no child could receive the handle, and the
    // check below would pass whatever start() did.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    wa::unique_handle unlisted(CreateEventW(&inherited, TRUE, FALSE, nullptr));
    ASSERT_TRUE(unlisted);

    auto p = start_child();
    ASSERT_TRUE(p);
    bytes answer;
    // The handle's value travels as a 32-bit argument, which loses nothing because Windows handles
    // have only 32 significant bits. The child looks that value up among its own handles.
    ASSERT_EQ(
        call(*p, 0, command(channel_test::handle_valid, {HandleToULong(unlisted.get())}), &answer),
        call_result::answered);
    EXPECT_EQ(answer, bytes{0}) << "handle " << HandleToULong(unlisted.get());

    ASSERT_EQ(call(*p, 0, command(channel_test::std_handles), &answer), call_result::answered);
    EXPECT_EQ(answer, (bytes{1, 1, 1})) << "std input, output, error on NUL";
}

TEST_F(ChannelProcess, TheChildEndsItselfWhenThePlayerEnds) {
    // The test child plays the player: it starts a child of its own, and is then ended
    // without a word, as a player that crashes.
    auto player = start_child();
    ASSERT_TRUE(player);
    bytes answer;
    ASSERT_EQ(call(*player, 0, command(channel_test::spawn), &answer), call_result::answered);
    const DWORD id = word(answer);
    ASSERT_NE(id, 0u);
    // Opened while the grandchild still runs: the handle keeps the process object, and with it the
    // exit code, after the end, and prevents the id from being reused meanwhile.
    wa::unique_handle grandchild(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    ASSERT_TRUE(grandchild);
    // Still running after 200 ms, so the end seen below follows from the player's end and not from
    // a grandchild that stops by itself.
    EXPECT_EQ(WaitForSingleObject(grandchild.get(), 200), static_cast<DWORD>(WAIT_TIMEOUT));

    player->end();
    ASSERT_EQ(WaitForSingleObject(grandchild.get(), 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(grandchild.get(), &code);
    // The child's own code for a lost player tells this exit from a crash or from being ended by
    // someone else.
    EXPECT_EQ(code, channel_test::player_gone_code);
}

TEST_F(ChannelProcess, NoticesComeInOrderAndAFullQueueDropsAndCounts) {
    auto p = start_child();
    ASSERT_TRUE(p);
    // fit is how many of the count notices an empty queue takes; the rest must be dropped and
    // counted.
    struct round {
        std::uint32_t count, size, fit;
    };
    // 104-byte records all fit; of 1004-byte ones 16 fill the 16 KiB queue; the third round
    // wraps the free-running positions past the queue's end; a notice longer than the
    // queue never fits.
    const round rounds[] = {{50, 100, 50},
                            {100, 1000, notice_bytes / notice_record_bytes(1000)},
                            {10, 1000, 10},
                            {1, max_notice_bytes + 1, 0},
                            {3, 4, 3}};
    // The channel's count runs on over the rounds and is not reset by draining, so the test adds
    // up too. At 1004 bytes a record, 16 of 100 fit and 84 drop, giving totals of 0, 84, 84, 85
    // and 85.
    std::uint32_t dropped = 0;
    for (const round& r : rounds) {
        SCOPED_TRACE(testing::Message() << r.count << " notices of " << r.size);
        bytes answer;
        ASSERT_EQ(call(*p, 0, command(channel_test::post_notices, {r.count, r.size}), &answer),
                  call_result::answered);
        // The child posts the whole round before it answers, and the test drains only afterwards.
        // How many fit therefore does not depend on timing.
        EXPECT_EQ(word(answer), r.fit);
        dropped += r.count - r.fit;
        EXPECT_EQ(p->notices_dropped(), dropped);

        std::vector<bytes> got;
        EXPECT_TRUE(p->drain_notices(
            [&got](const std::uint8_t* b, std::uint32_t n) { got.emplace_back(b, b + n); }));
        ASSERT_EQ(got.size(), r.fit);
        for (std::uint32_t i = 0; i < r.fit; ++i) {
            // Rebuilds what the child posted: byte b of notice i is i + b, then the first 4 bytes
            // are overwritten with i. Notice 2 of the first round starts 2, 0, 0, 0, 6, 7, so a
            // lost or swapped notice shows.
            bytes want(r.size);
            for (std::uint32_t b = 0; b < r.size; ++b)
                want[b] = static_cast<std::uint8_t>((i + b) & 0xFF);
            std::memcpy(want.data(), &i, 4);
            EXPECT_EQ(got[i], want) << "notice " << i;
        }
    }
}

TEST_F(ChannelProcess, StartFailuresSayWhyAndLeaveNoProcess) {
    // A null start_mode leaves the child's start variable unset. says is only the part of the
    // message to look for, as some messages go on with the path.
    struct start_case {
        const char* name;
        std::wstring path;
        const wchar_t* start_mode;
        DWORD ready_ms;
        std::string says;
    };
    const std::wstring folder = child_path().substr(0, child_path().find_last_of(L'\\') + 1);
    // The child that never gets ready has 500 ms instead of ready_ms, because that case has to sit
    // its whole limit out.
    const start_case cases[] = {
        {"missing program", folder + L"no_such_child.exe", nullptr, ready_ms, "not found: "},
        {"missing folder", L"C:\\no\\such\\folder\\child.exe", nullptr, ready_ms, "not found: "},
        {"relative path", L"channel_test_child.exe", nullptr, ready_ms, "not a full path: "},
        {"ends at start", child_path(), L"exit", ready_ms,
         "ended at start with code " + std::to_string(channel_test::start_exit_code)},
        {"never ready", child_path(), L"hang", 500, "did not start in time"},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The child inherits this environment, so the variable must be set before start(). It is
        // deleted straight after, by passing null, or children started later would exit or hang
        // too.
        SetEnvironmentVariableW(channel_test::start_variable, c.start_mode);
        std::string why;
        auto p = plugin_host_process::start(c.path, 0, c.ready_ms, &why);
        SetEnvironmentVariableW(channel_test::start_variable, nullptr);
        EXPECT_FALSE(p);
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        EXPECT_TRUE(running_children().empty());
    }
}

TEST_F(ChannelProcess, MisbehavingChildIsReportedMalformed) {
    struct misbehaviour_case {
        const char* name;
        std::uint8_t how;
        call_result call;
        bool notices_drain;
    };
    const misbehaviour_case cases[] = {
        {"answer size past the lane", channel_test::answer_past_lane, call_result::past_lane, true},
        {"answer of a request never made", channel_test::answer_not_asked, call_result::unasked,
         true},
        {"notice length past the queue", channel_test::notice_past_queue, call_result::answered,
         false},
    };
    for (const misbehaviour_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = start_child();
        ASSERT_TRUE(p);
        bytes answer{42};
        EXPECT_EQ(call(*p, 0, bytes{channel_test::misbehave, c.how}, &answer), c.call);
        if (c.call != call_result::answered) {
            EXPECT_EQ(answer, bytes{42});
        }
        EXPECT_EQ(p->drain_notices([](const std::uint8_t*, std::uint32_t) {}), c.notices_drain);
    }
}

// Gives the test message a reply that can be recognised on the child's side; other messages get
// the default handling.
LRESULT CALLBACK answer_test_message(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == channel_test::test_message) return 0x5678;
    return DefWindowProcW(window, message, w, l);
}

TEST_F(ChannelProcess, SentMessagesAreAnsweredWhileWaitingOnlyWhenPumping) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = answer_test_message;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"channel_test_window";
    RegisterClassW(&wc);
    // The window belongs to this thread, so a message sent from another process is handled only
    // when this thread lets sent messages in. While it waits in call(), that depends on pump_sent
    // alone.
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                  nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(window);
    auto p = start_child();
    ASSERT_TRUE(p);
    for (bool pump : {true, false}) {
        SCOPED_TRACE(pump ? "pumping" : "not pumping");
        bytes answer;
        ASSERT_EQ(call(*p, 0, command(channel_test::send_message, {HandleToULong(window), 500}),
                       &answer, answer_ms, pump),
                  call_result::answered);
        ASSERT_EQ(answer.size(), 5u);
        // Bytes 0 to 3 hold the reply and byte 4 tells whether the send was answered. The reply is
        // compared only when pumping, since without an answer there is none to expect.
        EXPECT_EQ(answer[4], pump ? 1 : 0);
        if (pump) {
            EXPECT_EQ(word(answer), 0x5678u);
        }
    }
    DestroyWindow(window);
}

// A task manager shows what each process is for; the name reads back whole whatever it holds.
TEST_F(ChannelProcess, TheCommandLineSaysTheRoleAndThePlugin) {
    const std::string awkward = "in_a \"b\\\" c\\.dll\\";
    std::string why;
    auto p = plugin_host_process::start(child_path(), 0, ready_ms, &why, host_role::primary,
                                        awkward);
    ASSERT_TRUE(p) << why;
    EXPECT_EQ(p->label(), awkward);
    bytes answer;
    const bytes request = command(channel_test::command_line);
    ASSERT_EQ(p->call(0, request.data(), static_cast<std::uint32_t>(request.size()), &answer,
                      answer_ms, false),
              call_result::answered);
    const std::wstring line(reinterpret_cast<const wchar_t*>(answer.data()),
                            answer.size() / sizeof(wchar_t));
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    std::vector<std::wstring> args(argv + 1, argv + argc);
    LocalFree(argv);
    ASSERT_EQ(args.size(), 6u) << std::string(line.begin(), line.end());
    EXPECT_EQ(args[0], L"-channel");
    EXPECT_EQ(args[2], L"--role");
    EXPECT_EQ(args[3], L"primary");
    EXPECT_EQ(args[4], L"--plugin");
    EXPECT_EQ(args[5], std::wstring(awkward.begin(), awkward.end()));

    auto spare = plugin_host_process::start(child_path(), 0, ready_ms, &why, host_role::spare);
    ASSERT_TRUE(spare) << why;
    ASSERT_EQ(spare->call(0, request.data(), static_cast<std::uint32_t>(request.size()), &answer,
                          answer_ms, false),
              call_result::answered);
    const std::wstring spare_line(reinterpret_cast<const wchar_t*>(answer.data()),
                                  answer.size() / sizeof(wchar_t));
    const std::wstring tail = L" --role spare";
    ASSERT_GE(spare_line.size(), tail.size());
    EXPECT_EQ(spare_line.substr(spare_line.size() - tail.size()), tail) << "no --plugin: none known";
}

// What a killed process gives is said as an end, never as a plain exit code that reads like a
// normal one; a process ended here says so.
TEST_F(ChannelProcess, AnEndFromOutsideIsSaidAsUnexpected) {
    auto p = start_child();
    ASSERT_TRUE(p);
    TerminateProcess(p->process(), 0);
    WaitForSingleObject(p->process(), answer_ms);
    EXPECT_EQ(what_happened(*p, outcome::died, 0),
              "its plug-in host ended unexpectedly (exit code 0)");
    auto q = start_child();
    ASSERT_TRUE(q);
    q->end();
    EXPECT_EQ(what_happened(*q, outcome::died, 0), "ended");
}

// The first lines of each minute are shown, the rest counted and said when the minute ends.
TEST(FreeLineAllowance, ShowsAMinutesShareAndCountsTheRest) {
    free_line_allowance allowance;
    std::uint32_t unshown = 0;
    const ULONGLONG start = 1000000;
    for (std::uint32_t i = 0; i < free_lines_per_minute; ++i) {
        EXPECT_TRUE(allowance.admit(start + i, &unshown));
        EXPECT_EQ(unshown, 0u);
    }
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(allowance.admit(start + 59000, &unshown));
    EXPECT_EQ(unshown, 0u);
    // The next minute: its first line is shown, after the five of the last one are said.
    EXPECT_TRUE(allowance.admit(start + 60000, &unshown));
    EXPECT_EQ(unshown, 5u);
    for (std::uint32_t i = 1; i < free_lines_per_minute + 3; ++i)
        allowance.admit(start + 60000 + i, &unshown);
    EXPECT_EQ(allowance.close(), 3u) << "the process ended with three of its minute unshown";
    EXPECT_TRUE(allowance.admit(start + 60500, &unshown)) << "and a fresh count after it";
    EXPECT_EQ(unshown, 0u);
}

// An answer of another kind than its request names is malformed: the process is ended and the
// line says which rule it broke, never an exit code of a process that was still running.
TEST_F(ChannelProcess, AnAnswerOfTheWrongKindEndsTheProcessAsMalformed) {
    auto p = start_child();
    ASSERT_TRUE(p);
    const reply<stopped> r = wa::channel::call(*p, 0, stop{}, answer_ms, false);
    EXPECT_EQ(r.result, outcome::malformed);
    EXPECT_EQ(r.fault, wire_fault::wrong_kind);
    EXPECT_FALSE(p->running());
    EXPECT_EQ(what_happened(*p, r.result, answer_ms, r.fault),
              "a malformed message (an answer of the wrong kind)");
}

// Each rule has words of its own.
TEST(WireFaults, EachRuleIsNamedApart) {
    std::vector<std::string> texts;
    for (std::uint32_t f = 0; f <= static_cast<std::uint32_t>(wire_fault::block_format); ++f)
        texts.push_back(wire_fault_text(static_cast<wire_fault>(f)));
    std::vector<std::string> sorted = texts;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "an unknown fault"), 0);
}

}  // namespace
