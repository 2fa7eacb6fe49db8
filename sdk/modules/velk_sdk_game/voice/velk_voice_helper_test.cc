#include "sdk/modules/velk_sdk_game/voice/velk_voice_helper.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "sdk/modules/velk_sdk_game/voice/voice_capture_test_support.h"
#include "sdk/modules/velk_sdk_game/voice/voice_test_support.h"

namespace velk {
namespace {

using testing::VoiceRig;
using testing::WaitFor;

TEST(VelkVoiceHelperTest, CrossReadyAsksForThePlayersSettings) {
  VoiceRig rig;
  rig.helper->EnsureVoiceProtocol();
  rig.Settle();
  // The whole list is compared, so an extra command or another order at start-up fails here.
  EXPECT_EQ(rig.Commands(),
            (std::vector<std::string>{"ZPVOICE_RQ_CMD_SET_GAMEINFO",
                                      "ZPVOICE_RQ_CMD_GET_SPEAKER_STATE",
                                      "ZPVOICE_RQ_CMD_GET_DEFAULT_KEY"}));
  // No nickname was set in this test, so this is the one the helper reports by itself.
  EXPECT_EQ(rig.client->Journal()[0]["param"]["NickName"].asString(), "Player");
  EXPECT_EQ(rig.helper->GetSpeakerState(), kVelkVoiceSpeakerStateOn);
  EXPECT_EQ(rig.helper->GetPushToTalkKeyInVoiceChannel(), 84u);
  // The first report is no change.
  EXPECT_TRUE(
      rig.Events<velk_event::VoiceChannelPushToTalkKeyChangedEvent>().empty());

  // The key goes from 84 to 65 and then from 65 to 65. Both calls succeed, but only the first is a
  // change, so exactly one event is expected below.
  EXPECT_EQ(rig.helper->SetPushToTalkKeyInVoiceChannel(65), kSuccess);
  rig.Settle();
  EXPECT_EQ(rig.helper->SetPushToTalkKeyInVoiceChannel(65), kSuccess);
  rig.Settle();
  auto changes =
      rig.Events<velk_event::VoiceChannelPushToTalkKeyChangedEvent>();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].push_to_talk_hot_key, 65u);
  EXPECT_EQ(changes[0].velk_id.id, testing::kRigPlayer);

  EXPECT_EQ(rig.helper->MuteSpeaker(), kSuccess);
  rig.Settle();
  // Read after settling, so the test does not fix whether the state moves with the send or with
  // the reply.
  EXPECT_EQ(rig.helper->GetSpeakerState(), kVelkVoiceSpeakerStateMuted);
}

TEST(VelkVoiceHelperTest, OverlayIsAskedOnceAndAFailureAsksAgain) {
  VoiceRig rig;
  EXPECT_EQ(rig.helper->ShowOverlayUI(true), kSuccess);
  EXPECT_EQ(rig.helper->ShowOverlayUI(true), kSuccess);  // "do nothing"
  rig.Settle();
  auto count = [&] { return rig.client->CountOf("ZPVOICE_RQ_CMD_SHOWUI"); };
  // Both calls reported success, yet only the first sent a command: asking for the state the
  // overlay already has is answered locally.
  EXPECT_EQ(count(), 1u);

  // A refused reply leaves the overlay as it was.
  rig.client->ForceReturnValue("ZPVOICE_RQ_CMD_SHOWUI", "-1");
  // The result covers the send only. The call succeeds although the reply will be -1.
  EXPECT_EQ(rig.helper->ShowOverlayUI(false), kSuccess);
  rig.Settle();
  EXPECT_EQ(rig.helper->ShowOverlayUI(true), kSuccess);  // still shown
  rig.Settle();
  // The two commands are the first show and the refused hide. The show after it added none, which
  // proves that the refusal did not mark the overlay as hidden.
  EXPECT_EQ(count(), 2u);
  EXPECT_EQ(rig.helper->ShowOverlayUI(false), kSuccess);
  rig.Settle();
  EXPECT_EQ(count(), 3u);

  // A failed send too.
  rig.cross_loaded = false;
  // Getting the send error here also shows that the previous hide was accepted; with the overlay
  // still shown, the call would have returned kSuccess without trying to send.
  EXPECT_EQ(rig.helper->ShowOverlayUI(true), kResultVoiceCrossMissing);
  rig.cross_loaded = true;
  // The same request as the failed one must go out again. Had the failed send been remembered as
  // shown, the count would stay at 3.
  EXPECT_EQ(rig.helper->ShowOverlayUI(true), kSuccess);
  rig.Settle();
  EXPECT_EQ(count(), 4u);
}

