// The in-process place. Threads: describe and open on any host thread; dialog on the page's;
// quit once, when nothing else of the place runs. What keeps the wrapper loaded under a call
// is the registry's (its counts of calls and playbacks).
#include "local_place.h"

#include <new>
#include <utility>

#include "direct_session.h"
#include "host_services.h"
#include "winamp_player.h"

namespace wa {
namespace {

// A decode through Play: the one player, the mark cleared when the session goes.
class play_session final : public decoder_session {
public:
    // Takes over both a heap-allocated player and a mark that is already set; from here on only
    // the destructor gives them back.
    play_session(winamp_player* player, play_gate& gate) : player_(player), gate_(gate) {}
    ~play_session() override {
        // An exception leaving a destructor would end the process; swallowing it also lets the
        // delete and the clearing of the mark below still run.
        try {
            player_->stop();
        } catch (...) {
        }
        delete player_;
        // Cleared last: once the mark is free another open may start a player, and by then this
        // one must be gone, since the process has one current output.
        gate_.leave();
    }

    route path() const override { return route::play; }
    int get_pcm(const void** data, int* bytes, int* sample_rate, int* bits,
                int* channels) override {
        int result = 0;
        player_->get_pcm(data, bytes, sample_rate, bits, channels, &result);
        return result;
    }
    void seek(double seconds) override { player_->seek(seconds); }
    bool can_seek() override {
        winamp_input_plug* plugin = player_->plugin();
        return plugin && plugin->is_seekable();
    }
    bool get_length(double* seconds) override { return player_->get_length(seconds); }

private:
    winamp_player* player_;
    play_gate& gate_;
};

}  // namespace

local_place::local_place(std::unique_ptr<winamp_input_plug> plugin, play_gate& gate)
    : plugin_(std::move(plugin)), gate_(gate) {
    host::utf8_buffer name;
    if (plugin_ && plugin_->get_file_name(&name)) file_name_ = name.text();
}

local_place::~local_place() = default;

std::shared_ptr<line_sink> local_place::lines_for(const std::string& item) const {
    try {
        return std::make_shared<named_lines>(file_name_, item);
    } catch (...) {
        return nullptr;
    }
}

bool local_place::describe(const char* path, const char* const* fields, std::size_t count,
                           file_description* out, const std::string& item) {
    // Filled aside and moved out only on success, so a failure leaves *out as it was; the caller's
    // length goes in as the starting value.
    file_description answer;
    answer.length_ms = out->length_ms;
    int cut_from = 0;
    if (!plugin_->get_file_info(path, &answer.title, &answer.length_ms, &cut_from)) return false;
    if (cut_from) named_lines(file_name_, item).say(fixed_line::title_cut, &cut_from, 1);
    if (count) plugin_->read_tags(path, fields, count, &answer.tags);
    *out = std::move(answer);
    return true;
}

bool local_place::dialog(HWND parent, bool about, plugin_model* changed) {
    if (about) {
        plugin_->about(parent);
        return true;
    }
    plugin_->config(parent);
    // What Config changed of the plug-in's record (its extensions) is taken.
    *changed = model_of(*plugin_);
    return true;
}

winamp_player* local_place::make_player(const std::string& item) {
    return new (std::nothrow) winamp_player(plugin_.get(), lines_for(item));
}

std::unique_ptr<decoder_session> local_place::open(const open_request& request) {
    // Direct reading does not touch the gate, so it can run beside a Play playback. Without a
    // reader, or when its session cannot be opened, control falls through to Play.
    if (extended_read* reader = request.direct ? plugin_->extended_reader() : nullptr) {
        std::unique_ptr<decoder_session> direct =
            open_direct_session(*reader, request.path, request.known_seconds > 0 ? request.known_seconds : 0,
                                plugin_->module(), request.keep, lines_for(request.item));
        if (direct) return direct;
    }
    // From here each failing exit must clear the mark: by hand until a play_session exists,
    // through its destructor afterwards.
    if (!gate_.try_enter()) {
        console_message(severity_info, "Plugin is using.");
        return nullptr;
    }
    winamp_player* player = make_player(request.item);
    if (!player) {
        gate_.leave();
        return nullptr;
    }
    player->start();
    std::unique_ptr<decoder_session> played(new (std::nothrow) play_session(player, gate_));
    if (!played) {
        delete player;
        gate_.leave();
        return nullptr;
    }
    // Returning destroys played, which stops and deletes the player and clears the mark. A further
    // leave() here could clear a mark that another playback has set in the meantime.
    if (!player->play(request.path)) return nullptr;
    return played;
}

void local_place::quit() {
    // The wrapper object itself stays in plugin_ until the place is destroyed.
    plugin_->unload(true);
}

}  // namespace wa
