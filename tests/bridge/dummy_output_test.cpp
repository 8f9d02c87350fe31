// The dummy output driven the way a plug-in drives it: through its Out_Module record, from
// real threads, with events as checkpoints.
#include "dummy_output.h"

#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

#include "stragglers.h"
#include "win_handles.h"

namespace {

using wa::dummy_output;

std::vector<char> pattern(int length, int seed = 0) {
    std::vector<char> bytes(length);
    for (int i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 7 + 1) & 0xFF);
    return bytes;
}

// A thread running a function, joined (bounded) when it goes.
class test_thread {
public:
    explicit test_thread(std::function<unsigned()> body) : body_(std::move(body)) {
        handle_.reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &run, this, 0, nullptr)));
    }
    ~test_thread() { WaitForSingleObject(handle_.get(), 5000); }
    HANDLE handle() const { return handle_.get(); }
    bool ended_within(DWORD ms) const { return WaitForSingleObject(handle(), ms) == WAIT_OBJECT_0; }
    DWORD exit_code() const {
        DWORD code = STILL_ACTIVE;
        GetExitCodeThread(handle(), &code);
        return code;
    }

private:
    static unsigned __stdcall run(void* self) { return static_cast<test_thread*>(self)->body_(); }
    std::function<unsigned()> body_;
    wa::unique_handle handle_;
};

wa::unique_handle make_event() {
    return wa::unique_handle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
}

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        wa::current_output = &out;
        out.reset(nullptr);
        mod = out.out_module();
    }
    void TearDown() override { out.cleanup(); }

    int write(const std::vector<char>& bytes) {
        return mod->Write(const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()));
    }
    // One get_pcm; the bytes it handed out.
    std::vector<char> take(int* result = nullptr) {
        const void* data = nullptr;
        int length = 0, rate = 0, bits = 0, channels = 0;
        const int got = out.get_pcm(&data, &length, &rate, &bits, &channels);
        if (result) *result = got;
        if (got <= 0) return {};
        EXPECT_EQ(length, got);
        last_format = {rate, bits, channels};
        const char* bytes = static_cast<const char*>(data);
        return std::vector<char>(bytes, bytes + got);
    }

    dummy_output out;
    Out_Module* mod = nullptr;
    std::vector<int> last_format;
};

TEST_F(OutputTest, RecordPresentsTheDummyOutput) {
    EXPECT_EQ(mod->version, 16);
    EXPECT_STREQ(mod->description, "Dummy Output");
    EXPECT_EQ(mod->id, 101010);
    EXPECT_EQ(mod->Pause(1), 0);
    EXPECT_EQ(out.state(), wa::idle);
}

TEST_F(OutputTest, StateOnlyRisesThroughTheRecordsCalls) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    EXPECT_EQ(out.state(), wa::opened);
    mod->CanWrite();
    EXPECT_EQ(out.state(), wa::can_write);
    write(pattern(100));
    EXPECT_EQ(out.state(), wa::writing);
    mod->CanWrite();  // a later CanWrite does not bring it back down
    EXPECT_EQ(out.state(), wa::writing);
    out.signal_eof();
    EXPECT_EQ(out.state(), wa::eof);
    mod->Open(44100, 2, 16, 0, 0);
    EXPECT_EQ(out.state(), wa::eof);
    mod->Close();
    EXPECT_EQ(out.state(), wa::closed);
    out.signal_eof();
    EXPECT_EQ(out.state(), wa::closed);
    out.reset(nullptr);
    EXPECT_EQ(out.state(), wa::idle);
}

