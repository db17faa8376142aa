#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "app/run.h"
#include "tests/doubles/fake_host.h"

namespace kestravo {
namespace {

bool operator==(const platform::LockState& a, const platform::LockState& b) {
  return a.scroll == b.scroll && a.caps == b.caps && a.num == b.num;
}

using Calls = std::vector<std::string>;

TEST(FlashKeyboardLights, EachLockInTurnThenBackAsItWas) {
  test::FakeKeyboard keyboard;
  test::FakeClock clock;
  keyboard.locks = platform::LockState{false, true, false};  // Caps Lock on before
  FlashKeyboardLights(keyboard, clock, 120);
  const std::vector<platform::LockState> expected = {
      {true, true, false},  {false, true, false},  // Scroll Lock
      {false, true, false}, {false, true, false},  // Caps Lock, on before: stays on
      {false, true, true},  {false, true, false},  // Num Lock
  };
  ASSERT_EQ(keyboard.writes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(keyboard.writes[i] == expected[i]) << "write " << i;
  }
  EXPECT_EQ(clock.sleeps, (std::vector<int>{120, 120, 120}));
  // The flash lock is held from before the read to after the last write.
  EXPECT_EQ(keyboard.calls, (Calls{"lock", "read", "write", "write", "write", "write", "write",
                                   "write", "unlock"}));
  EXPECT_FALSE(keyboard.held);
}

TEST(FlashKeyboardLights, NoKeyboardNoWait) {
  test::FakeKeyboard keyboard;
  test::FakeClock clock;
  FlashKeyboardLights(keyboard, clock, 120);
  EXPECT_TRUE(keyboard.writes.empty());
  EXPECT_TRUE(clock.sleeps.empty());
}

// Another run is in the middle of its flash, Scroll Lock switched on, while
// it holds the lock; it has put Scroll Lock back by the time it lets go.
class KeyboardOfABusyNode : public test::FakeKeyboard {
 public:
  platform::FlashLock TryLock() override {
    const platform::FlashLock lock = FakeKeyboard::TryLock();
    if (lock == platform::FlashLock::kBusy) {
      locks = platform::LockState{true, false, false};
    } else if (lock == platform::FlashLock::kTaken) {
      locks = platform::LockState{};
    }
    return lock;
  }
};

TEST(FlashKeyboardLights, StateReadOnlyOnceTheLockIsHeld) {
  KeyboardOfABusyNode keyboard;
  test::FakeClock clock;
  keyboard.locks = platform::LockState{};
  keyboard.busyTries = 3;
  FlashKeyboardLights(keyboard, clock, 120);
  EXPECT_EQ(keyboard.calls, (Calls{"busy", "busy", "busy", "lock", "read", "write", "write",
                                   "write", "write", "write", "write", "unlock"}));
  EXPECT_TRUE(*keyboard.locks == platform::LockState{}) << "a lock of the other run stayed on";
  EXPECT_EQ(clock.sleeps, (std::vector<int>{20, 20, 20, 120, 120, 120}));
}

TEST(FlashKeyboardLights, LockNotHadInTimeMeansNoFlashAndABoundedWait) {
  test::FakeKeyboard keyboard;
  test::FakeClock clock;
  keyboard.locks = platform::LockState{true, false, true};
  keyboard.busyTries = -1;
  FlashKeyboardLights(keyboard, clock, 120);
  EXPECT_TRUE(keyboard.writes.empty());
  for (const std::string& call : keyboard.calls) EXPECT_EQ(call, "busy");
  // Short retries, about a second in all.
  EXPECT_EQ(std::accumulate(clock.sleeps.begin(), clock.sleeps.end(), 0), 1000);
  for (const int sleep : clock.sleeps) EXPECT_LE(sleep, 20);
  EXPECT_TRUE(*keyboard.locks == (platform::LockState{true, false, true}));
}

}  // namespace
}  // namespace kestravo
