/*
 * Drives voice channels through their public interface and checks the join state, the recorded
 * events and the commands that reached the rig's client. Each test builds its own VoiceRig, so no
 * channel, event or forced answer carries over. An operation's return value covers only the local
 * checks and the send; the outcome arrives as an event, so tests call Settle before reading it.
 * ClearEvents drops what the setup produced, which lets a later count cover only the operation
 * under test. Answers that are forced, withheld or made to fail are arranged before the command
 * they concern goes out.
 */
#include "sdk/modules/velk_sdk_game/voice/velk_voice_channel.h"

#include <gtest/gtest.h>

#include "sdk/modules/velk_sdk_game/voice/voice_test_support.h"

namespace velk {
namespace {

using testing::kRigPlayer;
using testing::VoiceRig;

// These strings are matched against the commands the client records, and they also select which
// command fails, is withheld or gets a forced answer.
constexpr char kEnter[] = "ZPVOICE_RQ_CMD_ENTER_ROOM";
constexpr char kExit[] = "ZPVOICE_RQ_CMD_EXIT_ROOM";
constexpr char kRemove[] = "ZPVOICE_RQ_CMD_REMOVE_USER";

// Keeps the given order and any duplicates. An empty list gives an empty array, which the refusal
// cases rely on.
VelkArray<VelkID> Ids(std::initializer_list<uint64_t> ids) {
  VelkArray<VelkID> array;
  for (uint64_t id : ids) array.push_back(VelkID(id));
  return array;
}

// Turns the array into a vector that EXPECT_EQ can compare. The comparison is sensitive to order,
// so expectations built on it also fix the order in which ids are reported.
std::vector<uint64_t> Plain(const VelkArray<VelkID>& array) {
  std::vector<uint64_t> ids;
  for (uint32_t i = 0; i < array.size(); ++i) ids.push_back(array.Item(i).id);
  return ids;
}

// Covers the whole path from creation to membership: one creation event, one join event, then a
// member list holding only the creator.
TEST(VelkVoiceChannelTest, CreateThenJoinMakesTheCreatorOwner) {
  VoiceRig rig;
  IVelkVoiceChannel* channel = rig.JoinedChannel();
  auto created = rig.Events<velk_event::CreateVoiceChannelResult>();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].result, kSuccess);
  // The id must need more than 32 bits, so 4294967295 would fail and 4294967296 would pass.
  // Storing it in a 32-bit variable anywhere on the way would lose its upper part.
  EXPECT_GT(created[0].voice_channel_id.id, 0xFFFFFFFFull);
  EXPECT_EQ(channel->GetVoiceChannelID().id, created[0].voice_channel_id.id);
  auto joined = rig.Events<velk_event::JoinVoiceChannelResult>();
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].result, kSuccess);
  // The join that follows creation reports under the user data of the creation.
  EXPECT_STREQ(joined[0].user_data.c_str(), "create");
  EXPECT_EQ(channel->GetJoinState(), kVelkVoiceChannelJoinStateJoined);
  EXPECT_TRUE(channel->IsOwner());
  VelkArray<VelkID> users;
  EXPECT_EQ(channel->GetUsers(&users), kSuccess);
  EXPECT_EQ(Plain(users), std::vector<uint64_t>{kRigPlayer});
  channel->Release();
  rig.Settle();
}

TEST(VelkVoiceChannelTest, AJoinThatCannotBeSentAfterCreateIsReported) {
  VoiceRig rig;
  // Must be set before JoinedChannel, because that call already triggers the join.
  rig.fail_command = kEnter;
  IVelkVoiceChannel* channel = rig.JoinedChannel();
  auto joined = rig.Events<velk_event::JoinVoiceChannelResult>();
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].result, kFailure);
  // No other channel stood in the way, so the id that would name one stays 0.
  EXPECT_EQ(joined[0].already_joined_channel_id.id, 0u);
  // The state moves to joining before the send and is put back when the send fails, so the channel
  // is again merely created and not marked as a failed join.
  EXPECT_EQ(channel->GetJoinState(), kVelkVoiceChannelJoinStateCreated);
  channel->Release();
}