TEST_F(OutputTest, CanWriteReportsRoomClosedAndAbort) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    EXPECT_EQ(mod->CanWrite(), 32768);
    write(pattern(1000));
    EXPECT_EQ(mod->CanWrite(), 32768 - 1000);
    out.abort();
    EXPECT_EQ(mod->CanWrite(), 65536);  // lets a plug-in run on to its own stop check
    mod->Close();
    EXPECT_EQ(mod->CanWrite(), 0);

    out.reset(nullptr);
    mod->Open(44100, 2, 16, 0, 0);
    mod->Close();
    EXPECT_EQ(mod->CanWrite(), 0);
    out.abort();
    EXPECT_EQ(mod->CanWrite(), 0);
}

TEST_F(OutputTest, IsPlayingWhileBytesWaitForTheConsumer) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    EXPECT_EQ(mod->IsPlaying(), 0);
    write(pattern(256));
    EXPECT_EQ(mod->IsPlaying(), 1);
    take();
    EXPECT_EQ(mod->IsPlaying(), 0);
    write(pattern(256));
    out.abort();  // nobody drains any more: a tail loop waiting for 0 must not hang
    EXPECT_EQ(mod->IsPlaying(), 0);
    out.reset(nullptr);
    mod->Open(44100, 2, 16, 0, 0);
    write(pattern(256));
    out.signal_eof();
    EXPECT_EQ(mod->IsPlaying(), 0);
}

TEST_F(OutputTest, TimesFollowWrittenAndTakenBytesAcrossFlush) {
    EXPECT_EQ(mod->GetWrittenTime(), 0);  // before Open: no bytes per ms yet
    EXPECT_EQ(mod->GetOutputTime(), 0);
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    write(pattern(176400));
    EXPECT_EQ(mod->GetWrittenTime(), 1002);
    EXPECT_EQ(mod->GetOutputTime(), 0);
    take();
    EXPECT_EQ(mod->GetOutputTime(), 1002);
    write(pattern(1760));
    EXPECT_EQ(mod->GetWrittenTime(), 1012);
    EXPECT_EQ(mod->GetOutputTime(), 1002);
    mod->Flush(0);
    EXPECT_EQ(mod->GetWrittenTime(), 1012);
    EXPECT_EQ(mod->GetOutputTime(), 1012);
    write(pattern(176));
    out.flush();
    EXPECT_EQ(mod->GetWrittenTime(), 1013);
    EXPECT_EQ(mod->IsPlaying(), 0);
}

TEST_F(OutputTest, TimesStayRightPastTwoGigabytes) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    const std::vector<char> block = pattern(8 << 20);
    const std::int64_t blocks = ((std::int64_t{1} << 31) / block.size()) + 2;
    for (std::int64_t i = 0; i < blocks; ++i) {
        write(block);
        mod->Flush(0);
    }
    const std::int64_t total = blocks * static_cast<std::int64_t>(block.size());
    EXPECT_EQ(mod->GetWrittenTime(), total / 176);
    EXPECT_EQ(mod->GetOutputTime(), total / 176);
}

TEST_F(OutputTest, ZeroBytesPerMillisecondAnswersZero) {
    ASSERT_EQ(mod->Open(44100, 2, 4, 0, 0), 1);
    EXPECT_EQ(mod->CanWrite(), 0);
    write(pattern(4096));  // nothing a consumer could convert: not stored
    EXPECT_EQ(mod->GetWrittenTime(), 0);
    EXPECT_EQ(mod->GetOutputTime(), 0);
    EXPECT_EQ(mod->IsPlaying(), 0);
    out.reset(nullptr);
    ASSERT_EQ(mod->Open(44100, 0, 16, 0, 0), 1);
    write(pattern(4096));
    EXPECT_EQ(mod->GetWrittenTime(), 0);
}

struct refused_format {
    int channels, bits;
};
void PrintTo(const refused_format& f, std::ostream* os) {
    *os << f.bits << " bits x" << f.channels;
}
class OutputRefusal : public OutputTest, public ::testing::WithParamInterface<refused_format> {};

