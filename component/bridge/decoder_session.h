// One open decode of one item, as the input service drives it: whatever decodes underneath
// (the plug-in's Play through a player, its direct-reading functions through a reader that
// reads ahead, in this process or in a plug-in host of its own), the service sees this.
// Every call comes from the one host thread that drives the decoder; destroying the
// session stops the decode and hands back everything it held.
#pragma once

#include <windows.h>

#include <memory>

namespace wa {

class decoder_session {
public:
    enum class route { play, direct };

    virtual ~decoder_session() = default;
    decoder_session(const decoder_session&) = delete;
    decoder_session& operator=(const decoder_session&) = delete;

    virtual route path() const = 0;
    // Whole frames of raw integer PCM, valid until the next call; the byte count, 0 at the
    // end of the stream and from a failure on.
    virtual int get_pcm(const void** data, int* bytes, int* sample_rate, int* bits,
                        int* channels) = 0;
    // The next frame handed out is frame round(seconds x rate); taken whatever the plug-in
    // answers.
    virtual void seek(double seconds) = 0;
    virtual bool can_seek() = 0;
    // The length the plug-in reports for the playing item; false when it has none to give.
    virtual bool get_length(double* seconds) = 0;
    // Tests and diagnostics: the thread that reads the plug-in ahead of the host, 0 when
    // there is none in this process.
    virtual DWORD reader_thread_id() const { return 0; }
    // Before the session goes, when the file it read is to be deleted after it: whatever
    // process decoded it ends rather than waiting for reuse, so that no handle of a plug-in
    // keeps the file.
    virtual void discard() {}

protected:
    decoder_session() = default;
};

// session, with keep held until the session has ended: what keeps its plug-in (an open
// playback of the registry's) goes only after it. Null when session is, or without memory.
std::unique_ptr<decoder_session> keeping(std::unique_ptr<decoder_session> session,
                                         std::shared_ptr<void> keep);

}  // namespace wa
