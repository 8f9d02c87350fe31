// Figures the benchmark program prints, one function per figure or area. Each takes the
// plug-in folder; the component is set up by the program before (bench_component).
#pragma once

// bridge_vs_direct and service_vs_direct: a long stream through the player and through
// the decoder service beside the same plug-in driven directly; and
// isolated_item_vs_in_process_play and _pull: the decoder service with isolation on over
// off, for that stream through in_testwav.dll and for an item of in_pull.dll read directly.
void print_stream_figures(const char* plugin_dir);
// first_block_ms: open with open_decode to the first block.
void print_first_block_figure(const char* plugin_dir);
// stream_growth_kb: commit charge a one-hour stream adds after its first minute.
void print_growth_figure(const char* plugin_dir);

// Commit charge and handles around playbacks whose threads misbehave.
void print_hazard_figures(const char* plugin_dir);

// Input-service figures: decode_chunk throughput and the PCM conversion alone.
void print_input_figures(const char* plugin_dir);

// Conversion figures: each common width's conversion time over a memcpy of its output.
void print_convert_figures();

// Pull-decoding figure: decode_chunk over the pull session beside the same plug-in's
// extended-read exports driven directly; one line "pull_vs_direct R".
void print_pull_figures(const char* plugin_dir);

// Isolation figures, with in_testwav.dll: isolated_vs_direct, isolated_open_ms,
// isolated_lookup_us, parallel8_vs_1 and host_process_kb. Turns isolation on for them (a
// reload) and back as it was after.
void print_isolation_figures(const char* plugin_dir);
// isolated_vs_direct alone, for a run of its own on other cores (scripts/bench.sh runs it on
// four).
void print_isolated_stream_figure(const char* plugin_dir);

// Host program writing: a minute of stereo doubles through the program's WAV writer, per
// width, in ns per sample; lines "host_write_ns_per_sample", "host_write24_ns_per_sample"
// and "host_write32_ns_per_sample".
void print_host_write_figures();

// late_seek_ms and late_seek_ms_max: the latency a seek gains when its plug-in resumes on a
// grid of its own after the time asked and is asked again, median and worst.
void print_seek_figures(const char* plugin_dir);
