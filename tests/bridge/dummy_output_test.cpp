// The dummy output driven the way a plug-in drives it: through its Out_Module record, from
// real threads, with events as checkpoints. Its queue holds queue_blocks blocks of 8192
// frames: for 16-bit stereo, blocks of 32768 bytes.
#include "dummy_output.h"

#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "line_sink.h"
#include "output_arith.h"
#include "stragglers.h"
#include "win_handles.h"

namespace {

using wa::dummy_output;

constexpr int block = 32768;  // 8192 frames of 16-bit stereo
constexpr int queue = wa::queue_blocks * block;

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
    // Takes blocks until `total` bytes came or the stream ended, asking IsPlaying for a
    // tail shorter than a block as a plug-in does. Every take is whole frames, at most a
    // block.
    std::vector<char> take_all(size_t total) {
        std::vector<char> got;
        while (got.size() < total) {
            if (total - got.size() < static_cast<size_t>(block)) mod->IsPlaying();
            int result = 0;
            const std::vector<char> chunk = take(&result);
            if (result <= 0) break;
            EXPECT_LE(result, block);
            EXPECT_EQ(result % 4, 0);
            got.insert(got.end(), chunk.begin(), chunk.end());
        }
        return got;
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
    EXPECT_EQ(mod->CanWrite(), queue);
    write(pattern(1000));
    EXPECT_EQ(mod->CanWrite(), queue - 1000);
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

// The room is the whole queue less what is queued and the block the consumer still holds,
// which becomes room again at its next call.
TEST_F(OutputTest, CanWriteCountsTheBlockTheConsumerHolds) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    write(pattern(3 * block));
    EXPECT_EQ(take().size(), static_cast<size_t>(block));
    EXPECT_EQ(mod->CanWrite(), queue - 3 * block);
    EXPECT_EQ(take().size(), static_cast<size_t>(block));
    EXPECT_EQ(mod->CanWrite(), queue - 2 * block);
}

// IsPlaying is 1 while any byte waits, and asking it hands what waits to the consumer at
// once (the tail of a stream, less than a block).
TEST_F(OutputTest, IsPlayingWhileBytesWaitForTheConsumer) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    EXPECT_EQ(mod->IsPlaying(), 0);
    write(pattern(256));
    EXPECT_EQ(mod->IsPlaying(), 1);
    EXPECT_EQ(take().size(), 256u);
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

// GetOutputTime is the written time less what is queued; a flush drops the queue without
// lowering what was written.
TEST_F(OutputTest, TimesFollowWrittenAndTakenBytesAcrossFlush) {
    EXPECT_EQ(mod->GetWrittenTime(), 0);  // before Open: no bytes per ms yet
    EXPECT_EQ(mod->GetOutputTime(), 0);
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    write(pattern(176400));
    EXPECT_EQ(mod->GetWrittenTime(), 1002);
    EXPECT_EQ(mod->GetOutputTime(), 0);
    take();  // one block
    EXPECT_EQ(mod->GetOutputTime(), block / 176);
    mod->Flush(0);
    EXPECT_EQ(mod->GetWrittenTime(), 1002);
    EXPECT_EQ(mod->GetOutputTime(), 1002);
    write(pattern(1760));
    EXPECT_EQ(mod->GetWrittenTime(), 1012);
    EXPECT_EQ(mod->GetOutputTime(), 1002);
    out.flush();
    EXPECT_EQ(mod->GetWrittenTime(), 1012);
    EXPECT_EQ(mod->GetOutputTime(), 1012);
    EXPECT_EQ(mod->IsPlaying(), 0);
}

TEST_F(OutputTest, TimesStayRightPastTwoGigabytes) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    const std::vector<char> whole_queue = pattern(queue);
    const std::int64_t writes = ((std::int64_t{1} << 31) / queue) + 2;
    for (std::int64_t i = 0; i < writes; ++i) {
        write(whole_queue);
        mod->Flush(0);
    }
    const std::int64_t total = writes * queue;
    EXPECT_EQ(mod->GetWrittenTime(), total / 176);
    EXPECT_EQ(mod->GetOutputTime(), total / 176);
}

