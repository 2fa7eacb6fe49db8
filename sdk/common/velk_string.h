// The text type that crosses the boundary between a game and the SDK
// libraries: a VelkArray<char> whose terminating NUL is part of the array, so
// the array size is the text length plus 1.
#ifndef VELK_SDK_COMMON_VELK_STRING_H_
#define VELK_SDK_COMMON_VELK_STRING_H_

#include <cstdint>
#include <cstring>

#include "sdk/common/velk_array.h"

namespace velk {

template <typename C>
class VelkBaseString : public VelkArray<C> {
 public:
  // The empty string: one NUL in a block of 2.
  VelkBaseString() { MakeEmpty(); }
  VelkBaseString(const C* text) { SetValue(text); }  // NOLINT: texts convert.
  VelkBaseString(const VelkBaseString& other) : VelkArray<C>(other) {}
  VelkBaseString& operator=(const VelkBaseString& other) {
    VelkArray<C>::SetValue(other);
    return *this;
  }
  VelkBaseString& operator=(const C* text) {
    SetValue(text);
    return *this;
  }
  ~VelkBaseString() override = default;

  using VelkArray<C>::SetValue;

  // Copies `text` with its NUL; null gives the empty string. False (string
  // unchanged) when the text does not fit.
  bool SetValue(const C* text) {
    if (text == nullptr) return assign(nullptr, 0);
    size_t length = Length(text);
    if (length >= UINT32_MAX) return false;
    return VelkArray<C>::assign(text, static_cast<uint32_t>(length) + 1);
  }

  // The string becomes the `length` characters of `data` and a NUL; null data
  // or a length of 0 gives the empty string.
  bool assign(const C* data, uint32_t length) {
    if (data == nullptr || length == 0) {
      if (!this->Reserve(1, false)) return false;
      this->buf_[0] = C();
      this->size_ = 1;
      return true;
    }
    if (length == UINT32_MAX) return false;
    if (this->Overlaps(data)) {
      VelkBaseString copy;
      if (!copy.assign(data, length)) return false;
      this->Swap(copy);
      return true;
    }
    if (!this->Reserve(length + 1, false)) return false;
    this->CopyElements(this->buf_, data, length);
    this->buf_[length] = C();
    this->size_ = length + 1;
    return true;
  }

  // The text; the empty text when the string has no block.
  const C* c_str() const {
    static constexpr C kEmpty[1] = {};
    return this->buf_ != nullptr ? this->buf_ : kEmpty;
  }
  const C* data() const { return c_str(); }

  // The text length, without the NUL.
  uint32_t size() const { return this->size_ == 0 ? 0 : this->size_ - 1; }

  // The text's characters, without the NUL, as size() counts them.
  C* begin() { return this->buf_; }
  C* end() { return this->buf_ + size(); }
  const C* begin() const { return this->buf_; }
  const C* end() const { return this->buf_ + size(); }

  // The caller keeps `index` within the text.
  C& operator[](uint32_t index) { return this->buf_[index]; }
  const C& operator[](uint32_t index) const { return this->buf_[index]; }

  void clear() {
    this->FreeBlock();
    MakeEmpty();
  }

 private:
  static size_t Length(const C* text) {
    if constexpr (sizeof(C) == 1) {
      return std::strlen(reinterpret_cast<const char*>(text));
    } else {
      size_t length = 0;
      while (text[length] != C()) ++length;
      return length;
    }
  }

  void MakeEmpty() {
    // Without a block the string still reads as the empty text.
    if (!this->Reserve(1, true)) return;
    this->buf_[0] = C();
    this->size_ = 1;
  }
};

using VelkString = VelkBaseString<char>;

static_assert(sizeof(VelkString) == sizeof(VelkArray<char>));

}  // namespace velk

#endif  // VELK_SDK_COMMON_VELK_STRING_H_
