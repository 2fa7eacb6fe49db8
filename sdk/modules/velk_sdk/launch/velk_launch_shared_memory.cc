/*
 * Passes a launch record between processes through named shared memory, with the game id in the
 * name. The record is a 32-bit flag followed by a zero-terminated UTF-16 path, both written byte
 * by byte as little-endian, so the layout does not depend on the compiler's padding. The writer
 * encodes into a local buffer and copies it into the mapping; the reader opens the same name and
 * decodes.
 */
#include "sdk/modules/velk_sdk/launch/velk_launch_shared_memory.h"

#include <cstring>

namespace velk {
namespace {

constexpr size_t kPathOffset = 4;

// Lowest byte first: 0x01020304 is stored as 04 03 02 01.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

bool VelkLaunchSharedMemory::Encode(std::array<uint8_t, kSize>* out) const {
  // A path of exactly `kPathUnits` units is refused too, since one unit is needed for the
  // terminator.
  if (platform_path.size() >= kPathUnits) return false;
  // Supplies the terminator and clears the rest of the path field.
  out->fill(0);
  PutLe32(out->data(), static_cast<uint32_t>(plat_flag));
  uint8_t* p = out->data() + kPathOffset;
  for (char16_t unit : platform_path) {
    p[0] = static_cast<uint8_t>(unit);
    p[1] = static_cast<uint8_t>(unit >> 8);
    p += 2;
  }
  return true;
}

bool VelkLaunchSharedMemory::Decode(const uint8_t* data, size_t size,
                                    VelkLaunchSharedMemory* out) {
  // A larger size is accepted and the surplus ignored, as a mapping may be longer than the record.
  if (data == nullptr || size < kSize) return false;
  out->plat_flag = static_cast<int32_t>(GetLe32(data));
  out->platform_path.clear();
  const uint8_t* p = data + kPathOffset;
  // A record without a terminator is read up to the end of its field.
  for (size_t i = 0; i < kPathUnits; ++i, p += 2) {
    char16_t unit = static_cast<char16_t>(p[0] | p[1] << 8);
    if (unit == 0) break;
    out->platform_path.push_back(unit);
  }
  return true;
}

std::string LaunchSharedMemoryName(uint64_t game_id) {
  return "Velk.SharedMemory." + std::to_string(game_id);
}

bool WriteLaunchSharedMemory(uint64_t game_id,
                             const VelkLaunchSharedMemory& record,
                             platform::SharedMemory* mapping,
                             std::string* error) {
  std::array<uint8_t, VelkLaunchSharedMemory::kSize> bytes{};
  // Encoding comes first, so a path that is too long creates no mapping.
  if (!record.Encode(&bytes)) {
    if (error) *error = "platform path does not fit the launch record";
    return false;
  }
  if (!mapping->CreateOrOpen(LaunchSharedMemoryName(game_id), bytes.size(),
                             /*unlink_on_close=*/true)) {
    if (error) *error = mapping->error();
    return false;
  }
  std::memcpy(mapping->data(), bytes.data(), bytes.size());
  return true;
}

bool ReadLaunchSharedMemory(uint64_t game_id, VelkLaunchSharedMemory* record,
                            std::string* error) {
  // Lives only for this call; `Decode` copies the path, so the record keeps no pointer into it.
  platform::SharedMemory mapping;
  if (!mapping.OpenExisting(LaunchSharedMemoryName(game_id))) {
    if (error) *error = mapping.error();
    return false;
  }
  if (!VelkLaunchSharedMemory::Decode(mapping.data(), mapping.size(), record)) {
    if (error) *error = "launch record is shorter than 524 bytes";
    return false;
  }
  return true;
}

}  // namespace velk
