// The implementation library's C entry points: each forwards to the process's
// game mediator, built on the first call.
#define VELK_SDK_BUILDING_LIBRARY
#include "platform/file_version.h"
#include "platform/loaded_images.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_protocol/ipc/schema_registration.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator.h"
#include "sdk/public/velk_sdk.h"

VELK_MODULE_FILE_VERSION(1, 9, 8, 0);

using velk::VelkGameMediator;

namespace {

// The overlay and game-streaming schemas are registered while the library
// loads, on the loading thread: the game's other components find them in the
// pool by name before any entry point has run. Neither needs another
// initialiser to have run first.
[[maybe_unused]] const bool kCrossSchemaRegistered =
    (protobuf_AddDesc_velk_cross_message(), true);
[[maybe_unused]] const bool kStreamingSchemaRegistered =
    (protobuf_AddDesc_velk_game_streaming_message(), true);

// An address inside this library, to find its image.
const char kLibraryAnchor = 0;

}  // namespace

bool VelkPrepareEnvironment(uint64_t game_id, int32_t argc, char** argv) {
  // Once, before the set-up starts its threads: it writes to most of this
  // library's writable pages, and each first write after that start would
  // flush the page from the processors those threads run on.
  static const bool populated =
      velk::platform::PopulateWritablePages(&kLibraryAnchor);
  (void)populated;
  velk::VelkSDKGlobal::Instance().SetVelkSDKType();
  return VelkGameMediator::Instance().VelkPrepareEnvironment(game_id, argc,
                                                             argv);
}

bool VelkInitialize() { return VelkGameMediator::Instance().VelkInitialize(); }

void VelkFinalize() { VelkGameMediator::Instance().VelkFinalize(); }

void VelkRegisterEvent(int32_t event_id, velk::IVelkEvent* handler) {
  VelkGameMediator::Instance().VelkRegisterEvent(event_id, handler);
}

void VelkUnregisterEvent(int32_t event_id, velk::IVelkEvent* handler) {
  VelkGameMediator::Instance().VelkUnregisterEvent(event_id, handler);
}

void VelkFireEvents() { VelkGameMediator::Instance().VelkFireEvents(); }

velk::IVelkFactory* VelkFactory() {
  return VelkGameMediator::Instance().VelkFactory();
}

void VelkGetSdkVersion(velk::VelkString* version) {
  VelkGameMediator::Instance().VelkGetSdkVersion(version);
}
