#include "sdk/common/velk_id_mapping.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

constexpr uint64_t kVelkUser = (1ull << 52) | 77;
constexpr uint64_t kAccount = (15ull << 52) | 77;
constexpr uint64_t kOtherKind = (7ull << 52) | 77;
constexpr uint64_t kMe = (1ull << 52) | 5;

TEST(VelkIdMappingTest, ClassifiesByKindAndCurrentUser) {
  VelkIdMapping mapping(kMe, true);
  struct Case {
    uint64_t id;
    uint32_t kind;
  } kCases[] = {
      {0, VelkIdMapping::kIdUnknown},
      {kMe, VelkIdMapping::kIdCurrentUser},
      {kVelkUser, VelkIdMapping::kIdVelkUser},
      {kAccount, VelkIdMapping::kIdPlatformAccount},
      {kOtherKind, VelkIdMapping::kIdUnknown},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(mapping.ClassifyId(c.id), c.kind) << std::hex << c.id;
  }
}

TEST(VelkIdMappingTest, TranslatesOnlyWithTheSwitchOn) {
  struct Case {
    bool on;
    uint64_t id;
    uint64_t platform;
    uint64_t velk;
  } kCases[] = {
      {false, kVelkUser, kVelkUser, kVelkUser},
      {false, kOtherKind, kOtherKind, kOtherKind},
      {true, 0, 0, 0},
      {true, kMe, kMe, kMe},
      {true, kVelkUser, 0, kVelkUser},  // the table is empty
      {true, kAccount, kAccount, 0},
      {true, kOtherKind, 0, 0},
  };
  for (const Case& c : kCases) {
    VelkIdMapping mapping(kMe, c.on);
    EXPECT_EQ(mapping.ToPlatformId(c.id), c.platform) << std::hex << c.id;
    EXPECT_EQ(mapping.ToVelkId(c.id), c.velk) << std::hex << c.id;
  }
}

TEST(VelkIdMappingTest, AnAddedTranslationGoesBothWays) {
  VelkIdMapping mapping(kMe, true);
  mapping.AddTranslation(kVelkUser, kAccount);
  EXPECT_EQ(mapping.ToPlatformId(kVelkUser), kAccount);
  EXPECT_EQ(mapping.ToVelkId(kAccount), kVelkUser);
  VelkIdMapping off(kMe, false);
  off.AddTranslation(kVelkUser, kAccount);
  EXPECT_EQ(off.ToPlatformId(kVelkUser), kVelkUser);
}

}  // namespace
}  // namespace velk
