// The component's decoder as the host sees it (input_service): one object per item, opened
// once, driven by one host thread at a time; only its reference count is touched from any
// thread. It owns its local_file and, from open to destruction, the decoder session the
// registry opened for the item.
#pragma once

#include <atomic>
#include <memory>

#include "decoder_session.h"
#include "host_sdk.h"
#include "input_winamp.h"
#include "pcm_convert.h"

namespace wa {

class local_file;

// Converts one raw integer PCM block of `bits` bits per value into chunk with convert,
// growing the chunk's buffer only when it is smaller than the block. False, with the chunk
// emptied (no samples, rate 0, no channels), when no sample buffer could be had.
bool convert_pcm_block(host::sample_block* chunk, const void* data, int bytes, int sample_rate,
                       int channels, int bits, pcm_converter convert);

// decode_chunk over a raw-PCM source (fetch_pcm, the slot after the host's thirteen).
class pcm_decoder_base : public host::input_service {
public:
    // The fetched byte count (> 0), or 0 when nothing came or the block has fewer than 8
    // bits per sample or no channel (the chunk is then left empty).
    int decode_chunk(host::sample_block* chunk) override;

    // Fills the raw bytes, byte count, rate in Hz, bits per sample and channel count;
    // returns the byte count, 0 at the end.
    virtual int fetch_pcm(const void** data, int* bytes, int* sample_rate, int* bits,
                          int* channels) = 0;

protected:
    ~pcm_decoder_base() = default;

private:
    pcm_stream_converter converter_;  // chosen at the stream's first block
};

class wa_input final : public pcm_decoder_base {
public:
    // registry may be null (it could not be made, or was shut down): such an object accepts
    // and opens nothing. The object holds a reference of its own to the registry until it
    // is destroyed. The reference count starts at 1.
    explicit wa_input(inputWinamp* registry);
    wa_input(const wa_input&) = delete;
    wa_input& operator=(const wa_input&) = delete;

    int release() override;
    int add_ref() override;
    host::service_base* query_service_class(const GUID* cls) override;
    bool open(void* reserved, host::item_info* info, unsigned flags) override;
    bool write_info(host::item_info* info, unsigned flags) override;
    bool accepts_file(const char* path, const char* extension) override;
    int fixed_answer_one(const void* first, unsigned second) override;
    bool can_reopen() override;
    bool seek(double seconds) override;
    bool can_seek() override;
    void on_idle() override;
    bool set_hint(const char* name, const char* value, unsigned flags) override;
    int fetch_pcm(const void** data, int* bytes, int* sample_rate, int* bits,
                  int* channels) override;
    // The deleting destructor slot: ends the decode, deletes the staged copy, and frees the
    // object when bit 0 is set.
    virtual void destroy(unsigned flags);

    // The open decode; null before open, for an open without decoding, or when it failed.
    decoder_session* session() const { return session_.get(); }
    const local_file* staged() const { return staged_; }

private:
    ~wa_input();

    registry_ref registry_;  // released after the session has ended
    std::unique_ptr<decoder_session> session_;
    local_file* staged_ = nullptr;  // owned
    std::atomic<int> ref_count_{1};
    bool opened_ = false;  // an object is opened once
};

// A new decoder object holding one reference, over the registry's single instance; null
// when memory runs out.
host::input_service* create_wa_input();

}  // namespace wa
