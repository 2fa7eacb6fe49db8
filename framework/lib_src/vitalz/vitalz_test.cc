// What a handle does without a peer; the exchanges with a pulsed server are
// tested against the sandbox server in sandbox/pulsed/.
#include "framework/lib_src/vitalz/vitalz.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/lib_src/qform/qform_cases.h"
#include "platform/socket_io.h"

namespace {

// Checks opening and closing a handle through the public calls alone. Failed opens must return -1,
// null the caller's pointer and leave a text naming the failed step, cut to the given size.
// Successful opens use "localhost", must not disturb `rand()`, and are paired with a close that
// resets the pointer.
TEST(VitalzOpenTest, EveryFailureHasItsText) {
  const std::string long_name(200, 'h');
  VitalzOptions foreign;
  foreign.metalib = qform_cases_metalib();
  VitalzOptions quick;
  quick.directory_wait_ms = 50;
  // A loopback port nobody holds: the directory never answers.
  uint16_t port_be = 0;
  // Binding port 0 lets the system pick a free port; closing the socket at once leaves that number
  // with no listener.
  auto spare = velk::platform::BindUdp(0x0100007F, 0, &port_be, nullptr);
  velk::platform::CloseSocket(spare);
  // Swaps the port from network to host order on a little-endian machine: 0x401F becomes 0x1F40,
  // which is 8000.
  const int silent_port = ((port_be & 0xFF) << 8) | (port_be >> 8);
  struct Case {
    const char* name;
    std::string host;
    int port;
    const VitalzOptions* options;
    const char* text;
  } kCases[] = {
      {"a host name that cannot be opened", long_name, 8000, nullptr,
       "vitalz_get_pulsed_iplist_ex fail"},
      {"a host name without an address", "no-such-host.invalid", 8000, nullptr,
       "vitalz_get_pulsed_iplist_ex fail"},
      {"a library without the packages", "localhost", 8000, &foreign,
       "vitalz_create_protohandle err"},
      {"a directory that never answers", "127.0.0.1", silent_port, &quick,
       "vitalz_get_pulsed_iplist fail"},
      {"digits and dots that are no address", "999.1.1.1", 8000, &quick,
       "vitalz_get_pulsed_iplist fail"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts non-null so that the null check below proves the failed open wrote to it.
    VitalzHandle* handle = reinterpret_cast<VitalzHandle*>(0x1);
    char error[1024] = "unset";
    EXPECT_EQ(vitalz_open_ex(&handle, 0, c.host.c_str(), c.port, error, 1023,
                             c.options),
              -1);
    EXPECT_EQ(handle, nullptr);
    EXPECT_STREQ(error, c.text);
  }
}

TEST(VitalzOpenTest, ErrorTextIsCutToTheBuffer) {
  VitalzHandle* handle = nullptr;
  char error[16];
  std::memset(error, 'x', sizeof(error));
  const std::string long_name(200, 'h');
  EXPECT_EQ(vitalz_open(&handle, 0, long_name.c_str(), 8000, error, 8), -1);
  // A size of 8 leaves room for seven characters and the terminator; the byte at index 8 must keep
  // its fill.
  EXPECT_STREQ(error, "vitalz_");
  EXPECT_EQ(error[8], 'x');
}

TEST(VitalzOpenTest, OpeningLeavesTheGamesRandomSequenceAlone) {
  std::srand(42);
  const int first = std::rand();
  // Reseeding restarts the sequence, so a draw or reseed inside the open would change the next
  // value.
  std::srand(42);
  VitalzHandle* handle = nullptr;
  char error[64] = {};
  ASSERT_EQ(vitalz_open(&handle, 0, "localhost", 9, error, sizeof(error)), 0)
      << error;
  EXPECT_EQ(std::rand(), first);
  vitalz_close(&handle);
}

TEST(VitalzCloseTest, CloseClearsTheCallersPointer) {
  VitalzHandle* handle = nullptr;
  char error[64] = {};
  ASSERT_EQ(vitalz_open(&handle, 0, "localhost", 9, error, sizeof(error)), 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(vitalz_close(&handle), 0);
  EXPECT_EQ(handle, nullptr);
  // The handle is already null here, so a repeated close must still succeed.
  EXPECT_EQ(vitalz_close(&handle), 0);
  EXPECT_EQ(vitalz_close(nullptr), 0);
  QOSRep report{};
  EXPECT_EQ(vitalz_report(nullptr, nullptr, &report), -1);
}

}  // namespace
