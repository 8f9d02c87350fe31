// The benchmark program: prints figures of the bridge and the input service, and ends each
// figure that scripts read (scripts/bench.sh) with a line "name value".
// Usage: bench [MODE] [plug-in folder] (default folder: testplugins beside the program).
// Without a mode it prints every throughput figure; a mode prints one group.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_util.h"
#include "figures.h"

namespace {

struct mode {
    const char* name;
    void (*print)(const char* plugin_dir);
    const char* what;
};

const mode modes[] = {
    {"stream", print_stream_figures, "bridge_vs_direct and service_vs_direct"},
    {"start", print_first_block_figure, "first_block_ms"},
    {"growth", print_growth_figure, "stream_growth_kb"},
    {"hazards", print_hazard_figures, "memory and handles of misbehaving playbacks"},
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

int main(int argc, char** argv) {
    // Modes of their own, which print their figure lines and nothing else.
    if (argc > 1 && std::strcmp(argv[1], "convert") == 0) {
        print_convert_figures();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "pull") == 0) {
        print_pull_figures(argc > 2 ? argv[2] : default_plugin_dir().c_str());
        return 0;
    }
    const mode* chosen = nullptr;
    int next = 1;
    if (argc > 1) {
        for (const mode& m : modes)
            if (std::strcmp(argv[1], m.name) == 0) chosen = &m;
        if (chosen) {
            next = 2;
        } else if (std::strncmp(argv[1], "-", 1) == 0) {
            std::printf("usage: bench [MODE] [plug-in folder]\nmodes:\n");
            for (const mode& m : modes) std::printf("  %-8s %s\n", m.name, m.what);
            std::printf("  %-8s %s\n  %-8s %s\n", "convert", "convertN_vs_memcpy", "pull",
                        "pull_vs_direct");
            return 1;
        }
    }
    const std::string plugin_dir = argc > next ? argv[next] : default_plugin_dir();
    std::printf("Plug-in folder: %s\n", plugin_dir.c_str());
    bench_component component(plugin_dir.c_str());
    if (chosen) {
        chosen->print(plugin_dir.c_str());
        return 0;
    }
    print_stream_figures(plugin_dir.c_str());
    print_first_block_figure(plugin_dir.c_str());
    print_growth_figure(plugin_dir.c_str());
    std::printf("\n");
    print_input_figures(plugin_dir.c_str());
    return 0;
}
