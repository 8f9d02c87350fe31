// The soak: one process that loads the component through its export as the player does
// and drives it for many cycles (decodes with a seek, opens for information only, reloads
// of the plug-in folder from the page, items whose plug-in misbehaves), checking every
// sample it gets, then says what the process gained. It asserts nothing; its last line is
//   soak cycles N failures N handles_growth N threads_growth N private_growth_kb N
//   temp_files_left N
// --isolated turns the component's isolation on, so every plug-in runs in plug-in hosts:
// the growth figures are then those of this process and every plug-in host it started,
// summed, and the line goes on with how many hosts ran at each measurement, after the
// pool's idle limit and after the end hook:
//   ... hosts_at_warmup N hosts_at_end N hosts_after_idle_limit N hosts_after_end_hook N
// Usage: soak.exe [--cycles N] [--isolated] [--plugins DIR] [--handshake DIR] [--report N]
//                 [--items L,...]
// --report prints the counts every N cycles, --items keeps only the items so labelled:
// both for finding where something grows.
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <shellapi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "component_host.h"
#include "loopback_http_server.h"
#include "minihost.h"
#include "process_probe.h"
#include "ramp_item.h"
#include "win_util.h"

namespace {

// Every item is the same ramp (testplugins/tone_signal.h), so every sample can be checked.
constexpr int rate = 8000;
constexpr int channels = 2;
constexpr double item_seconds = 20.0;
constexpr int short_item_frames = 6000;

constexpr int warmup_cycles = 20;
constexpr int reload_every = 50;
// A reload inside the warm-up, so that what the first page loads is in the base.
constexpr int warmup_reload_cycle = 10;
constexpr int blocks_per_stretch = 3;

// How long a measurement waits for threads of the system's pools that end on their own
// time (a wait for a thread left to finish is served by one of them).
constexpr DWORD settle_limit_ms = 20000;
constexpr DWORD settle_quiet_ms = 1500;
constexpr DWORD handshake_limit_ms = 10000;

// The plug-in host program the component starts when isolated.
constexpr wchar_t plugin_host_exe[] = L"winamp_plugin_host.exe";
// The component's pool ends a process left idle for a minute, looking every second; the
// soak cannot shorten that through the export, so it waits a little longer.
constexpr DWORD idle_limit_wait_ms = 70000;
// Ended processes leave the system's list shortly after the end hook has waited for them.
constexpr DWORD end_hook_wait_ms = 3000;

// What the component says when a plug-in thread outlives its playback's bounds.
constexpr char left_to_finish_message[] =
    "Plug-in thread still running after stop; left to finish.";

// Control ids of the component's page.
constexpr int id_plugin_list = 1001;
constexpr int id_reload = 1009;

// What an item must give.
enum class outcome {
    decodes,     // opens; blocks, a seek, blocks: every sample the ramp's
    ends,        // a short item read to its end, every frame of it
    read_fails,  // opens, then the decode ends early saying why on the console
    open_fails,  // the open fails
};

struct item {
    std::string label;
    std::string path;  // UTF-8, as the host names it
    outcome expected = outcome::decodes;
    std::int64_t frames = 0;  // for outcome::ends
    DWORD linger_ms = 0;      // how long a plug-in thread may outlive the item's release
};

double ramp_value(std::int64_t frame, int channel) {
    return testsupport::ramp_value(frame, channel, channels);
}

std::string ramp_wav(int frames) {
    return testsupport::ramp_wav(rate, channels, frames);
}

std::string tone_text(const std::string& keys, double seconds = item_seconds) {
    char head[96];
    std::snprintf(head, sizeof head, "signal=ramp\nrate=%d\nchannels=%d\nseconds=%g\n", rate,
                  channels, seconds);
    return head + keys;
}

bool write_file(const std::wstring& path, const std::string& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const bool ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
                    put == bytes.size();
    CloseHandle(f);
    return ok;
}

// The items' own folder in the temporary folder, removed with what is in it.
class scratch_folder {
public:
    scratch_folder() {
        wchar_t temp[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
        path_ = std::wstring(temp, n) + L"soak_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~scratch_folder() {
        for (const std::wstring& name : written_) DeleteFileW((path_ + L"\\" + name).c_str());
        RemoveDirectoryW(path_.c_str());
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    // Writes a file (UTF-8 name) and answers its UTF-8 path; "" when it could not.
    std::string write(const std::string& name, const std::string& bytes) {
        const std::wstring wide = app::widen(name);
        written_.push_back(wide);
        return write_file(path_ + L"\\" + wide, bytes) ? app::narrow(path_ + L"\\" + wide) : "";
    }
    // A path in the folder for a file that is never written.
    std::string absent(const std::string& name) const {
        return app::narrow(path_ + L"\\" + app::widen(name));
    }
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
    std::vector<std::wstring> written_;
};

struct options {
    int cycles = 1000;
    bool isolated = false;
    std::wstring plugins;
    std::wstring handshake;
    int report = 0;
    std::string items;  // ",label,label,": only these; empty: all
};

bool parse(options* out) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return false;
    bool ok = true;
    for (int i = 1; i < argc && ok; ++i) {
        const std::wstring a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == L"--cycles" && has_value) {
            out->cycles = _wtoi(argv[++i]);
            ok = out->cycles > warmup_cycles;
        } else if (a == L"--isolated") {
            out->isolated = true;
        } else if (a == L"--plugins" && has_value) {
            out->plugins = app::full_path(argv[++i]);
        } else if (a == L"--handshake" && has_value) {
            out->handshake = app::full_path(argv[++i]);
        } else if (a == L"--report" && has_value) {
            out->report = _wtoi(argv[++i]);
        } else if (a == L"--items" && has_value) {
            out->items = "," + app::narrow(argv[++i]) + ",";
        } else {
            ok = false;
        }
    }
    LocalFree(argv);
    return ok;
}

// The test plug-ins the soak loads (from testplugins beside the program), with a module
// for each way a load fails but one (from testplugins-broken): Wine's loader keeps about
// 110 kB of every load that fails for want of a DLL the module imports (in_needsdll.dll),
// whoever loads it, which would hide what the component does.
const wchar_t* const soak_plugins[] = {L"in_testwav.dll", L"in_pull.dll", L"in_pullw.dll",
                                       L"in_unicode.dll", L"in_tagsw.dll"};
const wchar_t* const soak_broken_modules[] = {L"in_bad.dll", L"in_pe64.dll", L"in_initfail.dll",
                                              L"in_noexport.dll", L"in_nullrec.dll"};

bool copy_plugins(const std::wstring& program_folder, const std::wstring& to) {
    CreateDirectoryW(to.c_str(), nullptr);
    const auto copy_all = [&to](const std::wstring& from, const auto& names) {
        for (const wchar_t* name : names)
            if (!CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE))
                return false;
        return true;
    };
    return copy_all(program_folder + L"\\testplugins", soak_plugins) &&
           copy_all(program_folder + L"\\testplugins-broken", soak_broken_modules);
}

