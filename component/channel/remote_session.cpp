// The player's side of a remote decode. Threads: every call comes from the host thread that
// drives the decoder. What the ring gives is checked before it is used: a block's header is
// read once and its data copied into this side's own buffer before anyone converts it.
#include "remote_session.h"

#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "host_services.h"
#include "output_arith.h"
#include "remote_call.h"
#include "remote_ring.h"

namespace wa::channel {
namespace {

// Longest single wait for a block in get_pcm. Waiting in slices lets the loop look at the process,
// its notices and the clock about once a second, so a decode that hangs is noticed at most roughly
// one slice after block_bound_ms: near 41 s, not 40.
constexpr DWORD wait_slice_ms = 1000;

bool block_fits(const pcm_block& b) {
    if (!sound_format(b.rate, b.channels, b.bits)) return false;
    const int frame = b.bits / 8 * b.channels;
    return b.bytes > 0 && b.bytes % frame == 0;
}



class remote_session final : public decoder_session {
public:
    remote_session(process_pool& pool, std::unique_ptr<plugin_host_process> process,
                   unsigned generation, remote_plugin plugin, std::string item, route path,
                   fault_sink on_fault, bool error_line)
        : pool_(pool),
          process_(std::move(process)),
          generation_(generation),
          plugin_(std::move(plugin)),
          item_(std::move(item)),
          path_(path),
          on_fault_(std::move(on_fault)),
          error_line_(error_line) {}

    // Must succeed before get_pcm, which uses ring_ unchecked. The buffer holds one full slot,
    // 8192 * 8 * 4 = 262144 bytes, so a block never needs a larger one.
    bool attach() {
        ring_ = pcm_ring::attach(process_->ring_memory(), process_->ring_bytes(), remote_ring_slots,
                                 remote_ring_slot_bytes,
                                 {process_->ring_consumer_event(), process_->ring_producer_event(),
                                  process_->process()});
        try {
            buffer_.resize(remote_ring_slot_bytes);
        } catch (...) {
            return false;
        }
        return ring_ != nullptr;
    }

    // Takes effect in the destructor, which then skips the stop call and ends the process.
    void discard() override { discard_ = true; }

    ~remote_session() override {
        if (!process_) return;
        if (!failed_ && !discard_) {
            const reply<stopped> r = call(*process_, 0, stop{}, stop_bound_ms, false, item_);
            if (r.answered() && r.answer.clean) {
                pool_.give_back(std::move(process_), plugin_.module_path, generation_);
                return;
            }
        }
        process_->end();
    }

    route path() const override { return path_; }

    int get_pcm(const void** data, int* bytes, int* sample_rate, int* bits,
                int* channels) override {
        *bytes = 0;
        if (failed_ || at_end_) return 0;
        // A slot may hold several blocks: they go to the host at most a block at a time.
        if (held_ < taken_.bytes) return hand_out(data, bytes, sample_rate, bits, channels);
        ULONGLONG since = GetTickCount64();
        for (;;) {
            pcm_block header{};
            if (ring_->take(&header, buffer_.data(), static_cast<std::uint32_t>(buffer_.size()))) {
                since = GetTickCount64();
                if (header.epoch != epoch_) continue;  // read for a position left behind
                if (header.kind != pcm_block::data) {
                    // What the process said of the end (a read error's line) comes first.
                    at_end_ = true;
                    wire_fault why = wire_fault::none;
                    if (!forward_notices(*process_, item_, nullptr, &why))
                        fault(outcome::malformed, 0, why);
                    return 0;
                }
                if (!block_fits(header)) {
                    fault(outcome::malformed, 0, wire_fault::block_format);
                    return 0;
                }
                taken_ = header;
                held_ = 0;
                return hand_out(data, bytes, sample_rate, bits, channels);
            }
            if (ring_->corrupt()) {
                fault(outcome::malformed, 0, wire_fault::ring_position);
                return 0;
            }
            if (!process_->running()) {
                // What it wrote before it died has been taken above.
                if (ring_->take(&header, buffer_.data(), 0)) continue;
                fault(outcome::died, 0);
                return 0;
            }
            notices_seen seen;
            wire_fault why = wire_fault::none;
            if (!forward_notices(*process_, item_, &seen, &why)) {
                fault(outcome::malformed, 0, why);
                return 0;
            }
            // One of the component's error lines ends this decode, and only this one, once
            // what the process wrote before it has been handed out.
            if (seen.error_line) error_line_ = true;
            if (error_line_) {
                at_end_ = true;
                return 0;
            }
            if (GetTickCount64() - since >= block_bound_ms) {
                process_->end();
                fault(outcome::timed_out, block_bound_ms);
                return 0;
            }
            ring_->wait_for_block(wait_slice_ms);
        }
    }

