// The block ring. Lock rules: positions and flags are words of the ring's memory, changed by
// interlocked operations (full barriers) and read as volatile words. A side about to sleep
// raises its flag and then looks at the other side's position; the other side moves its
// position and then looks at the flag, so one of the two always sees the other. Between
// threads, lock_ is held only from a waiting side's last look to its sleep and around a
// wake, so no wake falls between the two; between processes the auto-reset event keeps a
// wake that comes before the sleep, so no lock is needed (a stale wake costs one extra look).
#include "pcm_ring.h"

#include <cstring>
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

std::uint64_t stride_for(std::uint32_t slot_bytes) {
    // Each slot starts on a 64-byte line, so the two sides' headers never share one.
    return (std::uint64_t{sizeof(pcm_block)} + slot_bytes + 63) & ~63ull;
}

bool shape_taken(std::uint32_t slots, std::uint32_t slot_bytes, std::uint64_t* total) {
    if (slots == 0 || (slots & (slots - 1)) != 0 || slots > (1u << 16)) return false;
    const std::uint64_t stride = stride_for(slot_bytes);
    *total = words_bytes + stride * slots;
    return stride <= UINT32_MAX && *total <= (std::uint64_t{1} << 30);
}

}  // namespace

std::uint32_t pcm_ring::bytes_for(std::uint32_t slots, std::uint32_t slot_bytes) {
    std::uint64_t total = 0;
    return shape_taken(slots, slot_bytes, &total) ? static_cast<std::uint32_t>(total) : 0;
}

std::unique_ptr<pcm_ring> pcm_ring::create(std::uint32_t slots, std::uint32_t slot_bytes) {
    std::uint64_t total = 0;
    if (!shape_taken(slots, slot_bytes, &total)) return nullptr;
    std::unique_ptr<char[]> memory(new (std::nothrow) char[static_cast<size_t>(total) + 63]);
    if (!memory) return nullptr;
    char* base = memory.get();
    base += (64 - reinterpret_cast<std::uintptr_t>(base) % 64) % 64;
    std::memset(base, 0, words_bytes);
    return std::unique_ptr<pcm_ring>(
        new (std::nothrow) pcm_ring(slots, slot_bytes, std::move(memory), base, nullptr));
}

std::unique_ptr<pcm_ring> pcm_ring::attach(void* memory, std::uint32_t memory_bytes,
                                           std::uint32_t slots, std::uint32_t slot_bytes,
                                           const shared_handles& handles) {
    std::uint64_t total = 0;
    if (!memory || reinterpret_cast<std::uintptr_t>(memory) % 64 != 0 ||
        !shape_taken(slots, slot_bytes, &total) || total > memory_bytes)
        return nullptr;
    if (!handles.consumer_wake || !handles.producer_wake || !handles.peer_process) return nullptr;
    return std::unique_ptr<pcm_ring>(new (std::nothrow) pcm_ring(
        slots, slot_bytes, nullptr, static_cast<char*>(memory), &handles));
}

pcm_ring::pcm_ring(std::uint32_t slots, std::uint32_t slot_bytes, std::unique_ptr<char[]> memory,
                   char* base, const shared_handles* handles)
    : slots_(slots),
      slot_bytes_(slot_bytes),
      stride_(static_cast<std::uint32_t>(stride_for(slot_bytes))),
      wake_level_(slots / 4 ? slots / 4 : 1),
      room_level_(slots / 2 ? slots / 2 : 1),
      memory_(std::move(memory)),
      words_(reinterpret_cast<shared_words*>(base)),
      shared_(handles != nullptr) {
    static_assert(sizeof(shared_words) == words_bytes, "the slots start one line in");
    if (handles) handles_ = *handles;
}

pcm_ring::~pcm_ring() = default;

void pcm_ring::reset() {
    InterlockedExchange(&words_->written, 0);
    InterlockedExchange(&words_->released, 0);
    InterlockedExchange(&words_->consumer_waiting, 0);
    InterlockedExchange(&words_->producer_waiting, 0);
    InterlockedExchange(&words_->kicked, 0);
    corrupt_ = false;
}

pcm_block* pcm_ring::slot(std::uint32_t pos) const {
    char* base = reinterpret_cast<char*>(words_) + words_bytes;
    return reinterpret_cast<pcm_block*>(base + std::size_t{ring_offset(pos, slots_)} * stride_);
}

bool pcm_ring::positions(std::uint32_t* written, std::uint32_t* released) {
    // Each word is read once; the other side may change it at any moment.
    *written = static_cast<std::uint32_t>(words_->written);
    *released = static_cast<std::uint32_t>(words_->released);
    if (corrupt_) return false;
    if (*written >= 2 * slots_ || *released >= 2 * slots_ ||
        ring_distance(*released, *written, slots_) > slots_) {
        corrupt_ = true;
        return false;
    }
    return true;
}