void remove_plugins(const std::wstring& folder) {
    for (const wchar_t* name : soak_plugins) DeleteFileW((folder + L"\\" + name).c_str());
    for (const wchar_t* name : soak_broken_modules) DeleteFileW((folder + L"\\" + name).c_str());
    RemoveDirectoryW(folder.c_str());
}

// One measurement: this process and, isolated, the plug-in hosts it started.
struct sample {
    probe::process_counts player;
    probe::children_counts hosts;

    int handles() const { return player.handles + hosts.handles; }
    int threads() const { return player.threads + hosts.threads; }
    std::int64_t commit_bytes() const { return player.commit_bytes + hosts.commit_bytes; }
    bool same_counts(const sample& other) const {
        return player.threads == other.player.threads && player.handles == other.player.handles &&
               hosts.processes == other.hosts.processes && hosts.threads == other.hosts.threads &&
               hosts.handles == other.hosts.handles;
    }
};

// What the run found, printed once the component is gone.
struct figures {
    int cycles = 0;
    int failures = 0;
    sample base, end;
    int temp_files_left = 0;
    int hosts_after_idle_limit = 0;
};

class soak_run {
public:
    soak_run(mh::host_api& api, app::component_host& component, const options& opts)
        : api_(api), component_(component), opts_(opts) {}

