// Isolation figures: what running every playback in a plug-in host process of its own costs,
// beside the same plug-in (in_testwav.dll) in this process. Prints; asserts nothing.
//
// - isolated_vs_direct: the long stream of service_vs_direct through the decoder service with
//   isolation on, over the plug-in driven directly here (loaded by this program, since with
//   isolation on the registry loads none in this process); interleaved rounds, as there.
// - isolated_open_ms: open_decode to the first block, the process taken from the pool's
//   spare, so that the plug-in's LoadLibrary and Init are in it; before each open the idle
//   processes are ended and the spare is waited for. Median of the opens.
// - first_item_open_ms: the same for the first item of a fresh component: the registry made
//   anew (its scan runs in plug-in hosts) and an item opened as soon as its start has
//   returned, as a player opens the first item of its run. Median of the rounds.
// - isolated_lookup_us: a lookup (the registry's get_file_info) with isolation on minus the
//   same lookup with isolation off, which is the plug-in's own time; per round the median of
//   each, the rounds alternating the switch (a reload each time).
// - parallel8_vs_1: eight decoders of one item through one plug-in, each on a thread of its
//   own, total bytes over wall time, over one such stream alone.
// - host_process_kb: the private memory of a pooled plug-in host holding in_testwav.dll,
//   after its playback has ended and it went back to the pool.
#include <windows.h>
// After windows.h, which they need.
#include <process.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench_util.h"
#include "child_processes.h"
#include "figures.h"
#include "input_winamp.h"
#include "minihost.h"
#include "path_extension.h"
#include "setting.h"
#include "stream_figures.h"
#include "utf8_api.h"
#include "wa_input.h"
#include "winamp_input_plug.h"

namespace {

constexpr const char* plugin_file = "in_testwav.dll";
constexpr const wchar_t* plugin_file_w = L"in_testwav.dll";
constexpr const wchar_t* host_exe = L"winamp_plugin_host.exe";
// The stream of service_vs_direct: 3000 s of 44.1 kHz stereo 16-bit.
constexpr int stream_seconds = 3000;
constexpr int stream_rate = 44100, stream_channels = 2, stream_bits = 16;
constexpr int rounds = 7;
constexpr int isolated_opens = 20;
constexpr int first_item_rounds = 10;
constexpr int lookup_rounds = 8;
constexpr int lookups_per_round = 30;  // 240 of each in all
constexpr int lookups_to_warm = 5;     // a primary starts with the first lookup after a reload
constexpr int parallel_streams = 8;
constexpr DWORD pool_wait_ms = 10000;

// in_testwav.dll loaded into this program as the registry loads a plug-in in process.
class own_plugin {
public:
    explicit own_plugin(const char* plugin_dir) {
        const std::string path = std::string(plugin_dir) + "\\" + plugin_file;
        HMODULE module = u8::load_library(path.c_str());
        if (!module) return;
        plugin_.reset(new (std::nothrow) wa::winamp_input_plug(module, plugin_file));
        if (!plugin_) {
            FreeLibrary(module);
            return;
        }
        if (!plugin_->load(nullptr)) plugin_.reset();  // the wrapper frees the module
    }
    ~own_plugin() {
        if (plugin_) plugin_->unload(true);
    }
    own_plugin(const own_plugin&) = delete;
    own_plugin& operator=(const own_plugin&) = delete;

