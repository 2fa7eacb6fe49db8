// The public user-content records and events: their start values, deep
// copies, and the names of the user-space result codes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "sdk/common/velk_result.h"
#include "sdk/public/velk_space_work_types.h"

namespace velk {
namespace {

// One start-value check, kept as a function so that unrelated record types fit in one table. It
// answers only true or false, so the name is what tells a failed case apart.
struct StartCase {
  const char* name;
  std::function<bool()> holds;
};

// Each check builds its own object and reads it untouched, so it sees the values set by the type
// itself. An event whose result was never filled in must read as a failure.
TEST(SpaceWorkTypesTest, RecordsAndEventsStartAsTheGameExpects) {
  const StartCase kCases[] = {
      {"screenshot taken reports failure",
       [] { return velk_event::TakeScreenshotResult().result == kFailure; }},
      {"screenshot published reports failure",
       [] {
         // The id must start invalid as well, so that an unfilled event does not seem to name a
         // published work.
         velk_event::PublishScreenshotResult e;
         return e.result == kFailure && !e.work_id.IsValid();
       }},
      {"other events report -1",
       [] {
         return velk_event::AsyncQuerySpaceWorksResult().result == -1 &&
                velk_event::AsyncRemoveSpaceWorkResult().result == -1 &&
                velk_event::SWInternalRemoteStorageSyncResult().result == -1;
       }},
      {"a subscription event is a subscription",
       [] { return velk_event::AsyncSubscribeSpaceWorksResult().subscribe; }},
      {"a favourites event adds",
       [] {
         return velk_event::AsyncModifyFavoritesWorksResult().modify_flag ==
                kVelkModifyFavoritesSpaceWorkTypeAdd;
       }},
      {"update options ask for the detail only",
       [] {
         // The detail is the one part that is on from the start; a caller has to switch on the
         // others.
         VelkSpaceWorkUpdateOptions o;
         return o.with_detail && !o.with_metadata && !o.check_has_subscribed &&
                !o.check_has_favorited && !o.with_my_vote &&
                !o.with_vote_detail;
       }},
      {"query options ask for nothing",
       [] {
         VelkQueryWorkFileOptions o;
         return !o.with_url && !o.with_description && !o.query_total_only &&
                !o.with_uploader_ids && !o.with_preview_url &&
                !o.with_vote_detail;
       }},
      {"sync progress is idle",
       [] {
         // Comparing the float exactly is fine here, since 0 is a set start value and not the
         // outcome of a calculation. total_bytes also starts at 0, so code that divides by it has
         // to check first.
         VelkSpaceWorkSyncProgress p;
         return p.finished_bytes == 0 && p.total_bytes == 0 &&
                p.progress == 0.0f &&
                p.current_state == kVelkSpaceWorkSyncStateNone;
       }},
      {"event ids",
       [] {
         // Written as plain numbers, so that renumbering an event in the public header fails here.
         return velk_event::AsyncSubscribeSpaceWorksResult().get_event_id() ==
                    4006 &&
                velk_event::AsyncVoteSpaceWorkResult().get_event_id() == 4009 &&
                velk_event::SyncSpaceWorkResult().get_event_id() == 4005 &&
                velk_event::ScreenshotRequestInfo().get_event_id() == 18002 &&
                velk_event::SWInternalRemoteStorageUpdateMetaResult()
                        .get_event_id() == 205001 &&
                velk_event::SWInternalRemoteStorageSyncResult()
                        .get_event_id() == 205002;
       }},
  };
  // EXPECT and not ASSERT, so one wrong start value does not hide the others.
  for (const StartCase& c : kCases) EXPECT_TRUE(c.holds()) << c.name;
}

// Copies a record, changes the source and then reads the copy; storage shared between the two
// would let the change show through. The first half uses the copy constructor, the second the
// assignment operator.
TEST(SpaceWorkTypesTest, CopiesOwnTheirTextsAndArrays) {
  velk_event::AsyncSubscribeSpaceWorksResult event;
  event.user_data = VelkString("mine");
  event.success_ids.push_back(SpaceWorkID(3));
  // True is the start value, so false is needed to notice a copy constructor that forgets this
  // member.
  event.subscribe = false;
  velk_event::AsyncSubscribeSpaceWorksResult copy(event);
  // Written in place, without replacing the array, because only such a write would reach a copy
  // that shares the elements.
  event.success_ids.Item(0) = SpaceWorkID(9);
  event.user_data = VelkString("changed");
  EXPECT_EQ(copy.success_ids.Item(0).id, 3u);
  EXPECT_STREQ(copy.user_data.c_str(), "mine");
  EXPECT_FALSE(copy.subscribe);

  // The second half nests arrays: votes inside a descriptor, inside a result.
  VelkSpaceWorkDescriptor descriptor;
  descriptor.name = VelkString("a mod");
  descriptor.uploader_ids.push_back(VelkID(5));
  VelkSpaceWorkVoteDetail vote;
  vote.vote_value = EnumVelkSpaceWorkVoteValue{4};
  vote.voted_players = 12;
  descriptor.vote_details.push_back(vote);
  QueryMySubscribedSpaceWorksResult result;
  result.spacework_descriptors.push_back(descriptor);
  // Built empty first, so that the next line runs the assignment operator; initialising it from
  // result would run the copy constructor again.
  QueryMySubscribedSpaceWorksResult result_copy;
  result_copy = result;
  descriptor.name = VelkString("other");
  // Changes the innermost array. A copy that duplicated the descriptors but shared their votes
  // would read 1 below instead of 12.
  result.spacework_descriptors.Item(0).vote_details.Item(0).voted_players = 1;
  const VelkSpaceWorkDescriptor& kept =
      result_copy.spacework_descriptors.Item(0);
  EXPECT_STREQ(kept.name.c_str(), "a mod");
  EXPECT_EQ(kept.uploader_ids.Item(0).id, 5u);
  EXPECT_EQ(kept.vote_details.Item(0).voted_players, 12);
}

// Ties each name to its code by position: index 5, the cancelled sync, is 13005, and the last
// index, 25, is 13025. A name put in the middle shifts the codes of those after it.
TEST(SpaceWorkTypesTest, UserSpaceResultsHaveTheirNames) {
  const char* const kNames[] = {
      "kErrorUserSpace",
      "kErrorUserSpaceGetWorkDetailFailed",
      "kErrorUserSpaceDownloadError",
      "kErrorUserSpaceDescFileInvalid",
      "kErrorUserSpaceReplaceOldFileFailed",
      "kErrorUserSpaceUserCancelSync",
      "kErrorUserSpaceIDorUserdataPathInvalid",
      "kErrorUserSpaceNoData",
      "kErrorUserSpaceSpaceWorkIDInvalid",
      "kErrorUserSpaceNoSyncingNow",
      "kErrorUserSpaceSpaceWorkAlreadySyncing",
      "kErrorUserSpaceSubscribePartialSuccess",
      "kErrorUserSpaceNoVersionField",
      "kErrorUserSpaceUpdateFailedWhenUploading",
      "kErrorUserSpaceGetTicketFailed",
      "kErrorUserSpaceVersionOccupied",
      "kErrorUserSpaceCallCreateMethodFailed",
      "kErrorUserSpaceCreateMethodRspFailed",
      "kErrorUserSpaceGenerateDescFileFailed",
      "kErrorUserSpaceUploadFailed",
      "kErrorUserSpaceNoEditablePermission",
      "kErrorUserSpaceCallEditMethodFailed",
      "kErrorUserSpaceEditMethodRspFailed",
      "kErrorUserSpaceMetadataHasInvalidKey",
      "kErrorUserSpaceModifyFavoritePartialSuccess",
      "kErrorUserSpaceFilePathTooLong",
  };
  // The bound is the table's length written by hand; a new name at the end needs it raised, and
  // the check on 13026 below moved.
  for (int32_t i = 0; i < 26; ++i) {
    const char* name = VelkResultName(13000 + i);
    // Stops at the first code without a name and prints that code, since + binds tighter than <<.
    ASSERT_NE(name, nullptr) << 13000 + i;
    EXPECT_STREQ(name, kNames[i]);
  }
  // The local-file and upload checks' codes have no name.
  EXPECT_EQ(VelkResultName(13026), nullptr);
}

}  // namespace
}  // namespace velk