// Formats without whole bytes per frame are refused; the times of what was never stored are 0.
TEST_F(OutputTest, ZeroBytesPerMillisecondAnswersZero) {
    ASSERT_EQ(mod->Open(44100, 2, 4, 0, 0), -1);
    EXPECT_EQ(mod->CanWrite(), 0);
    write(pattern(4096));  // nothing a consumer could convert: not stored
    EXPECT_EQ(mod->GetWrittenTime(), 0);
    EXPECT_EQ(mod->GetOutputTime(), 0);
    EXPECT_EQ(mod->IsPlaying(), 0);
    out.reset(nullptr);
    ASSERT_EQ(mod->Open(44100, 0, 16, 0, 0), -1);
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
    EXPECT_EQ(mod->CanWrite(), queue);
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

// A plug-in that writes past the room CanWrite reported loses nothing: the excess waits
// behind the queue (CanWrite answers no room meanwhile) and comes out in order.
TEST_F(OutputTest, WriteBeyondTheRoomLosesNothing) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    const std::vector<char> first = pattern(queue - 2768, 1);
    const std::vector<char> beyond = pattern(10000, 2);  // 2768 bytes of room left
    write(first);
    write(beyond);
    EXPECT_EQ(mod->CanWrite(), 0);
    const std::vector<char> after = pattern(5000, 3);  // written regardless
    write(after);
    std::vector<char> expected = first;
    expected.insert(expected.end(), beyond.begin(), beyond.end());
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_TRUE(take_all(expected.size()) == expected);
    EXPECT_EQ(mod->CanWrite(), queue);

    // One Write larger than the whole queue, into an empty one.
    const std::vector<char> big = pattern(3 * queue + 100, 4);
    write(big);
    EXPECT_TRUE(take_all(big.size()) == big);
    EXPECT_EQ(mod->GetWrittenTime(), static_cast<int>((expected.size() + big.size()) / 176));
}

TEST_F(OutputTest, SecondOpenStartsTheNewBuffersEmptyInTheNewFormat) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    const std::vector<char> first = pattern(2000, 1);
    write(first);
    mod->IsPlaying();
    const void* held = nullptr;
    int length = 0, rate = 0, bits = 0, channels = 0;
    ASSERT_EQ(out.get_pcm(&held, &length, &rate, &bits, &channels), 2000);
    write(pattern(1000, 2));  // not yet taken when the format changes: not used again

    // A larger format: the bytes the consumer holds stay where they are until its next call.
    ASSERT_EQ(mod->Open(22050, 8, 24, 0, 0), 1);
    EXPECT_EQ(std::memcmp(held, first.data(), first.size()), 0);
    EXPECT_EQ(mod->IsPlaying(), 0);
    EXPECT_EQ(mod->CanWrite(), wa::queue_blocks * 196608);
    const std::vector<char> next = pattern(50016, 3);
    write(next);
    mod->IsPlaying();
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

// ---- The queue ------------------------------------------------------------------------