TEST_P(OutputRefusal, OpenFailsAndKeepsNoBuffer) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    write(pattern(500));
    EXPECT_EQ(mod->Open(44100, GetParam().channels, GetParam().bits, 0, 0), -1);
    EXPECT_EQ(mod->CanWrite(), 0);
    write(pattern(500));
    EXPECT_EQ(mod->IsPlaying(), 0);
    out.signal_eof();
    int result = -1;
    take(&result);
    EXPECT_EQ(result, 0);
}

// 65535 channels of 32 bits fit an int32 capacity (about 2 GB per buffer) but not the
// memory of a 32-bit process: the allocation fails.
INSTANTIATE_TEST_SUITE_P(Hostile, OutputRefusal,
                         ::testing::Values(refused_format{1 << 20, 16}, refused_format{INT_MAX, 32},
                                           refused_format{65535, 32}, refused_format{-2, 16},
                                           refused_format{2, -16}));

TEST_F(OutputTest, WritesThatCannotBeStoredAreDropped) {
    write(pattern(100));  // before Open: no buffer, no format
    EXPECT_EQ(mod->IsPlaying(), 0);
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    char byte = 1;
    EXPECT_EQ(mod->Write(&byte, -5), 0);
    EXPECT_EQ(mod->CanWrite(), 32768);
    EXPECT_EQ(mod->GetWrittenTime(), 0);
}

struct end_case {
    const char* name;
    void (*end)(dummy_output&, Out_Module*);
    wa::output_state state;
};
void PrintTo(const end_case& c, std::ostream* os) {
    *os << c.name;
}
class OutputEnd : public OutputTest, public ::testing::WithParamInterface<end_case> {};

TEST_P(OutputEnd, DeliversWhatIsBufferedOnceThenEnds) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    const std::vector<char> bytes = pattern(3000);
    write(bytes);
    GetParam().end(out, mod);
    // Writes after the end change nothing.
    write(pattern(700));
    EXPECT_EQ(out.state(), GetParam().state);
    EXPECT_EQ(mod->GetWrittenTime(), 3000 / 176);

    EXPECT_EQ(take(), bytes);
    EXPECT_EQ(last_format, (std::vector<int>{44100, 16, 2}));
    int result = -1;
    take(&result);
    EXPECT_EQ(result, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, OutputEnd,
    ::testing::Values(
        end_case{"eof", [](dummy_output& o, Out_Module*) { o.signal_eof(); }, wa::eof},
        end_case{"closed", [](dummy_output&, Out_Module* m) { m->Close(); }, wa::closed}),
    [](const ::testing::TestParamInfo<end_case>& info) { return std::string(info.param.name); });

TEST_F(OutputTest, AbortWithAnEmptyBufferEndsTheWait) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    out.abort();
    int result = -1;
    take(&result);
    EXPECT_EQ(result, 0);
}

TEST_F(OutputTest, WriteBeyondTheRoomLosesNothing) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    const std::vector<char> first = pattern(30000, 1);
    const std::vector<char> beyond = pattern(10000, 2);  // 2768 bytes of room left
    write(first);
    write(beyond);
    EXPECT_EQ(mod->CanWrite(), 0);  // over capacity: no room until the consumer takes
    std::vector<char> expected = first;
    expected.insert(expected.end(), beyond.begin(), beyond.end());
    EXPECT_EQ(take(), expected);

    // The other buffer grows the same way, and earlier bytes stay intact.
    const std::vector<char> big = pattern(100000, 3);
    write(big);
    EXPECT_EQ(take(), big);
    const std::vector<char> small = pattern(64, 4);
    write(small);
    EXPECT_EQ(take(), small);
    EXPECT_EQ(mod->GetWrittenTime(), (30000 + 10000 + 100000 + 64) / 176);
}