TEST(VelkVoiceChannelTest, AJoinRefusedForAnotherChannelNamesIt) {
  VoiceRig rig;
  IVelkVoiceChannel* first = rig.JoinedChannel("a");
  const uint64_t first_id = first->GetVoiceChannelID().id;
  VelkResult result = kFailure;
  // Opened by id, not created, so no join is sent until the explicit call below.
  IVelkVoiceChannel* other = rig.helper->OpenVoiceChannel(555, "b", &result);
  rig.ClearEvents();
  // Success here means only that the command was sent; the refusal comes later in the event.
  EXPECT_EQ(other->AsyncJoinVoiceChannel("o"), kSuccess);
  rig.Settle();
  auto refused = rig.Events<velk_event::JoinVoiceChannelResult>();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].result, kErrorVoiceInOtherChannel);
  EXPECT_EQ(refused[0].already_joined_channel_id.id, first_id);
  // A refusal by the client ends in JoinFailed, unlike a failed send, which restores the earlier
  // state.
  EXPECT_EQ(other->GetJoinState(), kVelkVoiceChannelJoinStateJoinFailed);
  // The same channel again: the voice client names this one, a success.
  rig.ClearEvents();
  EXPECT_EQ(first->AsyncJoinVoiceChannel("again"), kSuccess);
  rig.Settle();
  auto again = rig.Events<velk_event::JoinVoiceChannelResult>();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].result, kSuccess);
  // A repeated join must not leave the channel in a joining or failed state.
  EXPECT_EQ(first->GetJoinState(), kVelkVoiceChannelJoinStateJoined);
  other->Release();
  first->Release();
  rig.Settle();
}

TEST(VelkVoiceChannelTest, ALeaveAnsweredNotJoinedCountsAsLeft) {
  VoiceRig rig;
  IVelkVoiceChannel* channel = rig.JoinedChannel();
  rig.ClearEvents();
  // The answer -4 is reported as kErrorVoiceChannelNotJoined.
  rig.client->ForceReturnValue(kExit, "-4");
  EXPECT_EQ(channel->AsyncLeaveVoiceChannel("bye"), kSuccess);
  rig.Settle();
  auto left = rig.Events<velk_event::LeaveVoiceChannelResult>();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].result, kErrorVoiceChannelNotJoined);
  EXPECT_EQ(left[0].reason, kVelkVoiceChannelLeaveReasonLeft);
  // The event carries an error, yet the state is Left and not LeaveFailed: if the client says the
  // player is not in the channel, the goal of leaving is met.
  EXPECT_EQ(channel->GetJoinState(), kVelkVoiceChannelJoinStateLeft);
  VelkArray<VelkID> users;
  // Once left, the former member list can no longer be read.
  EXPECT_EQ(channel->GetUsers(&users), kErrorVoiceChannelNotJoined);
  channel->Release();
}

TEST(VelkVoiceChannelTest, ReleaseLeavesSilentlyWhenTheClientSaysNotJoined) {
  VoiceRig rig;
  IVelkVoiceChannel* channel = rig.JoinedChannel();
  rig.ClearEvents();
  // Same answer as in the test above, but the leave now comes from Release, where this refusal
  // fires no event.
  rig.client->ForceReturnValue(kExit, "-4");
  channel->Release();
  rig.Settle();
  // Shows that the silence is not due to a skipped leave: the exit command did go out, once.
  EXPECT_EQ(rig.client->CountOf(kExit), 1u);
  EXPECT_TRUE(rig.Events<velk_event::LeaveVoiceChannelResult>().empty());
}

TEST(VelkVoiceChannelTest, RemovingOnlyOneselfLeaves) {
  VoiceRig rig;
  IVelkVoiceChannel* channel = rig.JoinedChannel();
  rig.ClearEvents();
  EXPECT_EQ(channel->AsyncRemoveUsers(Ids({kRigPlayer}), "rm"), kSuccess);
  rig.Settle();
  // Removing oneself is carried out as a leave, so no removal command is sent.
  EXPECT_EQ(rig.client->CountOf(kRemove), 0u);
  // The order matters: the removal result comes first, then the leave it caused.
  EXPECT_EQ(rig.EventIds(),
            (std::vector<int32_t>{kVelkEventVoiceChannelRemoveUsersResult,
                                  kVelkEventVoiceChannelLeaveResult}));
  auto removed = rig.Events<velk_event::VoiceChannelRemoveUsersResult>();
  EXPECT_EQ(removed[0].result, kSuccess);
  EXPECT_EQ(Plain(removed[0].success_ids), std::vector<uint64_t>{kRigPlayer});
  auto left = rig.Events<velk_event::LeaveVoiceChannelResult>();
  // The reason tells this leave apart from one requested through AsyncLeaveVoiceChannel, which
  // reports Left.
  EXPECT_EQ(left[0].reason, kVelkVoiceChannelLeaveReasonRemoved);
  // The caller's "rm" is not repeated on the leave event, which the caller did not ask for
  // directly.
  EXPECT_STREQ(left[0].user_data.c_str(), "");
  channel->Release();
}

