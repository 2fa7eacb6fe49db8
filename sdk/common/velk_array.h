// The array that crosses the boundary between a game and the SDK libraries.
// Every module compiles its own copy of these members, so the layout (vtable,
// buf, size, capacity), the heap and the growth rule are fixed: any module may
// grow or free an array that another module built.
#ifndef VELK_SDK_COMMON_VELK_ARRAY_H_
#define VELK_SDK_COMMON_VELK_ARRAY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/process_heap.h"

namespace velk {

template <typename T>
class VelkArray {
 public:
  // Up to this many elements a block doubles the need; beyond, it grows by
  // this many, so large data buffers do not double.
  static constexpr uint32_t kLinearGrowth = 0x100000;
  // Numbers (the bytes of strings and data buffers, 64-bit ids): the
  // zero-filled block already holds them constructed, and they copy as
  // bytes, so blocks and copies skip the per-element passes.
  static constexpr bool kPlainElements = std::is_arithmetic_v<T>;

  VelkArray() = default;
  // Room for `count` elements; the array stays empty.
  explicit VelkArray(uint32_t count) { Reserve(count, false); }
  VelkArray(const T* data, uint32_t count) { assign(data, count); }
  VelkArray(const VelkArray& other) { assign(other.buf_, other.size_); }
  VelkArray& operator=(const VelkArray& other) {
    SetValue(other);
    return *this;
  }
  virtual ~VelkArray() { FreeBlock(); }

  void SetValue(const VelkArray& other) {
    if (this != &other) assign(other.buf_, other.size_);
  }

  // Holds a copy of `count` elements of `data`; null data or a count of 0
  // frees the block. False (array unchanged) when the heap has no room.
  bool assign(const T* data, uint32_t count) {
    if (data == nullptr || count == 0) {
      FreeBlock();
      return true;
    }
    if (Overlaps(data) && count <= capacity_) {
      // From its own block, which stays: copy down in place, ascending, so
      // every source slot is read before it is overwritten.
      if constexpr (kPlainElements) {
        std::memmove(buf_, data, static_cast<size_t>(count) * sizeof(T));
      } else {
        for (uint32_t i = 0; i < count; ++i) {
          if (&buf_[i] != &data[i]) buf_[i] = data[i];
        }
      }
      size_ = count;
      return true;
    }
    if (Overlaps(data)) {
      // The source would be freed by the reserve below.
      VelkArray copy(data, count);
      if (copy.size_ != count) return false;
      Swap(copy);
      return true;
    }
    if (!Reserve(count, false)) return false;
    CopyElements(buf_, data, count);
    size_ = count;
    return true;
  }

  T* buf() const { return buf_; }
  uint32_t size() const { return size_; }
  uint32_t capacity() const { return capacity_; }

  // The caller keeps `index` below size().
  T& Item(uint32_t index) { return buf_[index]; }
  const T& Item(uint32_t index) const { return buf_[index]; }
  // The elements in order, for a range-based for loop and the standard
  // algorithms. A change of the array's size makes them stale.
  T* begin() { return buf_; }
  T* end() { return buf_ + size_; }
  const T* begin() const { return buf_; }
  const T* end() const { return buf_ + size_; }

  // Keeps the content; new places hold default or left-over elements.
  bool resize(uint32_t count) {
    if (!Reserve(count, true)) return false;
    size_ = count;
    return true;
  }

  bool push_back(const T& element) {
    if (size_ == UINT32_MAX) return false;
    if (size_ + 1 > capacity_ && Overlaps(&element)) {
      // The element lives in the block that the growth frees.
      T copy = element;
      return push_back(copy);
    }
    if (!Reserve(size_ + 1, true)) return false;
    buf_[size_] = element;
    ++size_;
    return true;
  }

  // Nothing when `index` is not below size().
  void erase(uint32_t index) {
    if (index >= size_) return;
    if constexpr (kPlainElements) {
      std::memmove(buf_ + index, buf_ + index + 1,
                   static_cast<size_t>(size_ - index - 1) * sizeof(T));
    } else {
      for (uint32_t i = index; i + 1 < size_; ++i) buf_[i] = buf_[i + 1];
    }
    --size_;
  }

  void clear() { FreeBlock(); }

 protected:
  // Makes room for `need` elements. With `keep` the first size() elements
  // survive a new block, without it the array empties. False (array
  // unchanged) when the count overflows or the heap has no block.
  bool Reserve(uint32_t need, bool keep) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (capacity_ >= need) return true;
    uint64_t grown = need <= kLinearGrowth
                         ? static_cast<uint64_t>(need) * 2
                         : static_cast<uint64_t>(need) + kLinearGrowth;
    if (grown > UINT32_MAX) return false;
    uint32_t new_capacity = static_cast<uint32_t>(grown);
    T* block = static_cast<T*>(platform::ProcessHeapAlloc(
        static_cast<size_t>(new_capacity) * sizeof(T)));
    if (block == nullptr) return false;
    // Every slot holds a live element, so spare capacity is always valid.
    if constexpr (!kPlainElements) {
      for (uint32_t i = 0; i < new_capacity; ++i) new (block + i) T();
    }
    if (keep) {
      CopyElements(block, buf_, size_);
    } else {
      size_ = 0;
    }
    uint32_t kept_size = size_;
    FreeBlock();
    buf_ = block;
    capacity_ = new_capacity;
    size_ = kept_size;
    return true;
  }

  void FreeBlock() {
    if (capacity_ != 0) {
      for (uint32_t i = 0; i < capacity_; ++i) buf_[i].~T();
      platform::ProcessHeapFree(buf_);
    }
    buf_ = nullptr;
    capacity_ = 0;
    size_ = 0;
  }

  // `to` and `from` do not overlap.
  static void CopyElements(T* to, const T* from, uint32_t count) {
    if constexpr (kPlainElements) {
      if (count != 0)
        std::memcpy(to, from, static_cast<size_t>(count) * sizeof(T));
    } else {
      for (uint32_t i = 0; i < count; ++i) to[i] = from[i];
    }
  }

  bool Overlaps(const T* p) const {
    return buf_ != nullptr && p >= buf_ && p < buf_ + capacity_;
  }

  void Swap(VelkArray& other) {
    T* buf = buf_;
    uint32_t size = size_;
    uint32_t capacity = capacity_;
    buf_ = other.buf_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.buf_ = buf;
    other.size_ = size;
    other.capacity_ = capacity;
  }

  T* buf_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_VELK_ARRAY_H_
