// What playbacks have shown of how a plug-in seeks, kept by its wrapper from one playback to
// the next (winamp_input_plug) and learnt by the output's seek state (seek_state.h). Free of
// Win32, so that the seek state builds natively too.
#pragma once

namespace wa {

// Whether the plug-in calls its output's Flush after SetOutputTime, and how many seeks in a
// row went without one.
struct seek_habit {
    enum kind_t : int { unknown, flushes, never_flushes };
    int kind = unknown;
    int misses = 0;
};

}  // namespace wa
