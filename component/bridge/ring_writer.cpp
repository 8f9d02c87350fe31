#include "ring_writer.h"

#include <cstdint>
#include <cstring>

#include "win_handles.h"

namespace wa {
namespace {

// Slices of the waits: each ends by itself now and then, so that no lost wake could hold
// the writer for good.
constexpr DWORD wait_slice_ms = 1000;

}  // namespace

void writer_commands::post_seek(int epoch, double seconds) {
    srw_exclusive hold(lock);
    seek_epoch = epoch;
    seek_seconds = seconds;
}

void writer_commands::post_stop() {
    srw_exclusive hold(lock);
    stop = true;
}

void run_reading_job(reading_job& job, writer_commands& commands) {
    const bool usable = job.open();
    job.opened(usable);
    if (usable) write_blocks(job.source(), job.ring(), commands);
    job.close();
}

namespace {

// A source that gives its blocks faster than this is read in slots of several blocks, each
// handed over whole: one wake of the consumer for a slot rather than for each block (between
// processes each wake is a round trip through the wineserver for both sides). A slower one
// (a plug-in decoding in real time) has each block handed over as soon as it came.
constexpr std::int64_t quick_fetch_us = 1000;

std::int64_t microseconds_now() {
    static const std::int64_t per_second = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return f.QuadPart > 0 ? f.QuadPart : 1;
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return now.QuadPart / per_second * 1000000 + now.QuadPart % per_second * 1000000 / per_second;
}

}  // namespace

void write_blocks(pcm_source& source, pcm_ring& ring, writer_commands& commands) {
    int epoch = 0;
    bool done = false;  // the end or failure of this position is in the ring
    // What the source gave and has not all gone into the ring yet.
    const char* pending = nullptr;
    int pending_bytes = 0, rate = 0, bits = 0, channels = 0;
    pcm_block::kind_t end_kind = pcm_block::data;  // an end still to go into the ring
    // The slot being filled, not yet handed over; and whether the source is quick.
    pcm_block* filling = nullptr;
    bool first_of_epoch = true;
    bool quick = false;
    auto hand_over = [&] {
        ring.publish();
        filling = nullptr;
        first_of_epoch = false;
    };
    for (;;) {
        int wanted = 0;
        double seconds = 0;
        {
            srw_exclusive hold(commands.lock);
            if (commands.stop) return;
            wanted = commands.seek_epoch;
            seconds = commands.seek_seconds;
        }
        if (wanted != epoch) {
            // A failed seek fails the source; the block below then says so. A slot being
            // filled was never handed over: it is filled again from the new position.
            epoch = wanted;
            pending_bytes = 0;
            end_kind = pcm_block::data;
            filling = nullptr;
            first_of_epoch = true;
            source.seek(seconds);
            done = false;
            continue;
        }
        if (done) {
            ring.wait_for_kick(wait_slice_ms);
            continue;
        }
        // Nothing is read from the source before there is room for it.
        if (!filling && !ring.writable()) {
            if (ring.corrupt()) return;
            ring.wait_for_room(wait_slice_ms);
            continue;
        }
        if (pending_bytes == 0 && end_kind == pcm_block::data) {
            const void* data = nullptr;
            const std::int64_t began = microseconds_now();
            const int got = source.get_pcm(&data, &pending_bytes, &rate, &bits, &channels);
            quick = microseconds_now() - began < quick_fetch_us;
            pending = static_cast<const char*>(data);
            const std::int64_t frame = std::int64_t{bits / 8} * channels;
            if (got <= 0 || !pending || frame <= 0 || frame > std::int64_t{ring.slot_bytes()} ||
                pending_bytes != got) {
                end_kind = got > 0 || source.failed() ? pcm_block::failed : pcm_block::end;
                pending_bytes = 0;
            }
        }
        const std::uint32_t frame = static_cast<std::uint32_t>(bits / 8 * channels);
        if (filling) {
            // Goes on filling with more of the same format, else hands the slot over first.
            const bool same = end_kind == pcm_block::data && filling->rate == rate &&
                              filling->bits == bits && filling->channels == channels;
            const std::uint32_t used = static_cast<std::uint32_t>(filling->bytes);
            if (!same || ring.slot_bytes() - used < frame) {
                hand_over();
                continue;
            }
        } else {
            pcm_block* block = ring.writable();
            block->epoch = epoch;
            if (end_kind != pcm_block::data) {
                block->kind = end_kind;
                block->bytes = 0;
                end_kind = pcm_block::data;
                done = true;
                ring.publish();
                continue;
            }
            block->kind = pcm_block::data;
            block->bytes = 0;
            block->rate = rate;
            block->bits = bits;
            block->channels = channels;
            filling = block;
        }
        const std::uint32_t used = static_cast<std::uint32_t>(filling->bytes);
        const std::uint32_t room = (ring.slot_bytes() - used) / frame * frame;
        const std::uint32_t piece =
            static_cast<std::uint32_t>(pending_bytes) < room ? pending_bytes : room;
        std::memcpy(filling->payload() + used, pending, piece);
        filling->bytes = static_cast<std::int32_t>(used + piece);
        pending += piece;
        pending_bytes -= static_cast<int>(piece);
        // A position's first block goes at once (an open, a seek waits for it); so does every
        // block of a slow source; a quick source's go when their slot is full.
        const bool full = ring.slot_bytes() - (used + piece) < frame;
        if (first_of_epoch || !quick || full) hand_over();
    }
}

}  // namespace wa
