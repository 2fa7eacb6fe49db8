// The listener of the HTTP download tasks, implemented by the download
// manager. The order of the operations is fixed.
#ifndef VELK_SDK_MODULES_VELK_SDK_HTTP_IDL_EVENT_H_
#define VELK_SDK_MODULES_VELK_SDK_HTTP_IDL_EVENT_H_

#include <cstdint>

namespace velk {

// Called on the task's pool worker. Counts that pass 32 bits are held at
// 0xFFFFFFFF.
class IDLEvent {
 public:
  // `speed` in bytes per millisecond since the task started.
  virtual void OnStep(uint32_t task_id, uint32_t downloaded, uint32_t total,
                      uint32_t speed) = 0;
  // Once per job: 0 success, a libcurl result, -1 the task was not new when
  // its job began, -2 no libcurl handle.
  virtual void OnResult(uint32_t task_id, int32_t result,
                        uint32_t file_size) = 0;

 protected:
  ~IDLEvent() = default;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_HTTP_IDL_EVENT_H_
