// Messages between processes' windows and remote memory, inside one
// process: the test sends to its own window's pipe, so the kernel names the
// test as the sender, and reads and writes its own memory as another
// process would.
#include "platform/registered_message.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/pipe_socket.h"
#include "platform/remote_memory.h"

namespace velk::platform {
namespace {

struct Seen {
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
  uint32_t sender;
};
std::vector<Seen> seen;

intptr_t Record(WindowHandle, uint32_t message, uintptr_t wparam,
                intptr_t lparam) {
  seen.push_back({message, wparam, lparam, CurrentMessageSender()});
  return 0;
}

TEST(RegisteredMessageTest, APipeMessageCarriesTheKernelsSender) {
  seen.clear();
  WindowHandle window = CreateMessageWindow("remote");
  ASSERT_NE(window, 0u);
  SetMessageWindowProc(window, &Record, nullptr);
  std::string error;
  auto listener = RemoteWindowListener::Start(window, &error);
  ASSERT_NE(listener, nullptr) << error;
  // A record of the wrong size is no message: dropped unread.
  {
    PipeSocket pipe;
    ASSERT_TRUE(pipe.Connect(RemoteWindowPipeName(getpid()), 4096));
    WakeEvent never;
    uint8_t junk[7] = {1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(pipe.Send(junk, sizeof(junk), never), PipeIo::kOk);
  }
  ASSERT_TRUE(SendRemoteWindowMessage(getpid(), 0xC123, 0x1122334455667788ull,
                                      0x0102030405060708ll, &error))
      << error;
  for (int i = 0; i < 10000 && seen.empty(); ++i) {
    PumpWindowMessages();
    usleep(1000);
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, 0xC123u);
  EXPECT_EQ(seen[0].wparam, 0x1122334455667788ull);
  EXPECT_EQ(seen[0].lparam, 0x0102030405060708ll);
  EXPECT_EQ(seen[0].sender, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(listener->delivered(), 1u);
  // Posted inside the process: no sender.
  PostWindowMessage(window, 0x0400, 0, 0);
  PumpWindowMessages();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].sender, 0u);
  listener.reset();
  EXPECT_FALSE(SendRemoteWindowMessage(getpid(), 1, 0, 0, &error));
  DestroyMessageWindow(window);
}

TEST(RemoteMemoryTest, ReadsAndWritesInPlaceAndRefusesTheUnreadable) {
  std::vector<uint8_t> block = {1, 2, 3, 4, 5};
  uint32_t self = static_cast<uint32_t>(getpid());
  uint64_t at = reinterpret_cast<uintptr_t>(block.data());
  EXPECT_EQ(ReadRemoteMemory(self, at, 5), block);
  uint8_t two = 2;
  EXPECT_TRUE(WriteRemoteMemory(self, at + 4, &two, 1));
  EXPECT_EQ(block[4], 2);
  EXPECT_TRUE(ReadRemoteMemory(self, 0, 5).empty());
  EXPECT_TRUE(ReadRemoteMemory(self, 8, 5).empty());  // unmapped page
  EXPECT_FALSE(WriteRemoteMemory(self, 8, &two, 1));
  EXPECT_TRUE(ReadRemoteMemory(self, at, 0).empty());
}

}  // namespace
}  // namespace velk::platform