    bool prepare_items(scratch_folder& folder, const testsupport::loopback_http_server& server);
    figures run();

private:
    enum class read_result { ok, ended, wrong };

    void fail(const item& it, const std::string& why);
    read_result read_blocks(host::input_service* decoder, int blocks, std::int64_t* frame,
                            std::string* why);
    void decode(const item& it, double seek_seconds);
    void describe(const item& it);
    void reload();
    size_t console_errors_since(size_t mark, const char* message = nullptr) const;
    sample count_now() const;
    // Isolated: every good item decoded and described once more, so that each measurement
    // finds the same plug-in hosts (a primary and one pooled process for every plug-in,
    // and the spare), whatever the cycles before it did.
    void pool_every_plugin();
    // Waits for the threads left behind by the items so far, then for the counts to stay
    // put; answers the counts then.
    sample settle();
    void handshake(const char* point);
    // The plug-in hosts left once the pool has ended its idle processes.
    int hosts_after_idle_limit();

    mh::host_api& api_;
    app::component_host& component_;
    const options& opts_;
    std::vector<item> good_, faulty_;
    HWND page_parent_ = nullptr;
    int cycle_ = 0;
    int failures_ = 0;
    ULONGLONG quiet_at_ = 0;  // when the last thread left behind will have ended
};

bool soak_run::prepare_items(scratch_folder& folder,
                             const testsupport::loopback_http_server& server) {
    const std::string plain = tone_text("");
    const std::string wav = ramp_wav(static_cast<int>(item_seconds * rate));
    const auto add = [this](std::vector<item>& list, const std::string& label,
                            const std::string& path, outcome expected, DWORD linger_ms = 0,
                            std::int64_t frames = 0) {
        if (opts_.items.empty() || opts_.items.find("," + label + ",") != std::string::npos)
            list.push_back(item{label, path, expected, frames, linger_ms});
    };
    // One of each way an item reaches a plug-in: played, read directly with and without
    // setTime, by a Unicode plug-in, with tags, staged under a name outside the ANSI code
    // page, and fetched over http into the temporary folder.
    add(good_, "tone", folder.write("ramp.tone", plain), outcome::decodes);
    add(good_, "wav", folder.write("ramp.twav", wav), outcome::decodes);
    add(good_, "pull", folder.write("ramp.pull", plain), outcome::decodes);
    add(good_, "pullw", folder.write("ramp.pullw", plain), outcome::decodes);
    add(good_, "unicode", folder.write("ramp.uni", plain), outcome::decodes);
    add(good_, "tags", folder.write("ramp.wtag", plain + "#@artist=Soak\n#@track=1/2\n"),
        outcome::decodes);
    add(good_, "greek_name",
        folder.write("\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac.tone",
                     plain),
        outcome::decodes);
    add(good_, "http", server.url("/remote%20ramp.twav"), outcome::decodes);

    const std::string short_tone = tone_text("", static_cast<double>(short_item_frames) / rate);
    add(faulty_, "sticky", folder.write("sticky.tone", tone_text("sticky=1\n")), outcome::decodes,
        2500);
    add(faulty_, "hang_play", folder.write("hang_play.tone", tone_text("hang_play_ms=300\n")),
        outcome::decodes);
    add(faulty_, "refused_play", folder.write("refused.tone", tone_text("play_result=-1\n")),
        outcome::open_fails);
    add(faulty_, "unreadable", folder.write("unreadable.twav", "RIFF\x10\0\0\0WAVEjunkjunk"),
        outcome::open_fails);
    add(faulty_, "missing", folder.absent("missing.tone"), outcome::open_fails);
    add(faulty_, "pull_error", folder.write("pull_error.pull", tone_text("pull_error_at=4000\n")),
        outcome::read_fails);
    add(faulty_, "pull_refused",
        folder.write("pull_refused.pull", tone_text("pull_open_fails=1\n")), outcome::decodes);
    add(faulty_, "write_stall", folder.write("stall.tone", tone_text("write_stall_ms=600\n")),
        outcome::decodes, 1200);
    add(faulty_, "hang_seek", folder.write("hang_seek.tone", tone_text("hang_seek_ms=300\n")),
        outcome::decodes);
    add(faulty_, "lagging_seek",
        folder.write("lagging.tone",
                     tone_text("seek_lag_ms=40\nseek_granule_ms=250\nseek_flushes=2\n")),
        outcome::decodes);
    add(faulty_, "overwrite", folder.write("overwrite.tone", tone_text("overwrite=4096\n")),
        outcome::decodes);
    add(faulty_, "info_pump", folder.write("pump.tone", tone_text("info_pump=1\n")),
        outcome::decodes);
    add(faulty_, "ends", folder.write("ends.tone", short_tone), outcome::ends, 0,
        short_item_frames);
    add(faulty_, "ends_by_close", folder.write("ends_close.tone", short_tone + "no_eof=1\n"),
        outcome::ends, 0, short_item_frames);
    add(faulty_, "ends_by_command",
        folder.write("ends_command.tone", short_tone + "end_command=40045\n"), outcome::ends, 0,
        short_item_frames);
    add(faulty_, "pull_ends", folder.write("ends.pull", short_tone), outcome::ends, 0,
        short_item_frames);
    if (good_.empty()) {
        std::fprintf(stderr, "soak: --items keeps none of the items decoded every cycle\n");
        return false;
    }
    for (const std::vector<item>* list : {&good_, &faulty_})
        for (const item& it : *list)
            if (it.path.empty()) {
                std::fprintf(stderr, "soak: could not write the item %s\n", it.label.c_str());
                return false;
            }
    return true;
}

