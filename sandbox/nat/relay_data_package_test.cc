// A data package read in place gives, with its sender written over, the very
// bytes the relay made by decoding and encoding it anew; every other shape
// is left to that full decode.
#include "sandbox/nat/relay_data_package.h"

#include <gtest/gtest.h>

#include <string>

#include "sandbox/nat/relay_test_packages.h"

namespace velk::sandbox {
namespace {

using testing::DataPackage;
using testing::Reencoded;
using testing::WithDataField;

constexpr uint64_t kSender = 0x1122334455667788;

std::string Stamped(std::string bytes, uint64_t sender) {
  StampRelayDataSender(reinterpret_cast<uint8_t*>(bytes.data()), sender);
  return bytes;
}

struct Kind {
  const char* name;
  std::string bytes;
  bool in_place;
};

TEST(RelayDataPackageTest, InPlaceEqualsTheReencodedPackage) {
  const std::string big(1400, 'g');
  std::string notice = DataPackage(0x5000, 100, 0, 1, "");
  {
    auto pkg = std::make_unique<service::NatChannelPkg>();
    pkg->head.cmd = service::NAT_CHANNEL_CMD_NOTIFY;
    pkg->body.notify.notify_type = service::NAT_CHANNEL_NOTIFY_USER_QUIT;
    uint8_t buffer[512];
    uint32_t written = 0;
    ASSERT_EQ(pkg->Pack(buffer, sizeof(buffer), &written), 0);
    notice.assign(reinterpret_cast<char*>(buffer), written);
  }
  // A head that names another command over a data body: the decoder takes
  // the body's.
  std::string other_cmd = DataPackage(0x5000, 100, 0, 1, "x");
  other_cmd[15] = static_cast<char>(service::NAT_CHANNEL_CMD_NOTIFY & 0xFF);
  const Kind kinds[] = {
      {"to every member", DataPackage(0x5000, 100, 0, 1, "x"), true},
      {"to one member", DataPackage(0x5001, 100, 200, 1, big), true},
      {"room chat", DataPackage(0x5000, 100, 200, 101, "chat"), true},
      {"message flag 0", DataPackage(0x5000, 100, 0, 0, "x"), true},
      {"no game bytes", DataPackage(0x5000, 100, 0, 1, ""), true},
      {"sender claimed 0", DataPackage(0x5000, 0, 0, 1, "x"), true},
      {"sender claimed as another",
       DataPackage(0xFFFFFFFF, UINT64_MAX, UINT64_MAX, 1, "x"), true},
      {"variable form", DataPackage(0x5000, 100, 200, 101, "v", true), false},
      {"message flag 1 written",
       WithDataField(DataPackage(0x5000, 100, 0, 1, "x"), 0x53, 1), false},
      {"unknown field",
       WithDataField(DataPackage(0x5000, 100, 0, 101, "x"), 0x63, 9), false},
      {"head of another command", other_cmd, false},
      {"a notice", notice, false},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ASSERT_FALSE(kind.bytes.empty());
    const std::string old = Reencoded(kind.bytes, kSender);
    ASSERT_FALSE(old.empty());
    RelayDataView view;
    const bool in_place = ReadRelayDataInPlace(
        reinterpret_cast<const uint8_t*>(kind.bytes.data()), kind.bytes.size(),
        &view);
    EXPECT_EQ(in_place, kind.in_place);
    if (!in_place) continue;
    EXPECT_EQ(Stamped(kind.bytes, kSender), old);
    auto pkg = std::make_unique<service::NatChannelPkg>();
    uint32_t consumed = 0;
    ASSERT_EQ(pkg->Unpack(reinterpret_cast<const uint8_t*>(kind.bytes.data()),
                          static_cast<uint32_t>(kind.bytes.size()), &consumed),
              0);
    EXPECT_EQ(view.token, pkg->head.token);
    EXPECT_EQ(view.receiver, pkg->body.data.receiver);
    EXPECT_EQ(view.data_seq, pkg->body.data.data_seq);
    EXPECT_EQ(view.payload_at, consumed);
  }
}

// Whatever one byte of a package is changed to, a package still read in place
// gives what the full decode and encode give, and one cut short is refused.
TEST(RelayDataPackageTest, ChangedOrCutPackagesNeverPassAsTheyAreNot) {
  const std::string base = DataPackage(0x5000, 100, 200, 101, "game");
  const size_t total = base.size() - 4;
  size_t in_place = 0;
  for (size_t at = 0; at < total; ++at) {
    for (int change : {0x00, 0xFF, 0x01, 0x80}) {
      std::string bytes = base;
      bytes[at] = static_cast<char>(
          change == 0x01 || change == 0x80 ? bytes[at] ^ change : change);
      RelayDataView view;
      if (!ReadRelayDataInPlace(reinterpret_cast<const uint8_t*>(bytes.data()),
                                bytes.size(), &view)) {
        continue;
      }
      ++in_place;
      EXPECT_EQ(Stamped(bytes, kSender), Reencoded(bytes, kSender))
          << "byte " << at << " changed to " << change;
    }
  }
  // The values' bytes stay free; the tags', lengths' and command's do not.
  EXPECT_GT(in_place, 0u);
  for (size_t size = 0; size < total; ++size) {
    RelayDataView view;
    EXPECT_FALSE(ReadRelayDataInPlace(
        reinterpret_cast<const uint8_t*>(base.data()), size, &view))
        << size;
  }
  RelayDataView view;
  EXPECT_FALSE(ReadRelayDataInPlace(nullptr, 0, &view));
}

}  // namespace
}  // namespace velk::sandbox