// A channel the rig's player owns, with members 42 (9001) and 43 (9002).
IVelkVoiceChannel* ChannelWithTwoOthers(VoiceRig* rig) {
  IVelkVoiceChannel* channel = rig->JoinedChannel();
  const uint64_t id = channel->GetVoiceChannelID().id;
  rig->client->AddMember(id, 9001, 42, false);
  rig->client->AddMember(id, 9002, 43, false);
  // Settle must come before ClearEvents. In the other order, the member changes caused by the two
  // additions would arrive later and spoil the callers' event counts.
  rig->Settle();
  rig->ClearEvents();
  return channel;
}

TEST(VelkVoiceChannelTest, RemovingOthersAndClosing) {
  VoiceRig rig;
  IVelkVoiceChannel* channel = ChannelWithTwoOthers(&rig);

  // Nobody listed is a member.
  EXPECT_EQ(channel->AsyncRemoveUsers(Ids({7, 8}), "none"), kErrorInvalidParam);
  // Read without settling: this refusal is decided locally, and its event has fired by the time
  // the call returns.
  auto none = rig.Events<velk_event::VoiceChannelRemoveUsersResult>();
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].result, kErrorInvalidParam);
  // Players who are not members are reported as failed, in the order they were listed.
  EXPECT_EQ(Plain(none[0].failed_ids), (std::vector<uint64_t>{7, 8}));
  rig.ClearEvents();

  EXPECT_EQ(channel->AsyncRemoveUsers(Ids({42}), "one"), kSuccess);
  rig.Settle();
  auto one = rig.Events<velk_event::VoiceChannelRemoveUsersResult>();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].result, kSuccess);
  EXPECT_EQ(Plain(one[0].success_ids), std::vector<uint64_t>{42});
  rig.ClearEvents();

  EXPECT_EQ(channel->CloseChannel(), kSuccess);
  rig.Settle();
  const auto commands = rig.Commands();
  // Guards the index below: size() is unsigned, so subtracting 2 from a smaller size would wrap
  // around.
  ASSERT_GE(commands.size(), 2u);
  // Closing removes the others first and leaves last.
  EXPECT_EQ(commands[commands.size() - 2], kRemove);
  EXPECT_EQ(commands.back(), kExit);
  // The member change for the removed player arrives before the removal result, and the leave
  // closes the sequence.
  EXPECT_EQ(rig.EventIds(),
            (std::vector<int32_t>{kVelkEventVoiceChannelMemberChangedEvent,
                                  kVelkEventVoiceChannelRemoveUsersResult,
                                  kVelkEventVoiceChannelLeaveResult}));
  auto left = rig.Events<velk_event::LeaveVoiceChannelResult>();
  EXPECT_EQ(left[0].reason, kVelkVoiceChannelLeaveReasonChannelClosed);
  auto closed = rig.Events<velk_event::VoiceChannelRemoveUsersResult>();
  // CloseChannel takes no user data, so its events carry an empty string.
  EXPECT_STREQ(closed[0].user_data.c_str(), "");
  // Player 42 was removed earlier, so only 43 remains to be removed. The closing player is added
  // at the end of the successes.
  EXPECT_EQ(Plain(closed[0].success_ids),
            (std::vector<uint64_t>{43, kRigPlayer}));
  channel->Release();
}

