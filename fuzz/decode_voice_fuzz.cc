// DecodeVoice over voice data from another player: the size query, a decode
// into the size it asked for, and one into a short buffer. The input is
// tried as it came and with its header's length made to agree, so the
// packets behind the header are reached too.
#include <opus/opus.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/modules/velk_sdk_game/voice/voice_opus_codec.h"

namespace {

volatile uint32_t g_touched = 0;

OpusDecoder* Decoder() {
  static OpusDecoder* decoder = [] {
    int err = 0;
    return opus_decoder_create(velk::kVoiceOpusSampleRate, 1, &err);
  }();
  return decoder;
}

void DecodeAll(const std::vector<uint8_t>& data) {
  const uint32_t length = static_cast<uint32_t>(data.size());
  uint32_t needed = 0;
  velk::VelkResult result = velk::DecodeVoiceData(Decoder(), data.data(),
                                                  length, nullptr, 0, &needed);
  // The query may ask for more than any real packet yields; cap the test's
  // own allocation, not what is decoded into it.
  const uint32_t capacity =
      result == velk::kSuccess && needed < (1u << 20) ? needed : 4096;
  for (uint32_t size : {capacity, capacity / 3}) {
    // Never a null buffer: that would be a size query again.
    std::vector<uint8_t> pcm(size + 1);
    uint32_t written = 0;
    result = velk::DecodeVoiceData(Decoder(), data.data(), length, pcm.data(),
                                   size, &written);
    if (written > size) __builtin_trap();
    for (uint32_t i = 0; i < written; i += 64) g_touched = g_touched + pcm[i];
    g_touched = g_touched + static_cast<uint32_t>(result);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::vector<uint8_t> input(data, data + size);
  DecodeAll(input);
  if (input.size() >= 4) {
    velk::PutLe32(input.data(), static_cast<uint32_t>(input.size()));
    DecodeAll(input);
  }
  return 0;
}