void soak_run::fail(const item& it, const std::string& why) {
    ++failures_;
    std::fprintf(stderr, "soak: cycle %d, item %s: %s\n", cycle_, it.label.c_str(), why.c_str());
}

size_t soak_run::console_errors_since(size_t mark, const char* message) const {
    const std::vector<mh::console_line> lines = api_.console_lines();
    size_t n = 0;
    for (size_t i = mark; i < lines.size(); ++i)
        if (lines[i].severity == 1 && (!message || lines[i].message == message)) ++n;
    return n;
}

soak_run::read_result soak_run::read_blocks(host::input_service* decoder, int blocks,
                                            std::int64_t* frame, std::string* why) {
    mh::sample_block block;
    for (int b = 0; b < blocks; ++b) {
        if (decoder->decode_chunk(&block) <= 0) return read_result::ended;
        if (block.sample_rate() != rate || block.channels() != channels) {
            *why = "a block of " + std::to_string(block.sample_rate()) + " Hz, " +
                   std::to_string(block.channels()) + " channels";
            return read_result::wrong;
        }
        const double* samples = block.sample_buffer();
        for (unsigned f = 0; f < block.sample_count(); ++f)
            for (int c = 0; c < channels; ++c)
                if (samples[f * channels + c] != ramp_value(*frame + f, c)) {
                    *why = "frame " + std::to_string(*frame + f) + " channel " + std::to_string(c) +
                           " is not the item's";
                    return read_result::wrong;
                }
        *frame += block.sample_count();
    }
    return read_result::ok;
}

