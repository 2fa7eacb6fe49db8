// A data package read in place gives what the full decoder gives, every other
// shape is left to the decoder, and the values written over a package leave
// the bytes that packing the changed package writes.
#include "p2p/direct/data_package_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "p2p/direct/data_package_test_support.h"

namespace velk::service {
namespace {

using data_package_testing::DataPackage;

// Borrows the string's storage, so the pointer holds only while that string lives unchanged.
const uint8_t* Bytes(const std::string& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

// The view against the decoder's package, field by field.
void ExpectAsDecoded(const std::string& bytes, const DataPackageView& view) {
  auto pkg = std::make_unique<NatChannelPkg>();
  uint32_t consumed = 0;
  // A failed decode leaves this helper at once, since the fields below mean nothing without it;
  // the calling test itself goes on.
  ASSERT_EQ(
      pkg->Unpack(Bytes(bytes), static_cast<uint32_t>(bytes.size()), &consumed),
      kNatPkgOk);
  // Both lengths end where the game's bytes begin, so a receiver finds its data at this offset.
  EXPECT_EQ(view.length, consumed);
  const NatChannelPkgHead& h = pkg->head;
  EXPECT_EQ(view.head.magic, h.magic);
  EXPECT_EQ(view.head.cmd, h.cmd);
  EXPECT_EQ(view.head.reserved, h.reserved);
  EXPECT_EQ(view.head.token, h.token);
  EXPECT_EQ(view.head.user_id, h.user_id);
  EXPECT_EQ(view.head.pkg_seq, h.pkg_seq);
  // Presence bits count as much as values: a view copied into a package must look as if the
  // decoder had filled it.
  EXPECT_EQ(view.head.present, h.present);
  const NatChannelData& d = pkg->body.data;
  EXPECT_EQ(view.data.data_seq, d.data_seq);
  EXPECT_EQ(view.data.data_len, d.data_len);
  EXPECT_EQ(view.data.msg_flags, d.msg_flags);
  EXPECT_EQ(view.data.receiver, d.receiver);
  EXPECT_EQ(view.data.message_flag, d.message_flag);
  EXPECT_EQ(view.data.present, d.present);
}

TEST(DataPackageViewTest, ReadsWhatTheDecoderReadsOfTheChannelsShape) {
  for (const data_package_testing::DataPackageShape& c :
       data_package_testing::DataPackageShapes()) {
    SCOPED_TRACE(c.name);
    // An empty sample would be refused and so pass as a shape left to the decoder, testing
    // nothing.
    ASSERT_FALSE(c.bytes.empty());
    DataPackageView view;
    const bool in_place =
        ReadDataPackageInPlace(Bytes(c.bytes), c.bytes.size(), &view);
    EXPECT_EQ(in_place, c.in_place);
    // A refused package leaves the view undefined, so it is compared only after a true.
    if (in_place) ExpectAsDecoded(c.bytes, view);
  }
}

// Whatever one byte is changed to, a package still read in place is read as
// the decoder reads it; one cut short, or none, is not read.
TEST(DataPackageViewTest, ChangedOrCutPackagesAreNeverMisread) {
  const std::string base = DataPackage(0x5000, 100, 200, 101, "game");
  // The 4 bytes of "game" follow the package and are not part of it.
  const size_t total = base.size() - 4;
  size_t in_place = 0;
  data_package_testing::ForEachOneByteChange(
      base, total, [&](const std::string& bytes, size_t at, int change) {
        DataPackageView view;
        // Refusing a changed package is allowed; the return leaves only the lambda, and the next
        // change is tried.
        if (!ReadDataPackageInPlace(Bytes(bytes), bytes.size(), &view)) return;
        ++in_place;
        SCOPED_TRACE(::testing::Message()
                     << "byte " << at << " changed to " << change);
        ExpectAsDecoded(bytes, view);
      });
  // Without this, a reader that refused everything would pass the loop above.
  EXPECT_GT(in_place, 0u);
  // Stops short of total, where the package is whole even with no game bytes after it.
  for (size_t size = 0; size < total; ++size) {
    DataPackageView view;
    EXPECT_FALSE(ReadDataPackageInPlace(Bytes(base), size, &view)) << size;
  }
  DataPackageView view;
  EXPECT_FALSE(ReadDataPackageInPlace(nullptr, 0, &view));
}

TEST(DataPackageViewTest, WrittenValuesGiveWhatPackingWrites) {
  auto pkg = std::make_unique<NatChannelPkg>();
  pkg->head.magic = NAT_CHANNEL_PKG_MAGIC;
  pkg->head.cmd = NAT_CHANNEL_CMD_DATA;
  pkg->head.token = 0x5000;
  pkg->head.user_id = 100;
  pkg->head.pkg_seq = 9;
  pkg->body.data.data_seq = 1;
  pkg->body.data.data_len = 10;
  pkg->body.data.msg_flags = 7;
  pkg->body.data.receiver = 200;
  pkg->body.data.message_flag = 101;
  // Packed once and written over by each case in turn, so bytes left from an earlier case would
  // show: sender 5 after UINT64_MAX must clear the high bytes too.
  uint8_t reused[512];
  uint32_t length = 0;
  ASSERT_EQ(pkg->Pack(reused, sizeof(reused), &length), kNatPkgOk);
  struct Case {
    uint64_t sender;
    uint32_t data_seq;
    uint32_t data_len;
    // Zeros and maxima show that no value changes the length; the last receiver, with 01 at one
    // end and 0b02 at the other, shows a wrong byte order.
    uint64_t receiver;
  } const kCases[] = {{100, 2, 1300, 200},
                      {0, 0, 0, 0},
                      {UINT64_MAX, UINT32_MAX, UINT32_MAX, UINT64_MAX},
                      {5, 3, 1, 0x0100000000000b02ull}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.data_seq);
    WriteDataPackageSender(reused, c.sender);
    WriteDataPackageSequence(reused, c.data_seq, c.data_len);
    WriteDataPackageReceiver(reused, c.receiver);
    pkg->head.user_id = c.sender;
    pkg->body.data.data_seq = c.data_seq;
    pkg->body.data.data_len = c.data_len;
    pkg->body.data.receiver = c.receiver;
    uint8_t fresh[512];
    uint32_t written = 0;
    ASSERT_EQ(pkg->Pack(fresh, sizeof(fresh), &written), kNatPkgOk);
    // The comparison below reads the first package's length from the reused buffer, so it needs
    // equal lengths.
    ASSERT_EQ(written, length);
    // Explicit lengths keep the zero bytes inside a package from ending the comparison early.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reused), length),
              std::string(reinterpret_cast<char*>(fresh), written));
  }
}

}  // namespace
}  // namespace velk::service
