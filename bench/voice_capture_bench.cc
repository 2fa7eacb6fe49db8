// The game's own voice capture against libopus called directly, interleaved:
// encoding one 120 ms packet through the packet writer against opus_encode
// of the same two frames, and DecodeVoice of that packet against opus_decode
// of its frames (goal: both within 1.2 times: the SDK adds only framing and
// copies). The process logger runs as a game has it. "rtf" is the time per
// packet over the 120 ms it holds.
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/interleaved_ratio.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk_game/voice/voice_opus_codec.h"

namespace {

constexpr uint32_t kPacketBytes = 2646;  // 120 ms at 11025 Hz
constexpr int kFrameSamples = 960;
constexpr double kPacketNs = 120e6;

void StartLogger(const benchmark::State&) {
  static const bool started = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velk_voice_bench_XXXXXX")
            .string();
    g3log::logger* logger = g3log::logger::Instance();
    return logger->InitInFolder(mkdtemp(pattern.data()), "bench") &&
           logger->SetLevel(velk::kLogWarning);
  }();
  (void)started;
}

std::vector<int16_t> Speech() {
  std::vector<int16_t> samples(kPacketBytes / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = i / 11025.0;
    samples[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 220 * t) +
                                      3000 * std::sin(2 * M_PI * 523 * t));
  }
  return samples;
}

OpusEncoder* MakeEncoder() {
  int err = 0;
  OpusEncoder* encoder = opus_encoder_create(velk::kVoiceOpusSampleRate, 1,
                                             OPUS_APPLICATION_AUDIO, &err);
  velk::ApplyVoiceEncoderSettings(encoder);
  return encoder;
}

void BM_EncodePacket120ms(benchmark::State& state) {
  const std::vector<int16_t> speech = Speech();
  OpusEncoder* ours_encoder = MakeEncoder();
  OpusEncoder* anchor_encoder = MakeEncoder();
  std::vector<uint8_t> output(22050);
  // The same frames the writer makes: 1323 samples and padding in two.
  std::vector<int16_t> frames(2 * kFrameSamples, 0);
  std::memcpy(frames.data(), speech.data(), kPacketBytes);
  std::vector<uint8_t> anchor_out(22050);
  auto ours = [&] {
    velk::VoicePacketWriter writer(ours_encoder, output.data(),
                                   static_cast<uint32_t>(output.size()),
                                   kFrameSamples);
    if (!writer.Begin()) return false;
    if (writer.Encode(reinterpret_cast<const uint8_t*>(speech.data()),
                      kPacketBytes) < 0) {
      return false;
    }
    benchmark::DoNotOptimize(writer.Finish());
    return true;
  };
  auto anchor = [&] {
    opus_encoder_ctl(anchor_encoder, OPUS_RESET_STATE);
    int at = 0;
    for (int f = 0; f < 2; ++f) {
      const int n = opus_encode(anchor_encoder, &frames[f * kFrameSamples],
                                kFrameSamples, anchor_out.data() + at, 4000);
      if (n < 0) return false;
      at += n;
    }
    benchmark::DoNotOptimize(anchor_out.data());
    return true;
  };
  velk::bench::MeasureAgainstAnchor(state, 20, ours, anchor);
  state.counters["rtf"] = state.counters["ours_ns"] / kPacketNs;
  opus_encoder_destroy(ours_encoder);
  opus_encoder_destroy(anchor_encoder);
}
BENCHMARK(BM_EncodePacket120ms)->Setup(StartLogger);

void BM_DecodeVoice120ms(benchmark::State& state) {
  const std::vector<int16_t> speech = Speech();
  OpusEncoder* encoder = MakeEncoder();
  std::vector<uint8_t> packet(22050);
  velk::VoicePacketWriter writer(encoder, packet.data(),
                                 static_cast<uint32_t>(packet.size()),
                                 kFrameSamples);
  writer.Begin();
  writer.Encode(reinterpret_cast<const uint8_t*>(speech.data()), kPacketBytes);
  packet.resize(writer.Finish());
  opus_encoder_destroy(encoder);
  // The frames as the anchor reads them: after the 20 bytes of headers.
  std::vector<std::pair<const uint8_t*, uint16_t>> frames;
  for (size_t at = 20; at + 2 <= packet.size();) {
    const uint16_t bytes = velk::GetLe16(&packet[at]);
    frames.push_back({&packet[at + 2], bytes});
    at += 2 + bytes;
  }
  int err = 0;
  OpusDecoder* ours_decoder =
      opus_decoder_create(velk::kVoiceOpusSampleRate, 1, &err);
  OpusDecoder* anchor_decoder =
      opus_decoder_create(velk::kVoiceOpusSampleRate, 1, &err);
  std::vector<uint8_t> pcm(2 * kPacketBytes);
  std::vector<int16_t> anchor_pcm(velk::kVoiceMaxFrameSamples);
  auto ours = [&] {
    uint32_t written = 0;
    return velk::DecodeVoiceData(ours_decoder, packet.data(),
                                 static_cast<uint32_t>(packet.size()),
                                 pcm.data(), static_cast<uint32_t>(pcm.size()),
                                 &written) == velk::kSuccess &&
           written == kPacketBytes;
  };
  auto anchor = [&] {
    opus_decoder_ctl(anchor_decoder, OPUS_RESET_STATE);
    for (const auto& [data, bytes] : frames) {
      if (opus_decode(anchor_decoder, data, bytes, anchor_pcm.data(),
                      velk::kVoiceMaxFrameSamples, 0) < 0) {
        return false;
      }
    }
    benchmark::DoNotOptimize(anchor_pcm.data());
    return true;
  };
  velk::bench::MeasureAgainstAnchor(state, 20, ours, anchor);
  state.counters["rtf"] = state.counters["ours_ns"] / kPacketNs;
  opus_decoder_destroy(ours_decoder);
  opus_decoder_destroy(anchor_decoder);
}
BENCHMARK(BM_DecodeVoice120ms)->Setup(StartLogger);

}  // namespace
BENCHMARK_MAIN();
