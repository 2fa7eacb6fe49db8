#include "sdk/modules/velk_sdk_game/voice/voice_opus_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "sdk/common/velk_log.h"

namespace velk {
namespace {

constexpr uint32_t kReservedHeadBytes =
    kVoiceHeaderBytes + kVoicePacketHeadBytes;

// Walks the packets of an Opus payload by their stored lengths. False at the
// first length below a packet head or reaching past the end; `pcm_bytes`
// (when given) receives the sum of the recorded PCM counts.
bool WalkPackets(const uint8_t* at, const uint8_t* end, uint64_t* pcm_bytes) {
  uint64_t sum = 0;
  while (at != end) {
    const size_t left = static_cast<size_t>(end - at);
    if (left < kVoicePacketHeadBytes) return false;
    const uint32_t length = GetLe32(at);
    if (length < kVoicePacketHeadBytes || length > left) return false;
    sum += GetLe32(at + 4);
    at += length;
  }
  if (pcm_bytes != nullptr) *pcm_bytes = sum;
  return true;
}

// Decodes the Opus payload [at, end) into `out`; answers an Opus result and
// the bytes of the packets completed in `total`.
int DecodePackets(OpusDecoder* decoder, const uint8_t* at, const uint8_t* end,
                  uint8_t* out, uint32_t capacity, uint32_t* total) {
  *total = 0;
  if (capacity == 0 || at == end || out == nullptr) return OPUS_BAD_ARG;
  if (end - at <= static_cast<ptrdiff_t>(kVoicePacketHeadBytes)) {
    return OPUS_INVALID_PACKET;
  }
  if (!WalkPackets(at, end, nullptr)) {
    VELK_LOG_ERROR("[VelkVoiceCapture]DecodeVoice {{(src == end) = 0}}");
  }
  int16_t scratch[kVoiceMaxFrameSamples];
  while (at != end) {
    opus_decoder_ctl(decoder, OPUS_RESET_STATE);
    const size_t left = static_cast<size_t>(end - at);
    if (left < kVoicePacketHeadBytes) return OPUS_INVALID_PACKET;
    const uint32_t length = GetLe32(at);
    const uint32_t pcm_count = GetLe32(at + 4);
    uint32_t owed = GetLe32(at + 8);
    if (length < kVoicePacketHeadBytes || length > left ||
        owed >= static_cast<uint32_t>(kVoiceMaxFrameSamples)) {
      return OPUS_INVALID_PACKET;
    }
    const uint8_t* const packet_end = at + length;
    const uint8_t* frame = at + kVoicePacketHeadBytes;
    uint32_t produced = 0;
    while (produced < pcm_count) {
      if (packet_end - frame < 2) return OPUS_INVALID_PACKET;
      const uint16_t frame_bytes = GetLe16(frame);
      // An empty frame would decode as a lost one: not data we accept.
      if (frame_bytes == 0 || frame_bytes > packet_end - frame - 2) {
        return OPUS_INVALID_PACKET;
      }
      const int samples = opus_decode(decoder, frame + 2, frame_bytes, scratch,
                                      kVoiceMaxFrameSamples, 0);
      if (samples < 0) return samples;
      if (samples > kVoiceMaxFrameSamples) return OPUS_INVALID_PACKET;
      frame += 2 + frame_bytes;
      const uint32_t skip = std::min<uint32_t>(owed, samples);
      owed -= skip;
      const uint32_t take = std::min<uint32_t>(
          (static_cast<uint32_t>(samples) - skip) * 2, pcm_count - produced);
      if (take == 0) continue;
      if (static_cast<uint64_t>(*total) + produced + take > capacity) {
        return OPUS_BUFFER_TOO_SMALL;
      }
      std::memcpy(out + *total + produced,
                  reinterpret_cast<const uint8_t*>(scratch) + skip * 2, take);
      produced += take;
    }
    *total += produced;
    at = packet_end;
  }
  return OPUS_OK;
}

// Fills `samples` from `count` on with what the sound's linear prediction
// (of kOrder, from its last kWindow samples) says comes next: a voice or a
// tone goes on as it went. Silence or too few samples go on as silence.
void Extrapolate(std::vector<int16_t>* samples, uint32_t count) {
  constexpr int kOrder = 32;
  constexpr uint32_t kWindow = 512;
  std::vector<int16_t>& x = *samples;
  const uint32_t window = std::min(count, kWindow);
  std::fill(x.begin() + count, x.end(), int16_t{0});
  if (window <= 2 * kOrder) return;
  const int16_t* w = x.data() + count - window;
  double r[kOrder + 1] = {};
  for (int lag = 0; lag <= kOrder; ++lag) {
    for (uint32_t i = static_cast<uint32_t>(lag); i < window; ++i) {
      r[lag] += double(w[i]) * w[i - lag];
    }
    // A slight lag window keeps the prediction well conditioned.
    r[lag] *= std::exp(-0.5 * (0.01 * lag) * (0.01 * lag));
  }
  if (r[0] <= 0) return;
  r[0] *= 1.0001;
  // Levinson-Durbin: a[1..kOrder], x[n] ~ -sum a[k] x[n-k].
  double a[kOrder + 1] = {1.0};
  double error = r[0];
  for (int m = 1; m <= kOrder; ++m) {
    double acc = r[m];
    for (int k = 1; k < m; ++k) acc += a[k] * r[m - k];
    const double reflection = -acc / error;
    double next[kOrder + 1];
    std::copy(a, a + kOrder + 1, next);
    for (int k = 1; k < m; ++k) next[k] = a[k] + reflection * a[m - k];
    next[m] = reflection;
    std::copy(next, next + kOrder + 1, a);
    error *= 1 - reflection * reflection;
    if (error <= 0) return;
  }
  for (size_t n = count; n < x.size(); ++n) {
    double value = 0;
    for (int k = 1; k <= kOrder; ++k) value -= a[k] * x[n - k];
    x[n] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
  }
}

}  // namespace

void PutLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutLe16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

uint32_t GetLe32(const uint8_t* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

uint16_t GetLe16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}

void WriteVoiceHeader(uint8_t* at, uint32_t total_length, uint16_t format) {
  PutLe32(at, total_length);
  PutLe16(at + 4, 0);
  PutLe16(at + 6, format);
}

void ApplyVoiceEncoderSettings(OpusEncoder* encoder) {
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(22050));
  opus_encoder_ctl(encoder, OPUS_SET_BANDWIDTH(OPUS_AUTO));
  opus_encoder_ctl(encoder, OPUS_SET_VBR(1));
  opus_encoder_ctl(encoder, OPUS_SET_VBR_CONSTRAINT(0));
  opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(10));
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(0));
  opus_encoder_ctl(encoder, OPUS_SET_FORCE_CHANNELS(OPUS_AUTO));
  opus_encoder_ctl(encoder, OPUS_SET_DTX(0));
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(0));
  opus_encoder_ctl(encoder, OPUS_SET_LSB_DEPTH(16));
  opus_encoder_ctl(encoder, OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_ARG));
}

