// The fixed-size record a cross channel carries (11,656 bytes, little-endian,
// every byte not written zero), written field by field at its offsets.
#ifndef VELK_SDK_MODULES_VELK_SDK_CROSS_CROSS_CHANNEL_PACKAGE_H_
#define VELK_SDK_MODULES_VELK_SDK_CROSS_CROSS_CHANNEL_PACKAGE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velk {

inline constexpr uint32_t kCrossChannelPackageSize = 11656;
inline constexpr size_t kCrossHeaderSize = 28;
// Header offsets.
inline constexpr size_t kCrossTypeOffset = 4;
inline constexpr size_t kCrossLengthOffset = 16;
inline constexpr size_t kCrossTimeOffset = 24;
// The width of most text fields.
inline constexpr size_t kCrossTextWidth = 2048;

// Record types.
enum CrossPackageType : uint32_t {
  kCrossDisplayDialog = 30001,
  kCrossCreateBrowser = 30003,
  kCrossNavigate = 30004,
  kCrossCloseBrowser = 30005,
  kCrossSourceState = 30006,
  kCrossAchievement = 30007,
  kCrossShowPopup = 30009,
  kCrossClosePopup = 30010,
  kCrossNotifyPosition = 30011,
  kCrossSoftKeyboard = 30018,
  kCrossLanguageChange = 30019,
  kCrossLanguageState = 30020,
  kCrossCandidateList = 30021,
  kCrossSelectResult = 30022,
  kCrossMultiLanguages = 30023,
  kCrossCandidatePosition = 30024,
};

// One record in a buffer of its own; used by one thread at a time.
class CrossChannelPackage {
 public:
  // Zeroed, with the header of `type`: the length and the creation tick.
  explicit CrossChannelPackage(uint32_t type);

  void PutU32(size_t offset, uint32_t value);
  void PutU64(size_t offset, uint64_t value);
  // At most `width - 1` bytes and a terminating zero. A longer text is cut
  // at a UTF-8 character boundary and the cut is logged under `field`.
  void PutText(size_t offset, size_t width, std::string_view text,
               const char* field);

  const uint8_t* data() const { return bytes_.data(); }
  static constexpr uint32_t size() { return kCrossChannelPackageSize; }

 private:
  // True when [offset, offset + width) lies inside the record.
  static bool Fits(size_t offset, size_t width);

  std::array<uint8_t, kCrossChannelPackageSize> bytes_{};
};

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a
// UTF-8 character boundary.
size_t Utf8PrefixLength(std::string_view text, size_t max_bytes);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_CROSS_CROSS_CHANNEL_PACKAGE_H_