TEST_F(OutputTest, SecondOpenStartsTheNewBuffersEmptyInTheNewFormat) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    const std::vector<char> first = pattern(2000, 1);
    write(first);
    const void* held = nullptr;
    int length = 0, rate = 0, bits = 0, channels = 0;
    ASSERT_EQ(out.get_pcm(&held, &length, &rate, &bits, &channels), 2000);
    write(pattern(1000, 2));  // not yet taken when the format changes: not used again

    // A larger format: the bytes the consumer holds stay where they are until its next call.
    ASSERT_EQ(mod->Open(22050, 8, 24, 0, 0), 1);
    EXPECT_EQ(std::memcmp(held, first.data(), first.size()), 0);
    EXPECT_EQ(mod->IsPlaying(), 0);
    EXPECT_EQ(mod->CanWrite(), 196608);
    const std::vector<char> next = pattern(50000, 3);
    write(next);
    EXPECT_EQ(take(), next);
    EXPECT_EQ(last_format, (std::vector<int>{22050, 24, 8}));
}

// A plug-in's decode thread writing as real ones do (a block when CanWrite reports room,
// a short sleep when it does not) while the consumer drains: every byte arrives in order.
TEST_F(OutputTest, ConcurrentWriterAndConsumerHandOverEveryByte) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    const std::vector<char> stream = pattern(2304 * 400 + 100, 9);
    test_thread decoder([&] {
        size_t at = 0;
        while (at < stream.size()) {
            const int room = mod->CanWrite();
            const int block = static_cast<int>(std::min<size_t>(2304, stream.size() - at));
            if (room < block) {
                Sleep(1);
                continue;
            }
            mod->Write(const_cast<char*>(stream.data() + at), block);
            at += block;
        }
        while (mod->IsPlaying()) Sleep(1);
        mod->Close();
        return 0u;
    });
    std::vector<char> got;
    for (int calls = 0; calls < 10000; ++calls) {
        int result = 0;
        const std::vector<char> chunk = take(&result);
        if (result == 0) break;
        got.insert(got.end(), chunk.begin(), chunk.end());
    }
    ASSERT_TRUE(decoder.ended_within(5000));
    EXPECT_EQ(got.size(), stream.size());
    EXPECT_TRUE(got == stream);
}

// A decode thread that outlives the 500 ms of cleanup is left to finish, not killed. What
// it calls later is answered for its own playback: the abort room until Close, then none,
// its writes dropped, and nothing of it reaches the output that is current by then.
TEST_F(OutputTest, CleanupLeavesADecodeThreadThatWillNotEndToFinish) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    wa::unique_handle called = make_event(), go_on = make_event(), done = make_event();
    std::vector<int> answers;
    test_thread straggler([&] {
        mod->CanWrite();
        SetEvent(called.get());
        WaitForSingleObject(go_on.get(), 5000);
        answers.push_back(mod->CanWrite());
        write(pattern(4000));
        answers.push_back(mod->IsPlaying());
        answers.push_back(mod->Open(44100, 2, 16, 0, 0));
        mod->Close();
        answers.push_back(mod->CanWrite());
        SetEvent(done.get());
        return 7u;
    });
    ASSERT_EQ(WaitForSingleObject(called.get(), 5000), WAIT_OBJECT_0);
    out.abort();
    EXPECT_TRUE(out.cleanup());
    EXPECT_EQ(straggler.exit_code(), static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(wa::stragglers_running(), 1);

    dummy_output next;
    wa::current_output = &next;
    next.reset(nullptr);
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    SetEvent(go_on.get());
    ASSERT_EQ(WaitForSingleObject(done.get(), 5000), WAIT_OBJECT_0);
    EXPECT_EQ(answers, (std::vector<int>{65536, 0, -1, 0}));
    EXPECT_EQ(next.state(), wa::opened);  // neither written to nor closed
    EXPECT_EQ(mod->CanWrite(), 32768);

    ASSERT_TRUE(straggler.ended_within(5000));
    EXPECT_EQ(straggler.exit_code(), 7u);  // it returned by itself
    for (int i = 0; i < 500 && wa::stragglers_running() != 0; ++i) Sleep(10);
    EXPECT_EQ(wa::stragglers_running(), 0);
    next.cleanup();
    wa::current_output = &out;
    EXPECT_TRUE(out.cleanup());  // a second cleanup has nothing left to do
}

