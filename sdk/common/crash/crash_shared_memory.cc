/*
 * Holds one named shared mapping and hands out read/write views of byte ranges in it. After
 * Create, MapRange returns a pointer, either from a view MapRangeAhead prepared or from a new one,
 * and notes it in views_, where UnmapRange finds the real base and length. Close unmaps what is
 * left in both lists before it closes the mapping, so pointers handed out earlier end with it.
 */
#include "sdk/common/crash/crash_shared_memory.h"

#include <algorithm>
#include <cstring>

#include "sdk/common/string_util.h"

namespace velk::crash {

CCrashSharedMemory::CCrashSharedMemory()
    : granularity_(platform::FileMapping::AllocationGranularity()) {}

CCrashSharedMemory::~CCrashSharedMemory() { Close(); }

uint32_t CCrashSharedMemory::Create(const std::u16string& name, uint64_t size) {
  if (mapping_.valid()) return kErrorAlreadyExists;
  int error = 0;
  bool existed = false;
  bool ok = mapping_.Create(WideToUtf8(name), size, &existed, &error);
  name_ = name;
  size_ = size;
  if (ok) return 0;
  size_ = 0;
  // Zero means success, so a failure without a system error becomes 1.
  return error != 0 ? static_cast<uint32_t>(error) : 1u;
}

bool CCrashSharedMemory::MapView(uint32_t offset, uint32_t length, View* view,
                                 uint8_t** pointer) {
  // Views must start at a multiple of the granularity. With 4096, offset 5003 and length 10 give
  // skew 907, base 4096 and a view of 917 bytes; the caller gets base + 907.
  uint32_t skew = offset % granularity_;
  uint64_t base_offset = offset - skew;
  size_t view_length = static_cast<size_t>(length) + skew;
  void* base =
      mapping_.MapView(base_offset, view_length, /*writable=*/true, nullptr);
  if (base == nullptr) return false;
  *view = View{base, view_length};
  *pointer = static_cast<uint8_t*>(base) + skew;
  return true;
}

uint8_t* CCrashSharedMemory::MapRange(uint32_t offset, uint32_t length) {
  View view{};
  uint8_t* pointer = nullptr;
  // Offset and length must both match, and the entry is erased, so it is handed out once.
  auto ahead = std::find_if(ahead_.begin(), ahead_.end(),
                            [offset, length](const AheadView& a) {
                              return a.offset == offset && a.length == length;
                            });
  if (ahead != ahead_.end()) {
    view = ahead->view;
    pointer = ahead->pointer;
    ahead_.erase(ahead);
  } else if (!MapView(offset, length, &view, &pointer)) {
    return nullptr;
  }
  auto found = views_.find(pointer);
  if (found != views_.end()) {
    // The same address handed out twice means the old view is gone already.
    found->second = view;
  } else {
    views_.emplace(pointer, view);
  }
  return pointer;
}

bool CCrashSharedMemory::MapRangeAhead(uint32_t offset, uint32_t length,
                                       uint32_t touched) {
  View view{};
  uint8_t* pointer = nullptr;
  if (!MapView(offset, length, &view, &pointer)) return false;
  // Clipped to length, so a larger touched cannot write past the view.
  std::memset(pointer, 0, std::min(touched, length));
  ahead_.push_back(AheadView{offset, length, pointer, view});
  return true;
}

void CCrashSharedMemory::UnmapRange(const void* pointer) {
  // The key is the pointer handed out, not the view's base.
  auto found = views_.find(pointer);
  if (found == views_.end()) return;
  platform::FileMapping::UnmapView(found->second.base, found->second.length);
  views_.erase(found);
}

bool CCrashSharedMemory::Close() {
  for (auto& [pointer, view] : views_) {
    platform::FileMapping::UnmapView(view.base, view.length);
  }
  views_.clear();
  for (const AheadView& ahead : ahead_) {
    platform::FileMapping::UnmapView(ahead.view.base, ahead.view.length);
  }
  ahead_.clear();
  mapping_.Close();
  size_ = 0;
  return true;
}

}  // namespace velk::crash
