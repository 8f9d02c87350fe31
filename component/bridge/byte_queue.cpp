#include "byte_queue.h"

#include <algorithm>
#include <cstring>

#include "output_arith.h"

namespace wa {
namespace {

// Copies n bytes out of the ring from position pos, across its end.
void copy_from_ring(char* to, const std::vector<char>& ring, std::uint32_t size, std::uint32_t pos,
                    std::uint32_t n) {
    const ring_span span = ring_span_at(pos, n, size);
    std::memcpy(to, ring.data() + span.offset, span.first);
    if (span.second) std::memcpy(to + span.first, ring.data(), span.second);
}

void copy_into_ring(char* ring, std::uint32_t size, std::uint32_t pos, const char* from,
                    std::uint32_t n) {
    const ring_span span = ring_span_at(pos, n, size);
    std::memcpy(ring + span.offset, from, span.first);
    if (span.second) std::memcpy(ring, from + span.first, span.second);
}

}  // namespace

byte_queue::storage byte_queue::make_storage(int block_bytes) {
    storage made;
    if (block_bytes <= 0) return made;
    try {
        made.ring = std::make_shared<std::vector<char>>(static_cast<std::size_t>(block_bytes) *
                                                        queue_blocks);
        made.gathered = std::make_shared<std::vector<char>>(static_cast<std::size_t>(block_bytes));
    } catch (...) {
        made = storage();
    }
    return made;
}

byte_queue::storage byte_queue::open(storage made, pcm_format format) {
    storage freed;
    freed.ring = std::move(earlier_ring_);
    earlier_ring_ = std::move(ring_);
    freed.gathered = std::move(gathered_);
    forget();
    block_bytes_ = 0;
    frame_bytes_ = 0;
    format_ = pcm_format();
    const std::int64_t frame = std::int64_t{format.bits / 8} * format.channels;
    if (!made || frame <= 0 || made.gathered->size() % frame != 0) return freed;
    ring_ = std::move(made.ring);
    gathered_ = std::move(made.gathered);
    block_bytes_ = static_cast<std::uint32_t>(gathered_->size());
    frame_bytes_ = static_cast<std::uint32_t>(frame);
    format_ = format;
    ring_bytes_ = ring_->data();
    ring_size_ = static_cast<std::uint32_t>(ring_->size());
    return freed;
}

void byte_queue::forget() {
    ring_size_ = 0;
    ring_bytes_ = nullptr;
    write_pos_ = 0;
    handed_pos_ = 0;
    oldest_pos_ = 0;
    std::vector<char>().swap(spill_);
    spill_read_ = 0;
    spill_bytes_ = 0;
}

// The write position goes back to the consumer's, so the room is there at once.
void byte_queue::drop_queued() {
    write_pos_ = handed_pos_.load();
    std::vector<char>().swap(spill_);
    spill_read_ = 0;
    spill_bytes_ = 0;
}

std::uint32_t byte_queue::queued() const {
    return ring_distance(handed_pos_, write_pos_, ring_size_) + spill_bytes_;
}

std::uint32_t byte_queue::whole_frames() const {
    if (frame_bytes_ == 0) return 0;
    const std::uint32_t n = queued();
    return n - n % frame_bytes_;
}

std::uint32_t byte_queue::queued_now() const {
    return ring_distance(handed_pos_.load(), write_pos_.load(), ring_size_.load()) +
           spill_bytes_.load();
}

void byte_queue::consume(std::uint32_t n, char* copy_to) {
    const std::uint32_t size = ring_size_;
    const std::uint32_t from_ring = std::min(n, ring_distance(handed_pos_, write_pos_, size));
    if (from_ring > 0) {
        if (copy_to) copy_from_ring(copy_to, *ring_, size, handed_pos_, from_ring);
        handed_pos_ = ring_advance(handed_pos_, from_ring, size);
    }
    const std::uint32_t from_spill = std::min<std::uint32_t>(n - from_ring, spill_bytes_);
    if (from_spill > 0) {
        if (copy_to) std::memcpy(copy_to + from_ring, spill_.data() + spill_read_, from_spill);
        spill_read_ += from_spill;
        if (spill_read_ >= spill_.size()) {
            std::vector<char>().swap(spill_);
            spill_read_ = 0;
        }
        spill_bytes_ = static_cast<std::uint32_t>(spill_.size() - spill_read_);
    }
}

void byte_queue::drop_front(std::uint32_t n) {
    consume(n, nullptr);
    oldest_pos_ = handed_pos_.load();
}

const char* byte_queue::hand_out(std::uint32_t n) {
    const std::uint32_t size = ring_size_;
    const ring_span span = ring_span_at(handed_pos_, n, size);
    if (n <= ring_distance(handed_pos_, write_pos_, size) && span.second == 0) {
        held_ = ring_;  // contiguous in the ring: handed out in place
        consume(n, nullptr);
        return ring_->data() + span.offset;
    }
    consume(n, gathered_->data());
    held_ = gathered_;
    return gathered_->data();
}

byte_queue::storage_ptr byte_queue::release_held() {
    oldest_pos_ = handed_pos_.load();
    return std::move(held_);
}

bool byte_queue::write(const char* bytes, std::uint32_t n) {
    if (spill_bytes_.load() != 0) return false;
    const std::uint32_t size = ring_size_.load();
    char* ring = ring_bytes_.load();
    if (size == 0 || !ring) return true;  // no open yet, or nothing of this format is kept
    std::uint32_t at = write_pos_.load();
    if (n > ring_room(oldest_pos_.load(), at, size)) return false;
    copy_into_ring(ring, size, at, bytes, n);
    if (write_pos_.compare_exchange_strong(at, ring_advance(at, n, size))) {
        // Only the producer adds; the load and store need no lock of their own.
        total_written_.store(total_written_.load(std::memory_order_relaxed) + n,
                             std::memory_order_relaxed);
    }
    return true;
}

bool byte_queue::write_beyond_room(const char* bytes, std::uint32_t n) {
    const std::uint32_t size = ring_size_;
    if (size == 0) return false;
    std::uint32_t to_ring = 0;
    // While bytes wait in the spill, later ones go after them, so the order stays.
    if (spill_bytes_ == 0) {
        const std::uint32_t at = write_pos_;
        to_ring = std::min(n, ring_room(oldest_pos_, at, size));
        copy_into_ring(ring_->data(), size, at, bytes, to_ring);
        write_pos_ = ring_advance(at, to_ring, size);
    }
    std::uint32_t stored = to_ring;
    try {
        spill_.insert(spill_.end(), bytes + to_ring, bytes + n);
        stored = n;
    } catch (...) {
    }
    spill_bytes_ = static_cast<std::uint32_t>(spill_.size() - spill_read_);
    total_written_ += stored;
    return true;
}

int byte_queue::ms_of(std::int64_t bytes) const {
    return bytes_to_ms(bytes, bytes_per_ms(format_.bits, format_.channels, format_.rate));
}

std::uint32_t byte_queue::room() const {
    if (spill_bytes_.load() != 0) return 0;
    const std::uint32_t size = ring_size_.load();
    if (size == 0) return 0;
    return ring_room(oldest_pos_.load(), write_pos_.load(), size);
}

}  // namespace wa
