// Helpers the benchmark's figures share: a monotonic clock, the tone items they play, the
// process's commit charge and handle count, and the component set up as a host sets it up.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mh {
class host_api;
}
namespace testsupport {
class component_test_host;
}

// Seconds on the performance counter.
double now_seconds();
// Writes a ramp tone file of the given format into the temporary folder and answers its
// UTF-8 path (empty on failure). The caller deletes it.
std::string write_tone_file(const char* stem, int rate, int channels, int bits, int seconds);
// The same with a tone file's whole text (see samples/tone_example.tone).
std::string write_tone_text(const char* stem, const std::string& text);
// The same under the extension in_pull.dll claims (.pull); empty on failure.
std::string write_pull_text(const char* stem, const std::string& text);
void delete_file(const std::string& utf8_path);

// One figure for scripts, on a line of its own: "name value".
void print_figure(const char* name, double value, int decimals);
// The line that leaves a figure out when its item did not open through the plug-in (the
// open refused it or no first block came): the figure would otherwise read as 0.
void print_not_opened(const std::string& plugin, const char* figure);

// The median of per-round ratios, as "NAME median", "NAME_min least" and "NAME_max most";
// nothing when there are none. Pairs of paths are measured in interleaved rounds, each of
// at least a second of work, so that one noisy moment moves one ratio, not the figure.
void print_ratios(const char* name, std::vector<double> ratios, int decimals);
double median_of(std::vector<double> values);

// Restricts the process to its first two allowed cores while it lives (a figure that
// compares one thread's work with two threads' needs them to be the same two every run);
// restores the mask after.
class two_cores {
public:
    two_cores();
    ~two_cores();
    two_cores(const two_cores&) = delete;
    two_cores& operator=(const two_cores&) = delete;

private:
    unsigned long long previous_ = 0;
};

// The component's pieces set up in this program as the tests set them up
// (tests/support/component_test_host.h), with the plug-in folder as the stored setting and
// isolation off. The registry is built on first use.
class bench_component {
public:
    explicit bench_component(const char* plugin_dir);
    ~bench_component();
    bench_component(const bench_component&) = delete;
    bench_component& operator=(const bench_component&) = delete;

    mh::host_api& host();

private:
    std::unique_ptr<testsupport::component_test_host> host_;
};
