// A data package read in place gives, with its sender written over, the very
// bytes the relay made by decoding and encoding it anew; every other shape
// is left to that full decode.
#include "sandbox/nat/relay_data_package.h"

#include <gtest/gtest.h>

#include <string>

#include "p2p/direct/data_package_test_support.h"

namespace velk::sandbox {
namespace {

using service::data_package_testing::DataPackage;
using service::data_package_testing::Reencoded;
using service::data_package_testing::WithDataField;

constexpr uint64_t kSender = 0x1122334455667788;

std::string Stamped(std::string bytes, uint64_t sender) {
  StampRelayDataSender(reinterpret_cast<uint8_t*>(bytes.data()), sender);
  return bytes;
}

TEST(RelayDataPackageTest, InPlaceEqualsTheReencodedPackage) {
  for (const service::data_package_testing::DataPackageShape& kind :
       service::data_package_testing::DataPackageShapes()) {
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
  service::data_package_testing::ForEachOneByteChange(
      base, total, [&](const std::string& bytes, size_t at, int change) {
        RelayDataView view;
        if (!ReadRelayDataInPlace(
                reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                &view)) {
          return;
        }
        ++in_place;
        EXPECT_EQ(Stamped(bytes, kSender), Reencoded(bytes, kSender))
            << "byte " << at << " changed to " << change;
      });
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
