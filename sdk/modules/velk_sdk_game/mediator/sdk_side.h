// The few calls into the SDK globals that the mediator makes. They live in a
// file of their own because the globals' header declares the platform-state
// enumeration that the pipe protocol's generated header declares too.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_SDK_SIDE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_SDK_SIDE_H_

#include <cstdint>

namespace velk::sdk_side {

// Marks the library as running inside a game (SDK type 1).
void MarkGameSide();
void SetPlatformSystemState(int32_t state);
bool IsOfflineMode();

}  // namespace velk::sdk_side

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_SDK_SIDE_H_
