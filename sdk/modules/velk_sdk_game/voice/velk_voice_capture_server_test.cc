// The capture through the sound server: the sound-server libdsound.so beside
// the test, against a PulseAudio daemon the test starts itself (a null sink
// at the capture format, fed by paplay, its monitor the default source).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/paths.h"
#include "sdk/common/velk_event_id.h"
#include "sdk/modules/velk_sdk_game/voice/sound_server_test_support.h"
#include "sdk/modules/velk_sdk_game/voice/velk_voice_capture.h"
#include "sdk/modules/velk_sdk_game/voice/voice_capture_test_support.h"
#include "sdk/modules/velk_sdk_game/voice/voice_opus_codec.h"

namespace velk {
namespace {

using testing::SoundServer;
using testing::WaitFor;

constexpr uint32_t kPacketMs = 200;
constexpr uint32_t kPacketPcmBytes = kPacketMs / 40 * 882;
constexpr uint32_t kSecondBytes = 22050;

uint32_t Le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The best normalised correlation of `pcm` with any stretch of the looped
// `source` of the same length (the capture starts anywhere in the loop).
double BestCorrelation(const std::vector<uint8_t>& pcm,
                       const std::vector<uint8_t>& source) {
  const size_t n = pcm.size() / 2;
  const size_t period = source.size() / 2;
  std::vector<int16_t> a(n), loop(period + n);
  std::memcpy(a.data(), pcm.data(), n * 2);
  for (size_t i = 0; i < loop.size(); ++i) {
    std::memcpy(&loop[i], &source[(i % period) * 2], 2);
  }
  double aa = 0;
  for (int16_t x : a) aa += double(x) * x;
  double best = 0;
  for (size_t lag = 0; lag < period; ++lag) {
    double ab = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
      ab += double(a[i]) * loop[lag + i];
      bb += double(loop[lag + i]) * loop[lag + i];
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

class VelkVoiceCaptureServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SoundServer::Installed()) {
      GTEST_SKIP() << "pulseaudio, pactl and paplay are needed "
                      "(tools/install_deps.sh installs them)";
    }
    server_ = std::make_unique<SoundServer>();
    ASSERT_TRUE(server_->ready()) << "the test's sound server did not start";
    wav_ = server_->dir() + "/voice.wav";
    ASSERT_TRUE(testing::WriteLoopedVoiceWav(wav_, 5));
    VoiceCaptureOutside outside;
    outside.fire = events_.Fire();
    // The sound-server module sits beside the test, as beside the library.
    outside.module_dir = platform::ExecutableDir();
    capture_ = VelkVoiceCapture::Create(std::move(outside));
  }

  void TearDown() override {
    if (capture_) capture_->Shutdown();
    capture_.reset();
    server_.reset();
  }

  // Everything waiting, as one voice data buffer (empty when nothing is).
  std::vector<uint8_t> ReadAll(VelkResult* result = nullptr) {
    return testing::ReadAllCaptured(capture_.get(), result);
  }

  // `count` packets' worth read (whole Opus packets, or PCM of as many
  // packets), as one voice data buffer; empty when they do not come.
  std::vector<uint8_t> Packets(uint32_t format, size_t count) {
    std::vector<uint8_t> payload;
    size_t have = 0;
    WaitFor([&] {
      const std::vector<uint8_t> data = ReadAll();
      if (format == kVoiceFormatPcm) {
        const size_t wanted = count * kPacketPcmBytes - payload.size();
        const size_t take =
            std::min(wanted, data.size() > kVoiceHeaderBytes
                                 ? data.size() - kVoiceHeaderBytes
                                 : size_t{0});
        payload.insert(payload.end(), data.begin() + kVoiceHeaderBytes,
                       data.begin() + kVoiceHeaderBytes + take);
        have = payload.size() / kPacketPcmBytes;
        return have >= count;
      }
      for (size_t at = kVoiceHeaderBytes; at + 4 <= data.size() && have < count;
           ++have) {
        const uint32_t length = Le32(&data[at]);
        payload.insert(payload.end(), data.begin() + at,
                       data.begin() + at + length);
        at += length;
      }
      return have >= count;
    });
    if (have < count) return {};
    std::vector<uint8_t> buffer(kVoiceHeaderBytes);
    WriteVoiceHeader(buffer.data(),
                     static_cast<uint32_t>(kVoiceHeaderBytes + payload.size()),
                     format);
    buffer.insert(buffer.end(), payload.begin(), payload.end());
    return buffer;
  }

  std::vector<testing::Captured> Events() { return events_.Get(); }