TEST_F(OutputTest, CleanupWaitsForADecodeThreadThatEnds) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    wa::unique_handle called = make_event();
    wa::unique_handle finish = make_event();
    test_thread decoder([&] {
        mod->CanWrite();
        SetEvent(called.get());
        WaitForSingleObject(finish.get(), 5000);
        return 7u;
    });
    ASSERT_EQ(WaitForSingleObject(called.get(), 5000), WAIT_OBJECT_0);
    SetEvent(finish.get());
    EXPECT_TRUE(out.cleanup());
    ASSERT_TRUE(decoder.ended_within(0));
    EXPECT_EQ(decoder.exit_code(), 7u);
}

// A plug-in may call CanWrite from inside Play, on the player's window thread: that thread
// is not the decode thread, and cleanup must leave it alone.
TEST(OutputWindowThread, CanWriteOnTheWindowThreadNamesNoDecodeThread) {
    dummy_output out;
    wa::current_output = &out;
    wa::unique_handle made = make_event(), called = make_event(), finish = make_event(),
                      quit = make_event();
    HWND window = nullptr;
    test_thread window_thread([&] {
        window =
            CreateWindowExA(0, "STATIC", "w", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        SetEvent(made.get());
        WaitForSingleObject(called.get(), 5000);
        out.out_module()->CanWrite();
        SetEvent(finish.get());
        WaitForSingleObject(quit.get(), 5000);
        DestroyWindow(window);
        return 7u;
    });
    ASSERT_EQ(WaitForSingleObject(made.get(), 5000), WAIT_OBJECT_0);
    ASSERT_NE(window, nullptr);
    out.reset(window);
    SetEvent(called.get());
    ASSERT_EQ(WaitForSingleObject(finish.get(), 5000), WAIT_OBJECT_0);
    out.cleanup();  // would wait 500 ms and terminate it, had CanWrite remembered it
    EXPECT_EQ(window_thread.exit_code(), static_cast<DWORD>(STILL_ACTIVE));
    SetEvent(quit.get());
    ASSERT_TRUE(window_thread.ended_within(5000));
    EXPECT_EQ(window_thread.exit_code(), 7u);
}

TEST_F(OutputTest, CleanupBeforeOpenAndLateCallsTouchNothingStale) {
    EXPECT_TRUE(out.cleanup());  // before any Open: only the event exists
    // A fresh event most likely takes the closed handle's value; late end-of-file
    // messages and Close must not signal it.
    wa::unique_handle reused = make_event();
    out.signal_eof();
    mod->Close();
    write(pattern(100));
    EXPECT_EQ(WaitForSingleObject(reused.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    int result = -1;
    take(&result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(out.cleanup());
}

TEST(OutputLifetime, RecordCallsAfterTheOwnerIsGoneDoNothing) {
    Out_Module kept{};
    {
        dummy_output out;
        wa::current_output = &out;
        out.reset(nullptr);
        kept = *out.out_module();
        ASSERT_EQ(kept.Open(44100, 2, 16, 0, 0), 1);
        out.cleanup();
    }
    EXPECT_EQ(wa::current_output.load(), nullptr);
    EXPECT_EQ(kept.Open(44100, 2, 16, 0, 0), -1);
    char bytes[16] = {};
    EXPECT_EQ(kept.Write(bytes, 16), 0);
    EXPECT_EQ(kept.CanWrite(), 0);
    EXPECT_EQ(kept.IsPlaying(), 0);
    EXPECT_EQ(kept.GetOutputTime(), 0);
    EXPECT_EQ(kept.GetWrittenTime(), 0);
    kept.Flush(0);
    kept.Close();
}

}  // namespace