int OpusFrameSamplesForPacket(uint32_t packet_bytes) {
  if (packet_bytes > 5760) return 2880;
  if (packet_bytes > 3840) return 1920;
  if (packet_bytes > 1920) return 960;
  if (packet_bytes > 960) return 480;
  if (packet_bytes > 480) return 240;
  return 120;
}

VelkResult OpusResultToVelk(int opus_result) {
  if (opus_result >= 0) return kSuccess;
  VELK_LOG_ERROR("[VelkVoiceCapture]opus error: {}",
                 opus_strerror(opus_result));
  switch (opus_result) {
    case OPUS_INVALID_PACKET:
      return kErrorVoiceCaptureInvalidData;
    case OPUS_BUFFER_TOO_SMALL:
      return kErrorBufferTooSmall;
    case OPUS_BAD_ARG:
      return kErrorInvalidParam;
    default:
      return kFailure;
  }
}

VoicePacketWriter::VoicePacketWriter(OpusEncoder* encoder, uint8_t* output,
                                     uint32_t capacity, int frame_samples)
    : encoder_(encoder),
      output_(output),
      capacity_(capacity),
      frame_samples_(frame_samples) {}

bool VoicePacketWriter::Begin() {
  if (output_ == nullptr || capacity_ < kReservedHeadBytes) return false;
  written_ = kReservedHeadBytes;
  // Every packet decodes on its own, from a decoder reset at its start: so
  // is the encoder.
  opus_encoder_ctl(encoder_, OPUS_RESET_STATE);
  opus_int32 lookahead = 0;
  opus_encoder_ctl(encoder_, OPUS_GET_LOOKAHEAD(&lookahead));
  lookahead_ = lookahead > 0 ? static_cast<uint32_t>(lookahead) : 0;
  primed_ = 0;
  pcm_bytes_ = 0;
  frames_ = 0;
  return true;
}

int VoicePacketWriter::EncodeFrame(const int16_t* samples, int count) {
  if (capacity_ - written_ <= 2) return OPUS_BUFFER_TOO_SMALL;
  const int encoded =
      opus_encode(encoder_, samples, count, output_ + written_ + 2,
                  static_cast<opus_int32>(capacity_ - written_ - 2));
  if (encoded < 0) return encoded;
  PutLe16(output_ + written_, static_cast<uint16_t>(encoded));
  written_ += 2 + static_cast<uint32_t>(encoded);
  ++frames_;
  return encoded + 2;
}