    wa::winamp_input_plug* get() const { return plugin_.get(); }

private:
    std::unique_ptr<wa::winamp_input_plug> plugin_;
};

// Waits until no process is idle in the pool and the spare is up; false after the bound.
bool pool_emptied_to_spare(wa::inputWinamp* registry) {
    registry->drain_processes();
    const DWORD began = GetTickCount();
    while (GetTickCount() - began < pool_wait_ms) {
        if (registry->idle_processes() == 0 && registry->spare_process()) return true;
        Sleep(2);
    }
    return false;
}

wa::wa_input* open_decoder(wa::inputWinamp* registry, const std::string& path) {
    mh::item_info info(path.c_str());
    wa::wa_input* decoder = new (std::nothrow) wa::wa_input(registry);
    if (!decoder) return nullptr;
    if (decoder->open(nullptr, &info, host::input_service::open_decode)) return decoder;
    decoder->release();
    return nullptr;
}

// ---- isolated_vs_direct ------------------------------------------------------------------

void print_stream_figure(wa::inputWinamp* registry, const char* plugin_dir) {
    const std::string path = write_tone_file("isolated_stream", stream_rate, stream_channels,
                                             stream_bits, stream_seconds);
    own_plugin direct(plugin_dir);
    stream_subject s;
    s.bytes_per_second = double{stream_rate} * stream_channels * (stream_bits / 8);
    if (path.empty() || !direct.get() || !s.prepare_with(registry, direct.get(), path)) {
        std::printf("  no %s or stream file: isolated_vs_direct skipped\n", plugin_file);
    } else {
        std::printf("Isolated stream: the decoder service in a plug-in host beside %s here\n",
                    plugin_file);
        print_subject_figures(s, stream_figures::service, "isolated_vs_direct");
    }
    s.claim = wa::plugin_claim();
    delete_file(path);
}

// ---- isolated_open_ms --------------------------------------------------------------------

// Times open_decode of the item to its first block, into ms; false, nothing added, when it
// did not open or no block came.
bool time_first_block(wa::inputWinamp* registry, const std::string& path, std::vector<double>* ms) {
    const double start = now_seconds();
    wa::wa_input* decoder = open_decoder(registry, path);
    if (!decoder) return false;
    mh::sample_block chunk;
    const bool came = decoder->decode_chunk(&chunk) > 0;
    if (came) ms->push_back((now_seconds() - start) * 1000.0);
    decoder->release();
    return came;
}

// The opens' spread and their median as the figure `name`, which is left out when one of
// the opens failed.
void print_open_ms(const char* name, const std::vector<double>& ms, bool all_opened) {
    if (!all_opened || ms.empty()) {
        print_not_opened(plugin_file, name);
        return;
    }
    const auto [least, most] = std::minmax_element(ms.begin(), ms.end());
    std::printf("  fastest %.1f ms, slowest %.1f ms\n", *least, *most);
    print_figure(name, median_of(ms), 1);
}

void print_open_figure(wa::inputWinamp* registry) {
    std::printf(
        "Isolated open: open_decode to the first block in a process from the spare (plug-in\n"
        "loaded and Init run in it), median of %d opens\n",
        isolated_opens);
    const std::string path =
        write_tone_file("isolated_open", stream_rate, stream_channels, stream_bits, 10);
    std::vector<double> ms;
    bool all_opened = !path.empty();
    for (int i = 0; i < isolated_opens && all_opened; ++i) {
        if (!pool_emptied_to_spare(registry)) {
            std::printf("  the pool's spare did not come up\n");
            break;
        }
        all_opened = time_first_block(registry, path, &ms);
    }
    delete_file(path);
    print_open_ms("isolated_open_ms", ms, all_opened);
}

// ---- first_item_open_ms ------------------------------------------------------------------

// Makes the single registry anew, so nothing of an earlier one (its pool, its spare) is left.
wa::inputWinamp* fresh_registry() {
    wa::inputWinamp::destroy_instance();
    wa::inputWinamp::allow_new_instance_for_testing();
    return wa::inputWinamp::get_instance();
}

// Ends with a fresh registry of its own, isolation on; answers it.
wa::inputWinamp* print_first_item_figure() {
    std::printf(
        "First item: a fresh component's first open_decode to its first block, isolation on,\n"
        "median of %d rounds\n",
        first_item_rounds);
    const std::string path =
        write_tone_file("first_item", stream_rate, stream_channels, stream_bits, 10);
    std::vector<double> ms;
    wa::inputWinamp* registry = nullptr;
    bool all_opened = !path.empty();
    for (int i = 0; i < first_item_rounds && all_opened; ++i) {
        registry = fresh_registry();
        if (!registry) break;
        all_opened = time_first_block(registry, path, &ms);
    }
    delete_file(path);
    print_open_ms("first_item_open_ms", ms, all_opened);
    return registry;
}

// ---- isolated_lookup_us ------------------------------------------------------------------

// Microseconds of each of count lookups, after the lookups that warm the path up.
std::vector<double> timed_lookups(wa::inputWinamp* registry, const std::string& path, int count) {
    std::vector<double> us;
    for (int i = 0; i < lookups_to_warm + count; ++i) {
        wa::file_description out;
        const double start = now_seconds();
        const bool ok = registry->get_file_info(path.c_str(), nullptr, 0, &out);
        const double took = (now_seconds() - start) * 1e6;
        if (ok && i >= lookups_to_warm) us.push_back(took);
    }
    return us;
}

void print_lookup_figure(wa::inputWinamp* registry) {
    std::printf(
        "Isolated lookup: get_file_info with isolation on minus off, %d rounds of %d each,\n"
        "per round the difference of the medians\n",
        lookup_rounds, lookups_per_round);
    const std::string path =
        write_tone_file("isolated_lookup", stream_rate, stream_channels, stream_bits, 10);
    std::vector<double> differences, all_on, all_off;
    for (int round = 0; round < lookup_rounds && !path.empty(); ++round) {
        if (!isolate(registry, true)) break;
        const std::vector<double> on = timed_lookups(registry, path, lookups_per_round);
        if (!isolate(registry, false)) break;
        const std::vector<double> off = timed_lookups(registry, path, lookups_per_round);
        if (on.empty() || off.empty()) continue;
        differences.push_back(median_of(on) - median_of(off));
        all_on.insert(all_on.end(), on.begin(), on.end());
        all_off.insert(all_off.end(), off.begin(), off.end());
    }
    delete_file(path);
    if (differences.empty()) {
        std::printf("  no lookup answered\n");
        return;
    }
    std::printf("  %zu lookups each: median %.1f us on, %.1f us off\n", all_on.size(),
                median_of(all_on), median_of(all_off));
    print_ratios("isolated_lookup_us", differences, 1);
}

// ---- parallel8_vs_1 ----------------------------------------------------------------------

// One decoder on a thread of its own: opened and given its first block before the start,
// then decoded to the end. Its bytes after the first block.
struct stream_thread {
    wa::inputWinamp* registry;
    const std::string* path;
    HANDLE ready;  // set once the first block came (or the open failed)
    HANDLE go;     // manual-reset, shared by all
    double bytes = 0;
    bool ok = false;

