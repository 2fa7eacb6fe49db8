// The 64-bit ids that cross the boundary between a game and the SDK: users and
// players (VelkID), games (VelkGameID), DLCs, voice channels, zones and space
// works. 0 means that there is no id.
#ifndef VELK_SDK_COMMON_VELK_ID_H_
#define VELK_SDK_COMMON_VELK_ID_H_

#include <cstdint>

namespace velk {

struct VelkGameID {
  VelkGameID() = default;
  VelkGameID(uint64_t value) : id(value) {}  // NOLINT: ids convert freely.

  uint64_t get_id() const { return id; }
  void set_id(uint64_t value) { id = value; }
  bool IsValid() const { return id != 0; }

  uint64_t id = 0;
};

struct VelkID {
  // The domain of an id whose top byte is 1.
  static constexpr uint32_t kPlayerDomain = 1;

  VelkID() = default;
  VelkID(uint64_t value) : id(value) {}  // NOLINT: ids convert freely.

  uint64_t get_id() const { return id; }
  void set_id(uint64_t value) { id = value; }
  bool IsValid() const { return id != 0; }
  // 1 (the player domain) when bits 56 to 63 hold 1, else 0 (no domain).
  uint32_t GetDomain() const { return (id >> 56) == 1 ? kPlayerDomain : 0; }

  uint64_t id = 0;
};

// The other 64-bit ids have the shape of VelkGameID, each its own type so that
// one kind of id cannot be passed for another.
#define VELK_DECLARE_PLAIN_ID(Name)                            \
  struct Name {                                                \
    Name() = default;                                          \
    Name(uint64_t value) : id(value) {} /* NOLINT: converts */ \
                                                               \
    uint64_t get_id() const { return id; }                     \
    void set_id(uint64_t value) { id = value; }                \
    bool IsValid() const { return id != 0; }                   \
                                                               \
    uint64_t id = 0;                                           \
  }

VELK_DECLARE_PLAIN_ID(VelkDlcID);
VELK_DECLARE_PLAIN_ID(VelkVoiceChannelID);
VELK_DECLARE_PLAIN_ID(VelkZoneID);
VELK_DECLARE_PLAIN_ID(SpaceWorkID);

#undef VELK_DECLARE_PLAIN_ID

// An asset of a player; 0 means no asset.
using VelkAssetID = uint64_t;

static_assert(sizeof(VelkID) == 8 && sizeof(VelkGameID) == 8);

}  // namespace velk

#endif  // VELK_SDK_COMMON_VELK_ID_H_
