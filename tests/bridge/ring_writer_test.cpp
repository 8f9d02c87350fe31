// The reading-ahead writer over a source of our own: every frame reaches the ring once and
// in order, in blocks of whole frames; a quick source's blocks share slots, a slow one's and
// a position's first go at once; a format change, the end and a failure close a slot; a seek
// is an epoch, so nothing of the position left behind follows it; a stop ends the writer.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <process.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "eventually.h"
#include "pcm_ring.h"
#include "ring_writer.h"

namespace {

constexpr int rate = 8000;

// A ramp of 16-bit stereo frames, frame f holding f and -f (mod 2^16), in blocks of
// block_frames; optionally slow, with a format change or a failure part-way.
class ramp_source : public wa::pcm_source {
public:
    int block_frames = 1000;
    std::int64_t frames = 40000;
    DWORD sleep_ms = 0;           // before each block: a slow source
    std::int64_t mono_from = -1;  // from this frame on, one channel
    std::int64_t fail_at = -1;    // gives nothing and fails here
    int get_pcm(const void** data, int* bytes, int* sample_rate, int* bits,
                int* channels) override {
        if (sleep_ms) Sleep(sleep_ms);
        if (next_ == fail_at) {
            failed_ = true;
            return 0;
        }
        std::int64_t n = frames - next_ < block_frames ? frames - next_ : block_frames;
        const bool mono = mono_from >= 0 && next_ >= mono_from;
        if (!mono && mono_from > next_ && mono_from - next_ < n) n = mono_from - next_;
        if (n <= 0) return 0;
        const int ch = mono ? 1 : 2;
        samples_.resize(static_cast<size_t>(n) * ch);
        for (std::int64_t i = 0; i < n; ++i)
            for (int c = 0; c < ch; ++c)
                samples_[static_cast<size_t>(i * ch + c)] =
                    static_cast<std::int16_t>(c == 0 ? next_ + i : -(next_ + i));
        next_ += n;
        *data = samples_.data();
        *bytes = static_cast<int>(n) * ch * 2;
        *sample_rate = rate;
        *bits = 16;
        *channels = ch;
        return *bytes;
    }
    void seek(double seconds) override { next_ = std::llround(seconds * rate); }
    bool failed() const override { return failed_; }

private:
    std::int64_t next_ = 0;
    bool failed_ = false;
    std::vector<std::int16_t> samples_;
};

struct writer_thread {
    writer_thread(ramp_source* s, wa::pcm_ring* r) : source(s), ring(r) {}

    ramp_source* source;
    wa::pcm_ring* ring;
    wa::writer_commands commands;
    HANDLE handle = nullptr;

    static unsigned __stdcall run(void* arg) {
        auto* w = static_cast<writer_thread*>(arg);
        wa::write_blocks(*w->source, *w->ring, w->commands);
        return 0;
    }
    bool start() {
        handle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &run, this, 0, nullptr));
        return handle != nullptr;
    }
    // Stops the writer; whether it ended within the bound.
    bool stop() {
        commands.post_stop();
        ring->kick();
        const bool ended = WaitForSingleObject(handle, 5000) == WAIT_OBJECT_0;
        CloseHandle(handle);
        return ended;
    }
};

// What the consumer saw of one epoch.
struct seen {
    std::vector<std::int64_t> first_frames;  // of each slot, the frame it starts with
    std::vector<int> slot_frames;
    std::int64_t next = -1;  // the frame expected next
    bool in_order = true;
    std::int32_t end_kind = -1;
};

// Takes blocks until one that ends the stream (or until `slots` slots of data came): each
// frame checked to follow the last.
seen take_until_end(wa::pcm_ring& ring, int epoch, size_t slots = SIZE_MAX) {
    seen s;
    // A wait may end without a block (a wake is only a hint): the bound is the test's own.
    const ULONGLONG until = GetTickCount64() + 10000;
    while (s.slot_frames.size() < slots) {
        const wa::pcm_block* b = ring.readable();
        if (!b) {
            if (GetTickCount64() >= until) return s;  // the end never came
            ring.wait_for_block(1000);
            continue;
        }
        if (b->epoch != epoch) {
            ring.release();
            continue;
        }
        if (b->kind != wa::pcm_block::data) {
            s.end_kind = b->kind;
            ring.release();
            return s;
        }
        const int ch = b->channels;
        const int n = b->bytes / (2 * ch);
        if (b->bits != 16 || b->bytes % (2 * ch) != 0) s.in_order = false;
        const auto* p = reinterpret_cast<const std::int16_t*>(b->payload());
        const std::int64_t first = static_cast<std::uint16_t>(p[0]);
        if (s.next >= 0 && first != (s.next & 0xffff)) s.in_order = false;
        if (s.next < 0) s.next = first;
        for (int i = 0; i < n; ++i)
            if (p[i * ch] != static_cast<std::int16_t>(s.next + i) ||
                (ch == 2 && p[i * ch + 1] != static_cast<std::int16_t>(-(s.next + i))))
                s.in_order = false;
        s.first_frames.push_back(s.next);
        s.slot_frames.push_back(n);
        s.next += n;
        ring.release();
    }
    return s;
}

