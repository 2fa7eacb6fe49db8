// The two rings of the game's own voice capture (PCM bytes, or Opus packets
// laid end to end) and the position lock that guards their offsets. The
// capture thread writes, the game's reads drain; an overrun drops the oldest
// data (velk_voice_capture.h).
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_CAPTURE_RING_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_CAPTURE_RING_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "sdk/common/velk_result.h"

namespace velk {

// One atomic bit with a widening back-off; short holds only (ring offsets,
// copies of one packet). BasicLockable.
class VoicePositionLock {
 public:
  void lock();
  void unlock() { taken_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> taken_{false};
};

// A byte ring: R == W is empty. Not locked itself: every call runs under the
// capture's position lock.
class VoiceCaptureRing {
 public:
  static constexpr uint32_t kSize = 22050;
  static constexpr uint32_t kResetEndMarker = 882;

  // Makes the buffer when it is missing; false when memory runs out.
  bool Allocate();
  // Frees the buffer and keeps the offsets: reads answer as for an empty
  // ring until the next start resets it.
  void Free() { buffer_.reset(); }
  void Reset();

  bool allocated() const { return buffer_ != nullptr; }
  bool empty() const { return buffer_ == nullptr || read_ == write_; }
  uint32_t available() const { return (write_ + kSize - read_) % kSize; }
  uint32_t read_offset() const { return read_; }
  uint32_t end_marker() const { return end_marker_; }

  // Appends `bytes` of PCM; an overrun moves R past a 2-byte guard.
  void WritePcm(const uint8_t* data, uint32_t bytes);
  // Appends one Opus packet (its head first); an overrun moves R forward
  // packet by packet. A stored length that cannot be a packet empties the
  // ring before the write.
  void WriteOpus(const uint8_t* packet, uint32_t bytes);

  // Copies up to `bytes` from R into `out` without consuming.
  void Peek(uint32_t offset, uint8_t* out, uint32_t bytes) const;
  // The length stored at ring offset `offset` (four bytes, across the end).
  uint32_t StoredLength(uint32_t offset) const;
  // Consumes `bytes` from R.
  void Consume(uint32_t bytes) { read_ = (read_ + bytes) % kSize; }
  // Drops everything waiting (R = W).
  void Drain() { read_ = write_; }

 private:
  void CopyIn(const uint8_t* data, uint32_t bytes);
  // Distance from W forward to `offset`.
  uint32_t AheadOfWrite(uint32_t offset) const {
    return (offset + kSize - write_) % kSize;
  }

  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t read_ = 0;
  uint32_t write_ = 0;
  uint32_t end_marker_ = kResetEndMarker;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_VOICE_VOICE_CAPTURE_RING_H_
