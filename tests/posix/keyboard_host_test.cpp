// The host keyboard's flash lock, where this machine's console keyboard can
// be reached: two runs' keyboards (two objects, two opens of the device)
// keep each other out.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/keyboard.h"

namespace kestravo::platform {
namespace {

// Takes the lock for `lights`. Other runs' flashes (other tests running at
// the same time) may hold it for a moment: that is the lock at work, so a
// busy lock is tried again, for up to 10 seconds.
FlashLock TakeWhenFree(KeyboardLights& lights) {
  FlashLock lock = lights.TryLock();
  for (int tries = 0; lock == FlashLock::kBusy && tries < 500; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock = lights.TryLock();
  }
  return lock;
}

TEST(HostKeyboard, FlashLockKeepsASecondRunOut) {
  const std::unique_ptr<KeyboardLights> first = MakeHostKeyboardLights();
  const std::unique_ptr<KeyboardLights> second = MakeHostKeyboardLights();
  const FlashLock lock = TakeWhenFree(*first);
  if (lock == FlashLock::kNoKeyboard) GTEST_SKIP() << "no console keyboard can be reached here";
  ASSERT_EQ(lock, FlashLock::kTaken) << "the flash lock was never free for 10 seconds";
  EXPECT_TRUE(first->Read().has_value());
  EXPECT_EQ(second->TryLock(), FlashLock::kBusy);
  first->Unlock();
  ASSERT_EQ(TakeWhenFree(*second), FlashLock::kTaken);
  EXPECT_EQ(first->TryLock(), FlashLock::kBusy);
  second->Unlock();
}

}  // namespace
}  // namespace kestravo::platform
