// The looping byte buffer behind a capture buffer of the sound-capture
// module (direct_sound.h): the device writes at its position, the caller
// reads what it locks, and every notification offset the position passes is
// signalled. Shared by the sound-server module and the WAV stand-in.
#ifndef VELK_PLATFORM_DIRECT_SOUND_LOOP_H_
#define VELK_PLATFORM_DIRECT_SOUND_LOOP_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/direct_sound.h"

namespace velk::platform {

// The capture buffer's own part: a module's buffer derives from it and adds
// the device. Any thread. Lock holds the buffer's mutex until Unlock; no
// event is set while it is held.
class DsLoopingBuffer : public DsCaptureBuffer {
 public:
  explicit DsLoopingBuffer(uint32_t bytes) : data_(bytes, 0) {}

  uint32_t LoopPosition() {
    std::lock_guard<std::mutex> hold(lock_);
    return position_;
  }
  bool Looping() {
    std::lock_guard<std::mutex> hold(lock_);
    return capturing_;
  }
  void StartLooping() {
    std::lock_guard<std::mutex> hold(lock_);
    capturing_ = true;
  }
  // Signals the stop position when it was capturing.
  void StopLooping() {
    std::vector<DsEvent*> to_signal;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!capturing_) return;
      capturing_ = false;
      for (const DsPositionNotify& n : notify_) {
        if (n.offset == kDsbPnOffsetStop) to_signal.push_back(n.event);
      }
    }
    for (DsEvent* event : to_signal) event->Set();
  }

  // The device's read and capture positions are one: what it wrote is
  // readable at once.
  DsResult GetCurrentPosition(uint32_t* capture_position,
                              uint32_t* read_position) final {
    if (DeviceLost()) return kDsErrNoDriver;
    const uint32_t position = LoopPosition();
    if (capture_position != nullptr) *capture_position = position;
    if (read_position != nullptr) *read_position = position;
    return kDsOk;
  }
  DsResult GetStatus(uint32_t* status) final {
    if (status == nullptr) return kDsErrInvalidParam;
    if (DeviceLost()) return kDsErrNoDriver;
    *status = Looping() || ReportsCapturing()
                  ? kDscbStatusCapturing | kDscbStatusLooping
                  : 0;
    return kDsOk;
  }

  DsResult Lock(uint32_t offset, uint32_t bytes, const void** piece1,
                uint32_t* bytes1, const void** piece2, uint32_t* bytes2) final {
    const uint32_t size = static_cast<uint32_t>(data_.size());
    if (piece1 == nullptr || bytes1 == nullptr || offset >= size ||
        bytes > size) {
      return kDsErrInvalidParam;
    }
    lock_.lock();
    const uint32_t first = std::min(bytes, size - offset);
    *piece1 = data_.data() + offset;
    *bytes1 = first;
    if (piece2 != nullptr) *piece2 = first < bytes ? data_.data() : nullptr;
    if (bytes2 != nullptr) *bytes2 = bytes - first;
    return kDsOk;
  }
  DsResult Unlock() final {
    lock_.unlock();
    return kDsOk;
  }

  DsResult SetNotificationPositions(uint32_t count,
                                    const DsPositionNotify* positions) final {
    if (count > 0 && positions == nullptr) return kDsErrInvalidParam;
    std::lock_guard<std::mutex> hold(lock_);
    if (capturing_) return kDsErrGeneric;
    notify_.assign(positions, positions + count);
    return kDsOk;
  }

  // While capturing, `count` bytes go in at the position (null `bytes`:
  // silence), signalling every offset they cover.
  void WriteLoop(const uint8_t* bytes, size_t count) {
    std::vector<DsEvent*> to_signal;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!capturing_ || data_.empty()) return;
      const uint32_t size = static_cast<uint32_t>(data_.size());
      while (count > 0) {
        const uint32_t before = position_;
        const uint32_t piece =
            static_cast<uint32_t>(std::min<size_t>(count, size - position_));
        if (bytes != nullptr) {
          std::memcpy(data_.data() + position_, bytes, piece);
          bytes += piece;
        } else {
          std::memset(data_.data() + position_, 0, piece);
        }
        count -= piece;
        position_ = (position_ + piece) % size;
        for (const DsPositionNotify& n : notify_) {
          if (n.offset != kDsbPnOffsetStop && n.offset >= before &&
              n.offset < before + piece) {
            to_signal.push_back(n.event);
          }
        }
      }
    }
    for (DsEvent* event : to_signal) event->Set();
  }

 protected:
  ~DsLoopingBuffer() = default;
  // True once the device is gone: positions and status answer
  // kDsErrNoDriver.
  virtual bool DeviceLost() = 0;
  // A device left running by someone else says it captures.
  virtual bool ReportsCapturing() { return false; }

 private:
  std::mutex lock_;  // guards what follows
  std::vector<uint8_t> data_;
  std::vector<DsPositionNotify> notify_;
  bool capturing_ = false;
  uint32_t position_ = 0;
};

}  // namespace velk::platform

#endif  // VELK_PLATFORM_DIRECT_SOUND_LOOP_H_