TEST(VelkVoiceHelperTest, NicknameNeedsCharacters) {
  VoiceRig rig;
  rig.helper->EnsureVoiceProtocol();
  rig.Settle();
  // Start-up already sent this command once with the default nickname, so the refusal is measured
  // against a baseline and not against zero.
  const size_t before = rig.client->CountOf("ZPVOICE_RQ_CMD_SET_GAMEINFO");
  EXPECT_EQ(rig.helper->SetPlayerNicknameInVoiceChannel(""),
            kErrorInvalidParam);
  EXPECT_EQ(rig.client->CountOf("ZPVOICE_RQ_CMD_SET_GAMEINFO"), before);
  EXPECT_EQ(rig.helper->SetPlayerNicknameInVoiceChannel("Bob"), kSuccess);
  rig.Settle();
  // A new nickname travels in the same command as at start-up, and the last journal entry must be
  // that command.
  EXPECT_EQ(rig.client->Journal().back()["param"]["NickName"].asString(),
            "Bob");
}

TEST(VelkVoiceHelperTest, InGameSpeakingGoesToThePipeEveryTime) {
  VoiceRig rig;
  rig.pipe_up = false;
  // The attempt with the pipe down leaves no message behind, so the size of 2 below counts just
  // the two successful calls.
  EXPECT_EQ(rig.helper->EnableInGameVoiceSpeaking(true), kFailure);
  rig.pipe_up = true;
  EXPECT_EQ(rig.helper->EnableInGameVoiceSpeaking(true), kSuccess);
  // Unlike the overlay switch, a repeated value is not swallowed: the second call must produce a
  // second message.
  EXPECT_EQ(rig.helper->EnableInGameVoiceSpeaking(true), kSuccess);
  ASSERT_EQ(rig.pipe_messages.size(), 2u);
  const auto& message = rig.pipe_messages[1];
  EXPECT_EQ(message.cmd(),
            velk_game_protocol::VELK_GX_ENABLE_IN_GAME_VOICE_SPEAKING);
  EXPECT_EQ(message.in_game_voice_speaking().game_id(), testing::kRigGameId);
  EXPECT_EQ(message.in_game_voice_speaking().velkd_id(), testing::kRigPlayer);
  EXPECT_EQ(message.in_game_voice_speaking().is_enabled(), 1u);
  // Protobuf's own check that every required field of the message has been filled in.
  EXPECT_TRUE(message.IsInitialized());
}

TEST(VelkVoiceHelperTest, ChannelsAreRefusedOfflineAndForIdZero) {
  VoiceRig rig;
  struct Case {
    bool offline;
    uint64_t id;
    VelkResult result;
  } kCases[] = {
      {true, 5, static_cast<VelkResult>(kResultOfflineMode)},
      {false, 0, kErrorInvalidParam},
  };
  for (const Case& c : kCases) {
    rig.offline = c.offline;
    // Starts as success so that the refusal has to write the result; an untouched value would fail
    // the comparison.
    VelkResult result = kSuccess;
    EXPECT_EQ(rig.helper->OpenVoiceChannel(c.id, "x", &result), nullptr);
    EXPECT_EQ(result, c.result);
  }
  rig.offline = true;
  VelkResult result = kSuccess;
  EXPECT_EQ(rig.helper->AsyncCreateVoiceChannel({}, "x", "u", &result),
            nullptr);
  EXPECT_EQ(result, kResultOfflineMode);
  // Commands other than the request for a channel id do not matter here; a refused creation must
  // not have sent that one.
  EXPECT_TRUE(rig.Commands().empty() ||
              rig.client->CountOf("ZPVOICE_RQ_CMD_GET_GROUP_ID") == 0);
}

