// The block ring between two threads, private and over memory shared as with a plug-in host
// (two views of one file mapping, a wake event per side), and what its consumer does with a
// producer that writes nonsense into the shared words.
#include "pcm_ring.h"

#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Drives a block ring from both ends and checks order, waiting and the handling of bad shared
// words. make_pair builds one private ring, or two rings attached to separate views of one
// mapping, and tests reach them through in() and out(). The writer gets a slot from writable(),
// fills it in place and calls publish(); the reader calls take(), which fills the caller's header
// and payload, and waits when it returns false. Only the ordering test starts a second thread; the
// others play both sides on one.
constexpr std::uint32_t slots = 4;
constexpr std::uint32_t slot_bytes = 4096;

// Two sides of one ring: a private one, or one over two views of a mapping.
struct ring_pair {
    std::unique_ptr<wa::pcm_ring> producer;
    std::unique_ptr<wa::pcm_ring> consumer;  // the producer's own ring when private
    HANDLE mapping = nullptr;
    void* views[2] = {nullptr, nullptr};
    HANDLE producer_wake = nullptr, consumer_wake = nullptr;
    HANDLE peer = nullptr;  // stands for the other process: never signalled unless a test does

    wa::pcm_ring& in() { return *producer; }
    wa::pcm_ring& out() { return consumer ? *consumer : *producer; }
    // Usable with a shared pair only, as a private one has null views. Word 0 is the written
    // position, word 1 the released one.
    std::uint32_t* words(int view) { return static_cast<std::uint32_t*>(views[view]); }

    // The rings go first because they work on the views and events; the handles are closed last.
    // The null checks let a private pair, which has none of these, pass through.
    ~ring_pair() {
        producer.reset();
        consumer.reset();
        for (void* v : views)
            if (v) UnmapViewOfFile(v);
        for (HANDLE h : {mapping, producer_wake, consumer_wake, peer})
            if (h) CloseHandle(h);
    }
};

std::unique_ptr<ring_pair> make_pair(bool shared) {
    auto p = std::make_unique<ring_pair>();
    if (!shared) {
        p->producer = wa::pcm_ring::create(slots, slot_bytes);
        return p;
    }
    const std::uint32_t bytes = wa::pcm_ring::bytes_for(slots, slot_bytes);
    p->mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, nullptr);
    for (void*& v : p->views) v = MapViewOfFile(p->mapping, FILE_MAP_WRITE, 0, 0, bytes);
    p->producer_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    p->consumer_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Manual reset, so once set it stays set and can end waits on both sides, as the handle of an
    // ended process would. The two wake events above reset themselves after releasing one wait.
    p->peer = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    p->producer = wa::pcm_ring::attach(p->views[0], bytes, slots, slot_bytes,
                                       {p->consumer_wake, p->producer_wake, p->peer});
    p->consumer = wa::pcm_ring::attach(p->views[1], bytes, slots, slot_bytes,
                                       {p->consumer_wake, p->producer_wake, p->peer});
    return p;
}

struct producer_job {
    wa::pcm_ring* ring;
    int blocks;
};

// Publishes one block more than job->blocks: the extra last turn sends the empty end block.
unsigned __stdcall produce(void* arg) {
    auto* job = static_cast<producer_job*>(arg);
    for (int i = 0; i <= job->blocks; ++i) {
        wa::pcm_block* b = nullptr;
        while (!(b = job->ring->writable())) job->ring->wait_for_room(1000);
        b->epoch = 0;
        b->kind = i < job->blocks ? wa::pcm_block::data : wa::pcm_block::end;
        // 37 is odd, so sizes do not repeat within 4096 blocks: block 0 has 1 byte, block 1 has
        // 38, block 111 wraps to 12 (4107 % 4096 + 1) and block 1107 fills the slot. The fill byte
        // repeats every 256 blocks, so the size tells those apart.
        b->bytes = i < job->blocks ? 1 + (i * 37) % slot_bytes : 0;
        b->rate = 44100;
        b->bits = 16;
        b->channels = 1;
        std::memset(b->payload(), i & 0xff, static_cast<size_t>(b->bytes));
        job->ring->publish();
    }
    return 0;
}

class PcmRing : public ::testing::TestWithParam<bool> {};

