// Creates a voice channel and joins it (events 19001 and 19003): the voice
// service (velk_voice.h). The platform's voice client runs the channel and
// answers in its own time; where the client is missing the handle still comes
// back, with kResultVoiceCrossMissing (20009) in `result`, and no event
// follows.
#include <cstdio>

#include "example_loop.h"
#include "sdk/public/velk_voice.h"

int main(int argc, char** argv) {
  example::ExitWatch watch;
  if (!example::Start(2100, argc, argv, &watch)) return 1;
  velk::IVelkVoiceHelper* voice = VelkFactory()->VelkVoiceHelper();
  velk::VelkVoiceCaptureSpecification spec;
  voice->GetVoiceCaptureSpecification(&spec);
  std::printf("voice_channel: capture %u Hz, %u bits\n",
              spec.samples_per_second, spec.bits_per_sample);
  {
    example::Listener created(
        velk::kVelkEventVoiceChannelCreateResult, [](velk::EventBase* event) {
          auto* made =
              static_cast<velk::velk_event::CreateVoiceChannelResult*>(event);
          std::printf(
              "voice_channel: created %llu, result %d\n",
              static_cast<unsigned long long>(made->voice_channel_id.id),
              event->result);
        });
    example::Listener joined(
        velk::kVelkEventVoiceChannelJoinedResult, [](velk::EventBase* event) {
          std::printf("voice_channel: joined, result %d\n", event->result);
        });
    velk::CreateVoiceChannelOption options;
    options.join_channel_after_created = true;
    velk::VelkResult result = velk::kFailure;
    velk::IVelkVoiceChannel* channel =
        voice->AsyncCreateVoiceChannel(options, "squad", "create", &result);
    std::printf("voice_channel: AsyncCreateVoiceChannel answered %d\n", result);
    if (channel != nullptr) {
      if (result == velk::kSuccess) {
        example::RunFrames(
            &watch, [&] { return joined.count > 0; }, 300);
        if (joined.count == 0) std::printf("voice_channel: no answer yet\n");
      }
      // Leaves the channel when joined, and frees the handle.
      channel->Release();
    }
  }
  example::Stop(&watch);
  return 0;
}