TEST(VelkVoiceHelperTest, TwoHandlesShareOneChannel) {
  VoiceRig rig;
  VelkResult result = kFailure;
  IVelkVoiceChannel* first = rig.helper->OpenVoiceChannel(77, "a", &result);
  IVelkVoiceChannel* second = rig.helper->OpenVoiceChannel(77, "b", &result);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The second open finds channel 77 in place, and its name "b" is ignored in favour of the first
  // one.
  EXPECT_STREQ(second->GetVoiceChannelName().c_str(), "a");
  EXPECT_EQ(first->AsyncJoinVoiceChannel("j"), kSuccess);
  rig.Settle();
  // The join went through the first handle only. The second sees it because the state belongs to
  // the shared channel.
  EXPECT_EQ(second->GetJoinState(), kVelkVoiceChannelJoinStateJoined);
  // Sharing the channel does not share the handles: each open is matched by a release of its own.
  first->Release();
  second->Release();
  rig.Settle();
}

// The capture slots reach the game's own capture through the stand-in
// sound-capture module beside the test.
class VelkVoiceHelperCaptureTest : public ::testing::Test {
 protected:
  // The fixture's members are already constructed at this point, so the variables are in place
  // before a test body can make its first capture. A failed load stops the test before its body
  // runs.
  void SetUp() override {
    setenv("VELK_DSOUND_WAV", testing::VoiceWavPath().c_str(), 1);
    setenv("VELK_SOUND_CAPTURE_DIR", testing::DsoundStandinDir().c_str(), 1);
    ASSERT_TRUE(standin_.loaded());
  }
  void TearDown() override {
    rig_.helper->Finalize();
    unsetenv("VELK_SOUND_CAPTURE_DIR");
  }

  sandbox::DsStandinCounters Counters() { return standin_.Counters(); }
  void advance_(uint32_t milliseconds) { standin_.Advance(milliseconds); }
  uint32_t Waiting() {
    uint32_t needed = 0;
    // A null buffer of size 0 asks for the size only and fetches nothing. The answer includes an
    // 8-byte header, so 5300 needed bytes mean 5292 bytes of sound. A failed query counts as
    // nothing waiting.
    return rig_.helper->GetCapturedVoiceData(nullptr, 0, &needed) == kSuccess
               ? needed - 8
               : 0;
  }

  testing::DsoundStandin standin_;
  VoiceRig rig_;
};

TEST_F(VelkVoiceHelperCaptureTest, SpecificationMakesTheCaptureButAsksNothing) {
  EXPECT_FALSE(rig_.helper->HasVoiceCapture());
  // The null argument is refused, but the capture object has been made by then, as the next check
  // shows.
  EXPECT_EQ(rig_.helper->GetVoiceCaptureSpecification(nullptr),
            kErrorInvalidParam);
  EXPECT_TRUE(rig_.helper->HasVoiceCapture());
  // The fields start with values that differ from the expected ones, so a field left unwritten is
  // noticed.
  VelkVoiceCaptureSpecification spec{3, 8, 48000, 2};
  ASSERT_EQ(rig_.helper->GetVoiceCaptureSpecification(&spec), kSuccess);
  EXPECT_EQ(spec.capture_format, 0u);
  EXPECT_EQ(spec.bits_per_sample, 16u);
  EXPECT_EQ(spec.samples_per_second, 11025u);
  EXPECT_EQ(spec.channels, 0u);
  // Reading the specification must not touch the sound device: no device is listed and no buffer
  // made.
  EXPECT_EQ(Counters().capture_enumerations, 0u);
  EXPECT_EQ(Counters().buffers_created, 0u);
  // Before any start nothing was set up.
  uint32_t written = 0;
  EXPECT_EQ(rig_.helper->GetCapturedVoiceData(nullptr, 0, &written),
            kErrorVoiceCaptureInitFailed);
}