std::uint32_t pcm_ring::queued() {
    std::uint32_t written = 0, released = 0;
    if (!positions(&written, &released)) return 0;
    return ring_distance(released, written, slots_);
}

void pcm_ring::sleep(CONDITION_VARIABLE& cv, DWORD ms, srw_exclusive& held) {
    SleepConditionVariableSRW(&cv, &held.native(), ms, 0);
}

void pcm_ring::sleep(CONDITION_VARIABLE& cv, DWORD ms) {
    HANDLE both[] = {&cv == &producer_wake_ ? handles_.producer_wake : handles_.consumer_wake,
                     handles_.peer_process};
    WaitForMultipleObjects(2, both, FALSE, ms);
}

void pcm_ring::wake(CONDITION_VARIABLE& cv) {
    if (shared_) {
        SetEvent(&cv == &producer_wake_ ? handles_.producer_wake : handles_.consumer_wake);
        return;
    }
    srw_exclusive hold(lock_);
    WakeConditionVariable(&cv);
}

pcm_block* pcm_ring::writable() {
    std::uint32_t written = 0, released = 0;
    if (!positions(&written, &released) || ring_distance(released, written, slots_) >= slots_)
        return nullptr;
    return slot(written);
}

void pcm_ring::publish() {
    std::uint32_t at = 0, released = 0;
    if (!positions(&at, &released) || ring_distance(released, at, slots_) >= slots_) return;
    const bool ends = slot(at)->kind != pcm_block::data;
    InterlockedExchange(&words_->written, static_cast<LONG>(ring_advance(at, 1, slots_)));
    if (!words_->consumer_waiting || (!ends && queued() < wake_level_)) return;
    wake(consumer_wake_);
}

bool pcm_ring::wait_for_room(DWORD ms) {
    if (shared_) {
        InterlockedExchange(&words_->producer_waiting, 1);
        if (!corrupt_ && queued() >= slots_ && !words_->kicked) sleep(producer_wake_, ms);
    } else {
        srw_exclusive hold(lock_);
        InterlockedExchange(&words_->producer_waiting, 1);
        if (queued() >= slots_ && !words_->kicked) sleep(producer_wake_, ms, hold);
    }
    InterlockedExchange(&words_->producer_waiting, 0);
    const bool kicked = InterlockedExchange(&words_->kicked, 0) != 0;
    return kicked || (!corrupt_ && queued() < slots_);
}

bool pcm_ring::wait_for_kick(DWORD ms) {
    if (shared_) {
        InterlockedExchange(&words_->producer_waiting, 1);
        if (!words_->kicked) sleep(producer_wake_, ms);
    } else {
        srw_exclusive hold(lock_);
        InterlockedExchange(&words_->producer_waiting, 1);
        if (!words_->kicked) sleep(producer_wake_, ms, hold);
    }
    InterlockedExchange(&words_->producer_waiting, 0);
    return InterlockedExchange(&words_->kicked, 0) != 0;
}

const pcm_block* pcm_ring::readable() {
    std::uint32_t written = 0, released = 0;
    if (!positions(&written, &released) || written == released) return nullptr;
    return slot(released);
}

void pcm_ring::release() {
    std::uint32_t written = 0, at = 0;
    if (!positions(&written, &at) || written == at) return;
    InterlockedExchange(&words_->released, static_cast<LONG>(ring_advance(at, 1, slots_)));
    if (!words_->producer_waiting || slots_ - queued() < room_level_) return;
    wake(producer_wake_);
}

bool pcm_ring::take(pcm_block* header, void* payload, std::uint32_t capacity) {
    const pcm_block* block = readable();
    if (!block) return false;
    std::memcpy(header, block, sizeof(pcm_block));
    if (header->kind == pcm_block::data) {
        if (header->bytes < 0 || static_cast<std::uint32_t>(header->bytes) > capacity ||
            static_cast<std::uint32_t>(header->bytes) > slot_bytes_) {
            header->kind = pcm_block::failed;
            header->bytes = 0;
        } else {
            std::memcpy(payload, block->payload(), static_cast<size_t>(header->bytes));
        }
    } else {
        header->bytes = 0;
    }
    release();
    return true;
}

bool pcm_ring::wait_for_block(DWORD ms) {
    if (shared_) {
        InterlockedExchange(&words_->consumer_waiting, 1);
        if (!corrupt_ && queued() == 0) sleep(consumer_wake_, ms);
    } else {
        srw_exclusive hold(lock_);
        InterlockedExchange(&words_->consumer_waiting, 1);
        if (queued() == 0) sleep(consumer_wake_, ms, hold);
    }
    InterlockedExchange(&words_->consumer_waiting, 0);
    return queued() > 0;
}

void pcm_ring::kick() {
    InterlockedExchange(&words_->kicked, 1);
    wake(producer_wake_);
}

}  // namespace wa
