// The plug-in host's requests. Threads: the main thread owns the plug-in's main window,
// takes lane 0's requests (load, lookups, open, seek, length, stop, quit) and waits pumping
// messages, so a plug-in's SendMessage to its main window is answered at once. A playback's
// writing thread makes every call of that playback into the plug-in (its player's or its
// pull session's) and fills the shared ring. A dialog thread takes lane 1 (Config, About),
// so lookups go on while a dialog is open. Nothing here trusts the plug-in; the player
// trusts nothing of this process.
#include "plugin_server.h"

#include <process.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channel_messages.h"
#include "channel_wait.h"
#include "host_services.h"
#include "line_sink.h"
#include "load_failure.h"
#include "module_loader.h"
#include "module_state.h"
#include "pull_session.h"
#include "remote_ring.h"
#include "ring_writer.h"
#include "stragglers.h"
#include "utf8_api.h"
#include "win_handles.h"
#include "winamp_input_plug.h"
#include "winamp_player.h"
#include "wrapper_window.h"

namespace wa::pluginhost {
namespace {

using namespace wa::channel;

channel_endpoint* g_endpoint = nullptr;

// Faults seen anywhere in the process, handled or not. A fault inside a window procedure
// (Play runs in one, on the main window's thread) is swallowed by the message dispatch and
// never reaches the unhandled-exception filter; the count tells that a call that failed had
// faulted.
std::atomic<long> g_faults{0};
std::atomic<DWORD> g_last_fault{0};

LONG WINAPI count_fault(EXCEPTION_POINTERS* info) {
    const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
    // Errors of the system's kind only: not breakpoints, not C++ exceptions (0xE...).
    if ((code & 0xF0000000u) == 0xC0000000u) {
        g_last_fault.store(code);
        ++g_faults;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void post_failure(failure what, std::uint32_t code, const char* context) {
    failed notice;
    notice.what = what;
    notice.code = code;
    notice.context = context;
    std::vector<std::uint8_t> bytes;
    if (g_endpoint && encode(notice, 0, &bytes))
        g_endpoint->post_notice(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// The component's lines in this process go to the player as codes; it writes them.
class channel_lines final : public line_sink {
public:
    void say(fixed_line code, const std::int32_t* args, std::size_t count) override {
        component_line line;
        line.code = static_cast<std::uint32_t>(code);
        line.args.assign(args, args + count);
        std::vector<std::uint8_t> bytes;
        if (g_endpoint && encode(line, 0, &bytes))
            g_endpoint->post_notice(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
};
channel_lines g_channel_lines;

BOOL CALLBACK visible_of_ours(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && IsWindowVisible(window)) {
        *reinterpret_cast<bool*>(found) = true;
        return FALSE;
    }
    return TRUE;
}

// A top-level window of this process is visible (the plug-in's dialog is still up).
bool own_window_visible() {
    bool found = false;
    EnumWindows(&visible_of_ours, reinterpret_cast<LPARAM>(&found));
    return found;
}

[[noreturn]] void end_now(DWORD code) {
    // No DllMain of a plug-in runs on the way out: one that waits for its own threads
    // would hold the process.
    TerminateProcess(GetCurrentProcess(), code);
    ExitProcess(code);
}

std::string file_name_of(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// One playback's writing side.
class playback;

// The player as the writer's source: every call on its writing thread.
//
// Reading ahead takes Play's output from the dummy output before the host asks for it, so a
// seek may come after the plug-in has decoded the whole item and ended, when it would seek
// nothing (in process the queue still held what the seek rule then cuts from). Such a seek
// plays the item again from the start and seeks that playback.
class player_source final : public pcm_source {
public:
    player_source(std::unique_ptr<winamp_player>& player, winamp_input_plug& plugin,
                  const std::string& path)
        : player_(player), plugin_(plugin), path_(path) {}
    int get_pcm(const void** data, int* bytes, int* sample_rate, int* bits,
                int* channels) override {
        int result = 0;
        if (player_) player_->get_pcm(data, bytes, sample_rate, bits, channels, &result);
        guard_against_faults();
        if (result <= 0 && sought_ >= 0 && !replayed_) {
            // The seek found the plug-in at its end already.
            replay();
            if (player_) player_->get_pcm(data, bytes, sample_rate, bits, channels, &result);
            guard_against_faults();
        }
        if (result > 0) sought_ = -1;
        ended_ = result <= 0;
        return result;
    }
    void seek(double seconds) override {
        sought_ = seconds < 0 ? 0 : seconds;
        replayed_ = false;
        if (ended_) {
            replay();
            return;
        }
        if (player_) player_->seek(seconds);
        guard_against_faults();
    }
    bool failed() const override { return false; }

private:
    void replay() {
        replayed_ = true;
        if (player_) player_->stop();
        player_.reset(new (std::nothrow) winamp_player(&plugin_));
        if (player_ && player_->start() && player_->play(path_.c_str())) player_->seek(sought_);
        guard_against_faults();
    }

    std::unique_ptr<winamp_player>& player_;
    winamp_input_plug& plugin_;
    const std::string& path_;
    double sought_ = -1;     // the last seek's target until data came after it
    bool replayed_ = false;  // that seek has played the item again already
    bool ended_ = false;     // the last get_pcm found the end
};

class session_source final : public pcm_source {
public:
    explicit session_source(pull_session& session) : session_(session) {}
    int get_pcm(const void** data, int* bytes, int* sample_rate, int* bits,
                int* channels) override {
        const int got = session_.get_pcm(data, bytes, sample_rate, bits, channels);
        guard_against_faults();
        return got;
    }
    void seek(double seconds) override {
        session_.seek(seconds);
        guard_against_faults();
    }
    bool failed() const override { return session_.failed(); }

private:
    pull_session& session_;
};

class playback {
public:
    playback(winamp_input_plug& plugin, pcm_ring& ring, std::string path, bool direct,
             double known_seconds)
        : plugin_(plugin),
          ring_(ring),
          path_(std::move(path)),
          direct_(direct),
          known_seconds_(known_seconds),
          opened_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    // Starts the writing thread and waits, pumping, for the open's answer.
    bool start() {
        if (!opened_) return false;
        thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &run, this, 0, nullptr));
        if (!thread_) return false;
        HANDLE both[] = {opened_.get(), thread_};
        wait_pumping(both, 2, INFINITE);
        return ok_;
    }

    // Asks the writer to stop and waits up to ms; true when its thread has ended.
    bool stop(DWORD ms) {
        commands_.post_stop();
        {
            std::lock_guard<critical_section> hold(lock_);
            if (session_) session_->raise_killswitch();
        }
        ring_.kick();
        if (!thread_) return true;
        HANDLE one[] = {thread_};
        if (wait_pumping(one, 1, ms) != WAIT_OBJECT_0) return false;
        CloseHandle(thread_);
        thread_ = nullptr;
        return true;
    }

    void seek(double seconds, std::uint32_t epoch) {
        commands_.post_seek(static_cast<int>(epoch), seconds);
        ring_.kick();
    }

    bool faulted() const { return faulted_; }

    opened answer() const {
        opened a;
        a.ok = ok_;
        if (ok_ && direct_) {
            a.sample_rate = format_.rate;
            a.bits = format_.bits;
            a.channels = format_.channels;
            a.requested_bits = requested_bits_;
        }
        return a;
    }

private:
    static unsigned __stdcall run(void* arg) {
        static_cast<playback*>(arg)->work();
        return 0;
    }

    void work() {
        if (direct_) {
            extended_read* reader = plugin_.extended_reader();
            std::unique_ptr<pull_session> session =
                reader ? pull_session::open(*reader, path_.c_str(), known_seconds_) : nullptr;
            guard_against_faults();
            if (session) {
                format_ = session->format();
                requested_bits_ = session->requested_bits();
                std::lock_guard<critical_section> hold(lock_);
                session_ = session.get();
            }
            ok_ = session != nullptr;
            SetEvent(opened_.get());
            if (session) {
                session_source source(*session);
                write_blocks(source, ring_, commands_);
            }
            {
                std::lock_guard<critical_section> hold(lock_);
                session_ = nullptr;
            }
            session.reset();  // closed by the thread that opened it
            guard_against_faults();
            return;
        }
        std::unique_ptr<winamp_player> player(new (std::nothrow) winamp_player(&plugin_));
        if (player) player->start();
        const long faults_before = g_faults.load();
        ok_ = player && player->play(path_.c_str());
        guard_against_faults();
        if (!ok_ && g_faults.load() != faults_before) {
            // Play faulted and the dispatch swallowed it: say so, and let nobody reuse a
            // plug-in left in that state.
            faulted_ = true;
            post_failure(failure::exception, g_last_fault.load(), "Play");
        }
        SetEvent(opened_.get());
        if (ok_) {
            player_source source(player, plugin_, path_);
            write_blocks(source, ring_, commands_);
        }
        if (player) player->stop();
        player.reset();
        guard_against_faults();
    }

    winamp_input_plug& plugin_;
    pcm_ring& ring_;
    const std::string path_;
    const bool direct_;
    const double known_seconds_;
    unique_handle opened_;
    HANDLE thread_ = nullptr;
    writer_commands commands_;
    critical_section lock_;
    pull_session* session_ = nullptr;  // lock_: for the killswitch from the main thread
    // Written by the writing thread before opened_ is set.
    bool ok_ = false;
    bool faulted_ = false;
    extended_read_format format_{};
    int requested_bits_ = 0;
};

// How long a stop may take before this process counts as holding a stuck thread.
constexpr DWORD stop_wait_ms = 35000;

class server {
public:
    explicit server(channel_endpoint& endpoint) : endpoint_(endpoint) {}

    int run();

private:
    void handle(const std::vector<std::uint8_t>& bytes);
    void reply(int lane, const message& m);
    plugin_report load(const load_plugin& request);
    file_info_answer lookup(const file_info& request);
    void open(const std::string& path, bool direct, double known_seconds);
    void finish_playback(stopped* answer);
    void start_dialog_thread();
    static unsigned __stdcall dialog_thread(void* arg);
    void serve_dialogs();

    channel_endpoint& endpoint_;
    HWND main_window_ = nullptr;
    std::unique_ptr<winamp_input_plug> plugin_;
    std::vector<std::unique_ptr<winamp_input_plug>> scanned_;  // a scan's, never unloaded
    plugin_role role_ = plugin_role::playback;
    std::unique_ptr<pcm_ring> ring_;
    std::unique_ptr<playback> playback_;
    HANDLE dialogs_ = nullptr;
    bool tainted_ = false;  // a call into the plug-in faulted: this process is not reused
    std::atomic<bool> quitting_{false};
};

void server::reply(int lane, const message& m) {
    std::vector<std::uint8_t> bytes;
    if (!encode(m, 0, &bytes)) {
        done refusal;
        encode(refusal, 0, &bytes);
    }
    endpoint_.answer(lane, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

plugin_report server::load(const load_plugin& request) {
    plugin_report report;
    report.file_name = file_name_of(request.module_path);
    if (report.file_name.size() > 255) report.file_name.resize(255);
    if (plugin_ && request.role != plugin_role::scan) {
        // One plug-in per process: a second load is a fault of the player's.
        report.status = plugin_status::not_loaded;
        report.reason = "not loaded: a plug-in is loaded already";
        return report;
    }
    if (request.request_timeout_ms) set_request_timeout_for_tests(request.request_timeout_ms);
    role_ = request.role;
    // What the process is for, for the plug-in and anyone looking at the process.
    SetEnvironmentVariableW(L"WINAMP_PLUGIN_HOST_ROLE", role_ == plugin_role::primary ? L"primary"
                                                        : role_ == plugin_role::scan  ? L"scan"
                                                                                     : L"playback");
    loaded_module loaded = load_module(request.module_path, report.file_name, main_window_);
    guard_against_faults();
    if (!loaded.plugin) {
        report.status = plugin_status::not_loaded;
        if (loaded.no_memory) {
            report.reason = "not loaded: out of memory";
            return report;
        }
        report.cause = static_cast<std::uint32_t>(loaded.why.cause);
        report.error_code = static_cast<std::uint32_t>(loaded.why.error);
        report.reason = load_failure_text(loaded.why);
        return report;
    }
    std::unique_ptr<winamp_input_plug> plugin = std::move(loaded.plugin);
    report = report_of(model_of(*plugin));
    if (role_ == plugin_role::scan) {
        // A scan loads one module after another and keeps each until the process ends,
        // without Quit: only a primary's plug-in saves its settings.
        try {
            scanned_.push_back(std::move(plugin));
        } catch (...) {
            plugin.release();  // stays loaded for the process's life
        }
        return report;
    }
    plugin_ = std::move(plugin);
    if (role_ == plugin_role::primary) start_dialog_thread();
    return report;
}

file_info_answer server::lookup(const file_info& request) {
    file_info_answer answer;
    if (!plugin_) return answer;
    std::string title;
    int length_ms = request.length_ms_in;
    int cut_from = 0;
    answer.ok = plugin_->get_file_info(request.path.c_str(), &title, &length_ms, &cut_from);
    guard_against_faults();
    if (!answer.ok) return answer;
    if (cut_from) say(nullptr, fixed_line::title_cut, {cut_from});
    if (title.size() > 4096) title.resize(4096);
    answer.title = title;
    answer.length_ms = length_ms;
    if (!request.fields.empty()) {
        std::vector<const char*> names;
        for (const std::string& f : request.fields) names.push_back(f.c_str());
        std::vector<tag_answer> tags;
        plugin_->read_tags(request.path.c_str(), names.data(), names.size(), &tags);
        guard_against_faults();
        for (const tag_answer& t : tags) {
            if (!t.field || answer.tags.size() >= 64) continue;
            tag one;
            one.name = t.field;
            one.value = t.value.size() > 16384 ? t.value.substr(0, 16384) : t.value;
            answer.tags.push_back(std::move(one));
        }
    }
    return answer;
}

void server::open(const std::string& path, bool direct, double known_seconds) {
    opened answer;
    if (plugin_ && !playback_ && ring_ && (!direct || plugin_->extended_reader())) {
        ring_->reset();
        playback_.reset(new (std::nothrow) playback(*plugin_, *ring_, path, direct, known_seconds));
        if (playback_ && playback_->start()) {
            answer = playback_->answer();
        } else if (playback_) {
            stopped ignored;
            finish_playback(&ignored);
        }
    }
    reply(0, answer);
}

void server::finish_playback(stopped* answer) {
    answer->clean = true;
    if (playback_) {
        if (!playback_->stop(stop_wait_ms)) {
            // The writing thread is held in the plug-in: this process is not reused, and the
            // player ends it.
            answer->clean = false;
            playback_.release();
            return;
        }
        tainted_ = tainted_ || playback_->faulted();
        playback_.reset();
    }
    if (tainted_) {
        answer->clean = false;
        return;
    }
    answer->clean = stragglers_running() == 0;
}

void server::start_dialog_thread() {
    if (!dialogs_)
        dialogs_ =
            reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &dialog_thread, this, 0, nullptr));
}

unsigned __stdcall server::dialog_thread(void* arg) {
    static_cast<server*>(arg)->serve_dialogs();
    return 0;
}

void server::serve_dialogs() {
    for (;;) {
        const DWORD w =
            wait_pumping({endpoint_.request_event(1), endpoint_.parent_process()}, INFINITE);
        if (w != WAIT_OBJECT_0) end_now(0);
        std::vector<std::uint8_t> bytes;
        while (endpoint_.take_request(1, &bytes)) {
            message m;
            done answer;
            if (decode(bytes.data(), bytes.size(), &m) && plugin_) {
                if (const auto* c = std::get_if<config>(&m)) {
                    plugin_->config(
                        reinterpret_cast<HWND>(static_cast<UINT_PTR>(c->parent_window)));
                    guard_against_faults();
                    // Some plug-ins' Config is modeless: it has ended only once no window of
                    // this process shows any more. No bound: the user may take their time.
                    while (own_window_visible()) wait_pumping({endpoint_.parent_process()}, 100);
                    answer.ok = true;
                } else if (const auto* a = std::get_if<about>(&m)) {
                    plugin_->about(reinterpret_cast<HWND>(static_cast<UINT_PTR>(a->parent_window)));
                    answer.ok = true;
                }
                guard_against_faults();
            }
            reply(1, answer);
        }
    }
}

void server::handle(const std::vector<std::uint8_t>& bytes) {
    message m;
    if (!decode(bytes.data(), bytes.size(), &m)) {
        reply(0, done{});
        return;
    }
    if (const auto* r = std::get_if<load_plugin>(&m)) {
        reply(0, load(*r));
    } else if (const auto* r = std::get_if<file_info>(&m)) {
        reply(0, lookup(*r));
    } else if (const auto* r = std::get_if<open_play>(&m)) {
        open(r->path, false, 0);
    } else if (const auto* r = std::get_if<open_pull>(&m)) {
        open(r->path, true, r->known_seconds);
    } else if (const auto* r = std::get_if<seek>(&m)) {
        done answer;
        if (playback_) {
            playback_->seek(r->seconds, r->epoch);
            answer.ok = true;
        }
        reply(0, answer);
    } else if (std::get_if<get_length>(&m)) {
        length_answer answer;
        int ms = 0;
        if (plugin_ && plugin_->get_length(&ms) && ms > 0) {
            answer.ok = true;
            answer.seconds = ms * 0.001;
        }
        guard_against_faults();
        reply(0, answer);
    } else if (std::get_if<stop>(&m)) {
        stopped answer;
        finish_playback(&answer);
        reply(0, answer);
    } else if (std::get_if<quit>(&m)) {
        // Only a primary's plug-in saves its settings: a playback's copy of them is older
        // than what the user may have changed meanwhile.
        stopped ignored;
        finish_playback(&ignored);
        if (role_ == plugin_role::primary && plugin_) plugin_->unload(false);
        reply(0, done{true});
        end_now(0);
    } else {
        reply(0, done{});
    }
}

int server::run() {
    g_endpoint = &endpoint_;
    AddVectoredExceptionHandler(1, &count_fault);
    set_default_line_sink(&g_channel_lines);
    register_wrapper_class();
    main_window_ =
        u8::create_window_ex(0, wrapper_class_name, wrapper_class_name, WS_OVERLAPPEDWINDOW, 0, 0,
                             112, 27, nullptr, nullptr, module_instance(), nullptr);
    ring_ = pcm_ring::attach(endpoint_.ring_memory(), endpoint_.ring_bytes(), remote_ring_slots,
                             remote_ring_slot_bytes,
                             {endpoint_.ring_consumer_event(), endpoint_.ring_producer_event(),
                              endpoint_.parent_process()});
    for (;;) {
        const DWORD w =
            wait_pumping({endpoint_.request_event(0), endpoint_.parent_process()}, INFINITE);
        if (w != WAIT_OBJECT_0) end_now(0);  // the player has gone
        std::vector<std::uint8_t> bytes;
        while (endpoint_.take_request(0, &bytes)) handle(bytes);
        guard_against_faults();
    }
}

}  // namespace

int serve(channel::channel_endpoint& endpoint) {
    server s(endpoint);
    return s.run();
}

}  // namespace wa::pluginhost