TEST_P(PcmRing, EveryBlockArrivesOnceInOrderUntilTheEnd) {
    auto p = make_pair(GetParam());
    ASSERT_TRUE(p->producer);
    producer_job job{&p->in(), 3000};
    HANDLE thread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &produce, &job, 0, nullptr));
    ASSERT_NE(thread, nullptr);
    std::vector<char> payload(slot_bytes);
    int seen = 0;
    for (;;) {
        wa::pcm_block header{};
        if (!p->out().take(&header, payload.data(), slot_bytes)) {
            // The result is ignored: take() is asked again whether a block came or the second ran
            // out.
            p->out().wait_for_block(1000);
            continue;
        }
        if (header.kind == wa::pcm_block::end) break;
        ASSERT_EQ(header.kind, wa::pcm_block::data);
        ASSERT_EQ(header.bytes, 1 + (seen * 37) % static_cast<int>(slot_bytes));
        ASSERT_EQ(payload[0], static_cast<char>(seen & 0xff));
        ASSERT_EQ(payload[header.bytes - 1], static_cast<char>(seen & 0xff));
        ++seen;
    }
    EXPECT_EQ(seen, job.blocks);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_FALSE(p->out().corrupt());
}

// A seek or a stop reaches a writer that waits for one, whichever side kicks.
TEST_P(PcmRing, AKickEndsTheProducersWaitAtOnce) {
    auto p = make_pair(GetParam());
    for (wa::pcm_ring* kicker : {&p->out(), &p->in()}) {
        // The kick comes before the wait starts, so the ring has to remember it.
        kicker->kick();
        const ULONGLONG before = GetTickCount64();
        EXPECT_TRUE(p->in().wait_for_kick(5000));
        EXPECT_LT(GetTickCount64() - before, 1000u);
    }
}

INSTANTIATE_TEST_SUITE_P(PrivateAndShared, PcmRing, ::testing::Bool());

// What the producer's process writes is taken for nothing it does not check.
TEST(SharedPcmRing, OutOfRangeWordsAndSizesAreNeverUsed) {
    struct row {
        const char* what;
        std::uint32_t written, released;
        std::int32_t bytes;
        bool corrupt;
    };
    // With 4 slots, positions run from 0 to 7. So 8 and 0xFFFFFFF0 are out of range, while 7
    // against 0 is in range but claims 7 queued blocks. The last two rows queue one block validly
    // and spoil only its size.
    const row rows[] = {
        {"written past twice the slots", 2 * slots, 0, 16, true},
        {"released past twice the slots", 1, 0xFFFFFFF0u, 16, true},
        {"more queued than there are slots", 2 * slots - 1, 0, 16, true},
        {"a size past the slot", 1, 0, static_cast<std::int32_t>(slot_bytes + 1), false},
        {"a negative size", 1, 0, -5, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        auto p = make_pair(true);
        wa::pcm_block* b = p->in().writable();
        ASSERT_NE(b, nullptr);
        b->kind = wa::pcm_block::data;
        b->bytes = r.bytes;
        // Set directly instead of through publish(), in the producer's view; the consumer reads
        // the same words through its own.
        p->words(0)[0] = r.written;
        p->words(0)[1] = r.released;
        std::vector<char> payload(slot_bytes);
        wa::pcm_block header{};
        const bool took = p->out().take(&header, payload.data(), slot_bytes);
        EXPECT_EQ(p->out().corrupt(), r.corrupt);
        if (r.corrupt) {
            EXPECT_FALSE(took);
            EXPECT_EQ(p->out().readable(), nullptr);
        } else {
            ASSERT_TRUE(took);
            // A bad size costs only its own block: take() still succeeds, but turns data into
            // failed with no bytes.
            EXPECT_EQ(header.kind, wa::pcm_block::failed);
            EXPECT_EQ(header.bytes, 0);
        }
    }
}

// A side whose peer is gone does not sleep out its wait.
TEST(SharedPcmRing, WaitsEndWhenThePeerEnds) {
    auto p = make_pair(true);
    SetEvent(p->peer);
    const ULONGLONG before = GetTickCount64();
    EXPECT_FALSE(p->out().wait_for_block(5000));
    // Nothing is taken, so this ends once every slot is full and the next wait has a reason to
    // sleep. Until publish(), writable() keeps giving the same block.
    while (p->in().writable()) {
        p->in().writable()->kind = wa::pcm_block::data;
        p->in().writable()->bytes = 0;
        p->in().publish();
    }
    EXPECT_FALSE(p->in().wait_for_room(5000));
    EXPECT_LT(GetTickCount64() - before, 2000u);
}

}  // namespace