TEST_F(VelkVoiceHelperCaptureTest, DefaultStartCapturesPacketsOf120msForGood) {
  // The game calls through the interface, with its defaults.
  IVelkVoiceHelper& game = *rig_.helper;
  // Default arguments follow the static type of the object, so calling through the interface is
  // what exercises the interface's defaults.
  ASSERT_EQ(game.SetupVoiceCapture({}), kSuccess);
  ASSERT_EQ(game.StartVoiceCapturing(), kSuccess);
  // Six steps of 40 ms make 240 ms, two packets of 120 ms. At 11025 samples per second a packet
  // has 1323 samples of 2 bytes, which is 2646 bytes.
  for (int i = 0; i < 6; ++i) advance_(40);
  // Polled, since the packets need not be ready at the moment the time has been moved forward.
  ASSERT_TRUE(WaitFor([&] { return Waiting() == 2 * 2646; }));
  const auto events = rig_.Events<velk_event::VoiceDataCapturedEvent>();
  // Two packets are waiting, but the game has been notified once.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].result, kSuccess);
  EXPECT_FALSE(events[0].is_last_package);
  EXPECT_EQ(rig_.helper->StopVoiceCapturing(), kSuccess);
  // Finalize stops the capture and drops it.
  rig_.helper->Finalize();
  // TearDown calls Finalize again after this, so a second call has to be harmless when the capture
  // is gone.
  EXPECT_FALSE(rig_.helper->HasVoiceCapture());
}

TEST_F(VelkVoiceHelperCaptureTest, DecodeVoiceGivesPcmBack) {
  // The first byte equals the length passed in: 8 bytes of header and 4 of sound make 12. The
  // sound bytes come back unchanged.
  uint8_t data[8 + 4] = {12, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
  uint8_t pcm[4] = {};
  uint32_t written = 0;
  ASSERT_EQ(rig_.helper->DecodeVoice(data, 12, pcm, 4, &written), kSuccess);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(pcm[3], 4);
  data[4] = 1;  // version 1
  EXPECT_EQ(rig_.helper->DecodeVoice(data, 12, pcm, 4, &written),
            kErrorVoiceCaptureInvalidData);
}

// A request without a reply ends after the time-out with its event.
TEST(VelkVoiceHelperTest, AnUnansweredCreateFailsAfterTheTimeOut) {
  VoiceRig rig;
  rig.helper->EnsureVoiceProtocol();
  rig.Settle();
  // Only this reply is held back, and only after start-up has settled, so the creation is the
  // request left waiting.
  rig.client->Withhold("ZPVOICE_RQ_CMD_GET_GROUP_ID");
  VelkResult result = kFailure;
  IVelkVoiceChannel* channel =
      rig.helper->AsyncCreateVoiceChannel({}, "x", "u", &result);
  EXPECT_EQ(result, kSuccess);
  rig.Settle();
  EXPECT_EQ(channel->GetJoinState(), kVelkVoiceChannelJoinStateCreating);
  // The rig's clock moves by hand, and overdue requests are ended by the explicit call below. No
  // settling follows, so state and event must be there when that call returns.
  rig.now += 5000;
  rig.helper->ExpireOverdueReplies();
  EXPECT_EQ(channel->GetJoinState(), kVelkVoiceChannelJoinStateCreateFailed);
  auto created = rig.Events<velk_event::CreateVoiceChannelResult>();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].result, kFailure);
  // The game's own text comes back with the failure, which lets it match the event to its request.
  EXPECT_STREQ(created[0].user_data.c_str(), "u");
  channel->Release();
}

TEST(VelkVoiceHelperTest, BrokenNetworkRefusesAndShows10) {
  VoiceRig rig;
  VelkResult result = kFailure;
  IVelkVoiceChannel* channel = rig.helper->OpenVoiceChannel(9, "x", &result);
  // The channel was opened before the break, so this checks that the report reaches existing
  // channels.
  rig.client->ReportNetwork(true);
  rig.Settle();
  EXPECT_EQ(channel->GetJoinState(), kVelkVoiceChannelJoinStateNetworkBroken);
  EXPECT_EQ(channel->AsyncJoinVoiceChannel("j"), kErrorVoiceNetworkBroken);
  IVelkVoiceChannel* created =
      rig.helper->AsyncCreateVoiceChannel({}, "y", "u", &result);
  // Unlike the offline refusal, this one still hands out a channel next to the error code, and the
  // game has to release it.
  EXPECT_EQ(result, kErrorVoiceNetworkBroken);
  rig.client->ReportNetwork(false);
  rig.Settle();
  // The refused creation is not taken up again after the reconnection: the channel falls back to
  // having no state.
  EXPECT_EQ(created->GetJoinState(), kVelkVoiceChannelJoinStateNone);
  channel->Release();
  created->Release();
}

}  // namespace
}  // namespace velk
