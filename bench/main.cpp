// The benchmark program: prints figures of the bridge and the input service, and ends each
// figure that scripts read (scripts/bench.sh) with a line "name value".
// Usage: bench [MODE] [--plugins DIR] (default folder: testplugins beside the program);
// bench stream --plugins DIR --item FILE for an item of one's own. Without a mode it
// prints every throughput figure; a mode prints one group. Paths are made full Windows
// paths first: a plug-in host is given the folder and the item only as such.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "figures.h"
#include "stream_figures.h"
#include "utf8_api.h"

namespace {

struct mode {
    const char* name;
    void (*print)(const char* plugin_dir);
    const char* what;
};

const mode modes[] = {
    {"stream", print_stream_figures,
     "bridge_vs_direct, service_vs_direct, item_decode_vs_direct, "
     "isolated_item_vs_in_process_play and _pull"},
    {"pull", print_pull_figures, "pull_vs_direct and pull_ahead_overlap"},
    {"start", print_first_block_figure, "first_block_ms"},
    {"growth", print_growth_figure, "stream_growth_kb"},
    {"seek", print_seek_figures, "late_seek_ms"},
    {"hazards", print_hazard_figures, "memory and handles of misbehaving playbacks"},
    {"isolation", print_isolation_figures,
     "isolated_vs_direct, isolated_open_ms, isolated_lookup_us, parallel8_vs_1, host_process_kb"},
    {"isolated-stream", print_isolated_stream_figure, "isolated_vs_direct alone"},
};

std::string default_plugin_dir() {
    char exe[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string dir(exe, n);
    const size_t slash = dir.find_last_of("\\/");
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    return dir + "\\testplugins";
}

}  // namespace

// The program's arguments in UTF-8, read from the wide command line: an item's path may
// hold characters outside the ANSI code page.
std::vector<std::string> utf8_arguments() {
    std::vector<std::string> out;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return out;
    for (int i = 0; i < count; ++i) out.push_back(u8::narrow(wide[i]));
    LocalFree(wide);
    return out;
}

// An absolute Windows path, as a host names a local item (Unix paths map to drive Z:).
std::string full_path(const std::string& utf8) {
    wchar_t full[32768];
    const DWORD n = GetFullPathNameW(u8::widen(utf8.c_str()).c_str(), 32768, full, nullptr);
    return n > 0 && n < 32768 ? u8::narrow(full) : utf8;
}

int main(int argc, char** argv) {
    // Modes of their own, which print their figure lines and nothing else.
    if (argc > 1 && std::strcmp(argv[1], "convert") == 0) {
        print_convert_figures();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "write") == 0) {
        print_host_write_figures();
        return 0;
    }
    const mode* chosen = nullptr;
    std::string plugin_dir, item;
    bool usage = false;
    const std::vector<std::string> utf8 = utf8_arguments();
    const auto full_argument = [&](int i) {
        return full_path(i < static_cast<int>(utf8.size()) ? utf8[i] : argv[i]);
    };
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (i == 1 && arg[0] != '-') {
            for (const mode& m : modes)
                if (std::strcmp(arg, m.name) == 0) chosen = &m;
            if (chosen) continue;
        }
        if (std::strcmp(arg, "--plugins") == 0 && i + 1 < argc) {
            plugin_dir = full_argument(++i);
        } else if (std::strcmp(arg, "--item") == 0 && i + 1 < argc) {
            item = full_argument(++i);
        } else if (arg[0] != '-' && plugin_dir.empty()) {
            // The folder as the last word, as scripts gave it before.
            plugin_dir = full_argument(i);
        } else {
            usage = true;
        }
    }
    // An item of the user's goes with the stream figures alone.
    if (usage || (!item.empty() && (!chosen || std::strcmp(chosen->name, "stream") != 0))) {
        std::printf(
            "usage: bench [MODE] [--plugins DIR] [plug-in folder]\n"
            "       bench stream --plugins DIR --item FILE\nmodes:\n");
        for (const mode& m : modes) std::printf("  %-15s %s\n", m.name, m.what);
        std::printf("  %-15s %s\n  %-15s %s\n", "convert", "convertN_vs_memcpy", "write",
                    "host_writeN_ns_per_sample");
        return 1;
    }
    if (plugin_dir.empty()) plugin_dir = default_plugin_dir();
    std::printf("Plug-in folder: %s\n", plugin_dir.c_str());
    bench_component component(plugin_dir.c_str());
    if (!item.empty()) {
        print_item_stream_figures(item.c_str());
        return 0;
    }
    if (chosen) {
        chosen->print(plugin_dir.c_str());
        return 0;
    }
    print_stream_figures(plugin_dir.c_str());
    print_first_block_figure(plugin_dir.c_str());
    print_growth_figure(plugin_dir.c_str());
    print_seek_figures(plugin_dir.c_str());
    std::printf("\n");
    print_input_figures(plugin_dir.c_str());
    std::printf("\n");
    print_isolation_figures(plugin_dir.c_str());
    return 0;
}
