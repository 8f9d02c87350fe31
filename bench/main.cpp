// The benchmark program: prints throughput figures for the bridge and the input service.
// Usage: bench [plugin folder] (default: the testplugins folder beside the program).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "figures.h"

namespace {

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
    if (argc > 1 && std::strcmp(argv[1], "convert") == 0) {
        print_convert_figures();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "pull") == 0) {
        print_pull_figures(argc > 2 ? argv[2] : default_plugin_dir().c_str());
        return 0;
    }
    const std::string plugin_dir = argc > 1 ? argv[1] : default_plugin_dir();
    std::printf("Plug-in folder: %s\n\n", plugin_dir.c_str());
    print_bridge_figures(plugin_dir.c_str());
    std::printf("\n");
    print_input_figures(plugin_dir.c_str());
    return 0;
}