// Writes and takes that run the positions around the end of the queue several times, with
// a short take in between so that blocks also straddle the end (handed out from a copy):
// every byte comes out once, in order, in whole frames of at most a block.
TEST_F(OutputTest, QueueWrapsAroundAndHandsOutEveryByteInOrder) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    const std::vector<char> stream = pattern(3 * queue + 5000, 5);
    size_t written = 0, read = 0;
    std::vector<char> got;
    auto feed = [&] {
        while (written < stream.size()) {
            const int n = static_cast<int>(std::min<size_t>(2304, stream.size() - written));
            if (mod->CanWrite() < n) break;
            mod->Write(const_cast<char*>(stream.data() + written), n);
            written += n;
        }
    };
    feed();
    std::vector<char> chunk = take();  // a full block: the queue is full
    got.insert(got.end(), chunk.begin(), chunk.end());
    read = got.size();
    // A short take: from here on blocks start mid-way and meet the end of the queue.
    out.flush();
    written = read;
    write(std::vector<char>(stream.begin() + written, stream.begin() + written + 3000));
    written += 3000;
    mod->IsPlaying();
    chunk = take();
    ASSERT_EQ(chunk.size(), 3000u);
    got.insert(got.end(), chunk.begin(), chunk.end());
    while (got.size() < stream.size()) {
        feed();
        if (stream.size() - got.size() < static_cast<size_t>(block)) mod->IsPlaying();
        int result = 0;
        chunk = take(&result);
        ASSERT_GT(result, 0);
        ASSERT_LE(result, block);
        ASSERT_EQ(result % 4, 0);
        got.insert(got.end(), chunk.begin(), chunk.end());
    }
    EXPECT_TRUE(got == stream);
}

// A real plug-in's loop (Sleep(20) whenever CanWrite reports less than a block) against a
// consumer slower than it: the queue fills, the plug-in waits for room, and every byte
// still arrives in order, none written past the room.
TEST_F(OutputTest, ConsumerSlowerThanThePlugInLosesNothing) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    const std::vector<char> stream = pattern(queue + 10 * block + 2304 * 7 + 12, 8);
    std::atomic<int> waits_for_room{0};
    test_thread decoder([&] {
        size_t at = 0;
        while (at < stream.size()) {
            const int n = static_cast<int>(std::min<size_t>(2304, stream.size() - at));
            if (mod->CanWrite() < n) {
                ++waits_for_room;
                Sleep(20);
                continue;
            }
            mod->Write(const_cast<char*>(stream.data() + at), n);
            at += n;
        }
        while (mod->IsPlaying()) Sleep(10);
        mod->Close();
        return 0u;
    });
    std::vector<char> got;
    for (int calls = 0; calls < 10000; ++calls) {
        int result = 0;
        const std::vector<char> chunk = take(&result);
        if (result == 0) break;
        got.insert(got.end(), chunk.begin(), chunk.end());
        Sleep(2);
    }
    ASSERT_TRUE(decoder.ended_within(5000));
    EXPECT_GT(waits_for_room.load(), 0);
    EXPECT_EQ(got.size(), stream.size());
    EXPECT_TRUE(got == stream);
}

// A Flush with blocks queued drops them all; the block the consumer holds stays intact
// and its room comes back at the next call.
TEST_F(OutputTest, FlushDropsEveryQueuedBlockButNotTheOneHeld) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    const std::vector<char> queued = pattern(4 * block, 6);
    write(queued);
    const void* held = nullptr;
    int length = 0, rate = 0, bits = 0, channels = 0;
    ASSERT_EQ(out.get_pcm(&held, &length, &rate, &bits, &channels), block);
    mod->Flush(0);
    EXPECT_EQ(mod->IsPlaying(), 0);
    EXPECT_EQ(mod->CanWrite(), queue - block);
    EXPECT_EQ(std::memcmp(held, queued.data(), block), 0);
    const std::vector<char> fresh = pattern(1000, 7);
    write(fresh);
    mod->IsPlaying();
    EXPECT_EQ(take(), fresh);
    EXPECT_EQ(mod->CanWrite(), queue - 1000);
}

// The plug-in waits for room in a full queue while nobody drains it; the player's abort
// gives it the abort room, so it runs on, its writes are dropped and it ends.
TEST_F(OutputTest, AbortWhileThePlugInWaitsForRoomLetsItRunOn) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    write(pattern(queue));
    wa::unique_handle waiting = make_event();
    const std::vector<char> more = pattern(2304, 9);
    test_thread decoder([&] {
        int blocks = 0;
        while (blocks < 20) {
            if (mod->CanWrite() < 2304) {
                SetEvent(waiting.get());
                Sleep(20);
                continue;
            }
            mod->Write(const_cast<char*>(more.data()), 2304);
            ++blocks;
        }
        return 0u;
    });
    ASSERT_EQ(WaitForSingleObject(waiting.get(), 5000), WAIT_OBJECT_0);
    const int written_before = mod->GetWrittenTime();
    out.abort();
    ASSERT_TRUE(decoder.ended_within(5000));
    EXPECT_EQ(mod->GetWrittenTime(), written_before);  // every late block dropped
    EXPECT_EQ(mod->IsPlaying(), 0);
}

