/*
 * Stores captured audio in a circular buffer, discarding the oldest data when a write would catch
 * up with the read offset. Both writers move the read offset clear, copy, then advance the write
 * offset, so equal offsets keep meaning empty rather than full. The lock retries at once, then
 * pauses, yields and finally sleeps between attempts.
 */
#include "sdk/modules/velk_sdk_game/voice/voice_capture_ring.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk_game/voice/voice_opus_codec.h"

namespace velk {
namespace {

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

bool SingleProcessor() {
  // hardware_concurrency() may return 0 when the count is unknown; that is treated as one
  // processor too.
  static const bool single = std::thread::hardware_concurrency() <= 1;
  return single;
}

}  // namespace

void VoicePositionLock::lock() {
  for (uint32_t spins = 0;; ++spins) {
    if (!taken_.exchange(true, std::memory_order_acquire)) return;
    // On one processor the holder cannot release while this thread spins, so the time slice is
    // given up after each failed attempt.
    if (SingleProcessor()) sched_yield();
    if (spins < 5) continue;
    if (spins < 10) {
      Pause();
    } else if (spins < 20) {
      for (int i = 0; i < 50; ++i) Pause();
    } else if (spins < 22) {
      sched_yield();
    } else if (spins < 24) {
      std::this_thread::sleep_for(std::chrono::milliseconds(0));
    } else if (spins < 26) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

bool VoiceCaptureRing::Allocate() {
  if (buffer_) return true;
  buffer_.reset(new (std::nothrow) uint8_t[kSize]);
  return buffer_ != nullptr;
}

void VoiceCaptureRing::Reset() {
  read_ = 0;
  write_ = 0;
  end_marker_ = kResetEndMarker;
}

void VoiceCaptureRing::CopyIn(const uint8_t* data, uint32_t bytes) {
  // An 8820-byte write at offset 17640 puts 4410 bytes before the end and the other 4410 at offset
  // 0.
  const uint32_t first = std::min(bytes, kSize - write_);
  std::memcpy(buffer_.get() + write_, data, first);
  std::memcpy(buffer_.get(), data + first, bytes - first);
}

void VoiceCaptureRing::WritePcm(const uint8_t* data, uint32_t bytes) {
  if (!buffer_ || bytes == 0 || bytes > kSize - 2) return;
  const uint32_t new_write = (write_ + bytes) % kSize;
  const uint32_t guard = (write_ + bytes + 2) % kSize;
  const uint32_t ahead = AheadOfWrite(read_);
  // Zero means an empty ring, with nothing to overrun. With R at 0, W at 17640 and 8820 bytes,
  // `ahead` is 4410, so R moves to 4412 while W ends at 4410, leaving 22048 bytes waiting.
  if (ahead != 0 && ahead <= bytes + 2) {
    VELK_LOG_INFO(
        "[VelkVoiceCapture]pcm overwrite{{(pcm_start_pos_) = {}}}"
        "{{(new_start_pos) = {}}}",
        read_, guard);
    read_ = guard;
    end_marker_ = guard;
  }
  CopyIn(data, bytes);
  VELK_LOG_TRACE(
      "[VelkVoiceCapture]pcm write{{(old_read_pos) = {}}}"
      "{{(write_pos_round) = {}}}{{(bytes) = {}}}",
      write_, new_write, bytes);
  write_ = new_write;
}

void VoiceCaptureRing::WriteOpus(const uint8_t* packet, uint32_t bytes) {
  if (!buffer_ || bytes == 0 || bytes > kSize - 1) return;
  const uint32_t new_write = (write_ + bytes) % kSize;
  const uint32_t guard = (write_ + bytes + 1) % kSize;
  const uint32_t old_read = read_;
  bool overrun = false;
  // Steps over whole packets so that R stays on a packet head. With W at 20000, R at 0 and
  // 5000-byte packets, `ahead` is 2050, then 7050 after one step, which clears the 5001 needed.
  for (uint32_t ahead = AheadOfWrite(read_); ahead != 0 && ahead <= bytes + 1;
       ahead = AheadOfWrite(read_)) {
    overrun = true;
    const uint32_t length = StoredLength(read_);
    if (length < kVoicePacketHeadBytes || length >= kOpusFrameBytesMax) {
      // Following it could land anywhere; what waits is lost either way.
      VELK_LOG_ERROR("[VelkVoiceCapture]opus ring emptied{{(pkg_bytes) = {}}}",
                     length);
      read_ = write_;
      break;
    }
    read_ = (read_ + length) % kSize;
  }
  if (overrun) {
    VELK_LOG_INFO(
        "[VelkVoiceCapture]opus overwrite{{(old_start_pos) = {}}}"
        "{{(new_start_pos) = {}}}",
        old_read, read_);
  }
  end_marker_ = guard;
  CopyIn(packet, bytes);
  VELK_LOG_TRACE(
      "[VelkVoiceCapture]opus write{{(old_read_pos) = {}}}"
      "{{(write_pos_round) = {}}}{{(bytes) = {}}}",
      write_, new_write, bytes);
  write_ = new_write;
}

void VoiceCaptureRing::Peek(uint32_t offset, uint8_t* out,
                            uint32_t bytes) const {
  // `offset` must be below kSize or the subtraction wraps around, and the buffer must exist.
  const uint32_t first = std::min(bytes, kSize - offset);
  std::memcpy(out, buffer_.get() + offset, first);
  std::memcpy(out + first, buffer_.get(), bytes - first);
}

uint32_t VoiceCaptureRing::StoredLength(uint32_t offset) const {
  uint8_t length[4];
  Peek(offset, length, sizeof length);
  return GetLe32(length);
}

}  // namespace velk
