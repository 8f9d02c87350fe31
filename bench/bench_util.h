// Helpers the benchmark's figures share: a monotonic clock and the tone item they play.
#pragma once

#include <string>

// Seconds on the performance counter.
double now_seconds();
// Writes a ramp tone file of the given format into the temporary folder and answers its
// UTF-8 path (empty on failure). The caller deletes it.
std::string write_tone_file(const char* stem, int rate, int channels, int bits, int seconds);
