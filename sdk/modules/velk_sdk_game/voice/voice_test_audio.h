// Test support for the voice capture: the WAV fixture's samples and how
// closely two pieces of PCM agree.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_TEST_AUDIO_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_TEST_AUDIO_H_

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velk::testing {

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

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_TEST_AUDIO_H_