void soak_run::decode(const item& it, double seek_seconds) {
    const size_t mark = api_.console_lines().size();
    const size_t left_before = api_.count_lines(left_to_finish_message);
    {
        app::decoder_ref decoder(component_.new_input());
        mh::item_info info(it.path.c_str());
        const bool opened = decoder && decoder->open(nullptr, &info,
                                                     host::input_service::open_info |
                                                         host::input_service::open_decode);
        if (it.expected == outcome::open_fails) {
            if (opened) fail(it, "opened, but it must not");
            return;
        }
        if (!opened) return fail(it, "did not open");
        const double seconds =
            it.expected == outcome::ends ? static_cast<double>(it.frames) / rate : item_seconds;
        if (std::fabs(info.get_length() - seconds) > 0.0015)
            fail(it, "length " + std::to_string(info.get_length()) + " s");

        std::int64_t frame = 0;
        std::string why;
        switch (it.expected) {
            case outcome::decodes: {
                read_result r = read_blocks(decoder.operator->(), blocks_per_stretch, &frame, &why);
                if (r == read_result::ok) {
                    if (!decoder->seek(seek_seconds)) return fail(it, "the seek was refused");
                    frame = std::llround(seek_seconds * rate);
                    r = read_blocks(decoder.operator->(), blocks_per_stretch, &frame, &why);
                }
                if (r == read_result::ended) why = "ended at frame " + std::to_string(frame);
                if (r != read_result::ok) return fail(it, why);
                break;
            }
            case outcome::ends: {
                const read_result r = read_blocks(decoder.operator->(), 1 << 20, &frame, &why);
                if (r == read_result::wrong) return fail(it, why);
                if (frame != it.frames)
                    return fail(it, "ended after " + std::to_string(frame) + " frames");
                break;
            }
            case outcome::read_fails: {
                const read_result r = read_blocks(decoder.operator->(), 1 << 20, &frame, &why);
                if (r == read_result::wrong) return fail(it, why);
                if (console_errors_since(mark, "winampGetExtendedRead_getData failed.") != 1)
                    return fail(it, "ended without saying why");
                return;
            }
            case outcome::open_fails:
                break;
        }
    }
    if (it.linger_ms) quiet_at_ = GetTickCount64() + it.linger_ms;
    if (opts_.report) {
        const size_t left = api_.count_lines(left_to_finish_message) - left_before;
        // Isolated, such a thread stays in its plug-in host, which ends with it.
        if (left != (it.linger_ms && !opts_.isolated ? 1u : 0u))
            std::fprintf(stderr, "soak: cycle %d, item %s: %u threads left to finish\n", cycle_,
                         it.label.c_str(), static_cast<unsigned>(left));
    }
    if (const size_t errors = console_errors_since(mark))
        fail(it, std::to_string(errors) + " error lines on the console");
}

void soak_run::describe(const item& it) {
    app::decoder_ref decoder(component_.new_input());
    mh::item_info info(it.path.c_str());
    if (!decoder || !decoder->open(nullptr, &info, host::input_service::open_info))
        return fail(it, "did not open for its information");
    if (std::fabs(info.get_length() - item_seconds) > 0.0015)
        fail(it, "information gave the length " + std::to_string(info.get_length()) + " s");
}

