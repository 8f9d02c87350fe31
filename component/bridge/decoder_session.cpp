/*
 * Ties a shared reference to a session, so that what it keeps alive outlasts the decode, and
 * forwards each call unchanged to the session inside.
 */
#include "decoder_session.h"

#include <new>
#include <utility>

namespace wa {
namespace {

class kept_session final : public decoder_session {
public:
    kept_session(std::unique_ptr<decoder_session> session, std::shared_ptr<void> keep)
        : session_(std::move(session)), keep_(std::move(keep)) {}
    // The decode ends first.
    ~kept_session() override { session_.reset(); }

    route path() const override { return session_->path(); }
    int get_pcm(const void** data, int* bytes, int* sample_rate, int* bits,
                int* channels) override {
        return session_->get_pcm(data, bytes, sample_rate, bits, channels);
    }
    void seek(double seconds) override { session_->seek(seconds); }
    bool can_seek() override { return session_->can_seek(); }
    bool get_length(double* seconds) override { return session_->get_length(seconds); }
    // This and discard have defaults in the base, so leaving out either forward would still
    // compile but answer 0 or do nothing.
    DWORD reader_thread_id() const override { return session_->reader_thread_id(); }
    void discard() override { session_->discard(); }

private:
    // Never null, as keeping() turns null away. Members are destroyed in reverse order, keep_
    // first, hence the explicit reset in the destructor.
    std::unique_ptr<decoder_session> session_;
    std::shared_ptr<void> keep_;
};

}  // namespace

std::unique_ptr<decoder_session> keeping(std::unique_ptr<decoder_session> session,
                                         std::shared_ptr<void> keep) {
    if (!session) return nullptr;
    return std::unique_ptr<decoder_session>(
        new (std::nothrow) kept_session(std::move(session), std::move(keep)));
}

}  // namespace wa