    static unsigned __stdcall run(void* arg) {
        auto* self = static_cast<stream_thread*>(arg);
        wa::wa_input* decoder = open_decoder(self->registry, *self->path);
        mh::sample_block chunk;
        const bool started = decoder && decoder->decode_chunk(&chunk) > 0;
        SetEvent(self->ready);
        if (started) {
            WaitForSingleObject(self->go, INFINITE);
            for (;;) {
                const int n = decoder->decode_chunk(&chunk);
                if (n <= 0) break;
                self->bytes += n;
            }
            self->ok = true;
        }
        if (decoder) decoder->release();
        return 0;
    }
};

// Total bytes over wall time of count streams decoded at once, from the moment all had their
// first block to the last one's end; 0 when one did not open or gave no first block.
double streams_at_once(wa::inputWinamp* registry, const std::string& path, int count) {
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!go) return 0;
    std::vector<stream_thread> streams(count, stream_thread{registry, &path, nullptr, go});
    std::vector<HANDLE> threads, ready;
    for (stream_thread& s : streams) {
        s.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE t = s.ready ? reinterpret_cast<HANDLE>(
                                 _beginthreadex(nullptr, 0, &stream_thread::run, &s, 0, nullptr))
                           : nullptr;
        if (!t) {
            if (s.ready) CloseHandle(s.ready);
            s.ready = nullptr;
            break;
        }
        threads.push_back(t);
        ready.push_back(s.ready);
    }
    WaitForMultipleObjects(static_cast<DWORD>(ready.size()), ready.data(), TRUE, INFINITE);
    const double start = now_seconds();
    SetEvent(go);
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    const double seconds = now_seconds() - start;
    double bytes = 0;
    bool all = static_cast<int>(threads.size()) == count;
    for (const stream_thread& s : streams) {
        bytes += s.bytes;
        all = all && s.ok;
    }
    for (HANDLE h : threads) CloseHandle(h);
    for (HANDLE h : ready) CloseHandle(h);
    CloseHandle(go);
    return all && seconds > 0 ? bytes / seconds : 0;
}

