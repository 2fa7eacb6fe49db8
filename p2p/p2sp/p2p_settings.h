// The byte bounds of what the peer-to-peer library keeps for a game that has
// not read or accepted yet, read from the environment.
#ifndef VELK_P2P_P2SP_P2P_SETTINGS_H_
#define VELK_P2P_P2SP_P2P_SETTINGS_H_

#include <cstdint>

namespace velk::service {

// Packages saved for sessions not accepted yet, all sessions together.
inline constexpr char kSavedBytesSetting[] = "VELK_P2P_MAX_SAVED_BYTES";
inline constexpr uint64_t kDefaultSavedBytes = 16ull << 20;
// Packages received and waiting for the game's ReadData.
inline constexpr char kQueuedBytesSetting[] = "VELK_NETWORK_MAX_QUEUED_BYTES";
inline constexpr uint64_t kDefaultQueuedBytes = 64ull << 20;
// The largest package either may have to hold.
inline constexpr uint64_t kLargestPackageBytes = 1228800;

// The setting `name` as a decimal count of bytes from `least` to 4 GiB;
// `fallback` when it is unset, empty or out of that range.
uint64_t ByteBoundSetting(const char* name, uint64_t fallback, uint64_t least);

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_P2P_SETTINGS_H_
