// Two players in one voice channel (velk_voice.h), run by
// `velk_sandbox_run --players 2 --voice voice_team`: player 1 creates the
// channel and joins it (events 19001, 19003) and invites player 2 (19005);
// player 2 joins on the invitation (19007). Once each sees the other as a
// member (19008) it switches its speaking on, and each prints the other's
// speaking state (19011).
//
// With `--capture FILE` the game instead captures one second of its own
// microphone as Opus (19002, GetCapturedVoiceData), decodes it back with
// DecodeVoice and writes the PCM (16-bit mono at 11025 Hz, the capture
// format) to FILE: the sound a game would play.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "example_loop.h"
#include "sdk/public/velk_player.h"
#include "sdk/public/velk_voice.h"

namespace {

bool Contains(const velk::VelkArray<velk::VelkID>& ids, uint64_t id) {
  for (uint32_t i = 0; i < ids.size(); ++i) {
    if (ids.Item(i).id == id) return true;
  }
  return false;
}

uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Captures `packets` packets of 200 ms after skipping the first two (the
// microphone's first sound may be the silence before anyone speaks) and
// decodes them back; false when the capture does not deliver.
bool CaptureAndDecode(example::ExitWatch* watch, const char* out_file) {
  velk::IVelkVoiceHelper* voice = VelkFactory()->VelkVoiceHelper();
  constexpr size_t kSkip = 2;
  constexpr size_t kPackets = 5;  // 5 x 200 ms: one second
  velk::VelkVoiceCaptureOption option;
  option.voice_data_format = 1;  // Opus
  if (voice->SetupVoiceCapture(option) != velk::kSuccess) return false;
  const velk::VelkResult started = voice->StartVoiceCapturing(200, true);
  std::printf("voice_team: StartVoiceCapturing answered %d\n", started);
  if (started != velk::kSuccess) return false;
  std::vector<uint8_t> packets;
  size_t seen = 0;
  velk::VelkResult lost = velk::kSuccess;
  example::Listener captured(
      velk::kVelkEventVoiceChannelDataCaptured, [&](velk::EventBase* event) {
        if (event->result != velk::kSuccess) lost = event->result;
        // Everything waiting, whole packets laid end to end after the
        // 8-byte header.
        std::vector<uint8_t> data(30000);
        uint32_t written = 0;
        if (voice->GetCapturedVoiceData(data.data(),
                                        static_cast<uint32_t>(data.size()),
                                        &written) != velk::kSuccess) {
          return;
        }
        for (size_t at = 8; at + 4 <= written; ++seen) {
          const uint32_t length = Le32(&data[at]);
          if (seen >= kSkip && seen < kSkip + kPackets) {
            packets.insert(packets.end(), data.begin() + at,
                           data.begin() + at + length);
          }
          at += length;
        }
      });
  example::RunFrames(
      watch, [&] { return seen >= kSkip + kPackets || lost != 0; }, 1000);
  voice->StopVoiceCapturing();
  if (seen < kSkip + kPackets) {
    std::printf("voice_team: capture ended with %d\n", lost);
    return false;
  }
  std::vector<uint8_t> buffer(8);
  const uint32_t total = static_cast<uint32_t>(8 + packets.size());
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(total >> 8 * i);
  buffer[6] = 1;  // version 0, format 1: Opus
  buffer.insert(buffer.end(), packets.begin(), packets.end());
  // A size query answers twice the PCM bytes the data decodes to.
  uint32_t room = 0;
  voice->DecodeVoice(buffer.data(), total, nullptr, 0, &room);
  std::vector<uint8_t> pcm(room);
  uint32_t pcm_bytes = 0;
  const velk::VelkResult decoded =
      voice->DecodeVoice(buffer.data(), total, pcm.data(), room, &pcm_bytes);
  std::printf("voice_team: decoded %u bytes (%u ms at 11025 Hz), result %d\n",
              pcm_bytes, pcm_bytes / 2 * 1000 / 11025, decoded);
  if (FILE* out = std::fopen(out_file, "wb")) {
    std::fwrite(pcm.data(), 1, pcm_bytes, out);
    std::fclose(out);
  }
  return decoded == velk::kSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  const char* capture_file = nullptr;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--capture") == 0) capture_file = argv[i + 1];
  }
  // The game id the run names (--game-id), 2100 unless VOICE_TEAM_GAME_ID
  // says otherwise.
  const char* id_text = std::getenv("VOICE_TEAM_GAME_ID");
  const uint64_t game_id =
      id_text != nullptr ? std::strtoull(id_text, nullptr, 10) : 2100;
  example::ExitWatch watch;
  if (!example::Start(game_id, argc, argv, &watch)) return 1;
  if (capture_file != nullptr) {
    const bool ok = CaptureAndDecode(&watch, capture_file);
    example::Stop(&watch);
    return ok ? 0 : 1;
  }
  velk::IVelkVoiceHelper* voice = VelkFactory()->VelkVoiceHelper();
  const uint64_t me = VelkFactory()->VelkPlayer()->GetVelkID().id;
  const bool first = me == 1001;
  const uint64_t other = first ? 1002 : 1001;
  velk::IVelkVoiceChannel* channel = nullptr;
  bool speaking_sent = false;
  bool heard = false;
  {
    example::Listener joined(
        velk::kVelkEventVoiceChannelJoinedResult, [&](velk::EventBase* event) {
          std::printf("voice_team: %llu joined, result %d\n",
                      static_cast<unsigned long long>(me), event->result);
          if (!first || event->result != velk::kSuccess) return;
          velk::VelkArray<velk::VelkID> invited;
          invited.push_back(velk::VelkID(other));
          std::printf("voice_team: AsyncAddUsers answered %d\n",
                      channel->AsyncAddUsers(invited, "invite"));
        });
    example::Listener added(
        velk::kVelkEventVoiceChannelAddUsersResult,
        [&](velk::EventBase* event) {
          auto* result =
              static_cast<velk::velk_event::VoiceChannelAddUsersResult*>(event);
          std::printf("voice_team: invited %llu, result %d\n",
                      Contains(result->success_ids, other)
                          ? static_cast<unsigned long long>(other)
                          : 0ull,
                      event->result);
        });
    example::Listener invitation(
        velk::kVelkEventVoiceChannelInviteEvent, [&](velk::EventBase* event) {
          auto* invite =
              static_cast<velk::velk_event::VoiceChannelInviteEvent*>(event);
          std::printf("voice_team: invited to \"%s\"\n",
                      invite->channel_name.c_str());
          if (channel != nullptr) return;
          velk::VelkResult result = velk::kFailure;
          channel = voice->OpenVoiceChannel(invite->voice_channel_id,
                                            invite->channel_name, &result);
          if (channel != nullptr) channel->AsyncJoinVoiceChannel("invited");
        });
    example::Listener members(
        velk::kVelkEventVoiceChannelMemberChangedEvent,
        [&](velk::EventBase* event) {
          auto* changed =
              static_cast<velk::velk_event::VoiceChannelMemeberChangedEvent*>(
                  event);
          std::printf("voice_team: %u members\n", changed->member_ids.size());
          // The other hears our speaking only once it is in the channel.
          if (!speaking_sent && Contains(changed->member_ids, other)) {
            speaking_sent = true;
            std::printf("voice_team: SetSelfSpeaking answered %d\n",
                        channel->SetSelfSpeaking(true));
          }
        });
    example::Listener speaking(
        velk::kVelkEventVoiceChannelSpeakingUsersChangedEvent,
        [&](velk::EventBase* event) {
          auto* changed = static_cast<
              velk::velk_event::VoiceChannelSpeakingUsersChangedEvent*>(event);
          if (!heard && Contains(changed->speaking_users, other)) {
            heard = true;
            std::printf("voice_team: %llu hears %llu speaking\n",
                        static_cast<unsigned long long>(me),
                        static_cast<unsigned long long>(other));
          }
        });
    if (first) {
      velk::CreateVoiceChannelOption options;
      options.join_channel_after_created = true;
      velk::VelkResult result = velk::kFailure;
      channel =
          voice->AsyncCreateVoiceChannel(options, "team", "create", &result);
      std::printf("voice_team: AsyncCreateVoiceChannel answered %d\n", result);
    }
    // Until the platform says exit: the other player may still wait to
    // hear this one.
    example::RunFrames(
        &watch, [] { return false; }, 100000);
    if (!heard) std::printf("voice_team: heard nobody\n");
    if (channel != nullptr) channel->Release();
  }
  example::Stop(&watch);
  return heard ? 0 : 1;
}