    // The next piece of the slot taken last: whole frames, at most a block's.
    int hand_out(const void** data, int* bytes, int* sample_rate, int* bits, int* channels) {
        const int frame = taken_.bits / 8 * taken_.channels;
        const int most = frames_per_buffer * frame;
        const int n = taken_.bytes - held_ < most ? taken_.bytes - held_ : most;
        *data = buffer_.data() + held_;
        *bytes = n;
        *sample_rate = taken_.rate;
        *bits = taken_.bits;
        *channels = taken_.channels;
        held_ += n;
        return n;
    }

    void seek(double seconds) override {
        if (failed_) return;
        held_ = taken_.bytes;  // what is left of the slot is of the position left behind
        channel::seek request;
        request.seconds = seconds;
        request.epoch = static_cast<std::uint32_t>(++epoch_);
        at_end_ = false;
        const reply<done> r = call(*process_, 0, request, control_bound_ms, false, item_);
        if (!r.answered()) fault(r.result, control_bound_ms, r.fault);
    }

    // Direct reading can seek whatever the plug-in's own flag says; the flag counts only for Play.
    bool can_seek() override { return path_ == route::direct || plugin_.seekable; }

    bool get_length(double* seconds) override {
        if (failed_) return false;
        const reply<length_answer> r =
            call(*process_, 0, channel::get_length{}, control_bound_ms, false, item_);
        if (!r.answered()) {
            fault(r.result, control_bound_ms, r.fault);
            return false;
        }
        if (!r.answer.ok) return false;
        *seconds = r.answer.seconds;
        return true;
    }