// The end of the stream with several blocks queued: each comes out whole, then the rest,
// then the end.
TEST_F(OutputTest, EndOfStreamDeliversEveryQueuedBlockFirst) {
    ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
    const std::vector<char> stream = pattern(5 * block + 1000, 10);
    write(stream);
    out.signal_eof();
    std::vector<char> got;
    std::vector<int> sizes;
    for (;;) {
        int result = 0;
        const std::vector<char> chunk = take(&result);
        if (result == 0) break;
        sizes.push_back(result);
        got.insert(got.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(sizes, (std::vector<int>{block, block, block, block, block, 1000}));
    EXPECT_TRUE(got == stream);
}

// ---- Seeking ------------------------------------------------------------------------------

// Frames that carry their own number, so the first frame handed out names itself.
std::vector<char> numbered_frames(std::uint32_t first, std::uint32_t count) {
    std::vector<char> bytes(count * 4u);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t n = first + i;
        std::memcpy(&bytes[i * 4u], &n, 4);
    }
    return bytes;
}
std::uint32_t frame_number(const std::vector<char>& bytes, size_t frame = 0) {
    std::uint32_t n = 0;
    std::memcpy(&n, &bytes.at(frame * 4), 4);
    return n;
}

class OutputSeek : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
        write(numbered_frames(0, 3 * 8192));  // before the seek
    }
    // The player's seek: the request made between begin_seek and seek_requested.
    void request_seek(double seconds, int ms) {
        out.begin_seek(seconds, ms);
        out.seek_requested();
    }
    // What a plug-in that carries out the seek on its decode thread writes: one more
    // block from where it was, then (Flush, when given) six blocks from where it landed.
    void plugin_seeks(const int* flush_ms, std::uint32_t landed) {
        write(numbered_frames(3 * 8192, 576));
        if (flush_ms) mod->Flush(*flush_ms);
        write(numbered_frames(landed, 6 * 8192));
    }
};

// Before the request is made, nothing queued goes to the host and no room appears;
// what the plug-in wrote until its SetOutputTime returned is dropped then. It lands on
// the whole second before the target and says so in its Flush: the block it wrote before
// seeking is dropped, and so are the frames up to round(t x rate).
TEST_F(OutputSeek, HeldWritesAreDroppedAtTheFlushAndTheHostStartsOnTheTarget) {
    write(numbered_frames(3 * 8192, queue / 4 - 3 * 8192));  // the queue is full
    out.begin_seek(2.5, 2500);
    EXPECT_EQ(mod->CanWrite(), 0);
    out.seek_requested();
    // What was queued before the request is gone, but the song goes on: a plug-in asking
    // now is still to carry out the seek.
    EXPECT_EQ(mod->CanWrite(), queue);
    EXPECT_EQ(mod->IsPlaying(), 1);
    const int landed_ms = 2000;
    plugin_seeks(&landed_ms, 88200);
    const std::vector<char> first = take();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(frame_number(first), 110250u);
    EXPECT_EQ(frame_number(first, first.size() / 4 - 1), 110250u + first.size() / 4 - 1);
    EXPECT_EQ(out.habit().kind, wa::seek_habit::flushes);
}

