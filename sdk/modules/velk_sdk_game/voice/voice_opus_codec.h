// The voice data buffer of the game's own capture and its Opus packets: the
// 8-byte buffer header, the packet writer that encodes one captured packet,
// and the decoder that turns a buffer (from this player or another) back into
// 11025 Hz PCM. The capture object (velk_voice_capture.h) drives both.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_OPUS_CODEC_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_OPUS_CODEC_H_

#include <opus/opus.h>

#include <cstdint>
#include <vector>

#include "sdk/common/velk_result.h"

namespace velk {

inline constexpr uint32_t kVoiceHeaderBytes = 8;
inline constexpr uint32_t kVoicePacketHeadBytes = 12;
inline constexpr uint16_t kVoiceFormatPcm = 0;
inline constexpr uint16_t kVoiceFormatOpus = 1;
inline constexpr int kVoiceOpusSampleRate = 48000;
inline constexpr int kVoiceMaxFrameSamples = 2880;
// No stored packet or frame reaches this many bytes.
inline constexpr uint32_t kOpusFrameBytesMax = 5760;

// Little-endian fields of the buffer header and the packet head.
void PutLe32(uint8_t* at, uint32_t value);
void PutLe16(uint8_t* at, uint16_t value);
uint32_t GetLe32(const uint8_t* at);
uint16_t GetLe16(const uint8_t* at);
// Writes the 8-byte buffer header: total length, version 0, format.
void WriteVoiceHeader(uint8_t* at, uint32_t total_length, uint16_t format);

// Sets the capture's encoder up: 22050 bits per second (the capture's bytes
// per second), VBR unconstrained, complexity 10, no FEC, no DTX, no loss
// expected, 16-bit input, frame size as given to each encode.
void ApplyVoiceEncoderSettings(OpusEncoder* encoder);

// The Opus frame (in 48 kHz samples) that packets of `packet_bytes` PCM bytes
// are cut into: 2880 above 5760 bytes, down to 120 for 480 bytes and less.
int OpusFrameSamplesForPacket(uint32_t packet_bytes);

// Negative Opus results as VelkResult (logged with their text): -4 invalid
// packet 20008, -2 buffer too small 4, -1 bad argument 2, others 1; 0 and
// more are 0.
VelkResult OpusResultToVelk(int opus_result);

// Builds Opus voice buffers (header, packet head, frames) in `output`, one
// at a time, for the packets of one stream in turn. One capture thread; the
// encoder belongs to the capture object.
class VoicePacketWriter {
 public:
  VoicePacketWriter(OpusEncoder* encoder, uint8_t* output, uint32_t capacity,
                    int frame_samples);

  // Resets the encoder and reserves the headers; false without an output
  // buffer or with a capacity below 20 bytes.
  bool Begin();
  // Encodes `bytes` of 16-bit PCM: first, from the second packet of the
  // stream on, up to kPrimeSamples of the stream's samples before it (in
  // frames of at most kPrimeFrameSamples, which the packet head's skip
  // count covers), then the packet in frames of the frame size, the last
  // ones carried on past its end (its sound turned about its last sample)
  // until the frames cover the encoder's lookahead, so that the packet
  // decodes to all its samples and goes on from where the one before
  // ended. Answers the bytes added or the first Opus error (-1 for no data,
  // -2 when the capacity runs out).
  int Encode(const uint8_t* pcm, uint32_t bytes);
  // Writes the buffer header and the packet head; answers the total length.
  uint32_t Finish();

  uint32_t frames() const { return frames_; }
  uint32_t lookahead() const { return lookahead_; }
  // The samples before the packet that its decoder skips (the lookahead
  // and the stream's samples encoded ahead of the packet).
  uint32_t skipped() const { return lookahead_ + primed_; }

  static constexpr uint32_t kPrimeSamples = 960;
  static constexpr int kPrimeFrameSamples = 480;

 private:
  int EncodeFrame(const int16_t* samples, int count);

  OpusEncoder* const encoder_;
  uint8_t* const output_;
  const uint32_t capacity_;
  const int frame_samples_;
  uint32_t written_ = 0;
  uint32_t pcm_bytes_ = 0;
  uint32_t lookahead_ = 0;
  uint32_t primed_ = 0;
  uint32_t frames_ = 0;
  std::vector<int16_t> history_;  // the stream's last samples
};

// Turns a voice data buffer back into PCM. Every packet and frame length is
// checked against its head and the buffer's end before it is followed.
// 2: null buffer, or neither output given. 20008: a buffer that is not one
// (length, version, format, lengths that do not walk to its end, an Opus
// error of invalid data). With a null `pcm_buffer` answers in `pcm_written`
// the size to give (the PCM payload, or twice the recorded count of Opus
// data). 4: `pcm_buffer` too small. 20001: Opus data and no decoder.
// `pcm_written` receives what whole packets yielded. Any thread that owns
// `decoder`.
VelkResult DecodeVoiceData(OpusDecoder* decoder, const void* encoded_buffer,
                           uint32_t encoded_length, void* pcm_buffer,
                           uint32_t pcm_buffer_length, uint32_t* pcm_written);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_OPUS_CODEC_H_