  std::unique_ptr<SoundServer> server_;
  std::string wav_;
  std::shared_ptr<VelkVoiceCapture> capture_;
  testing::CapturedEvents events_;
};

// One second captured from the server's source and decoded back is the
// sound that was played, and one second long: as PCM and as Opus. Each
// format hears the 2 s sound from its start, alone: played once for both, a
// slow build's second capture reached past its end.
TEST_F(VelkVoiceCaptureServerTest, ASecondCapturedDecodesBackToTheSource) {
  for (uint32_t format : {kVoiceFormatPcm, kVoiceFormatOpus}) {
    SCOPED_TRACE(format == kVoiceFormatOpus ? "opus" : "pcm");
    ASSERT_TRUE(server_->Play(wav_));
    ASSERT_EQ(capture_->SetupVoiceCapture(format, nullptr), kSuccess);
    ASSERT_EQ(capture_->StartVoiceCapturing(kPacketMs, true), kSuccess);
    // The first packets may hold the silence before the player started.
    ASSERT_FALSE(Packets(format, 3).empty());
    const std::vector<uint8_t> second =
        Packets(format, kSecondBytes / kPacketPcmBytes);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(capture_->Stop(false, false), kSuccess);
    server_->StopPlaying();
    ASSERT_TRUE(WaitFor([&] {
      return capture_->SetupVoiceCapture(format, nullptr) == kSuccess;
    }));

    // The size asked for Opus data is twice what it decodes to.
    uint32_t needed = 0;
    ASSERT_EQ(capture_->DecodeVoice(second.data(),
                                    static_cast<uint32_t>(second.size()),
                                    nullptr, 0, &needed),
              kSuccess);
    std::vector<uint8_t> pcm(needed);
    uint32_t written = 0;
    ASSERT_EQ(capture_->DecodeVoice(second.data(),
                                    static_cast<uint32_t>(second.size()),
                                    pcm.data(), needed, &written),
              kSuccess);
    EXPECT_EQ(written, kSecondBytes);  // 11025 samples: one second
    pcm.resize(written);
    EXPECT_GT(BestCorrelation(pcm, testing::VoiceWavPcm()), 0.9);
  }
}

// PULSE_SOURCE names the microphone, as for any of the server's programs:
// the voice is played into a second null sink, whose monitor it names, and
// the default source (the first sink's monitor) hears nothing.
TEST_F(VelkVoiceCaptureServerTest, PulseSourceChoosesTheMicrophone) {
  ASSERT_TRUE(server_->Pactl({"load-module", "module-null-sink",
                              "sink_name=velk_chosen", "rate=11025",
                              "channels=1", "format=s16le"}));
  ASSERT_TRUE(server_->Play(wav_, "velk_chosen"));
  const char* before = std::getenv("PULSE_SOURCE");
  const std::string kept = before != nullptr ? before : "";
  setenv("PULSE_SOURCE", "velk_chosen.monitor", 1);
  ASSERT_EQ(capture_->SetupVoiceCapture(kVoiceFormatPcm, nullptr), kSuccess);
  const VelkResult started = capture_->StartVoiceCapturing(kPacketMs, true);
  if (before != nullptr) {
    setenv("PULSE_SOURCE", kept.c_str(), 1);
  } else {
    unsetenv("PULSE_SOURCE");
  }
  ASSERT_EQ(started, kSuccess);
  ASSERT_FALSE(Packets(kVoiceFormatPcm, 3).empty());
  const std::vector<uint8_t> second =
      Packets(kVoiceFormatPcm, kSecondBytes / kPacketPcmBytes);
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(capture_->Stop(false, false), kSuccess);
  const std::vector<uint8_t> pcm(second.begin() + kVoiceHeaderBytes,
                                 second.end());
  EXPECT_GT(BestCorrelation(pcm, testing::VoiceWavPcm()), 0.9);
}

// Device errors end in results, never a wait without end: no server is no
// device (20001); a source or a server that goes away mid-capture ends it
// with 20002, announced by 19002 with that result as the last package.
TEST_F(VelkVoiceCaptureServerTest, DeviceErrorsEndInCaptureResults) {
  {
    const char* reachable = std::getenv("PULSE_SERVER");
    const std::string kept = reachable;
    setenv("PULSE_SERVER", ("unix:" + server_->dir() + "/none").c_str(), 1);
    EXPECT_EQ(capture_->StartVoiceCapturing(kPacketMs, true),
              kErrorVoiceCaptureInitFailed);
    setenv("PULSE_SERVER", kept.c_str(), 1);
  }
  struct Case {
    const char* what;
    bool kill_server;
  } const kCases[] = {{"the source goes", false}, {"the server dies", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    events_.Clear();
    ASSERT_EQ(capture_->SetupVoiceCapture(kVoiceFormatPcm, nullptr), kSuccess);
    ASSERT_EQ(capture_->StartVoiceCapturing(kPacketMs, true), kSuccess);
    ASSERT_TRUE(WaitFor([&] { return !Events().empty(); }));
    if (c.kill_server) {
      server_->Kill();
    } else {
      ASSERT_TRUE(server_->Pactl({"unload-module", "module-null-sink"}));
    }
    ASSERT_TRUE(WaitFor([&] {
      const auto events = Events();
      return !events.empty() &&
             events.back().result == kErrorVoiceCaptureDeviceLost;
    }));
    EXPECT_TRUE(Events().back().last);
    // What came before the loss can still be read; then the loss is told.
    VelkResult result = kSuccess;
    ReadAll(&result);
    ReadAll(&result);
    EXPECT_EQ(result, kErrorVoiceCaptureDeviceLost);
    // With the device gone a new start finds none.
    EXPECT_EQ(capture_->StartVoiceCapturing(kPacketMs, true),
              kErrorVoiceCaptureInitFailed);
    if (!c.kill_server) {
      ASSERT_TRUE(server_->Pactl({"load-module", "module-null-sink",
                                  "sink_name=velk_null", "rate=11025",
                                  "channels=1", "format=s16le"}));
    }
  }
}

}  // namespace
}  // namespace velk
