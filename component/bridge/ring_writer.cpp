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

void write_blocks(pcm_source& source, pcm_ring& ring, writer_commands& commands) {
    int epoch = 0;
    bool done = false;  // the end or failure of this position is in the ring
    // What the source gave and has not all gone into the ring yet.
    const char* pending = nullptr;
    int pending_bytes = 0, rate = 0, bits = 0, channels = 0;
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
            // A failed seek fails the source; the block below then says so.
            epoch = wanted;
            pending_bytes = 0;
            source.seek(seconds);
            done = false;
            continue;
        }
        if (done) {
            ring.wait_for_kick(wait_slice_ms);
            continue;
        }
        pcm_block* block = ring.writable();
        if (!block) {
            if (ring.corrupt()) return;
            ring.wait_for_room(wait_slice_ms);
            continue;
        }
        if (pending_bytes == 0) {
            const void* data = nullptr;
            const int got = source.get_pcm(&data, &pending_bytes, &rate, &bits, &channels);
            pending = static_cast<const char*>(data);
            const std::int64_t frame = std::int64_t{bits / 8} * channels;
            if (got <= 0 || !pending || frame <= 0 || frame > std::int64_t{ring.slot_bytes()} ||
                pending_bytes != got) {
                block->epoch = epoch;
                block->kind = got > 0 || source.failed() ? pcm_block::failed : pcm_block::end;
                block->bytes = 0;
                pending_bytes = 0;
                done = true;
                ring.publish();
                continue;
            }
        }
        const std::uint32_t frame = static_cast<std::uint32_t>(bits / 8 * channels);
        const std::uint32_t room = ring.slot_bytes() / frame * frame;
        const std::uint32_t piece =
            static_cast<std::uint32_t>(pending_bytes) < room ? pending_bytes : room;
        std::memcpy(block->payload(), pending, piece);
        block->epoch = epoch;
        block->kind = pcm_block::data;
        block->bytes = static_cast<std::int32_t>(piece);
        block->rate = rate;
        block->bits = bits;
        block->channels = channels;
        pending += piece;
        pending_bytes -= static_cast<int>(piece);
        ring.publish();
    }
}

}  // namespace wa