// A plug-in that had written the whole item asks IsPlaying to know when to end: across a
// seek that emptied the queue it hears 1 until it has carried the seek out (its Flush)
// or, when it never does, for a second; then the empty queue ends the song.
TEST_F(OutputSeek, SongGoesOnUntilThePluginCarriesOutTheSeek) {
    request_seek(9.0, 9000);
    EXPECT_EQ(mod->IsPlaying(), 1);
    mod->Flush(9000);
    EXPECT_EQ(mod->IsPlaying(), 0);

    request_seek(5.0, 5000);
    const DWORD began = GetTickCount();
    while (mod->IsPlaying() == 1 && GetTickCount() - began < 5000) Sleep(20);
    EXPECT_GE(GetTickCount() - began, 900u);
    EXPECT_LT(GetTickCount() - began, 5000u);
}

// A plug-in that flushes while the request is still on its way (its decode thread was
// quicker): what it wrote after its Flush is the new position and stays.
TEST_F(OutputSeek, FlushBeforeTheRequestReturnsKeepsWhatFollowsIt) {
    out.begin_seek(4.0, 4000);
    mod->Flush(4000);
    write(numbered_frames(176400, 8192));
    out.seek_requested();
    EXPECT_EQ(frame_number(take()), 176400u);
}

// A plug-in whose habit is unknown and that does not flush: its writes are held 300 ms,
// then go to the host, taken to start at the request (1000 ms: frame 44100), less the
// frames up to round(1.0001 x 44100). The wait counts as one seek without a Flush.
TEST_F(OutputSeek, UnknownPlugInWithoutAFlushGetsItsBytesAfterTheHold) {
    request_seek(1.0001, 1000);
    plugin_seeks(nullptr, 44100);
    const DWORD began = GetTickCount();
    const std::vector<char> first = take();
    EXPECT_GE(GetTickCount() - began, 250u);
    ASSERT_FALSE(first.empty());
    // The block written before the seek is not told apart without a Flush: it comes first,
    // less what the rule drops.
    EXPECT_EQ(frame_number(first), 3u * 8192 + 4);
    EXPECT_EQ(out.habit().kind, wa::seek_habit::unknown);
    EXPECT_EQ(out.habit().misses, 1);
}

// Three seeks in a row without a Flush mark the plug-in as never flushing: from then on
// its writes after a seek go to the host at once. A Flush seen after any seek marks it as
// flushing for good.
TEST_F(OutputSeek, HabitIsLearnedFromThreeSeeksWithoutAFlushOrFromOneFlush) {
    for (int i = 0; i < 3; ++i) {
        request_seek(1.0, 1000);
        write(numbered_frames(44100, 8192));
        ASSERT_EQ(frame_number(take()), 44100u) << "seek " << i;
    }
    EXPECT_EQ(out.habit().kind, wa::seek_habit::never_flushes);
    request_seek(2.0, 2000);
    write(numbered_frames(88200, 8192));
    const DWORD began = GetTickCount();
    EXPECT_EQ(frame_number(take()), 88200u);
    EXPECT_LT(GetTickCount() - began, 250u);  // no hold any more

    mod->Flush(2000);
    EXPECT_EQ(out.habit().kind, wa::seek_habit::flushes);
    // In a new play, a Flush before any seek teaches nothing.
    out.reset(nullptr);
    out.set_habit(wa::seek_habit());
    mod->Flush(0);
    EXPECT_EQ(out.habit().kind, wa::seek_habit::unknown);
}

// A plug-in known to flush that calls Flush twice (writing nothing in between) lands the
// host on the target as well.
TEST_F(OutputSeek, SecondFlushOfTheSameSeekChangesNothing) {
    out.set_habit({wa::seek_habit::flushes, 0});
    request_seek(3.25, 3250);
    write(numbered_frames(3 * 8192, 576));
    mod->Flush(3250);
    mod->Flush(3250);
    write(numbered_frames(143325, 2 * 8192));
    EXPECT_EQ(frame_number(take()), 143325u);
}

