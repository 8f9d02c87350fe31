// The texts the host program writes on its console beside the plug-ins' own: the WAV kind
// and the peak of a decode's summary, seconds, info's field lines and the progress bar.
// Pure: nothing here writes; win_util.h has the lines' way out.
#pragma once

#include <string>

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

}  // namespace app