void print_parallel_figure(wa::inputWinamp* registry) {
    // Not restricted to two cores: eight processes share whatever cores the run has (a
    // pinned run's two).
    const std::string path = write_tone_file("isolated_parallel", stream_rate, stream_channels,
                                             stream_bits, stream_seconds);
    std::vector<double> ratios;
    double one_sum = 0, eight_sum = 0;
    bool all_opened = !path.empty();
    for (int round = 0; round < rounds && all_opened; ++round) {
        const double one = streams_at_once(registry, path, 1);
        const double eight = streams_at_once(registry, path, parallel_streams);
        all_opened = one > 0 && eight > 0;
        if (!all_opened) break;
        ratios.push_back(eight / one);
        one_sum += one;
        eight_sum += eight;
    }
    delete_file(path);
    if (!all_opened || ratios.empty()) {
        print_not_opened(plugin_file, "parallel8_vs_1");
        return;
    }
    const double n = static_cast<double>(ratios.size());
    const double per_second = double{stream_rate} * stream_channels * (stream_bits / 8);
    DWORD_PTR process = 0, system = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
    int cores = 0;
    for (DWORD_PTR m = process; m; m &= m - 1) ++cores;
    std::printf(
        "Parallel: %d streams of %d s through %s at once, each on a thread and in a process of\n"
        "its own, on %d core(s): %.0f x real time in all, one alone %.0f x (means of %d "
        "rounds)\n",
        parallel_streams, stream_seconds, plugin_file, cores, eight_sum / n / per_second,
        one_sum / n / per_second, static_cast<int>(n));
    print_ratios("parallel8_vs_1", ratios, 3);
}

// ---- host_process_kb ---------------------------------------------------------------------

// This program's plug-in hosts that have the module loaded, by process id.
std::vector<DWORD> hosts_with_module(const wchar_t* module) {
    std::vector<DWORD> ids;
    for (const auto& loaded : testsupport::module_in_children(host_exe, module))
        ids.push_back(loaded.first);
    return ids;
}

// Plays the item to its end and releases it; false when it did not open or gave no block.
bool play_through(wa::inputWinamp* registry, const std::string& path) {
    wa::wa_input* decoder = open_decoder(registry, path);
    if (!decoder) return false;
    mh::sample_block chunk;
    bool came = false;
    while (decoder->decode_chunk(&chunk) > 0) came = true;
    decoder->release();
    return came;
}

