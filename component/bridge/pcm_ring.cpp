// The block ring. Lock rules: positions and flags are words of the ring's memory, changed by
// interlocked operations (full barriers) and read as volatile words. A side about to sleep
// raises its flag and then looks at the other side's position; the other side moves its
// position and then looks at the flag, so one of the two always sees the other. lock_ is
// held only from a waiting side's last look to its sleep and around a wake, so no wake falls
// between the two.
#include "pcm_ring.h"

#include <new>

#include "output_arith.h"

namespace wa {

struct pcm_ring::shared_words {
    volatile LONG written;   // the producer's position: the next slot it fills
    volatile LONG released;  // the consumer's position: the next slot it reads
    volatile LONG consumer_waiting;
    volatile LONG producer_waiting;
    volatile LONG kicked;  // set by kick, taken by the producer's wait
    LONG unused[11];
};
static_assert(sizeof(LONG) == 4);

namespace {

constexpr std::uint32_t words_bytes = 64;
static_assert(words_bytes >= 5 * sizeof(LONG));

class held_lock {
public:
    explicit held_lock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~held_lock() { ReleaseSRWLockExclusive(&lock_); }
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;
    bool sleep(CONDITION_VARIABLE& cv, DWORD ms) {
        return SleepConditionVariableSRW(&cv, &lock_, ms, 0) != FALSE;
    }

private:
    SRWLOCK& lock_;
};

std::uint32_t position(volatile LONG& word) {
    return static_cast<std::uint32_t>(word);
}

}  // namespace

std::unique_ptr<pcm_ring> pcm_ring::create(std::uint32_t slots, std::uint32_t slot_bytes) {
    if (slots == 0 || (slots & (slots - 1)) != 0 || slots > (1u << 16)) return nullptr;
    // Each slot starts on a 64-byte line, so the two sides' headers never share one.
    const std::uint64_t stride = (std::uint64_t{sizeof(pcm_block)} + slot_bytes + 63) & ~63ull;
    const std::uint64_t total = words_bytes + stride * slots;
    if (stride > UINT32_MAX || total > (std::uint64_t{1} << 30)) return nullptr;
    std::unique_ptr<char[]> memory(new (std::nothrow) char[static_cast<size_t>(total) + 63]);
    if (!memory) return nullptr;
    std::unique_ptr<pcm_ring> ring(new (std::nothrow)
                                       pcm_ring(slots, slot_bytes, std::move(memory)));
    return ring;
}

pcm_ring::pcm_ring(std::uint32_t slots, std::uint32_t slot_bytes, std::unique_ptr<char[]> memory)
    : slots_(slots),
      slot_bytes_(slot_bytes),
      stride_(static_cast<std::uint32_t>((sizeof(pcm_block) + slot_bytes + 63) & ~std::size_t{63})),
      wake_level_(slots / 4 ? slots / 4 : 1),
      memory_(std::move(memory)) {
    char* base = memory_.get();
    base += (64 - reinterpret_cast<std::uintptr_t>(base) % 64) % 64;
    words_ = new (base) shared_words{};
}

pcm_ring::~pcm_ring() = default;

pcm_block* pcm_ring::slot(std::uint32_t pos) const {
    char* base = reinterpret_cast<char*>(words_) + words_bytes;
    return reinterpret_cast<pcm_block*>(base + std::size_t{ring_offset(pos, slots_)} * stride_);
}

std::uint32_t pcm_ring::queued() const {
    return ring_distance(position(words_->released), position(words_->written), slots_);
}

pcm_block* pcm_ring::writable() {
    if (queued() >= slots_) return nullptr;
    return slot(position(words_->written));
}

void pcm_ring::publish() {
    const std::uint32_t at = position(words_->written);
    const bool ends = slot(at)->kind != pcm_block::data;
    InterlockedExchange(&words_->written, static_cast<LONG>(ring_advance(at, 1, slots_)));
    if (!words_->consumer_waiting || (!ends && queued() < wake_level_)) return;
    held_lock hold(lock_);
    WakeConditionVariable(&consumer_wake_);
}

bool pcm_ring::wait_for_room(DWORD ms) {
    held_lock hold(lock_);
    InterlockedExchange(&words_->producer_waiting, 1);
    if (queued() >= slots_ && !words_->kicked) hold.sleep(producer_wake_, ms);
    InterlockedExchange(&words_->producer_waiting, 0);
    const bool kicked = InterlockedExchange(&words_->kicked, 0) != 0;
    return kicked || queued() < slots_;
}

bool pcm_ring::wait_for_kick(DWORD ms) {
    held_lock hold(lock_);
    InterlockedExchange(&words_->producer_waiting, 1);
    if (!words_->kicked) hold.sleep(producer_wake_, ms);
    InterlockedExchange(&words_->producer_waiting, 0);
    return InterlockedExchange(&words_->kicked, 0) != 0;
}

const pcm_block* pcm_ring::readable() {
    if (queued() == 0) return nullptr;
    return slot(position(words_->released));
}

void pcm_ring::release() {
    const std::uint32_t at = position(words_->released);
    if (ring_distance(at, position(words_->written), slots_) == 0) return;
    InterlockedExchange(&words_->released, static_cast<LONG>(ring_advance(at, 1, slots_)));
    if (!words_->producer_waiting || slots_ - queued() < wake_level_) return;
    held_lock hold(lock_);
    WakeConditionVariable(&producer_wake_);
}

bool pcm_ring::wait_for_block(DWORD ms) {
    held_lock hold(lock_);
    InterlockedExchange(&words_->consumer_waiting, 1);
    if (queued() == 0) hold.sleep(consumer_wake_, ms);
    InterlockedExchange(&words_->consumer_waiting, 0);
    return queued() > 0;
}

void pcm_ring::kick() {
    InterlockedExchange(&words_->kicked, 1);
    held_lock hold(lock_);
    WakeConditionVariable(&producer_wake_);
}

}  // namespace wa
