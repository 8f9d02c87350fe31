// The input service object. Every host-facing operation is a C boundary: nothing throws out.
#include "wa_input.h"

#include <cstring>
#include <new>
#include <utility>

#include "file_info.h"
#include "input_winamp.h"
#include "local_file.h"
#include "pcm_convert.h"
#include "read_ahead.h"
#include "setting.h"
#include "winamp_input_plug.h"
#include "winamp_player.h"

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
        pull_.reset();
        if (player_) {
            player_->stop();
            registry_->release(player_);
        }
    } catch (...) {
    }
    player_ = nullptr;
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

        staged_ = new (std::nothrow) local_file();
        if (!staged_) return false;
        host::item_location* location = info->get_location();
        const char* item_path = location ? location->get_path() : "";
        // The plug-in is chosen first: a Unicode one takes the item's path as it is.
        const path_form form = registry_->takes_wide_paths(type_path(item_path).c_str())
                                   ? path_form::wide
                                   : path_form::ansi;
        if (!staged_->prepare(item_path, form)) return false;
        const char* local_path = staged_->local_path();

        if ((flags & open_info) && !read_file_info(registry_.get(), local_path, info)) return false;
        if (!(flags & open_decode)) return true;
        if (open_pull(local_path, info->get_length())) return true;

        player_ = registry_->open(local_path);
        if (!player_) return false;
        if (!player_->play(local_path)) return false;
        fix_length(player_, info);
        return true;
    } catch (...) {
        return false;
    }
}

bool wa_input::open_pull(const char* local_path, double known_seconds) {
    if (!direct_read().get()) return false;
    plugin_claim claim = registry_->claim(local_path);
    extended_read* reader = claim.plugin ? claim.plugin->extended_reader() : nullptr;
    if (!reader) return false;
    const HMODULE module = claim.plugin->module();
    std::shared_ptr<playback_hold> hold = std::make_shared<playback_hold>(std::move(claim.hold));
    pull_ = read_ahead::start(*reader, local_path, known_seconds > 0 ? known_seconds : 0, module,
                              std::move(hold));
    return pull_ != nullptr;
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
    if (!player_ && !pull_) return false;
    try {
        if (pull_) {
            pull_->seek(seconds);
        } else {
            player_->seek(seconds);
        }
    } catch (...) {
    }
    return true;
}

// A pull session can always seek: without setTime it reads forward or reopens.
bool wa_input::can_seek() {
    if (!player_) return true;
    try {
        winamp_input_plug* plugin = player_->plugin();
        return plugin && plugin->is_seekable();
    } catch (...) {
        return false;
    }
}

void wa_input::on_idle() {}
bool wa_input::set_hint(const char*, const char*, unsigned) {
    return false;
}

int wa_input::fetch_pcm(const void** data, int* bytes, int* sample_rate, int* bits, int* channels) {
    if (pull_) return pull_->get_pcm(data, bytes, sample_rate, bits, channels);
    if (!player_) return 0;
    try {
        int result = 0;
        player_->get_pcm(data, bytes, sample_rate, bits, channels, &result);
        return result;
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
