/*
 * Times, writes and prints on behalf of the benchmark's figures. Tone text becomes a file in the
 * temporary folder, and an empty path tells the caller that writing failed; the pull variant
 * writes through the tone one and renames the result. Ratios are reduced to a median, least and
 * most, each printed as a single figure. Both classes change process-wide state when constructed:
 * one the affinity mask, the other the component's settings.
 */
#include "bench_util.h"

#include <windows.h>
// After windows.h, which it needs.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "component_test_host.h"
#include "minihost.h"
#include "setting.h"
#include "utf8_api.h"

double now_seconds() {
    // Queried once, on the first call: the counter's frequency stays fixed while the system runs.
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string write_tone_text(const char* stem, const std::string& text) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // On success n excludes the terminator; a larger value would be the size needed, with no path
    // in temp.
    if (n == 0 || n > MAX_PATH) return std::string();
    // The process id keeps simultaneous runs apart; within one process, reusing a stem overwrites
    // the earlier file.
    const std::string path = u8::narrow(std::wstring(temp, n).c_str()) + stem + "_" +
                             std::to_string(GetCurrentProcessId()) + ".tone";
    HANDLE f = CreateFileW(u8::widen(path.c_str()).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return std::string();
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(text.size());
    const bool ok = WriteFile(f, text.data(), size, &written, nullptr) && written == size;
    CloseHandle(f);
    return ok ? path : std::string();
}

std::string write_tone_file(const char* stem, int rate, int channels, int bits, int seconds) {
    char body[128];
    std::snprintf(body, sizeof body, "signal=ramp\nrate=%d\nchannels=%d\nbits=%d\nseconds=%d\n",
                  rate, channels, bits, seconds);
    return write_tone_text(stem, body);
}

std::string write_pull_text(const char* stem, const std::string& text) {
    const std::string tone = write_tone_text(stem, text);
    if (tone.empty()) return tone;
    // Cuts the five characters of ".tone", so "a_12.tone" becomes "a_12.pull".
    const std::string pull = tone.substr(0, tone.size() - 5) + ".pull";
    if (!MoveFileExW(u8::widen(tone.c_str()).c_str(), u8::widen(pull.c_str()).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
        delete_file(tone);
        return std::string();
    }
    return pull;
}

void delete_file(const std::string& utf8_path) {
    // Accepts the empty path of a failed write, so callers can clean up unconditionally.
    if (!utf8_path.empty()) DeleteFileW(u8::widen(utf8_path.c_str()).c_str());
}

void print_figure(const char* name, double value, int decimals) {
    std::printf("%s %.*f\n", name, decimals, value);
    std::fflush(stdout);
}

void print_not_opened(const std::string& plugin, const char* figure) {
    std::printf("  the item did not open through %s: %s skipped\n", plugin.c_str(), figure);
    std::fflush(stdout);
}

double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // Seven values give index 3; four give the mean of indexes 1 and 2.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print_ratios(const char* name, std::vector<double> ratios, int decimals) {
    if (ratios.empty()) return;
    const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
    const std::string base(name);
    // Copied out now, because the iterators point into the vector that the next line moves from.
    const double lo = *least, hi = *most;
    print_figure(name, median_of(std::move(ratios)), decimals);
    print_figure((base + "_min").c_str(), lo, decimals);
    print_figure((base + "_max").c_str(), hi, decimals);
}

two_cores::two_cores() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return;
    DWORD_PTR mask = 0;
    int taken = 0;
    for (int bit = 0; bit < 32 && taken < 2; ++bit) {
        // Takes the lowest allowed cores: a process mask of 1101 in binary gives 0101.
        if (process & (DWORD_PTR{1} << bit)) {
            mask |= DWORD_PTR{1} << bit;
            ++taken;
        }
    }
    // previous_ stays 0 unless the mask really changed, which tells the destructor to restore
    // nothing.
    if (taken == 2 && mask != process && SetProcessAffinityMask(GetCurrentProcess(), mask))
        previous_ = process;
}

two_cores::~two_cores() {
    if (previous_) SetProcessAffinityMask(GetCurrentProcess(), static_cast<DWORD_PTR>(previous_));
}

bench_component::bench_component(const char* plugin_dir)
    : host_(std::make_unique<testsupport::component_test_host>()) {
    // A null or empty folder leaves the stored setting as it was.
    if (plugin_dir && *plugin_dir) wa::plugin_path().set(plugin_dir);
    // The component's default runs the plug-ins in plug-in hosts; the figures measure them
    // in this process, except those that turn isolation on for themselves.
    wa::isolation().set(false);
}

// Defined here because unique_ptr needs the complete host type to delete it, and the header only
// forward-declares it.
bench_component::~bench_component() = default;

mh::host_api& bench_component::host() {
    return host_->api();
}