// The voice client names the members it kept by member id; the event names
// players, and a listed player who was no member failed too.
TEST(VelkVoiceChannelTest, APartialRemovalReportsThePlayersThatStayed) {
  VoiceRig rig;
  IVelkVoiceChannel* channel = ChannelWithTwoOthers(&rig);
  // Takes the member id, not the player id: 9002 is player 43.
  rig.client->KeepOnRemoval(9002);
  EXPECT_EQ(channel->AsyncRemoveUsers(Ids({42, 43, 77}), "some"), kSuccess);
  rig.Settle();
  auto removed = rig.Events<velk_event::VoiceChannelRemoveUsersResult>();
  ASSERT_EQ(removed.size(), 1u);
  // A partial removal still counts as a success; callers have to look at failed_ids to learn who
  // stayed.
  EXPECT_EQ(removed[0].result, kSuccess);
  EXPECT_STREQ(removed[0].user_data.c_str(), "some");
  EXPECT_EQ(Plain(removed[0].success_ids), std::vector<uint64_t>{42});
  // Player 77 is no member and fails before the send. Players 42 and 43 go to the client, which
  // keeps 43, so 43 is appended after 77.
  EXPECT_EQ(Plain(removed[0].failed_ids), (std::vector<uint64_t>{77, 43}));
  VelkArray<VelkID> users;
  EXPECT_EQ(channel->GetUsers(&users), kSuccess);
  EXPECT_EQ(Plain(users), (std::vector<uint64_t>{kRigPlayer, 43}));
  channel->Release();
  rig.Settle();
}

TEST(VelkVoiceChannelTest, OnlyTheOwnerRemoves) {
  VoiceRig rig;
  // Player 42 is in the channel before the rig's player joins, which leaves the latter a member
  // without ownership.
  rig.client->AddMember(600, 9001, 42, true);
  VelkResult result = kFailure;
  IVelkVoiceChannel* channel = rig.helper->OpenVoiceChannel(600, "x", &result);
  channel->AsyncJoinVoiceChannel("j");
  rig.Settle();
  EXPECT_FALSE(channel->IsOwner());
  // Taken after the join, so an unchanged count proves that both refusals were made without asking
  // the client.
  const size_t sent = rig.Commands().size();
  EXPECT_EQ(channel->AsyncRemoveUsers(Ids({42}), "rm"),
            kErrorVoiceNotChannelOwner);
  EXPECT_EQ(channel->CloseChannel(), kErrorVoiceNotChannelOwner);
  EXPECT_EQ(rig.Commands().size(), sent);
  channel->Release();
  rig.Settle();
}

