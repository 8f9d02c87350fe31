// The three entries the component stores in a plug-in's visualisation, DSP and info
// slots. C calling convention (the caller pops the arguments), so each one can stand in
// entries whose argument lists differ.
#pragma once

extern "C" {
void __cdecl nop_callback();
int __cdecl zero_callback();
int __cdecl dsp_passthrough(short* samples, int numsamples, int bps, int nch, int srate);
}

namespace wa {

// Casts a trivial entry to the type of the record slot it is stored in.
template <typename Slot, typename Fn>
Slot as_entry(Fn* fn) {
    return reinterpret_cast<Slot>(reinterpret_cast<void (*)()>(fn));
}

}  // namespace wa
