// Figures the benchmark program prints, one function per area.
#pragma once

// Input-service figures: decode_chunk throughput and the PCM conversion alone.
void print_input_figures(const char* plugin_dir);