// The refusals come in a fixed order per operation; nothing is sent.
TEST(VelkVoiceChannelTest, PreconditionsAnswerInOrder) {
  VoiceRig rig;
  VelkResult result = kFailure;
  IVelkVoiceChannel* fresh = rig.helper->OpenVoiceChannel(700, "f", &result);
  // Joined, but the member list withheld: the forced answer drops it.
  IVelkVoiceChannel* bare = rig.helper->OpenVoiceChannel(701, "b", &result);
  rig.client->ForceReturnValue(kEnter, "0");
  bare->AsyncJoinVoiceChannel("j");
  rig.Settle();
  // An ASSERT, because the rows using this channel would test the wrong refusal if it were not
  // joined.
  ASSERT_EQ(bare->GetJoinState(), kVelkVoiceChannelJoinStateJoined);
  VelkArray<VelkID> users;
  VelkArray<VelkVoiceChannelUserSpeakingState> states;
  VelkArray<VelkVoiceChannelUserSpeakingState> one_state;
  // One default entry is enough to pass the check for an empty list and reach the later ones.
  one_state.push_back({});
  // Several rows break two rules at once, and the expected code shows which check comes first.
  // GetUsers with null on the unjoined channel gives kErrorInvalidParam, so the pointer is checked
  // before the state. GetUsersSpeakingState with null on the same channel gives
  // kErrorVoiceChannelNotJoined, so there the state comes first. On the joined channel without a
  // list, empty limits give kErrorInvalidParam, ahead of the missing list.
  struct Case {
    const char* what;
    IVelkVoiceChannel* channel;
    // Some of the lambdas capture the arrays above by reference, so the rows may run only while
    // those locals exist.
    std::function<VelkResult(IVelkVoiceChannel*)> call;
    VelkResult expected;
  } kCases[] = {
      {"leave, not joined", fresh,
       [](auto* c) { return c->AsyncLeaveVoiceChannel("u"); },
       kErrorVoiceChannelNotJoined},
      {"users, null", fresh, [](auto* c) { return c->GetUsers(nullptr); },
       kErrorInvalidParam},
      {"users, not joined", fresh, [&](auto* c) { return c->GetUsers(&users); },
       kErrorVoiceChannelNotJoined},
      {"users, no list", bare, [&](auto* c) { return c->GetUsers(&users); },
       kErrorVoiceMemberListNotReceived},
      {"remove, empty", fresh,
       [](auto* c) { return c->AsyncRemoveUsers(Ids({}), "u"); },
       kErrorInvalidParam},
      {"remove, not joined", fresh,
       [](auto* c) { return c->AsyncRemoveUsers(Ids({1}), "u"); },
       kErrorVoiceChannelNotJoined},
      {"remove, no list", bare,
       [](auto* c) { return c->AsyncRemoveUsers(Ids({1}), "u"); },
       kErrorVoiceMemberListNotReceived},
      {"close, not joined", fresh, [](auto* c) { return c->CloseChannel(); },
       kErrorVoiceChannelNotJoined},
      {"close, no list", bare, [](auto* c) { return c->CloseChannel(); },
       kErrorVoiceMemberListNotReceived},
      {"speak, not joined", fresh,
       [](auto* c) { return c->SetSelfSpeaking(true); },
       kErrorVoiceChannelNotJoined},
      {"limits, not joined", fresh,
       [&](auto* c) { return c->AsyncSetUsersSpeakingState(one_state, "u"); },
       kErrorVoiceChannelNotJoined},
      {"limits, empty", bare,
       [&](auto* c) { return c->AsyncSetUsersSpeakingState(states, "u"); },
       kErrorInvalidParam},
      {"limits, no list", bare,
       [&](auto* c) { return c->AsyncSetUsersSpeakingState(one_state, "u"); },
       kErrorVoiceMemberListNotReceived},
      {"states, not joined", fresh,
       [](auto* c) { return c->GetUsersSpeakingState(nullptr); },
       kErrorVoiceChannelNotJoined},
      {"states, null", bare,
       [](auto* c) { return c->GetUsersSpeakingState(nullptr); },
       kErrorInvalidParam},
      {"speaking users, both null", fresh,
       [](auto* c) { return c->GetSpeakingUsers(nullptr, nullptr); },
       kErrorInvalidParam},
      {"speaking users, no list", bare,
       [&](auto* c) { return c->GetSpeakingUsers(&users, nullptr); },
       kErrorVoiceMemberListNotReceived},
      {"add, empty", bare,
       [](auto* c) { return c->AsyncAddUsers(Ids({}), "u"); },
       kErrorInvalidParam},
      {"add, not joined", fresh,
       [](auto* c) { return c->AsyncAddUsers(Ids({1}), "u"); },
       kErrorVoiceChannelNotJoined},
  };
  // Counted after the join of `bare`, whose own command must not be mistaken for one sent by a
  // row.
  const size_t sent = rig.Commands().size();
  for (const Case& c : kCases) {
    EXPECT_EQ(c.call(c.channel), c.expected) << c.what;
  }
  // Invitations run on a pool worker, so the count is compared only after settling, when a late
  // command would show.
  rig.Settle();
  EXPECT_EQ(rig.Commands().size(), sent);
  // Being joined is not enough to be owner: without a member list, no owner is known.
  EXPECT_FALSE(bare->IsOwner());
  fresh->Release();
  bare->Release();
  rig.Settle();
}

