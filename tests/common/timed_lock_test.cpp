// The bounded lock: its owner may take it again, another thread waits at most its timeout
// and gets it once it is free.
#include "timed_lock.h"

#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>

namespace {

struct attempt {
    wa::timed_lock* lock;
    DWORD timeout_ms;
    bool taken = false;
};
unsigned __stdcall try_lock(void* arg) {
    auto* a = static_cast<attempt*>(arg);
    // The result goes back through the struct. A lock that was taken is released on this same
    // thread, so an attempt leaves the lock as it found it.
    a->taken = a->lock->try_lock_for(a->timeout_ms);
    if (a->taken) a->lock->unlock();
    return 0;
}
bool taken_on_other_thread(wa::timed_lock& lock, DWORD timeout_ms) {
    // The thread writes into this local, so it is waited for before the result is read and the
    // frame goes away.
    attempt a{&lock, timeout_ms};
    HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, try_lock, &a, 0, nullptr));
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    CloseHandle(t);
    return a.taken;
}

TEST(TimedLock, OwnerTakesItAgainAndOthersWaitAtMostTheirTimeout) {
    wa::timed_lock lock;
    ASSERT_TRUE(lock.try_lock_for(0));
    ASSERT_TRUE(lock.try_lock_for(0)) << "the owner again";
    const DWORD start = GetTickCount();
    EXPECT_FALSE(taken_on_other_thread(lock, 100));
    // GetTickCount advances in steps of roughly 10 to 16 ms, so a full 100 ms wait can measure
    // slightly less.
    EXPECT_GE(GetTickCount() - start, 90u);
    lock.unlock();
    // Two takes and one unlock leave one hold.
    EXPECT_FALSE(taken_on_other_thread(lock, 0)) << "still held once";
    lock.unlock();
    EXPECT_TRUE(taken_on_other_thread(lock, 0));
}

TEST(TimedLock, AWaiterGetsItWhenItIsFreed) {
    wa::timed_lock lock;
    ASSERT_TRUE(lock.try_lock_for(0));
    attempt a{&lock, 10000};
    HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, try_lock, &a, 0, nullptr));
    // The timeout shows the thread has not finished while the lock is held.
    EXPECT_EQ(WaitForSingleObject(t, 100), WAIT_TIMEOUT);
    lock.unlock();
    EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    CloseHandle(t);
    EXPECT_TRUE(a.taken);
}

}  // namespace
