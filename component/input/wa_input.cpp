// The input service object. Every host-facing operation is a C boundary: nothing throws out.
#include "wa_input.h"

#include <cstring>
#include <new>
#include <utility>

#include "file_info.h"
#include "input_winamp.h"
#include "local_file.h"
#include "pcm_convert.h"

namespace wa {
namespace {

void empty_chunk(host::sample_block* chunk) {
    chunk->set_sample_count(0);
    chunk->set_sample_rate(0);
    chunk->set_channels(0);
}

}  // namespace

bool convert_pcm_block(host::sample_block* chunk, const void* data, int bytes, int sample_rate,
                       int channels, int bits, pcm_converter convert) {
    if (!pcm_convertible(bits, channels)) {
        empty_chunk(chunk);
        return false;
    }
    const unsigned count = pcm_value_count(bytes, bits);
    double* buffer =
        chunk->buffer_capacity() < count ? chunk->resize_buffer(count) : chunk->sample_buffer();
    if (!buffer) {
        empty_chunk(chunk);
        return false;
    }
    convert(data, count, buffer);
    chunk->set_sample_count(count / static_cast<unsigned>(channels));
    chunk->set_sample_rate(static_cast<unsigned>(sample_rate));
    chunk->set_channels(static_cast<unsigned>(channels));
    return true;
}

int pcm_decoder_base::decode_chunk(host::sample_block* chunk) {
    try {
        const void* data = nullptr;
        int bytes = 0, rate = 0, bits = 0, channels = 0;
        const int n = fetch_pcm(&data, &bytes, &rate, &bits, &channels);
        if (n <= 0 || !chunk) return n;
        // Such a block cannot be converted; the stream ends here.
        if (!pcm_convertible(bits, channels) || !data) {
            empty_chunk(chunk);
            return 0;
        }
        // A block for which no sample buffer could be had still counts as fetched.
        convert_pcm_block(chunk, data, bytes, rate, channels, bits,
                          converter_.pick(bits, pcm_flags_for(bits)));
        return n;
    } catch (...) {
        return 0;
    }
}

wa_input::wa_input(inputWinamp* registry) : registry_(registry) {}

wa_input::~wa_input() {
    try {
        if (session_ && staged_ && staged_->staged_copy()) session_->discard();
        session_.reset();
    } catch (...) {
    }
    delete staged_;
    staged_ = nullptr;
}

void wa_input::destroy(unsigned flags) {
    try {
        if (flags & 1) {
            delete this;
            return;
        }
        this->~wa_input();
    } catch (...) {
    }
}

int wa_input::release() {
    const int n = --ref_count_;
    if (n == 0) destroy(1);
    return n;
}

int wa_input::add_ref() {
    return ++ref_count_;
}

host::service_base* wa_input::query_service_class(const GUID* cls) {
    if (!cls || std::memcmp(cls, &host::input_service_class, sizeof(GUID)) != 0) return nullptr;
    add_ref();
    return this;
}

bool wa_input::open(void* /*reserved*/, host::item_info* info, unsigned flags) {
    try {
        // A second open would overwrite (and leak) the first one's copy and player.
        if (!registry_ || !info || opened_) return false;
        opened_ = true;

        host::item_location* location = info->get_location();
        const char* item_path = location ? location->get_path() : "";
        // The plug-in is chosen once, before anything is staged: an extension the user keeps
        // for the player, or one nobody claims, stages nothing and calls no plug-in; a
        // Unicode plug-in takes the item's path as it is; the information and the decode
        // come from the plug-in the path was made for.
        item_choice choice = registry_->choose(type_path(item_path).c_str(), flags & open_decode);
        if (!choice) return false;
        staged_ = new (std::nothrow) local_file();
        if (!staged_) return false;
        const path_form form = choice.model().offers.unicode ? path_form::wide : path_form::ansi;
        if (!staged_->prepare(item_path, form)) return false;
        const char* local_path = staged_->local_path();

        if ((flags & open_info) && !read_file_info(registry_.get(), choice, local_path, info))
            return false;
        if (!(flags & open_decode)) return true;
        session_ = registry_->open_session(choice, local_path, item_path && *item_path ? item_path : local_path,
                                           info->get_length());
        if (!session_) return false;
        if (session_->path() == decoder_session::route::play) fix_length(*session_, info);
        return true;
    } catch (...) {
        return false;
    }
}

bool wa_input::write_info(host::item_info*, unsigned) {
    return false;
}

bool wa_input::accepts_file(const char* /*path*/, const char* extension) {
    try {
        return registry_ && extension && registry_->has_extension(extension);
    } catch (...) {
        return false;
    }
}

int wa_input::fixed_answer_one(const void*, unsigned) {
    return 1;
}
bool wa_input::can_reopen() {
    return true;
}

// The host relies on a seek being taken while playing, whatever the plug-in answers.
bool wa_input::seek(double seconds) {
    if (!session_) return false;
    try {
        session_->seek(seconds);
    } catch (...) {
    }
    return true;
}

// Before an open nothing says the item cannot seek.
bool wa_input::can_seek() {
    if (!session_) return true;
    try {
        return session_->can_seek();
    } catch (...) {
        return false;
    }
}

void wa_input::on_idle() {}
bool wa_input::set_hint(const char*, const char*, unsigned) {
    return false;
}

int wa_input::fetch_pcm(const void** data, int* bytes, int* sample_rate, int* bits, int* channels) {
    if (!session_) return 0;
    try {
        return session_->get_pcm(data, bytes, sample_rate, bits, channels);
    } catch (...) {
        return 0;
    }
}

host::input_service* create_wa_input() {
    try {
        // Held across the construction, so the registry cannot go in between.
        registry_ref registry = inputWinamp::instance_ref();
        return new (std::nothrow) wa_input(registry.get());
    } catch (...) {
        return nullptr;
    }
}

}  // namespace wa