// As a user does: the page is opened, Reload pressed, the page closed.
void soak_run::reload() {
    static const item page{"page", "", outcome::decodes, 0, 0};
    if (!page_parent_) {
        page_parent_ = CreateWindowExW(0, WC_STATICW, L"", WS_OVERLAPPED, 0, 0, 640, 600, nullptr,
                                       nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    host::config_page* service = component_.page();
    HWND dialog = page_parent_ && service ? service->create(page_parent_) : nullptr;
    HWND list = dialog ? GetDlgItem(dialog, id_plugin_list) : nullptr;
    if (!list) return fail(page, "the page could not be made");
    const LRESULT rows = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    SendMessageW(GetDlgItem(dialog, id_reload), BM_CLICK, 0, 0);
    const LRESULT after = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    if (rows == 0 || after != rows)
        fail(page, "the list went from " + std::to_string(rows) + " to " + std::to_string(after) +
                       " rows");
    if (api_.count_lines("Plugin is using.") != 0) fail(page, "the reload was refused");
    DestroyWindow(dialog);
}

sample soak_run::count_now() const {
    sample s;
    s.player = probe::count_process();
    if (opts_.isolated) s.hosts = probe::count_children(plugin_host_exe);
    return s;
}

void soak_run::pool_every_plugin() {
    for (const item& it : good_) {
        decode(it, 0.25);
        describe(it);
    }
    api_.clear_console();
}

sample soak_run::settle() {
    while (GetTickCount64() < quiet_at_) Sleep(50);
    const ULONGLONG limit = GetTickCount64() + settle_limit_ms;
    sample last = count_now();
    ULONGLONG steady_since = GetTickCount64();
    while (GetTickCount64() < limit) {
        Sleep(100);
        const sample now = count_now();
        if (!now.same_counts(last)) steady_since = GetTickCount64();
        last = now;
        if (GetTickCount64() - steady_since >= settle_quiet_ms) break;
    }
    if (last.hosts.unreadable) {
        ++failures_;
        std::fprintf(stderr, "soak: cycle %d: %d plug-in hosts could not be counted\n", cycle_,
                     last.hosts.unreadable);
    }
    return last;
}

int soak_run::hosts_after_idle_limit() {
    std::fprintf(stderr, "soak: waiting for the pool's idle limit (about a minute)\n");
    const ULONGLONG limit = GetTickCount64() + idle_limit_wait_ms;
    int hosts = probe::count_children(plugin_host_exe).processes;
    while (hosts > 1 && GetTickCount64() < limit) {
        Sleep(250);
        hosts = probe::count_children(plugin_host_exe).processes;
    }
    return hosts;
}

// Lets a script read the process from outside at this point: says so on stdout and waits,
// bounded, for the script's file of that name.
void soak_run::handshake(const char* point) {
    std::printf("soak: measured %s\n", point);
    std::fflush(stdout);
    if (opts_.handshake.empty()) return;
    const std::wstring file = opts_.handshake + L"\\" + app::widen(point);
    const ULONGLONG limit = GetTickCount64() + handshake_limit_ms;
    while (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES && GetTickCount64() < limit)
        Sleep(20);
}

figures soak_run::run() {
    figures out;
    const ULONGLONG started = GetTickCount64();
    for (cycle_ = 0; cycle_ < opts_.cycles; ++cycle_) {
        const int i = cycle_;
        decode(good_[static_cast<size_t>(i) % good_.size()], 0.25 + (i % 13) * 0.75);
        describe(good_[static_cast<size_t>(i + 3) % good_.size()]);
        if (i % 2 && !faulty_.empty())
            decode(faulty_[static_cast<size_t>(i / 2) % faulty_.size()], 1.5 + (i % 5));
        if (i == warmup_reload_cycle || (i + 1) % reload_every == 0) reload();
        // The console keeps every line; the host's memory is not what is measured.
        api_.clear_console();
        if (opts_.report && (i + 1) % opts_.report == 0) {
            const sample now = count_now();
            std::fprintf(stderr,
                         "soak: cycle %d handles %d threads %d commit_kb %lld time_s %.1f\n", i + 1,
                         now.player.handles, now.player.threads,
                         static_cast<long long>(now.player.commit_bytes / 1024),
                         (GetTickCount64() - started) / 1000.0);
            if (opts_.isolated)
                std::fprintf(stderr,
                             "soak: cycle %d hosts %d handles %d threads %d commit_kb %lld\n",
                             i + 1, now.hosts.processes, now.hosts.handles, now.hosts.threads,
                             static_cast<long long>(now.hosts.commit_bytes / 1024));
        }
        if (i + 1 == warmup_cycles) {
            if (opts_.isolated) pool_every_plugin();
            out.base = settle();
            handshake("warmup");
        }
    }
    if (opts_.isolated) pool_every_plugin();
    out.end = settle();
    out.temp_files_left = probe::staged_entries_left();
    handshake("end");
    if (opts_.isolated) {
        // A reload ends the primaries, so what is left after the idle limit is the spare.
        reload();
        out.hosts_after_idle_limit = hosts_after_idle_limit();
    }
    if (page_parent_) DestroyWindow(page_parent_);
    out.cycles = opts_.cycles;
    out.failures = failures_;
    return out;
}

long long growth_kb(std::int64_t from, std::int64_t to) {
    return static_cast<long long>(std::llround((to - from) / 1024.0));
}

// hosts_after_end_hook: null when not isolated.
void print_figures(const figures& f, std::optional<int> hosts_after_end_hook) {
    const sample& b = f.base;
    const sample& e = f.end;
    if (hosts_after_end_hook) {
        std::printf("soak player handles_growth %d threads_growth %d private_growth_kb %lld\n",
                    e.player.handles - b.player.handles, e.player.threads - b.player.threads,
                    growth_kb(b.player.commit_bytes, e.player.commit_bytes));
        std::printf(
            "soak hosts handles_growth %d threads_growth %d private_growth_kb %lld "
            "commit_kb_at_end %lld\n",
            e.hosts.handles - b.hosts.handles, e.hosts.threads - b.hosts.threads,
            growth_kb(b.hosts.commit_bytes, e.hosts.commit_bytes),
            static_cast<long long>(e.hosts.commit_bytes / 1024));
    }
    std::printf(
        "soak cycles %d failures %d handles_growth %d threads_growth %d private_growth_kb %lld "
        "temp_files_left %d",
        f.cycles, f.failures, e.handles() - b.handles(), e.threads() - b.threads(),
        growth_kb(b.commit_bytes(), e.commit_bytes()), f.temp_files_left);
    if (hosts_after_end_hook)
        std::printf(
            " hosts_at_warmup %d hosts_at_end %d hosts_after_idle_limit %d "
            "hosts_after_end_hook %d",
            b.hosts.processes, e.hosts.processes, f.hosts_after_idle_limit, *hosts_after_end_hook);
    std::printf("\n");
    std::fflush(stdout);
}

// The plug-in hosts still running once the end hook has ended the component's.
int hosts_after_end_hook() {
    const ULONGLONG limit = GetTickCount64() + end_hook_wait_ms;
    int hosts = probe::count_children(plugin_host_exe).processes;
    while (hosts > 0 && GetTickCount64() < limit) {
        Sleep(100);
        hosts = probe::count_children(plugin_host_exe).processes;
    }
    return hosts;
}

int run_soak(const options& opts) {
    const std::wstring here = app::program_folder();
    scratch_folder folder;
    testsupport::loopback_http_server server;
    if (!server.running()) {
        std::fprintf(stderr, "soak: the loopback http server did not start\n");
        return 2;
    }
    mh::host_api api;
    std::wstring plugins = opts.plugins;
    if (plugins.empty()) {
        plugins = folder.path() + L"\\plugins";
        if (!copy_plugins(here, plugins)) {
            std::fprintf(stderr, "soak: could not copy the test plug-ins\n");
            return 2;
        }
    }
    int rc = 2;
    std::optional<figures> found;
    {
        app::component_host component(&api, folder.path() + L"\\settings.cfg");
        std::string error;
        if (!component.load(here + L"\\input_winamp.dll", &error)) {
            std::fprintf(stderr, "soak: %s\n", error.c_str());
            return 2;
        }
        // Said either way, so that the plain soak stays in this process whatever the
        // component's default.
        component.load_settings(app::narrow(plugins), opts.isolated);
        if (!component.start(&error)) {
            std::fprintf(stderr, "soak: %s\n", error.c_str());
            return 2;
        }
        soak_run soak(api, component, opts);
        if (soak.prepare_items(folder, server)) {
            testsupport::loopback_http_server::resource remote;
            remote.body = ramp_wav(static_cast<int>(item_seconds * rate));
            server.add("/remote%20ramp.twav", remote);
            found = soak.run();
        }
        component.finish();
    }
    if (found) {
        print_figures(*found,
                      opts.isolated ? std::optional<int>(hosts_after_end_hook()) : std::nullopt);
        rc = found->failures == 0 ? 0 : 1;
    }
    DeleteFileW((folder.path() + L"\\settings.cfg").c_str());
    if (opts.plugins.empty()) remove_plugins(plugins);
    return rc;
}

}  // namespace

int main() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    options opts;
    if (!parse(&opts)) {
        std::fprintf(stderr,
                     "usage: soak.exe [--cycles N] [--isolated] [--plugins DIR] "
                     "[--handshake DIR] [--report N] [--items LABEL,...] (N above %d)\n",
                     warmup_cycles);
        return 2;
    }
    try {
        return run_soak(opts);
    } catch (...) {
        std::fprintf(stderr, "soak: out of memory\n");
        return 2;
    }
}
