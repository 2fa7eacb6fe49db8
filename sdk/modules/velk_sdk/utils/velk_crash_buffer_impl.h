// The buffer a game writes into from its crash callback, laid over memory
// that the crash reporter owns. Used on the crash reporter's thread only.
#ifndef VELK_SDK_MODULES_VELK_SDK_UTILS_VELK_CRASH_BUFFER_IMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_UTILS_VELK_CRASH_BUFFER_IMPL_H_

#include <cstdint>

#include "sdk/public/velk_utils.h"

namespace velk {

class VelkCrashBufferImpl : public VelkCrashBuffer {
 public:
  VelkCrashBufferImpl() = default;
  // `data` stays owned by its giver and must hold `capacity` bytes.
  VelkCrashBufferImpl(char* data, uint32_t capacity)
      : data_(data), capacity_(capacity) {}
  VelkCrashBufferImpl(const VelkCrashBufferImpl&) = default;
  VelkCrashBufferImpl& operator=(const VelkCrashBufferImpl&) = default;

  const char* GetData() const override { return data_; }
  uint32_t GetBufferLength() const override { return capacity_; }
  uint32_t GetValidLength() const override { return valid_length_; }
  // Copies what fits from `offset` on; the bytes copied.
  uint32_t SetData(const char* data, uint32_t length,
                   uint32_t offset = 0) override;
  // Copies what fits after the valid bytes; the bytes copied.
  uint32_t AppendData(const char* data, uint32_t length) override;
  virtual ~VelkCrashBufferImpl() = default;

 private:
  char* data_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t valid_length_ = 0;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_UTILS_VELK_CRASH_BUFFER_IMPL_H_
