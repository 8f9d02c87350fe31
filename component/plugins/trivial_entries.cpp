// The do-nothing entries given to plug-ins. They keep no state, so any thread may call
// them at any time, with any arguments (the caller pops them).
#include "trivial_entries.h"

extern "C" {

void __cdecl nop_callback() {}

int __cdecl zero_callback() {
    return 0;
}

int __cdecl dsp_passthrough(short* /*samples*/, int numsamples, int /*bps*/, int /*nch*/,
                            int /*srate*/) {
    return numsamples;
}
}