void print_host_memory_figure(wa::inputWinamp* registry) {
    std::printf("Host process: private memory of a pooled plug-in host with %s loaded\n",
                plugin_file);
    const std::string path =
        write_tone_file("isolated_memory", stream_rate, stream_channels, stream_bits, 10);
    // A first playback starts whatever else the plug-in's playback starts (its primary, if
    // any); the processes holding the plug-in before the measured playback are not it.
    std::vector<DWORD> before;
    const bool first = !path.empty() && play_through(registry, path);
    const bool spare = first && pool_emptied_to_spare(registry);
    if (spare) before = hosts_with_module(plugin_file_w);
    const bool ok = spare && play_through(registry, path);
    if (!first || (spare && !ok)) {
        delete_file(path);
        print_not_opened(plugin_file, "host_process_kb");
        return;
    }
    const DWORD began = GetTickCount();
    while (ok && registry->idle_processes() == 0 && GetTickCount() - began < pool_wait_ms) Sleep(2);
    delete_file(path);
    DWORD pooled = 0;
    if (ok && registry->idle_processes() > 0) {
        for (DWORD id : hosts_with_module(plugin_file_w))
            if (std::find(before.begin(), before.end(), id) == before.end()) pooled = id;
    }
    HANDLE process =
        pooled ? OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pooled) : nullptr;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    const bool measured =
        process &&
        GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters);
    if (process) CloseHandle(process);
    if (!measured) {
        std::printf("  no pooled plug-in host with %s found: figure skipped\n", plugin_file);
        return;
    }
    std::printf(
        "  process %lu: PrivateUsage %.0f KiB, PagefileUsage %.0f KiB, working set %.0f KiB\n",
        static_cast<unsigned long>(pooled), counters.PrivateUsage / 1024.0,
        counters.PagefileUsage / 1024.0, counters.WorkingSetSize / 1024.0);
    // Wine 8 answers 0 for PrivateUsage; PagefileUsage is the same commit charge of private
    // memory, which Windows gives in both.
    const SIZE_T bytes = counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
    if (!counters.PrivateUsage) std::printf("  PrivateUsage is 0 here: PagefileUsage given\n");
    print_figure("host_process_kb", bytes / 1024.0, 0);
}

}  // namespace

bool isolate(wa::inputWinamp* registry, bool on) {
    wa::isolation().set(on);
    return registry->reload();
}

bool plugins_isolated(wa::inputWinamp* registry, const std::string& item) {
    char extension[wa::extension_buffer_size];
    wa::path_extension(item.c_str(), extension);
    const bool claimed_here = registry->claim(item.c_str()).plugin != nullptr;
    return !claimed_here && registry->has_extension(extension);
}

const char* why_not_isolated() {
    wchar_t exe[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring host(exe, n < MAX_PATH ? n : 0);
    const size_t slash = host.find_last_of(L"\\/");
    host = (slash == std::wstring::npos ? std::wstring() : host.substr(0, slash + 1)) + host_exe;
    return GetFileAttributesW(host.c_str()) == INVALID_FILE_ATTRIBUTES
               ? "no winamp_plugin_host.exe beside bench.exe"
               : "the plug-ins do not run in plug-in hosts";
}

// Turns isolation on and tells whether the test plug-in then runs in plug-in hosts.
bool isolation_works(wa::inputWinamp* registry) {
    const std::string probe =
        write_tone_file("isolated_probe", stream_rate, stream_channels, stream_bits, 1);
    const bool on =
        registry && !probe.empty() && isolate(registry, true) && plugins_isolated(registry, probe);
    delete_file(probe);
    return on;
}

void print_isolated_stream_figure(const char* plugin_dir) {
    wa::inputWinamp* registry = wa::inputWinamp::get_instance();
    const bool was_on = wa::isolation().get();
    if (!isolation_works(registry))
        std::printf("  %s: isolated_vs_direct skipped\n", why_not_isolated());
    else
        print_stream_figure(registry, plugin_dir);
    if (registry) isolate(registry, was_on);
}

void print_isolation_figures(const char* plugin_dir) {
    wa::inputWinamp* registry = wa::inputWinamp::get_instance();
    const bool was_on = wa::isolation().get();
    if (!isolation_works(registry)) {
        std::printf("  %s: isolation figures skipped\n", why_not_isolated());
    } else {
        print_stream_figure(registry, plugin_dir);
        print_open_figure(registry);
        registry = print_first_item_figure();
        if (!registry) return;
        print_parallel_figure(registry);
        print_lookup_figure(registry);
        if (isolate(registry, true)) print_host_memory_figure(registry);
    }
    if (registry) isolate(registry, was_on);
}
