/*
 * Checks the lookup from result codes to their texts from three sides: chosen codes must give an
 * exact name, chosen others must give null, and a sweep over the number range fixes how many codes
 * have a name. Names are compared letter for letter, so the spellings in the table are part of
 * what is pinned.
 */
#include "sdk/common/velk_result.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velk {
namespace {

TEST(VelkResultTest, NamesAreTheEnumeratorTexts) {
  struct Case {
    int32_t code;
    const char* name;
  } kCases[] = {
      {0, "kSuccess"},
      {1, "kFailure"},
      {6, "kErrorUnimplemented"},
      {1008, "kErrorFileQueryIndexOutofRange"},
      {2004, "kErrorNetChannelServerTimout"},
      {3032, "kErrorRoomServerRoomIsNotJoinable"},
      {7021, "kErrorAssetStateNotConsuing"},
      {8011, "kErrorInGamePurchasePaymentCancle"},
      {8503, "kErrorInGameStorePurchasePaymentCancle"},
      {10011, "kErrorFriendsTargetXkqIdInvalid"},
      {10012, "kErrorFriendsQueryXkqIdFailed"},
      {10013, "kErrorFriendsServerBusy"},
      {10014, "kErrorFriendsUpdateTooFrequent"},
      {11504, "kErrorSessionTicketExpired"},
      {13025, "kErrorUserSpaceFilePathTooLong"},
      {14009, "kErrorGameServerNeedGetFovariteFirst"},
      {16001, "kErrorDlcInstallFailed"},
      {17001, "kErrorUtilsImagePathNull"},
      {17016, "kErrorUtilsDirtyWordsDllUnloaded"},
      {18006, "kErrorUsersInvalidInviteUsersSize"},
      {20001, "kErrorVoiceCaptureInitFailed"},
      {20008, "kErrorVoiceCaptureInvalidData"},
      {20010, "kErrorVoiceMemberListNotReceived"},
      {20015, "kErrorVoiceNotChannelOwner"},
      {22000, "kErrorApps"},
      {2000000, "kVelkErrorServerBegin"},
      {2080008, "kErrorPaymentParameterIlleage"},
      {2230007, "kErrorAssetsSystemError"},
      {2999999, "kVelkErrorServerEnd"},
  };
  for (const Case& c : kCases) {
    // A missing name ends the test here with its code in the message; later cases are then not
    // tried.
    ASSERT_NE(VelkResultName(c.code), nullptr) << c.code;
    EXPECT_STREQ(VelkResultName(c.code), c.name);
  }
  // The table above passes bare numbers, so these lines tie enumerators to their values.
  EXPECT_EQ(kErrorRoomServerDirtyWord, 3021);
  EXPECT_EQ(kErrorSessionTicketInvalidParameter, 11500);
  EXPECT_EQ(kErrorNetworkUnReachable, 15004);
}

TEST(VelkResultTest, UnnamedCodesHaveNoName) {
  // Several of these sit right beside a named code: 7 follows 6, 17017 follows 17016, and 3000000
  // follows 2999999. A lookup that settled for the nearest entry would fail here.
  for (int32_t code :
       {-1, 7, kResultOfflineMode, kResultNoReplyResult, kResultReplyFailure,
        kResultVoiceCrossMissing, 20007, 17012, 17017, 2000001, 3000000}) {
    EXPECT_EQ(VelkResultName(code), nullptr) << code;
  }
}

TEST(VelkResultTest, TheTableHoldsEveryNamedCodeOnce) {
  int named = 0;
  for (int32_t code = -10; code <= 3000000; ++code) {
    if (const char* name = VelkResultName(code)) {
      ++named;
      EXPECT_EQ(std::strncmp(name, "k", 1), 0) << code;
    }
  }
  // Counts codes that answer, not rows, so two rows with one code count once. Adding or removing a
  // named code means changing this number.
  EXPECT_EQ(named, 224);
}

}  // namespace
}  // namespace velk
