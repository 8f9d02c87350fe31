// Figures the benchmark program prints, one function per area.
#pragma once

// Bridge figures: a long stream through the player beside the same plug-in driven directly
// by an output that always has room.
void print_bridge_figures(const char* plugin_dir);

// Input-service figures: decode_chunk throughput and the PCM conversion alone.
void print_input_figures(const char* plugin_dir);

// Conversion figures: each common width's conversion time over a memcpy of its output.
void print_convert_figures();

// Pull-decoding figure: decode_chunk over the pull session beside the same plug-in's
// extended-read exports driven directly; one line "pull_vs_direct R".
void print_pull_figures(const char* plugin_dir);
