// The dummy output's ring of PCM (output_arith.h) driven as dummy_output.cpp drives it:
// writes of at most the room, split where the storage ends; hand-outs that the consumer
// holds until its next one; flushes that move the write position back; and seek drops.
// A model beside it keeps every unread byte: the room is never above the capacity and
// always the capacity less what is unread, a write never lands on a byte the consumer has
// not read or still holds, what comes out is what went in, in order, and no position
// leaves [0, 2 x size), so none wraps around 32 bits, at the largest queue too.
// Input: the size, then one operation a byte, each with its count.
#include "output_arith.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <deque>
#include <vector>

#include "fuzz_check.h"

namespace {

struct ring {
    std::uint32_t size = 0;
    std::uint32_t oldest = 0, handed = 0, write = 0;
    // The storage as numbered bytes, for sizes small enough to keep; positions only above.
    std::vector<std::uint32_t> storage;
    // The model: how many bytes the consumer holds, then how many are queued, and, with
    // the storage, which.
    std::uint64_t held_n = 0, queued_n = 0;
    std::deque<std::uint32_t> held, queued;
    std::uint32_t next_byte = 1;
};

void check_span(const wa::ring_span& span, std::uint32_t pos, std::uint32_t n,
                std::uint32_t size) {
    FUZZ_CHECK(span.offset < size && span.offset == pos % size);
    FUZZ_CHECK(std::uint64_t{span.first} + span.second == n);
    FUZZ_CHECK(std::uint64_t{span.offset} + span.first <= size);
    FUZZ_CHECK(span.second <= span.offset);  // the wrapped part stops short of the first
    FUZZ_CHECK(span.second == 0 || span.offset + span.first == size);
}

// pos + n in [0, 2 x size), computed without any 32-bit wrap.
std::uint32_t advance(std::uint32_t pos, std::uint32_t n, std::uint32_t size) {
    const std::uint32_t next = wa::ring_advance(pos, n, size);
    FUZZ_CHECK((std::uint64_t{pos} + n) % (2 * std::uint64_t{size}) == next);
    return next;
}

void check_invariants(const ring& r) {
    FUZZ_CHECK(r.oldest < 2 * r.size && r.handed < 2 * r.size && r.write < 2 * r.size);
    FUZZ_CHECK(wa::ring_distance(r.oldest, r.handed, r.size) == r.held_n);
    FUZZ_CHECK(wa::ring_distance(r.handed, r.write, r.size) == r.queued_n);
    const std::uint64_t unread = r.held_n + r.queued_n;
    FUZZ_CHECK(unread <= r.size);
    const std::uint32_t room = wa::ring_room(r.oldest, r.write, r.size);
    FUZZ_CHECK(room <= r.size && room == r.size - unread);
    if (r.storage.empty()) return;
    FUZZ_CHECK(r.held.size() == r.held_n && r.queued.size() == r.queued_n);
    // Every unread byte is still where it was written.
    std::uint32_t pos = r.oldest;
    for (const auto* part : {&r.held, &r.queued})
        for (std::uint32_t byte : *part) {
            FUZZ_CHECK(r.storage[wa::ring_offset(pos, r.size)] == byte);
            pos = advance(pos, 1, r.size);
        }
}

// Write: as much as the room takes (a plug-in's Write of at most CanWrite, or the ring's
// part of one beyond it), copied in at most two parts.
void write(ring& r, std::uint32_t n) {
    n = std::min(n, wa::ring_room(r.oldest, r.write, r.size));
    const wa::ring_span span = wa::ring_span_at(r.write, n, r.size);
    check_span(span, r.write, n, r.size);
    if (!r.storage.empty()) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t at = i < span.first ? span.offset + i : i - span.first;
            r.storage[at] = r.next_byte;
            r.queued.push_back(r.next_byte++);
        }
    }
    r.queued_n += n;
    r.write = advance(r.write, n, r.size);
}

// The consumer's next hand-out: the block it held is released, then n queued bytes are
// taken out, in place when contiguous, and held.
void take(ring& r, std::uint32_t n, bool hold) {
    r.oldest = r.handed;
    r.held.clear();
    r.held_n = 0;
    n = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, r.queued_n));
    const wa::ring_span span = wa::ring_span_at(r.handed, n, r.size);
    check_span(span, r.handed, n, r.size);
    FUZZ_CHECK((span.second == 0) == (std::uint64_t{span.offset} + n <= r.size));
    for (std::uint32_t i = 0; i < n && !r.storage.empty(); ++i) {
        const std::uint32_t byte = r.queued.front();
        r.queued.pop_front();
        const std::uint32_t at = i < span.first ? span.offset + i : i - span.first;
        FUZZ_CHECK(r.storage[at] == byte);
        if (hold) r.held.push_back(byte);
    }
    r.queued_n -= n;
    if (hold) r.held_n = n;
    r.handed = advance(r.handed, n, r.size);
    if (!hold) r.oldest = r.handed;  // a seek's drop: nothing of it is held
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    ring r;
    // A small ring whose bytes are kept, or one of the largest queues, positions only.
    if (in.ConsumeBool()) {
        r.size = in.ConsumeIntegralInRange<std::uint32_t>(1, 4096);
        r.storage.assign(r.size, 0);
    } else {
        r.size = static_cast<std::uint32_t>(wa::max_queue_bytes) -
                 in.ConsumeIntegralInRange<std::uint32_t>(0, 4096);
    }
    for (int step = 0; step < 512 && in.remaining_bytes() > 0; ++step) {
        const std::uint8_t op = in.ConsumeIntegral<std::uint8_t>() % 4;
        const std::uint32_t n = in.ConsumeIntegralInRange<std::uint32_t>(0, r.size);
        switch (op) {
            case 0:
                write(r, n);
                break;
            case 1:
                take(r, n, true);
                break;
            case 2:  // a flush: every queued byte goes, the held block stays
                r.write = r.handed;
                r.queued.clear();
                r.queued_n = 0;
                break;
            case 3:
                take(r, n, false);
                break;
        }
        check_invariants(r);
    }
    return 0;
}
