/*
 * Exercises the hidden window through a small receiver that records what it is given. Messages are
 * posted to the window's handle, stay queued until the creating thread pumps, and then appear in
 * the record in posting order. The second test follows the window through repeated destruction,
 * re-creation and the destructor, using a failed post as the sign that a handle is dead.
 */
#include "sdk/common/wnd_msg_receiver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace velk {
namespace {

class Receiver : public WndMsgReceiver {
 public:
  intptr_t OnMessage(platform::WindowHandle window, uint32_t message,
                     uintptr_t wparam, intptr_t lparam) override {
    EXPECT_EQ(window, GetHwnd());
    received.push_back({message, wparam, lparam});
    // A non-zero result changes nothing, because the window procedure discards it.
    return 1;
  }
  struct Received {
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
  };
  std::vector<Received> received;
};

TEST(WndMsgReceiverTest, MessagesReachTheCreatingThreadWhenItPumps) {
  Receiver receiver;
  ASSERT_TRUE(receiver.Create());
  char name[64];
  std::snprintf(name, sizeof(name), "PLCH_CORE_WND_%p",
                static_cast<void*>(&receiver));
  EXPECT_EQ(platform::FindMessageWindow(name), receiver.GetHwnd());

  std::thread poster([&] {
    for (uint32_t i = 0; i < 5; ++i) {
      EXPECT_TRUE(platform::PostWindowMessage(receiver.GetHwnd(), 0x400 + i, i,
                                              -static_cast<intptr_t>(i)));
    }
    // Another thread's pump does not deliver this window's messages.
    EXPECT_EQ(platform::PumpWindowMessages(), 0u);
  });
  // Joining before the record is read rules out a race with the poster and ensures that all five
  // messages are queued.
  poster.join();
  EXPECT_TRUE(receiver.received.empty());
  EXPECT_EQ(platform::PumpWindowMessages(), 5u);
  ASSERT_EQ(receiver.received.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(receiver.received[i].message, 0x400 + i);
    EXPECT_EQ(receiver.received[i].wparam, i);
    EXPECT_EQ(receiver.received[i].lparam, -static_cast<intptr_t>(i));
  }
}

TEST(WndMsgReceiverTest, DestroyLeavesNoWindowAndIsRepeatable) {
  platform::WindowHandle window;
  {
    Receiver receiver;
    EXPECT_TRUE(receiver.Destroy()) << "nothing to destroy";
    ASSERT_TRUE(receiver.Create());
    window = receiver.GetHwnd();
    // Left unpumped on purpose, so that Destroy meets a message still in the queue.
    ASSERT_TRUE(platform::PostWindowMessage(window, 1, 0, 0));
    EXPECT_TRUE(receiver.Destroy());
    EXPECT_EQ(receiver.GetHwnd(), 0u);
    EXPECT_TRUE(receiver.Destroy());
    EXPECT_FALSE(platform::PostWindowMessage(window, 2, 0, 0));
    EXPECT_EQ(platform::PumpWindowMessages(), 0u) << "queued message dropped";
    EXPECT_TRUE(receiver.received.empty());
    ASSERT_TRUE(receiver.Create());
    // Kept outside the receiver's scope, since the handle is tried again once the receiver is
    // gone.
    window = receiver.GetHwnd();
  }
  // The destructor destroyed the second window.
  EXPECT_FALSE(platform::PostWindowMessage(window, 3, 0, 0));
}

}  // namespace
}  // namespace velk
