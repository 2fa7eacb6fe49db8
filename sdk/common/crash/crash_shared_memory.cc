/*
 * Holds one named mapping and hands out views of parts of it. Create makes the mapping, and
 * MapRange rounds each request down to the granularity and remembers the real base and length
 * under the pointer it returns. UnmapRange and Close take them from there to unmap.
 */
#include "sdk/common/crash/crash_shared_memory.h"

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
  return error != 0 ? static_cast<uint32_t>(error) : 1u;
}

uint8_t* CCrashSharedMemory::MapRange(uint32_t offset, uint32_t length) {
  // A view has to start on a multiple of the granularity, so the request is widened downwards.
  // With a granularity of 4096, offset 5003 and length 10 give skew 907, base 4096 and a view of
  // 917 bytes.
  uint32_t skew = offset % granularity_;
  uint64_t base_offset = offset - skew;
  size_t view_length = static_cast<size_t>(length) + skew;
  void* base =
      mapping_.MapView(base_offset, view_length, /*writable=*/true, nullptr);
  if (base == nullptr) return nullptr;
  uint8_t* pointer = static_cast<uint8_t*>(base) + skew;
  auto found = views_.find(pointer);
  if (found != views_.end()) {
    // The same address handed out twice means the old view is gone already.
    found->second = View{base, view_length};
  } else {
    views_.emplace(pointer, View{base, view_length});
  }
  return pointer;
}

void CCrashSharedMemory::UnmapRange(const void* pointer) {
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
  mapping_.Close();
  size_ = 0;
  return true;
}

}  // namespace velk::crash
