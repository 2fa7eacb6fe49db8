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
// Packages waiting for the game's ReadData, counted: a flood of tiny ones
// stays within the bytes but not within what the game reads in a frame,
// and each takes a chunk of the smallest class.
inline constexpr char kQueuedPackagesSetting[] =
    "VELK_NETWORK_MAX_QUEUED_PACKAGES";
inline constexpr uint64_t kDefaultQueuedPackages = 16384;
inline constexpr uint64_t kLeastQueuedPackages = 16;

// The setting `name` as a decimal count of bytes from `least` to 4 GiB;
// `fallback` when it is unset, empty or out of that range.
uint64_t ByteBoundSetting(const char* name, uint64_t fallback, uint64_t least);
// The same for a count, from `least` to `most`.
uint64_t CountBoundSetting(const char* name, uint64_t fallback, uint64_t least,
                           uint64_t most);

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_P2P_SETTINGS_H_
