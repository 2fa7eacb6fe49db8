// The crash-description area the handler fills for the sender program: a
// named mapping whose byte ranges are mapped one at a time and unmapped after
// use. The owner uses it from one thread at a time; it takes no lock, so a
// view mapped ahead on another thread is handed over with the object.
#ifndef VELK_SDK_COMMON_CRASH_CRASH_SHARED_MEMORY_H_
#define VELK_SDK_COMMON_CRASH_CRASH_SHARED_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/file_mapping.h"

namespace velk::crash {

// What Create answers while a mapping is held already.
inline constexpr uint32_t kErrorAlreadyExists = 183;

class CCrashSharedMemory {
 public:
  CCrashSharedMemory();
  ~CCrashSharedMemory();
  CCrashSharedMemory(const CCrashSharedMemory&) = delete;
  CCrashSharedMemory& operator=(const CCrashSharedMemory&) = delete;

  // 0, kErrorAlreadyExists (nothing changed) or the system error. The
  // mapping goes away when it is closed, since it was made for one sender.
  uint32_t Create(const std::u16string& name, uint64_t size);
  bool IsCreated() const { return mapping_.valid(); }
  std::u16string GetName() const { return name_; }
  uint64_t GetSize() const { return size_; }

  // A read/write view of `length` bytes at `offset`, which need not be a
  // multiple of the granularity; null when the range leaves the mapping.
  uint8_t* MapRange(uint32_t offset, uint32_t length);
  // Unmaps the view MapRange handed out as `pointer`; anything else: nothing.
  void UnmapRange(const void* pointer);
  // Maps ahead the view a later MapRange(offset, length) hands out, with the
  // pages of its first `touched` bytes written as zeros (a new area reads as
  // zeros), so that call makes no system call and its writes there take no
  // page fault. A view never asked for goes at Close. False when the range
  // cannot be mapped.
  bool MapRangeAhead(uint32_t offset, uint32_t length, uint32_t touched);
  bool Close();

 private:
  struct View {
    void* base;
    size_t length;
  };
  struct AheadView {
    uint32_t offset;
    uint32_t length;
    uint8_t* pointer;
    View view;
  };
  // The base, length and pointer of a view of the range; false when it
  // cannot be mapped.
  bool MapView(uint32_t offset, uint32_t length, View* view, uint8_t** pointer);

  std::u16string name_;
  platform::FileMapping mapping_;
  uint32_t granularity_;
  uint64_t size_ = 0;
  std::map<const void*, View> views_;
  std::vector<AheadView> ahead_;
};

}  // namespace velk::crash

#endif  // VELK_SDK_COMMON_CRASH_CRASH_SHARED_MEMORY_H_
