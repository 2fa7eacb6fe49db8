// The game's own voice capture against libopus called directly, interleaved:
// encoding one 120 ms packet through the packet writer against opus_encode
// of the same two frames, and DecodeVoice of that packet against opus_decode
// of its frames; then one second as a game meets it: captured through the
// capture object (its thread, the stand-in device, 200 ms Opus packets
// handed to the game's callback) against opus_encode of the same PCM in the
// same frames, and DecodeVoice of that second against opus_decode of its
// frames (goal: all within 1.2 times: the SDK adds only the device, framing
// and copies). The process logger runs as a game has it. "rtf" is the time
// per packet (or second) over the sound it holds.
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/game_logger.h"
#include "bench/interleaved_ratio.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "sandbox/dsound/dsound_control.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk_game/voice/velk_voice_capture.h"
#include "sdk/modules/velk_sdk_game/voice/voice_opus_codec.h"

namespace {

constexpr uint32_t kPacketBytes = 2646;  // 120 ms at 11025 Hz
constexpr int kFrameSamples = 960;
constexpr double kPacketNs = 120e6;

void StartLogger(const benchmark::State&) {
  static const bool started =
      velk::bench::StartGameLogger() &&
      g3log::logger::Instance()->SetLevel(velk::kLogWarning);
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

// One second as the capture delivers it: five packets of 200 ms.
constexpr uint32_t kSecondPacketMs = 200;
constexpr uint32_t kSecondPacketBytes = kSecondPacketMs / 40 * 882;
constexpr int kSecondPackets = 5;
constexpr double kSecondNs = 1e9;

// The fixture's first second (the stand-in loops the whole file).
std::vector<uint8_t> FixtureSecond() {
  std::ifstream in(std::string(VELK_VOICE_TESTDATA) + "/voice_11025_mono.wav",
                   std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
  if (file.size() < 44 + kSecondPackets * kSecondPacketBytes) return {};
  return std::vector<uint8_t>(
      file.begin() + 44,
      file.begin() + 44 + kSecondPackets * kSecondPacketBytes);
}

// What the game's callback has been handed.
std::atomic<int> g_packets{0};
std::vector<uint8_t> g_last_packet;
void CountPacket(uint32_t format, bool, const void* data, uint32_t length) {
  if (format != velk::kVoiceFormatOpus) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  g_last_packet.assign(bytes, bytes + length);
  g_packets.fetch_add(1);
}

// libopus on its own, framed as the packet writer frames one packet: reset,
// then whole frames of `frame` samples, the last padded with silence.
bool EncodeDirectly(OpusEncoder* encoder, const int16_t* samples, int count,
                    int frame, std::vector<int16_t>* scratch,
                    std::vector<uint8_t>* out) {
  opus_encoder_ctl(encoder, OPUS_RESET_STATE);
  scratch->assign(frame, 0);
  int at = 0;
  for (int done = 0; done < count; done += frame) {
    const int take = std::min(frame, count - done);
    std::fill(scratch->begin(), scratch->end(), 0);
    std::memcpy(scratch->data(), samples + done, take * 2);
    const int n = opus_encode(encoder, scratch->data(), frame, out->data() + at,
                              static_cast<int>(out->size()) - at);
    if (n < 0) return false;
    at += n;
  }
  benchmark::DoNotOptimize(out->data());
  return true;
}

void BM_CaptureAndEncode1s(benchmark::State& state) {
  const std::vector<uint8_t> second = FixtureSecond();
  const std::string dir = velk::platform::ExecutableDir() + "/dsound_standin";
  setenv("VELK_DSOUND_WAV",
         (std::string(VELK_VOICE_TESTDATA) + "/voice_11025_mono.wav").c_str(),
         1);
  velk::platform::ModuleHandle standin = velk::platform::LoadModule(
      dir + "/" + velk::platform::ModuleFileName("dsound"));
  auto advance = reinterpret_cast<velk::sandbox::DsStandinAdvanceFn>(
      standin == nullptr ? nullptr
                         : velk::platform::GetModuleExport(
                               standin, velk::sandbox::kDsStandinAdvanceName));
  if (second.empty() || advance == nullptr) {
    state.SkipWithError("the stand-in or the fixture is missing");
    return;
  }
  velk::VoiceCaptureOutside outside;
  outside.fire = [](int32_t, velk::EventBase* event) { delete event; };
  outside.module_dir = dir;
  std::shared_ptr<velk::VelkVoiceCapture> capture =
      velk::VelkVoiceCapture::Create(std::move(outside));
  capture->SetupVoiceCapture(velk::kVoiceFormatOpus, &CountPacket);
  if (capture->StartVoiceCapturing(kSecondPacketMs, true) != velk::kSuccess) {
    state.SkipWithError("the capture did not start");
    return;
  }
  const int frame = velk::OpusFrameSamplesForPacket(kSecondPacketBytes);
  OpusEncoder* anchor_encoder = MakeEncoder();
  std::vector<int16_t> samples(second.size() / 2);
  std::memcpy(samples.data(), second.data(), second.size());
  std::vector<int16_t> scratch;
  std::vector<uint8_t> anchor_out(22050);
  // One second through the device: each packet's time passes on the
  // stand-in's clock and the capture thread reads, encodes and hands it on.
  auto ours = [&] {
    for (int p = 0; p < kSecondPackets; ++p) {
      const int before = g_packets.load();
      advance(kSecondPacketMs);
      while (g_packets.load() == before) std::this_thread::yield();
    }
    return true;
  };
  auto anchor = [&] {
    for (int p = 0; p < kSecondPackets; ++p) {
      if (!EncodeDirectly(anchor_encoder, &samples[p * kSecondPacketBytes / 2],
                          kSecondPacketBytes / 2, frame, &scratch,
                          &anchor_out)) {
        return false;
      }
    }
    return true;
  };
  velk::bench::MeasureAgainstAnchor(state, 3, ours, anchor);
  state.counters["rtf"] = state.counters["ours_ns"] / kSecondNs;
  capture->Shutdown();
  opus_encoder_destroy(anchor_encoder);
  velk::platform::FreeModule(standin);
}
BENCHMARK(BM_CaptureAndEncode1s)->Setup(StartLogger)->UseRealTime();

void BM_DecodeVoice1s(benchmark::State& state) {
  const std::vector<uint8_t> second = FixtureSecond();
  if (second.empty()) {
    state.SkipWithError("the fixture is missing");
    return;
  }
  // The second as the capture lays it out: five packets after one header.
  OpusEncoder* encoder = MakeEncoder();
  const int frame = velk::OpusFrameSamplesForPacket(kSecondPacketBytes);
  std::vector<uint8_t> data(velk::kVoiceHeaderBytes);
  std::vector<uint8_t> packet(22050);
  for (int p = 0; p < kSecondPackets; ++p) {
    velk::VoicePacketWriter writer(encoder, packet.data(),
                                   static_cast<uint32_t>(packet.size()), frame);
    writer.Begin();
    writer.Encode(second.data() + p * kSecondPacketBytes, kSecondPacketBytes);
    const uint32_t total = writer.Finish();
    data.insert(data.end(), packet.begin() + velk::kVoiceHeaderBytes,
                packet.begin() + total);
  }
  velk::WriteVoiceHeader(data.data(), static_cast<uint32_t>(data.size()),
                         velk::kVoiceFormatOpus);
  opus_encoder_destroy(encoder);
  // The frames as the anchor reads them, packet by packet.
  std::vector<std::vector<std::pair<const uint8_t*, uint16_t>>> frames;
  for (size_t at = velk::kVoiceHeaderBytes; at + 12 <= data.size();) {
    const uint32_t length = velk::GetLe32(&data[at]);
    frames.emplace_back();
    for (size_t f = at + 12; f + 2 <= at + length;) {
      const uint16_t bytes = velk::GetLe16(&data[f]);
      frames.back().push_back({&data[f + 2], bytes});
      f += 2 + bytes;
    }
    at += length;
  }
  int err = 0;
  OpusDecoder* ours_decoder =
      opus_decoder_create(velk::kVoiceOpusSampleRate, 1, &err);
  OpusDecoder* anchor_decoder =
      opus_decoder_create(velk::kVoiceOpusSampleRate, 1, &err);
  std::vector<uint8_t> pcm(2 * second.size());
  std::vector<int16_t> anchor_pcm(velk::kVoiceMaxFrameSamples);
  auto ours = [&] {
    uint32_t written = 0;
    return velk::DecodeVoiceData(ours_decoder, data.data(),
                                 static_cast<uint32_t>(data.size()), pcm.data(),
                                 static_cast<uint32_t>(pcm.size()),
                                 &written) == velk::kSuccess &&
           written == second.size();
  };
  auto anchor = [&] {
    for (const auto& packet_frames : frames) {
      opus_decoder_ctl(anchor_decoder, OPUS_RESET_STATE);
      for (const auto& [bytes, size] : packet_frames) {
        if (opus_decode(anchor_decoder, bytes, size, anchor_pcm.data(),
                        velk::kVoiceMaxFrameSamples, 0) < 0) {
          return false;
        }
      }
    }
    benchmark::DoNotOptimize(anchor_pcm.data());
    return true;
  };
  velk::bench::MeasureAgainstAnchor(state, 5, ours, anchor);
  state.counters["rtf"] = state.counters["ours_ns"] / kSecondNs;
  opus_decoder_destroy(ours_decoder);
  opus_decoder_destroy(anchor_decoder);
}
BENCHMARK(BM_DecodeVoice1s)->Setup(StartLogger);

}  // namespace
BENCHMARK_MAIN();