struct writer_case {
    const char* name;
    int block_frames;
    DWORD sleep_ms;
    std::int64_t mono_from, fail_at;
    std::uint32_t slot_frames;  // room of a slot, in stereo frames
    // What the slots show: blocks packed (fewer slots than blocks), each block alone, or
    // blocks cut (more slots than blocks).
    enum { packed, alone, cut } slots;
};

class RingWriter : public ::testing::TestWithParam<writer_case> {};

TEST_P(RingWriter, EveryFrameOnceInOrderThenTheEnd) {
    const writer_case& c = GetParam();
    ramp_source source;
    source.block_frames = c.block_frames;
    source.sleep_ms = c.sleep_ms;
    source.mono_from = c.mono_from;
    source.fail_at = c.fail_at;
    if (c.sleep_ms) source.frames = 20 * c.block_frames;
    auto ring = wa::pcm_ring::create(4, c.slot_frames * 4);
    ASSERT_TRUE(ring);
    writer_thread w(&source, ring.get());
    ASSERT_TRUE(w.start());
    const seen s = take_until_end(*ring, 0);
    EXPECT_TRUE(w.stop());

    EXPECT_TRUE(s.in_order);
    const std::int64_t last = c.fail_at >= 0 ? c.fail_at : source.frames;
    EXPECT_EQ(s.next, last);
    EXPECT_EQ(s.end_kind, c.fail_at >= 0 ? wa::pcm_block::failed : wa::pcm_block::end);
    const size_t blocks = static_cast<size_t>((last + c.block_frames - 1) / c.block_frames);
    ASSERT_FALSE(s.slot_frames.empty());
    EXPECT_EQ(s.slot_frames[0], std::min<int>(c.block_frames, static_cast<int>(c.slot_frames)))
        << "a position's first block goes alone";
    if (c.slots == writer_case::packed) {
        EXPECT_LT(s.slot_frames.size(), blocks);
    } else if (c.slots == writer_case::alone) {
        EXPECT_EQ(s.slot_frames.size(), blocks);
    } else {
        EXPECT_GT(s.slot_frames.size(), blocks);
    }
    for (size_t i = 0; c.mono_from >= 0 && i < s.first_frames.size(); ++i) {
        EXPECT_FALSE(s.first_frames[i] < c.mono_from &&
                     s.first_frames[i] + s.slot_frames[i] > c.mono_from)
            << "a slot holds two formats";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RingWriter,
    ::testing::Values(writer_case{"quick", 1000, 0, -1, -1, 8192, writer_case::packed},
                      writer_case{"slow", 1000, 3, -1, -1, 8192, writer_case::alone},
                      writer_case{"larger_than_a_slot", 3000, 0, -1, -1, 1024, writer_case::cut},
                      writer_case{"format_change", 1000, 0, 15500, -1, 8192, writer_case::packed},
                      writer_case{"fails_part_way", 1000, 0, -1, 23000, 8192, writer_case::packed}),
    [](const ::testing::TestParamInfo<writer_case>& i) { return std::string(i.param.name); });

// A seek is an epoch: after it the consumer sees the new position from its first frame, in
// a slot of its own, and nothing the writer read for the old one, though the ring was full
// of it.
TEST(RingWriterSeeks, EachSeekStartsItsEpochAtItsFrame) {
    ramp_source source;
    auto ring = wa::pcm_ring::create(4, 8192 * 4);
    ASSERT_TRUE(ring);
    writer_thread w(&source, ring.get());
    ASSERT_TRUE(w.start());
    const double targets[] = {3.0, 0.5, 4.25, 0.0};
    int epoch = 0;
    take_until_end(*ring, epoch, 1);
    for (double t : targets) {
        Sleep(20);  // the writer fills the ring with the old position meanwhile
        w.commands.post_seek(++epoch, t);
        ring->kick();
        const bool last = epoch == 4;
        const seen s = take_until_end(*ring, epoch, last ? SIZE_MAX : 3);
        EXPECT_TRUE(s.in_order) << t;
        ASSERT_FALSE(s.first_frames.empty()) << t;
        EXPECT_EQ(s.first_frames[0], std::llround(t * rate)) << t;
        EXPECT_EQ(s.slot_frames[0], 1000) << t;
        if (last) {
            EXPECT_EQ(s.next, source.frames);
            EXPECT_EQ(s.end_kind, wa::pcm_block::end);
        }
    }
    EXPECT_TRUE(w.stop());
}

// A stop reaches a writer that waits for room in a full ring and one that waits after the
// end.
TEST(RingWriterStops, WhetherTheRingIsFullOrTheStreamEnded) {
    for (bool drain : {false, true}) {
        ramp_source source;
        auto ring = wa::pcm_ring::create(4, 8192 * 4);
        ASSERT_TRUE(ring);
        writer_thread w(&source, ring.get());
        ASSERT_TRUE(w.start());
        if (drain) {
            EXPECT_EQ(take_until_end(*ring, 0).end_kind, wa::pcm_block::end);
        } else {
            ASSERT_TRUE(testsupport::eventually([&] { return ring->readable() != nullptr; }, 5000));
        }
        EXPECT_TRUE(w.stop()) << (drain ? "after the end" : "ring full");
    }
}

}  // namespace
