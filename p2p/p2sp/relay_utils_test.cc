#include "p2p/p2sp/relay_utils.h"

#include <gtest/gtest.h>

#include <vector>

namespace velk::service {
namespace {

TEST(RelayUtilsTest, NowMsNeverGoesBack) {
  uint64_t last = NowMs();
  for (int i = 0; i < 10000; ++i) {
    const uint64_t now = NowMs();
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(RelayUtilsTest, ChannelPackageLengths) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t want;
  } kCases[] = {
      {"variable form", {0xAA, 0x00, 0x00, 0x01, 0x00}, 256},
      {"fixed form", {0x99, 0x00, 0x00, 0x00, 0x26, 0x01}, 38},
      {"four bytes", {0xAA, 0x00, 0x00, 0x01}, 0},
      {"empty", {}, 0},
      {"other first byte", {0x98, 0x00, 0x00, 0x01, 0x00}, -1},
      {"largest length", {0xAA, 0x7F, 0xFF, 0xFF, 0xFF}, 0x7FFFFFFF},
      {"length past int32", {0xAA, 0x80, 0x00, 0x00, 0x00}, -1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(NatTlvGetMsgLength(c.bytes.data(),
                                 static_cast<uint32_t>(c.bytes.size())),
              c.want)
        << c.name;
  }
  EXPECT_EQ(NatTlvGetMsgLength(nullptr, 5), 0);
}

}  // namespace
}  // namespace velk::service
