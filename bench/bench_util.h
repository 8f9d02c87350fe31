// Helpers the benchmark's figures share: a monotonic clock, the tone items they play, the
// process's commit charge and handle count, and the component set up as a host sets it up.
#pragma once

#include <memory>
#include <string>

namespace mh {
class host_api;
}

// Seconds on the performance counter.
double now_seconds();
// Writes a ramp tone file of the given format into the temporary folder and answers its
// UTF-8 path (empty on failure). The caller deletes it.
std::string write_tone_file(const char* stem, int rate, int channels, int bits, int seconds);
// The same with a tone file's whole text (see samples/tone_example.tone).
std::string write_tone_text(const char* stem, const std::string& text);
void delete_file(const std::string& utf8_path);

// One figure for scripts, on a line of its own: "name value".
void print_figure(const char* name, double value, int decimals);

// The component's pieces set up in this program as the host sets them up: a minimal host
// (console kept, no media database), this program as the module instance, and the
// plug-in folder as the stored setting. The registry is built on first use.
class bench_component {
public:
    explicit bench_component(const char* plugin_dir);
    ~bench_component();
    bench_component(const bench_component&) = delete;
    bench_component& operator=(const bench_component&) = delete;

    mh::host_api& host() { return *host_; }

private:
    std::unique_ptr<mh::host_api> host_;
};