TEST(VelkVoiceChannelTest, SpeakingLimitsAndSpeakingUsers) {
  VoiceRig rig;
  IVelkVoiceChannel* channel = rig.JoinedChannel();
  const uint64_t id = channel->GetVoiceChannelID().id;
  rig.client->AddMember(id, 9001, 42, false);
  rig.Settle();
  rig.ClearEvents();
  VelkArray<VelkVoiceChannelUserSpeakingState> states;
  // Player 42 has no limit yet, so this request changes nothing. It succeeds but fires no event.
  states.push_back({VelkID(42), kVelkVoiceChannelSpeakingLimitNone});
  EXPECT_EQ(channel->AsyncSetUsersSpeakingState(states, "same"), kSuccess);
  rig.Settle();
  EXPECT_TRUE(
      rig.Events<velk_event::VoiceChannelUsersSpeakingStateChangedEvent>()
          .empty());
  // The same request with a real change, which does fire an event carrying its user data.
  states.Item(0).speaking_limit = kVelkVoiceChannelSpeakingLimitDisabled;
  EXPECT_EQ(channel->AsyncSetUsersSpeakingState(states, "mute"), kSuccess);
  rig.Settle();
  auto changed =
      rig.Events<velk_event::VoiceChannelUsersSpeakingStateChangedEvent>();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_STREQ(changed[0].user_data.c_str(), "mute");

  // A member list that follows keeps the limit.
  rig.client->AddMember(id, 9002, 43, false);
  rig.Settle();
  VelkArray<VelkVoiceChannelUserSpeakingState> now;
  ASSERT_EQ(channel->GetUsersSpeakingState(&now), kSuccess);
  ASSERT_EQ(now.size(), 3u);
  // Entries follow the order of joining: the rig's player at 0, 42 at 1 and 43 at 2.
  EXPECT_EQ(now.Item(1).speaking_limit, kVelkVoiceChannelSpeakingLimitDisabled);

  EXPECT_EQ(channel->SetSelfSpeaking(true), kSuccess);
  rig.Settle();
  EXPECT_TRUE(channel->IsSelfSpeaking());
  VelkArray<VelkID> speaking;
  VelkArray<VelkID> quiet;
  ASSERT_EQ(channel->GetSpeakingUsers(&speaking, &quiet), kSuccess);
  // The second call is deliberate, as results are appended to the arrays. One speaker and two
  // quiet members per call give two and four entries.
  ASSERT_EQ(channel->GetSpeakingUsers(&speaking, &quiet), kSuccess);
  EXPECT_EQ(Plain(speaking), (std::vector<uint64_t>{kRigPlayer, kRigPlayer}));
  EXPECT_EQ(quiet.size(), 4u);  // not cleared between calls
  EXPECT_FALSE(
      rig.Events<velk_event::VoiceChannelSpeakingUsersChangedEvent>().empty());
  channel->Release();
  rig.Settle();
}

TEST(VelkVoiceChannelTest, AnUnansweredJoinFailsAfterTheTimeOut) {
  VoiceRig rig;
  VelkResult result = kFailure;
  IVelkVoiceChannel* channel = rig.helper->OpenVoiceChannel(800, "x", &result);
  // Must precede the join, so that the reply to it is held back.
  rig.client->Withhold(kEnter);
  EXPECT_EQ(channel->AsyncJoinVoiceChannel("j"), kSuccess);
  rig.Settle();
  // Settling does not end the wait; only the clock and the expiry check below do.
  EXPECT_EQ(channel->GetJoinState(), kVelkVoiceChannelJoinStateJoining);
  rig.now += 5000;
  rig.helper->ExpireOverdueReplies();
  // No Settle is needed here: the expiry call itself has already moved the state and fired the
  // event.
  EXPECT_EQ(channel->GetJoinState(), kVelkVoiceChannelJoinStateJoinFailed);
  auto joined = rig.Events<velk_event::JoinVoiceChannelResult>();
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].result, kFailure);
  channel->Release();
}

TEST(VelkVoiceChannelTest, AnUnansweredLeaveFailsAfterTheTimeOut) {
  VoiceRig rig;
  IVelkVoiceChannel* channel = rig.JoinedChannel();
  rig.ClearEvents();
  rig.client->Withhold(kExit);
  EXPECT_EQ(channel->AsyncLeaveVoiceChannel("bye"), kSuccess);
  rig.Settle();
  // The channel stays in Leaving while the reply is outstanding.
  EXPECT_EQ(channel->GetJoinState(), kVelkVoiceChannelJoinStateLeaving);
  rig.now += 5000;
  rig.helper->ExpireOverdueReplies();
  // Silence is not treated like the answer -4, which counts as having left: without a reply the
  // leave is reported as failed.
  EXPECT_EQ(channel->GetJoinState(), kVelkVoiceChannelJoinStateLeaveFailed);
  auto left = rig.Events<velk_event::LeaveVoiceChannelResult>();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].result, kFailure);
  // The user data of the request survives the time-out, so the caller can match the failure to its
  // call.
  EXPECT_STREQ(left[0].user_data.c_str(), "bye");
  channel->Release();
}

}  // namespace
}  // namespace velk
