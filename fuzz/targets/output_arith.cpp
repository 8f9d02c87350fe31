// The dummy output's format, queue and time arithmetic on any values a plug-in could pass: no
// overflow or division by zero (the sanitizers stop on either), and each answer as its
// comment in output_arith.h states it, computed here without shortcuts.
#include "output_arith.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>

#include "fuzz_check.h"

namespace {

void check_capacity(int bits, int channels) {
    const int capacity = wa::buffer_capacity(bits, channels);
    if (bits < 0 || channels < 0) return FUZZ_CHECK(capacity == -1);
    // frame * channels * 8192 fits an int exactly when frame * channels <= INT_MAX / 8192.
    const long long frame = bits / 8;
    const long long most = INT_MAX / wa::frames_per_buffer;
    const bool fits = channels == 0 || frame <= most / channels;
    FUZZ_CHECK(capacity == (fits ? frame * channels * wa::frames_per_buffer : -1));
}

void check_bytes_per_ms(int bits, int channels, int rate) {
    const std::int64_t per_ms = wa::bytes_per_ms(bits, channels, rate);
    const std::int64_t frame = std::int64_t{bits / 8} * channels;
    std::int64_t product = 0;
    if (!__builtin_mul_overflow(frame, std::int64_t{rate}, &product))
        return FUZZ_CHECK(per_ms == product / 1000);
    // Too large to say in 64 bits: the answer keeps the sign and is at least as large as
    // any that fits.
    const bool negative = (frame < 0) != (rate < 0);
    FUZZ_CHECK(negative ? per_ms <= INT64_MIN / 1000 : per_ms >= INT64_MAX / 1000);
}

void check_bytes_to_ms(std::int64_t bytes, std::int64_t per_ms) {
    const int ms = wa::bytes_to_ms(bytes, per_ms);
    if (bytes <= 0 || per_ms <= 0) return FUZZ_CHECK(ms == 0);
    const std::int64_t whole = bytes / per_ms;
    FUZZ_CHECK(ms == (whole > INT_MAX ? INT_MAX : whole));
}

// The queue's block: the buffer's size, unless the whole queue of it passes its limit.
void check_block(int bits, int channels) {
    const int block = wa::block_bytes_for(bits, channels);
    const int capacity = wa::buffer_capacity(bits, channels);
    const bool too_large =
        capacity > 0 && static_cast<long long>(capacity) * wa::queue_blocks > wa::max_queue_bytes;
    FUZZ_CHECK(block == (too_large ? -1 : capacity));
}

// Positions in a queue of `size` bytes run over [0, 2 x size): a step of up to size bytes
// stays in range and is the distance it made, and the room is never more than the size.
void check_ring(std::uint32_t size, std::uint32_t from, std::uint32_t step, std::uint32_t to) {
    size = 1 + size % static_cast<std::uint32_t>(wa::max_queue_bytes);
    from %= 2 * size;
    to %= 2 * size;
    step %= size + 1;
    const std::uint32_t next = wa::ring_advance(from, step, size);
    FUZZ_CHECK(next < 2 * size);
    FUZZ_CHECK(wa::ring_distance(from, next, size) == step);
    FUZZ_CHECK(wa::ring_offset(next, size) < size);
    const std::uint32_t room = wa::ring_room(from, to, size);
    FUZZ_CHECK(room <= size);
    const std::uint32_t used = wa::ring_distance(from, to, size);
    FUZZ_CHECK(used < 2 * size);
    if (used <= size) FUZZ_CHECK(room == size - used);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int bits = in.ConsumeIntegral<int>();
    const int channels = in.ConsumeIntegral<int>();
    const int rate = in.ConsumeIntegral<int>();
    check_capacity(bits, channels);
    check_bytes_per_ms(bits, channels, rate);
    check_bytes_to_ms(in.ConsumeIntegral<std::int64_t>(), in.ConsumeIntegral<std::int64_t>());
    check_block(bits, channels);
    check_ring(in.ConsumeIntegral<std::uint32_t>(), in.ConsumeIntegral<std::uint32_t>(),
               in.ConsumeIntegral<std::uint32_t>(), in.ConsumeIntegral<std::uint32_t>());
    return 0;
}
