// The texts the host program writes on its console beside the plug-ins' own: the WAV kind
// and the peak of a decode's summary, seconds, info's field lines and the progress bar.
// Pure: nothing here writes; win_util.h has the lines' way out.
#pragma once

#include <string>
#include <vector>

#include "minihost.h"
#include "wav_format.h"

namespace app {

// "16-bit PCM", "24-bit PCM (WAVE_FORMAT_EXTENSIBLE)", "32-bit float": as the summary says it.
std::string kind_text(wav_kind kind);

// "2.500 s".
std::string seconds_text(double seconds);

// "[#####.....]  45%" for a fraction in [0, 1].
std::string progress_bar(double fraction, unsigned width);

// "name: value" for info, with each further line of a value that spans lines (broken at
// "\n", "\r\n" or "\r") indented by two spaces, so that only fields start at the margin.
std::string field_line(const std::string& name, const std::string& value);

// "0.891 (-1.0 dBFS)"; "0.000 (-inf dBFS)" for silence.
std::string peak_text(double peak);

// What the summary's start line adds after the start, from the component's lines about the
// seek (lines, from the seek on) for the plug-in file plugin: "" when the seek landed where
// asked; " (the plug-in resumed 30 ms after it)" when its tries to land earlier ran out;
// " (exactness unknown)" when the plug-in gave no time, or a meaningless one, to say where
// it resumed. Only the component writes a warning, so only a warning says late.
std::string start_note(const std::vector<mh::console_line>& lines, const std::string& plugin);

}  // namespace app
