#include <gtest/gtest.h>

#include "app/run.h"
#include "tests/doubles/fake_host.h"

namespace kestravo {
namespace {

bool operator==(const platform::LockState& a, const platform::LockState& b) {
  return a.scroll == b.scroll && a.caps == b.caps && a.num == b.num;
}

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
}

TEST(FlashKeyboardLights, NoKeyboardNoWait) {
  test::FakeKeyboard keyboard;
  test::FakeClock clock;
  FlashKeyboardLights(keyboard, clock, 120);
  EXPECT_TRUE(keyboard.writes.empty());
  EXPECT_TRUE(clock.sleeps.empty());
}

}  // namespace
}  // namespace kestravo
