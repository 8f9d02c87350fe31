/*
 * Presents a read_ahead as a decoder_session: the opener starts the reader first and builds the
 * session only around one that started, so the forwarding methods need no null check.
 */
#include "direct_session.h"

#include <new>
#include <utility>

#include "read_ahead.h"

namespace wa {
namespace {

class direct_session final : public decoder_session {
public:
    explicit direct_session(std::unique_ptr<read_ahead> ahead) : ahead_(std::move(ahead)) {}

    route path() const override { return route::direct; }
    int get_pcm(const void** data, int* bytes, int* sample_rate, int* bits,
                int* channels) override {
        return ahead_->get_pcm(data, bytes, sample_rate, bits, channels);
    }
    void seek(double seconds) override { ahead_->seek(seconds); }
    // Without setTime the reader reads forward or reopens, so a seek always lands.
    bool can_seek() override { return true; }
    // Answers that there is no length and leaves *seconds unwritten, so a caller must look at the
    // result first.
    bool get_length(double*) override { return false; }
    DWORD reader_thread_id() const override { return ahead_->thread_id(); }

private:
    std::unique_ptr<read_ahead> ahead_;
};

}  // namespace

std::unique_ptr<decoder_session> open_direct_session(extended_read& reader,
                                                     const std::string& utf8_path,
                                                     double known_seconds, HMODULE module,
                                                     std::shared_ptr<void> keep,
                                                     std::shared_ptr<line_sink> lines) {
    // keep goes to the reader, not the session, because a reading thread left to finish can
    // outlive the session.
    std::unique_ptr<read_ahead> ahead = read_ahead::start(reader, utf8_path, known_seconds, module,
                                                          std::move(keep), std::move(lines));
    if (!ahead) return nullptr;
    // If the allocation fails, the constructor never runs and ahead still owns the reader, which
    // is destroyed on return; the caller gets the same null as for a failed start.
    return std::unique_ptr<decoder_session>(new (std::nothrow) direct_session(std::move(ahead)));
}

}  // namespace wa