    // The decode ends as failed: the console hears why, the registry counts it.
    void fault(outcome result, DWORD bound_ms, wire_fault why = wire_fault::none) {
        if (failed_) return;
        failed_ = true;
        if (process_->running()) process_->end();
        remote_fault f{plugin_.file_name, what_happened(*process_, result, bound_ms, why)};
        say_failure(plugin_.file_name, f.what, "decoding", item_);
        if (on_fault_) on_fault_(f);
    }

private:
    process_pool& pool_;
    std::unique_ptr<plugin_host_process> process_;
    const unsigned generation_;  // the pool's for the plug-in when the process was had
    const remote_plugin plugin_;
    const std::string item_;
    const route path_;
    fault_sink on_fault_;
    std::unique_ptr<pcm_ring> ring_;
    std::vector<char> buffer_;
    pcm_block taken_{};  // the header of the slot in buffer_, its bytes checked
    int held_ = 0;       // of its bytes, those handed out already
    int epoch_ = 0;
    bool at_end_ = false;
    // One of the component's severity-1 lines came from the process: the decode ends as
    // failed the next time the ring runs dry (the blocks written before the line come first).
    bool error_line_ = false;
    bool failed_ = false;
    bool discard_ = false;  // ended, never reused: the file it read is about to be deleted
};

}  // namespace

namespace {

// A process of the pool with the plug-in loaded. One that dies before its first answer (at
// its start, or while it loads the plug-in) is replaced once: a process killed from outside
// costs its own work only. Null, with the console told, when no process could be had or the
// plug-in would not load (*crashed: a process crashed or hung loading it).
std::unique_ptr<plugin_host_process> loaded_process(process_pool& pool, const remote_plugin& plugin,
                                                    const std::string& item_name,
                                                    unsigned* generation,
                                                    remote_open_result* result,
                                                    const fault_sink& on_fault) {
    for (int attempt = 0;; ++attempt) {
        const bool last = attempt == 1;
        bool loaded = false;
        std::string why;
        std::unique_ptr<plugin_host_process> process =
            pool.acquire(plugin.module_path, plugin.file_name, &loaded, &why, generation);
        if (!process) {
            if (!last) continue;
            const std::string line = plugin.file_name + ": no plug-in host: " + why;
            console_message(severity_error, line.c_str());
            return nullptr;
        }
        if (loaded) return process;
        load_plugin request;
        request.role = plugin_role::playback;
        request.module_path = plugin.module_path;
        request.request_timeout_ms = plugin.request_timeout_ms;
        const reply<plugin_report> r = call(*process, 0, request, init_bound_ms, false, item_name);
        if (r.result == outcome::died && !last) continue;
        if (!r.answered()) {
            const std::string what = what_happened(*process, r.result, init_bound_ms, r.fault);
            say_failure(plugin.file_name, what, "loading the plug-in for", item_name);
            result->crashed = true;
            if (on_fault) on_fault(remote_fault{plugin.file_name, what});
            process->end();
            return nullptr;
        }
        if (r.answer.status != plugin_status::loaded) {
            process->end();
            return nullptr;
        }
        return process;
    }
}

}  // namespace

remote_open_result open_remote_session(process_pool& pool, const remote_plugin& plugin,
                                       const std::string& item_path, const std::string& item_name,
                                       double known_seconds, fault_sink on_fault) {
    remote_open_result result;
    unsigned generation = 0;
    std::unique_ptr<plugin_host_process> process =
        loaded_process(pool, plugin, item_name, &generation, &result, on_fault);
    if (!process) return result;
    auto crashed = [&](outcome o, DWORD bound_ms, wire_fault why, const char* doing) {
        const std::string what = what_happened(*process, o, bound_ms, why);
        say_failure(plugin.file_name, what, doing, item_name);
        result.crashed = true;
        if (on_fault) on_fault(remote_fault{plugin.file_name, what});
        process->end();
    };
    decoder_session::route route = decoder_session::route::play;
    // Direct reading first when asked; Play when it gave nothing usable, as in process. An
    // error line that came with a good answer is the decode's (its reading has begun): the
    // decode opens and ends where the ring runs dry.
    reply<opened> r;
    bool tried_direct = false;
    if (plugin.direct) {
        open_pull request;
        request.path = item_path;
        request.known_seconds = known_seconds > 0 ? known_seconds : 0;
        r = call(*process, 0, request, open_bound_ms, false, item_name);
        tried_direct = true;
        if (r.answered() && r.answer.ok) route = decoder_session::route::direct;
    }
    if (!tried_direct || (r.answered() && !r.answer.ok)) {
        open_play request;
        request.path = item_path;
        r = call(*process, 0, request, open_bound_ms, false, item_name);
    }
    if (!r.answered()) {
        crashed(r.result, open_bound_ms, r.fault, "opening");
        return result;
    }
    if (!r.answer.ok) {
        // Refused as in process: the process is fine and goes back, unless the refusal left
        // a thread of the plug-in running (Play did not return in time).
        const reply<stopped> s = call(*process, 0, stop{}, stop_bound_ms, false, item_name);
        if (s.answered() && s.answer.clean) {
            pool.give_back(std::move(process), plugin.module_path, generation);
        } else if (!s.answered()) {
            crashed(s.result, stop_bound_ms, s.fault, "stopping");
        } else {
            // Play faulted where the process survived it, or never returned in time.
            char what[64] = "Play did not return in time";
            if (!r.notices.failures.empty())
                std::snprintf(what, sizeof what, "exception 0x%08lX",
                              static_cast<unsigned long>(r.notices.failures.front().code));
            say_failure(plugin.file_name, what, "opening", item_name);
            result.crashed = true;
            if (on_fault) on_fault(remote_fault{plugin.file_name, what});
            process->end();
        }
        return result;
    }
    std::unique_ptr<remote_session> session(new (std::nothrow) remote_session(
        pool, std::move(process), generation, plugin, item_name, route, std::move(on_fault),
        r.notices.error_line));
    if (!session || !session->attach()) return result;
    result.session = std::move(session);
    return result;
}

}  // namespace wa::channel
