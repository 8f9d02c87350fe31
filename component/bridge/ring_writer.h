// The writing half of reading ahead: a thread that makes every call on a PCM source (a pull
// session, or a player driving Play) and puts what it gives into a block ring, at most the
// ring's worth ahead of the ring's consumer. The consumer posts commands (a seek with its
// epoch, a stop) and kicks the ring; the writer takes them between blocks. The same loop
// fills a private ring for a reader in this process and a ring shared with the player's
// process in a plug-in host.
#pragma once

#include <windows.h>

#include "pcm_ring.h"

namespace wa {

// Whatever decodes for the writer. Every call comes from the writing thread.
class pcm_source {
public:
    // Whole frames, valid until the next call; the byte count, 0 at the end or on failure.
    virtual int get_pcm(const void** data, int* bytes, int* sample_rate, int* bits,
                        int* channels) = 0;
    // The next frame given is frame round(seconds x rate).
    virtual void seek(double seconds) = 0;
    // The stream failed (rather than ended).
    virtual bool failed() const = 0;

protected:
    ~pcm_source() = default;
};

// What the consumer tells the writer. Guarded by lock, held for a look or a store only.
struct writer_commands {
    SRWLOCK lock = SRWLOCK_INIT;
    bool stop = false;
    int seek_epoch = 0;       // seeks posted
    double seek_seconds = 0;  // the last one's target

    void post_seek(int epoch, double seconds);
    void post_stop();
};

// Runs on the writing thread until commands.stop is seen: reads the source into the ring,
// each block tagged with the epoch of the last seek taken, the end or a failure as one block
// of that kind, then waits for a command. A block larger than a slot goes out in pieces of
// whole frames.
void write_blocks(pcm_source& source, pcm_ring& ring, writer_commands& commands);

// A reading thread's whole life, the same in this process and in a plug-in host: the source
// opened on the thread, the open's answer given, the source read into its ring until the
// stop command, and closed by the thread that opened it.
class reading_job {
public:
    // Opens the source on the reading thread; false when it gave nothing usable.
    virtual bool open() = 0;
    virtual pcm_source& source() = 0;
    virtual pcm_ring& ring() = 0;
    // The open has answered: whoever waits for it may go on (usable: open's result).
    virtual void opened(bool usable) = 0;
    // After the last block, on the same thread; also when the open gave nothing.
    virtual void close() = 0;

protected:
    ~reading_job() = default;
};

// Runs job on the calling thread, the reading thread, until commands.stop.
void run_reading_job(reading_job& job, writer_commands& commands);

}  // namespace wa
