// Test support for the voice capture: the WAV fixture's samples, how
// closely two pieces of PCM agree, the sound-capture stand-in's controls and
// a bounded wait.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_CAPTURE_TEST_SUPPORT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_CAPTURE_TEST_SUPPORT_H_

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/module.h"
#include "platform/paths.h"
#include "sandbox/dsound/dsound_control.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_event_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/modules/velk_sdk_game/voice/velk_voice_capture.h"
#include "sdk/public/velk_voice_types.h"

namespace velk::testing {

// What event 19002 told, as a capture's `fire` hands it over.
struct Captured {
  VelkResult result;
  bool last;
};
class CapturedEvents {
 public:
  // For VoiceCaptureOutside::fire: keeps 19002, frees every event.
  std::function<void(int32_t, EventBase*)> Fire() {
    return [this](int32_t id, EventBase* event) {
      auto* captured = static_cast<velk_event::VoiceDataCapturedEvent*>(event);
      std::lock_guard<std::mutex> hold(lock_);
      if (id == kVelkEventVoiceChannelDataCaptured) {
        events_.push_back({captured->result, captured->is_last_package});
      }
      delete event;
    };
  }
  std::vector<Captured> Get() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    events_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<Captured> events_;
};

// Everything `capture` has waiting, as one voice data buffer (empty unless
// the read answered 0, which `*result` gets).
inline std::vector<uint8_t> ReadAllCaptured(VelkVoiceCapture* capture,
                                            VelkResult* result = nullptr) {
  std::vector<uint8_t> out(30000);
  uint32_t written = 0;
  const VelkResult r = capture->GetCapturedVoiceData(
      out.data(), static_cast<uint32_t>(out.size()), &written);
  if (result != nullptr) *result = r;
  out.resize(r == kSuccess ? written : 0);
  return out;
}

// Waits for `done` with a generous bound: the machine is shared.
inline bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// The folder of the stand-in libdsound.so, beside the test (the test's own
// folder holds the sound-server module).
inline std::string DsoundStandinDir() {
  return platform::ExecutableDir() + "/dsound_standin";
}

// The stand-in libdsound.so in `dir`, as the capture loads it: the same path
// gives the same module.
class DsoundStandin {
 public:
  explicit DsoundStandin(const std::string& dir = DsoundStandinDir())
      : module_(platform::LoadModule(dir + "/" +
                                     platform::ModuleFileName("dsound"))) {
    if (module_ == nullptr) return;
    advance_ = reinterpret_cast<sandbox::DsStandinAdvanceFn>(
        platform::GetModuleExport(module_, sandbox::kDsStandinAdvanceName));
    counters_ = reinterpret_cast<sandbox::DsStandinCountersFn>(
        platform::GetModuleExport(module_, sandbox::kDsStandinCountersName));
    reinterpret_cast<sandbox::DsStandinResetFn>(
        platform::GetModuleExport(module_, sandbox::kDsStandinResetName))();
  }
  ~DsoundStandin() { platform::FreeModule(module_); }
  DsoundStandin(const DsoundStandin&) = delete;
  DsoundStandin& operator=(const DsoundStandin&) = delete;

  bool loaded() const { return advance_ != nullptr && counters_ != nullptr; }
  platform::ModuleHandle module() const { return module_; }
  void Advance(uint32_t milliseconds) const { advance_(milliseconds); }
  sandbox::DsStandinCounters Counters() const {
    sandbox::DsStandinCounters c;
    counters_(&c);
    return c;
  }

 private:
  platform::ModuleHandle module_;
  sandbox::DsStandinAdvanceFn advance_ = nullptr;
  sandbox::DsStandinCountersFn counters_ = nullptr;
};

// 2 s of 11025 Hz mono 16-bit speech-band tones.
inline std::string VoiceWavPath() {
  return std::string(VELK_VOICE_TESTDATA) + "/voice_11025_mono.wav";
}

// The PCM bytes of the fixture (its data chunk follows a 44-byte header).
inline std::vector<uint8_t> VoiceWavPcm() {
  std::ifstream in(VoiceWavPath(), std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
  return file.size() > 44 ? std::vector<uint8_t>(file.begin() + 44, file.end())
                          : std::vector<uint8_t>();
}

// Normalised correlation at lag 0 of two 16-bit PCM pieces (1 is equal).
inline double PcmCorrelation(const uint8_t* a, const uint8_t* b, size_t bytes) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    int16_t x, y;
    std::memcpy(&x, a + i, 2);
    std::memcpy(&y, b + i, 2);
    ab += double(x) * y;
    aa += double(x) * x;
    bb += double(y) * y;
  }
  return aa == 0 || bb == 0 ? 0 : ab / std::sqrt(aa * bb);
}

}  // namespace velk::testing

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_CAPTURE_TEST_SUPPORT_H_
