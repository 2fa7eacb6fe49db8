/*
 * Covers voice invitations in both directions: what a channel pushes when players are added, and
 * what the helper does with a pushed invitation. Kind 0 only raises an event for the game; kind 1
 * joins by itself if the inviter is trusted and the game does not hold the channel. Incoming texts
 * are built with the same encoder the sender uses, and outgoing ones are read back with the
 * matching decoder. Pushes and their results appear after the posted work has run, while replies
 * of the voice client appear after settling.
 */
#include <gtest/gtest.h>

#include "sdk/modules/velk_sdk_game/voice/team_voice.h"
#include "sdk/modules/velk_sdk_game/voice/voice_invite_trust.h"
#include "sdk/modules/velk_sdk_game/voice/voice_test_support.h"

namespace velk {
namespace {

using testing::kRigPlayer;
using testing::VoiceRig;

constexpr uint64_t kInviter = 0x0100000000000999ull;
constexpr char kEnter[] = "ZPVOICE_RQ_CMD_ENTER_ROOM";
constexpr char kShowUi[] = "ZPVOICE_RQ_CMD_SHOWUI";

// Uses the production encoder, so a change of the format reaches sender and receiver alike and
// these tests do not pin the text itself.
std::string Invitation(int32_t kind, uint64_t channel,
                       uint64_t inviter = kInviter) {
  VoiceChannelInvitation invitation;
  invitation.type = kind;
  invitation.channel_id = channel;
  invitation.inviter_id = inviter;
  invitation.inviter_name = "Ann";
  invitation.channel_name = "Team";
  std::string text;
  invitation.ToJson(&text);
  return text;
}

VelkArray<VelkID> Ids(std::initializer_list<uint64_t> ids) {
  VelkArray<VelkID> array;
  for (uint64_t id : ids) array.push_back(VelkID(id));
  return array;
}

TEST(VoiceInvitationTest, AddUsersPushesTheInvitationAndReportsPartly) {
  VoiceRig rig;
  IVelkVoiceChannel* channel = rig.JoinedChannel();
  rig.unreachable = {12};
  // Drops the events of joining, so that only the outcome of adding users is examined.
  rig.ClearEvents();
  EXPECT_EQ(channel->AsyncAddUsers(Ids({11, 12, 13}), "inv"), kSuccess);
  // The success above only means that the work was accepted. The push and the result event come
  // from posted work that runs here.
  rig.RunPosted();
  // Three players share one push. Who could not be reached shows in the result event, not in the
  // number of messages.
  ASSERT_EQ(rig.pushes.size(), 1u);
  VoiceChannelInvitation sent;
  ASSERT_TRUE(sent.FromJson(rig.pushes[0].message));
  EXPECT_EQ(sent.type, 0);
  EXPECT_EQ(sent.channel_id, channel->GetVoiceChannelID().id);
  EXPECT_EQ(sent.inviter_id, kRigPlayer);
  EXPECT_EQ(sent.inviter_name, "Player");
  EXPECT_EQ(sent.channel_name, "team");
  auto result = rig.Events<velk_event::VoiceChannelAddUsersResult>();
  ASSERT_EQ(result.size(), 1u);
  // Of 11, 12 and 13 only 12 fails. A mixed outcome has its own code, and the two id lists say who
  // belongs where.
  EXPECT_EQ(result[0].result, kErrorVoicePartialFailure);
  EXPECT_EQ(result[0].success_ids.size(), 2u);
  ASSERT_EQ(result[0].failed_ids.size(), 1u);
  EXPECT_EQ(result[0].failed_ids.Item(0).id, 12u);
  EXPECT_STREQ(result[0].user_data.c_str(), "inv");
  channel->Release();
  rig.Settle();
}

TEST(VoiceInvitationTest, AKindZeroInvitationOnlyAsksTheGame) {
  VoiceRig rig;
  rig.helper->EnsureVoiceProtocol();
  rig.Settle();
  // Start-up has sent its commands by now; from here on the number must not grow.
  const size_t sent = rig.Commands().size();
  // The id is 2^32 + 1. Cut to 32 bits it would become 1, so the check of the event also covers
  // the upper half.
  rig.DeliverPush(Invitation(0, 4294967297ull));
  // Kind 1 would be a candidate for joining, but the push type rules the message out before its
  // content matters.
  rig.DeliverPush(Invitation(1, 4294967297ull), 2);  // another push type
  rig.DeliverPush("not an invitation");
  EXPECT_EQ(rig.Commands().size(), sent);
  auto asked = rig.Events<velk_event::VoiceChannelInviteEvent>();
  // Three pushes, one event: the other push type and the unreadable text are dropped without a
  // word to the game.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_STREQ(asked[0].inviter_name.c_str(), "Ann");
  EXPECT_STREQ(asked[0].channel_name.c_str(), "Team");
  EXPECT_EQ(asked[0].voice_channel_id.id, 4294967297ull);
  EXPECT_EQ(asked[0].result, kSuccess);
  EXPECT_EQ(asked[0].velk_id.id, kRigPlayer);
}

// Joining by itself opens the microphone: only for a trusted inviter, and
// never over a channel the game holds itself.
TEST(VoiceInvitationTest, AKindOneInvitationJoinsOnlyForATrustedInviter) {
  struct Case {
    const char* what;
    bool trusted;
    bool game_holds_channel;
    bool joins;
  } kCases[] = {
      {"stranger", false, false, false},
      {"room owner", true, false, true},
      {"room owner, channel the game holds", true, true, false},
  };
  for (const Case& c : kCases) {
    VoiceRig rig;
    if (c.trusted) rig.trusted = {kInviter};
    IVelkVoiceChannel* held = nullptr;
    VelkResult result = kFailure;
    if (c.game_holds_channel) {
      // Opening is enough to hold the channel. It is not joined, so an enter command counted below
      // could only come from the invitation.
      held = rig.helper->OpenVoiceChannel(901, "mine", &result);
    }
    // Puts the inviter into the room before the push arrives, so that a join finds another member
    // there.
    rig.client->AddMember(901, 5001, kInviter, true);
    rig.DeliverPush(Invitation(1, 901));
    EXPECT_EQ(rig.client->CountOf(kEnter), c.joins ? 1u : 0u) << c.what;
    EXPECT_EQ(rig.client->CountOf(kShowUi), c.joins ? 1u : 0u) << c.what;
    // The invitation is never lost in these cases: when the helper does not join, the game is
    // asked instead, exactly once.
    EXPECT_EQ(rig.Events<velk_event::VoiceChannelInviteEvent>().size(),
              c.joins ? 0u : 1u)
        << c.what;
    if (c.joins) {
      // The channel's results stay hidden; its members reach the game.
      EXPECT_TRUE(rig.Events<velk_event::JoinVoiceChannelResult>().empty());
      EXPECT_FALSE(
          rig.Events<velk_event::VoiceChannelMemeberChangedEvent>().empty());
      EXPECT_EQ(rig.client->JoinedChannel(), 901u);
    }
    // Only the handle that the test opened is released here. The one made for an invitation
    // belongs to the helper.
    if (held != nullptr) held->Release();
  }
}

TEST(VoiceInvitationTest, AKindOneInvitationForChannelZeroOpensNothing) {
  VoiceRig rig;
  // With the inviter trusted, the missing join can only be due to the channel id.
  rig.trusted = {kInviter};
  rig.DeliverPush(Invitation(1, 0));
  EXPECT_EQ(rig.client->CountOf(kEnter), 0u);
  // The game is not asked either: channel zero is dropped altogether, unlike an invitation from a
  // stranger.
  EXPECT_TRUE(rig.Events<velk_event::VoiceChannelInviteEvent>().empty());
}

TEST(VoiceInvitationTest, RemovalFromAnInvitationChannelReleasesIt) {
  VoiceRig rig;
  rig.trusted = {kInviter};
  rig.client->AddMember(902, 5001, kInviter, true);
  rig.DeliverPush(Invitation(1, 902));
  ASSERT_EQ(rig.client->JoinedChannel(), 902u);
  // A second invitation replaces the handle and stays in the channel.
  rig.DeliverPush(Invitation(1, 902));
  // Replacing the handle must not leave the channel, because the new handle refers to the same
  // one.
  EXPECT_EQ(rig.client->CountOf("ZPVOICE_RQ_CMD_EXIT_ROOM"), 0u);
  EXPECT_EQ(rig.client->JoinedChannel(), 902u);
  // The removal comes from the client's side and the test holds no handle, so the helper itself
  // has to let go of the channel.
  rig.client->RemoveLocalPlayer(902, 4, kInviter);
  rig.Settle();
  // The release sends its leave, answered "not joined": nothing reaches the
  // game.
  EXPECT_EQ(rig.client->CountOf("ZPVOICE_RQ_CMD_EXIT_ROOM"), 1u);
  EXPECT_TRUE(rig.Events<velk_event::LeaveVoiceChannelResult>().empty());
  // Gone from the map: a new invitation joins afresh.
  rig.DeliverPush(Invitation(1, 902));
  // One enter command for each of the three invitations. The second was sent although the player
  // was already in the channel.
  EXPECT_EQ(rig.client->CountOf(kEnter), 3u);
  EXPECT_EQ(rig.client->JoinedChannel(), 902u);
}

TEST(VoiceInvitationTest, RemovalFromTheGamesOwnChannelIsALeave) {
  VoiceRig rig;
  rig.client->AddMember(903, 5001, kInviter, true);
  VelkResult result = kFailure;
  IVelkVoiceChannel* channel = rig.helper->OpenVoiceChannel(903, "x", &result);
  channel->AsyncJoinVoiceChannel("j");
  rig.Settle();
  // Clears the join events first, so the single leave event below stems from the removal.
  rig.ClearEvents();
  rig.client->RemoveLocalPlayer(903, 4, kInviter);
  rig.Settle();
  auto left = rig.Events<velk_event::LeaveVoiceChannelResult>();
  ASSERT_EQ(left.size(), 1u);
  // The number given with the removal reaches the game unchanged as the reason.
  EXPECT_EQ(left[0].reason, 4);
  EXPECT_EQ(channel->GetJoinState(), kVelkVoiceChannelJoinStateLeft);
  // The removal ends the membership, not the handle: the game still owns it and releases it
  // itself.
  channel->Release();
}

TEST(VoiceInvitationTest, TheGameServerEntryInvitesToJoinByItself) {
  VoiceRig rig;
  // The entry with plain 64-bit ids and no user data is called on the concrete class, hence the
  // cast.
  auto* channel = static_cast<VelkVoiceChannel*>(rig.JoinedChannel());
  EXPECT_EQ(channel->AsyncAddUsers(std::vector<uint64_t>{21}), kSuccess);
  rig.RunPosted();
  ASSERT_EQ(rig.pushes.size(), 1u);
  VoiceChannelInvitation sent;
  ASSERT_TRUE(sent.FromJson(rig.pushes[0].message));
  // The same kind of channel sends kind 0 when users are added through the game's call with user
  // data; the entry point alone decides the kind.
  EXPECT_EQ(sent.type, 1);
  channel->Release();
  rig.Settle();
}

// What rooms and game servers open through their voice seams.
TEST(VoiceInvitationTest, TeamVoiceShowsTheOverlayJoinsInvitesAndLeaves) {
  VoiceRig rig;
  std::optional<TeamVoiceChannel> team =
      OpenTeamVoice("room 7", rig.helper.get());
  ASSERT_TRUE(team.has_value());
  rig.Settle();
  const auto commands = rig.Commands();
  // Guards the subtractions below, which would wrap around on a shorter list because sizes are
  // unsigned.
  ASSERT_GE(commands.size(), 3u);
  // Counted from the end, because start-up commands may come first. The id request has to precede
  // the enter command, which needs a channel id.
  EXPECT_EQ(commands[commands.size() - 3], kShowUi);
  EXPECT_EQ(commands[commands.size() - 2], "ZPVOICE_RQ_CMD_GET_GROUP_ID");
  EXPECT_EQ(commands.back(), kEnter);
  EXPECT_NE(rig.client->JoinedChannel(), 0u);
  EXPECT_EQ(team->add_users({31, 32}), kSuccess);
  rig.RunPosted();
  ASSERT_EQ(rig.pushes.size(), 1u);
  VoiceChannelInvitation sent;
  ASSERT_TRUE(sent.FromJson(rig.pushes[0].message));
  // Team voice uses the kind that lets trusted recipients join without being asked.
  EXPECT_EQ(sent.type, 1);
  EXPECT_EQ(sent.channel_name, "room 7");
  team->close();
  team->close();  // the first close took it
  rig.Settle();
  // Two closes lead to one exit command. The object stays usable as an empty shell, and adding
  // users to it fails.
  EXPECT_EQ(rig.client->CountOf("ZPVOICE_RQ_CMD_EXIT_ROOM"), 1u);
  EXPECT_EQ(rig.client->JoinedChannel(), 0u);
  EXPECT_EQ(team->add_users({33}), kFailure);
}

TEST(VoiceInviteTrustTest, AnyOneSourceTrustsAndNoneMeansNo) {
  // The sources stay for the process: each run asks for ids of its own.
  static uint64_t next = 1000;
  // Sources cannot be taken back, so a repeated run in the same process must not meet an id
  // trusted earlier. The first run takes 1000 and tests 1001 as the stranger; the next starts at
  // 1002.
  const uint64_t id = next;
  next += 2;
  EXPECT_FALSE(IsTrustedVoiceInviter(id));
  AddVoiceInviterSource([id](uint64_t inviter) { return inviter == id; });
  // A source that says no has no veto: one yes is enough.
  AddVoiceInviterSource([](uint64_t) { return false; });
  EXPECT_TRUE(IsTrustedVoiceInviter(id));
  EXPECT_FALSE(IsTrustedVoiceInviter(id + 1));
  EXPECT_FALSE(IsTrustedVoiceInviter(0));
}

}  // namespace
}  // namespace velk