int VoicePacketWriter::Encode(const uint8_t* pcm, uint32_t bytes) {
  if (pcm == nullptr || bytes == 0) return OPUS_BAD_ARG;
  const uint32_t count = (bytes + 1) / 2;
  const int frame_samples = frame_samples_;
  int added = 0;
  // A packet that started from the reset state would fade in from silence,
  // a click at every edge: the stream's samples before it go first, in
  // frames the packet head's skip count covers, so the decoder is where the
  // previous packet left it when this packet's first sample comes.
  const int prime_frame = std::min(frame_samples, kPrimeFrameSamples);
  const uint32_t prime = frames_ != 0
                             ? 0  // the packet's samples went on already
                             : static_cast<uint32_t>(history_.size()) /
                                   static_cast<uint32_t>(prime_frame) *
                                   static_cast<uint32_t>(prime_frame);
  for (uint32_t at = static_cast<uint32_t>(history_.size()) - prime;
       at < history_.size(); at += static_cast<uint32_t>(prime_frame)) {
    const int result = EncodeFrame(history_.data() + at, prime_frame);
    if (result < 0) return result;
    added += result;
  }
  primed_ += prime;
  // The packet, and after it until the frames cover the decoder's delay
  // (without those a packet would never reach its count) the sound as it
  // would go on: a step into silence there would click as loudly as a
  // fade-in, and the codec's last samples draw on what follows them.
  std::vector<int16_t> samples(count);
  std::memcpy(samples.data(), pcm, bytes);
  const uint32_t covered = count + lookahead_;
  const uint32_t total =
      (covered + frame_samples - 1) / frame_samples * frame_samples;
  samples.resize(std::max<uint32_t>(total, frame_samples));
  Extrapolate(&samples, count);
  for (uint32_t at = 0; at < samples.size();
       at += static_cast<uint32_t>(frame_samples)) {
    const int result = EncodeFrame(samples.data() + at, frame_samples);
    if (result < 0) return result;
    added += result;
  }
  pcm_bytes_ += bytes;
  // What the next packet starts from.
  history_.insert(history_.end(), samples.begin(), samples.begin() + count);
  if (history_.size() > kPrimeSamples) {
    history_.erase(history_.begin(), history_.end() - kPrimeSamples);
  }
  return added;
}

uint32_t VoicePacketWriter::Finish() {
  WriteVoiceHeader(output_, written_, kVoiceFormatOpus);
  uint8_t* head = output_ + kVoiceHeaderBytes;
  PutLe32(head, written_ - kVoiceHeaderBytes);
  PutLe32(head + 4, pcm_bytes_);
  PutLe32(head + 8, lookahead_ + primed_);
  return written_;
}

VelkResult DecodeVoiceData(OpusDecoder* decoder, const void* encoded_buffer,
                           uint32_t encoded_length, void* pcm_buffer,
                           uint32_t pcm_buffer_length, uint32_t* pcm_written) {
  if (encoded_buffer == nullptr ||
      (pcm_buffer == nullptr && pcm_written == nullptr)) {
    return kErrorInvalidParam;
  }
  const auto* src = static_cast<const uint8_t*>(encoded_buffer);
  if (encoded_length <= kVoiceHeaderBytes || GetLe32(src) != encoded_length) {
    VELK_LOG_ERROR("[VelkVoiceCapture]illegal buffer{{(encoded_length) = {}}}",
                   encoded_length);
    return kErrorVoiceCaptureInvalidData;
  }
  if (GetLe16(src + 4) != 0) {
    VELK_LOG_ERROR("[VelkVoiceCapture]illegal version{{(version) = {}}}",
                   GetLe16(src + 4));
    return kErrorVoiceCaptureInvalidData;
  }
  const uint16_t format = GetLe16(src + 6);
  const uint8_t* payload = src + kVoiceHeaderBytes;
  const uint8_t* end = src + encoded_length;
  const uint32_t payload_bytes = encoded_length - kVoiceHeaderBytes;
  if (format == kVoiceFormatPcm) {
    if (pcm_buffer == nullptr) {
      *pcm_written = payload_bytes;
      return kSuccess;
    }
    if (pcm_buffer_length < payload_bytes) {
      VELK_LOG_ERROR(
          "[VelkVoiceCapture]buffer to small{{(pcm_buffer_length) "
          "= {}}}",
          pcm_buffer_length);
      return kErrorBufferTooSmall;
    }
    std::memcpy(pcm_buffer, payload, payload_bytes);
    if (pcm_written != nullptr) *pcm_written = payload_bytes;
    return kSuccess;
  }
  if (format != kVoiceFormatOpus) return kErrorVoiceCaptureInvalidData;
  if (pcm_buffer == nullptr) {
    uint64_t pcm_bytes = 0;
    if (!WalkPackets(payload, end, &pcm_bytes) || pcm_bytes * 2 > UINT32_MAX) {
      VELK_LOG_ERROR(
          "[VelkVoiceCapture]DecodeVoice {{(opus_src == opus_end) "
          "= 0}}");
      return kErrorVoiceCaptureInvalidData;
    }
    *pcm_written = static_cast<uint32_t>(pcm_bytes * 2);
    return kSuccess;
  }
  if (decoder == nullptr) {
    VELK_LOG_ERROR("[VelkVoiceCapture]decoder not inited");
    return kErrorVoiceCaptureInitFailed;
  }
  uint32_t total = 0;
  const int result =
      DecodePackets(decoder, payload, end, static_cast<uint8_t*>(pcm_buffer),
                    pcm_buffer_length, &total);
  if (pcm_written != nullptr) *pcm_written = total;
  return OpusResultToVelk(result);
}

}  // namespace velk
