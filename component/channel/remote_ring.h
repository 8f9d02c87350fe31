// The shape of the PCM ring both sides of a channel lay over the region's ring area. It is
// mapped at its largest when the process starts, for the process's life, so no Open needs a
// new mapping: four slots, each room for 8192 frames of 8 channels of 32 bits (1 MiB in
// all). A block wider than a slot crosses in pieces of whole frames.
#pragma once

#include <cstdint>

#include "pcm_ring.h"

namespace wa::channel {

constexpr std::uint32_t remote_ring_slots = 4;
constexpr std::uint32_t remote_ring_slot_bytes = 8192u * 8u * 4u;

inline std::uint32_t remote_ring_bytes() {
    return pcm_ring::bytes_for(remote_ring_slots, remote_ring_slot_bytes);
}

}  // namespace wa::channel
