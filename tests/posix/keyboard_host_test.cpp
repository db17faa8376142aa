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

TEST(HostKeyboard, FlashLockKeepsASecondRunOut) {
  const std::unique_ptr<KeyboardLights> first = MakeHostKeyboardLights();
  const std::unique_ptr<KeyboardLights> second = MakeHostKeyboardLights();
  FlashLock lock = first->TryLock();
  // Other runs' flashes (other tests) may hold it for a moment: that is the
  // lock at work.
  for (int tries = 0; lock == FlashLock::kBusy && tries < 500; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock = first->TryLock();
  }
  if (lock == FlashLock::kNoKeyboard) GTEST_SKIP() << "no console keyboard can be reached here";
  ASSERT_EQ(lock, FlashLock::kTaken) << "the flash lock was never free for 10 seconds";
  EXPECT_TRUE(first->Read().has_value());
  EXPECT_EQ(second->TryLock(), FlashLock::kBusy);
  first->Unlock();
  EXPECT_EQ(second->TryLock(), FlashLock::kTaken);
  EXPECT_EQ(first->TryLock(), FlashLock::kBusy);
  second->Unlock();
}

}  // namespace
}  // namespace kestravo::platform