// The end of the stream while writes are held ends the hold without learning: the held
// bytes go to the host.
TEST_F(OutputSeek, EndOfStreamDuringTheHoldEndsItWithoutLearning) {
    request_seek(1.0, 1000);
    write(numbered_frames(44100, 1000));
    out.signal_eof();
    const std::vector<char> got = take();
    ASSERT_EQ(got.size(), 4000u);
    EXPECT_EQ(frame_number(got), 44100u);
    int result = -1;
    take(&result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out.habit().misses, 0);
}

// A seek whose request never reached the plug-in: the queue is dropped, and nothing is
// held or dropped afterwards.
TEST_F(OutputSeek, CancelledSeekHoldsNothing) {
    out.begin_seek(5.0, 5000);
    out.cancel_seek();
    EXPECT_EQ(mod->IsPlaying(), 0);
    write(numbered_frames(100, 8192));
    EXPECT_EQ(frame_number(take()), 100u);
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
    EXPECT_EQ(mod->CanWrite(), queue);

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

TEST_F(OutputTest, CleanupBeforeOpenAndLateCallsAreHarmless) {
    EXPECT_TRUE(out.cleanup());  // before any Open: nothing queued, no thread
    out.signal_eof();
    mod->Close();
    write(pattern(100));
    int result = -1;
    take(&result);  // cleaned up: answers at once
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(out.cleanup());
}

// Lines said into a sink that holds each one inside say() until the test lets it go.
class held_lines final : public wa::line_sink {
public:
    void say(wa::fixed_line code, const std::int32_t*, std::size_t) override {
        last = code;
        SetEvent(saying.get());
        WaitForSingleObject(go.get(), 5000);
        ++said;
    }
    wa::unique_handle saying = make_event(), go = make_event();
    std::atomic<int> said{0};
    std::atomic<wa::fixed_line> last{};
};

// A playback the plug-in breaks, by an Open no sound has or by a Write over 16 MiB, ends the
// host's stream only once its line is said: the caller that sees the end looks at the console
// next and must find the line there, or it takes the end for the item's own. An open waiting
// for the plug-in's first CanWrite goes on at once.
TEST(OutputBroken, EndsTheStreamOnlyOnceItsLineIsSaid) {
    const struct {
        const char* label;
        bool by_open;
        wa::fixed_line line;
    } rows[] = {{"open", true, wa::fixed_line::output_format_refused},
                {"write", false, wa::fixed_line::write_too_long}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto lines = std::make_shared<held_lines>();
        dummy_output out(lines);
        wa::current_output = &out;
        out.reset(nullptr);
        Out_Module* mod = out.out_module();
        if (!row.by_open) {
            ASSERT_EQ(mod->Open(44100, 2, 16, 0, 0), 1);
            mod->CanWrite();
        }
        std::atomic<int> said_at_end{-1};
        test_thread consumer([&] {
            const void* data = nullptr;
            int length = 0, rate = 0, bits = 0, channels = 0;
            const int got = out.get_pcm(&data, &length, &rate, &bits, &channels);
            said_at_end = lines->said.load();
            return static_cast<unsigned>(got);
        });
        test_thread plugin([&] {
            char byte = 0;
            return static_cast<unsigned>(row.by_open ? mod->Open(2000000000, 1000, 13, 0, 0)
                                                     : mod->Write(&byte, (16 << 20) + 1));
        });
        ASSERT_EQ(WaitForSingleObject(lines->saying.get(), 5000), WAIT_OBJECT_0);
        // Past the consumer's 200 ms slice: one that took the end before the line would have.
        EXPECT_FALSE(consumer.ended_within(500));
        SetEvent(lines->go.get());
        ASSERT_TRUE(consumer.ended_within(5000));
        ASSERT_TRUE(plugin.ended_within(5000));
        EXPECT_EQ(consumer.exit_code(), 0u);
        EXPECT_EQ(said_at_end, 1);
        EXPECT_EQ(lines->last, row.line);
        EXPECT_TRUE(out.wait_for_decoding(0));
        out.cleanup();
    }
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
