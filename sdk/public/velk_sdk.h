/// \file
/// The one header a game includes: value types, result codes, events, the
/// factory and the C entry points of the implementation library (and of the
/// loader velk_api, which exports the same names).
///
///   velk::VelkGameID game = 2100;
///   if (!VelkPrepareEnvironment(game.id, argc, argv)) return 1;  // no platform
///   VelkRegisterEvent(velk::kVelkEventSystemStateChanged, &my_handler);
///   VelkInitialize();
///   while (running) { ...; VelkFireEvents(); }   // once a frame, one thread
///   VelkFinalize();
///
/// Threading and delivery:
/// - Every entry point is called from one thread, the game's, and every
///   handler runs on that thread inside VelkFireEvents; none is called from
///   another thread of the library.
/// - Each VelkFireEvents pass delivers at most one queued event per event id;
///   more events of that id wait for the next passes, in order.
/// - Register handlers after VelkPrepareEnvironment answered true: before
///   it there is no implementation to hold them, and VelkRegisterEvent drops
///   the handler without a word (it never receives an event).
#ifndef VELK_SDK_PUBLIC_VELK_SDK_H_
#define VELK_SDK_PUBLIC_VELK_SDK_H_

#include <cstdint>

#include "sdk/common/velk_event.h"
#include "sdk/common/velk_event_id.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_session_ticket.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_apps.h"
#include "sdk/public/velk_assets_types.h"
#include "sdk/public/velk_browser_dlc_types.h"
#include "sdk/public/velk_dlc.h"
#include "sdk/public/velk_enums.h"
#include "sdk/public/velk_factory.h"
#include "sdk/public/velk_floating_window_types.h"
#include "sdk/public/velk_friends_types.h"
#include "sdk/public/velk_game_server_types.h"
#include "sdk/public/velk_http_session.h"
#include "sdk/public/velk_leaderboard_types.h"
#include "sdk/public/velk_network_types.h"
#include "sdk/public/velk_player_events.h"
#include "sdk/public/velk_purchase_types.h"
#include "sdk/public/velk_room_types.h"
#include "sdk/public/velk_services_types.h"
#include "sdk/public/velk_space_work_types.h"
#include "sdk/public/velk_storage.h"
#include "sdk/public/velk_storage_types.h"
#include "sdk/public/velk_store_window_events.h"
#include "sdk/public/velk_system_events.h"
#include "sdk/public/velk_users_types.h"
#include "sdk/public/velk_voice_types.h"

// The SDK version these headers belong to ("major.minor.build.revision"),
// the same that VelkGetSdkVersion reports and the libraries' SONAMEs carry.
#define VELK_SDK_VERSION_MAJOR 1
#define VELK_SDK_VERSION_MINOR 9
#define VELK_SDK_VERSION_BUILD 8
#define VELK_SDK_VERSION_REVISION 0
#define VELK_SDK_VERSION_STRING "1.9.8.0"

// The structure packing of the public records, and the allocation scheme of
// their buffers (the process heap, shared by every module).
#define VELK_SDK_PACKING 8
#define USE_MANUAL_ALLOC 1
// The member limit a new velk::RoomOptions starts with.
#define VELK_DEFAULT_MAX_ROOM_MEMBERS 2

#if defined(VELK_SDK_BUILDING_LIBRARY)
#define VELK_SDK_ENTRY extern "C" __attribute__((visibility("default")))
#else
#define VELK_SDK_ENTRY extern "C"
#endif

/// True once the platform client has handed over the start-up information
/// (about 6 s at most); false when the game was not started by the platform.
VELK_SDK_ENTRY bool VelkPrepareEnvironment(uint64_t game_id, int32_t argc,
                                           char** argv);
/// Starts the modules; false without the start-up information.
VELK_SDK_ENTRY bool VelkInitialize();
/// Shuts the library down; only process exit is expected afterwards: a later
/// VelkPrepareEnvironment or VelkInitialize in this process answers false at
/// once with one line on standard error, and a second VelkFinalize does
/// nothing. It
/// returns within about 6 s (5 s, or VELK_QOS_STOP_TIMEOUT_MS when that is set
/// longer, and one more second for the last reports) even when the backend
/// does not answer: what has not reached the backend by then is given up or
/// kept for the next start.
VELK_SDK_ENTRY void VelkFinalize();
/// The handler receives every later event of that id during VelkFireEvents.
/// The library keeps the address only.
VELK_SDK_ENTRY void VelkRegisterEvent(int32_t event_id,
                                      velk::IVelkEvent* handler);
VELK_SDK_ENTRY void VelkUnregisterEvent(int32_t event_id,
                                        velk::IVelkEvent* handler);
/// The per-frame pump: every event handler of the game runs inside this call.
VELK_SDK_ENTRY void VelkFireEvents();
VELK_SDK_ENTRY velk::IVelkFactory* VelkFactory();
#if defined(VELK_SDK_BUILDING_LIBRARY)
/// The implementation library's form, which velk_api calls: writes
/// "major.minor.build.revision" of the library into `version`.
VELK_SDK_ENTRY void VelkGetSdkVersion(velk::VelkString* version);
#else
/// velk_api's form, the one a game calls: the SDK version into `version` and
/// the versions of the implementation libraries, as a JSON text, into
/// `description`; either may be null.
VELK_SDK_ENTRY void VelkGetSdkVersion(velk::VelkString* version,
                                      velk::VelkString* description);
#endif

/// The same entry points as pointer types, for games that look them up by
/// name in a module they load themselves.
using VelkPrepareEnvironmentFn = bool (*)(uint64_t, int32_t, char**);
using VelkInitializeFn = bool (*)();
using VelkFinalizeFn = void (*)();
using VelkRegisterEventFn = void (*)(int32_t, velk::IVelkEvent*);
using VelkUnregisterEventFn = void (*)(int32_t, velk::IVelkEvent*);
using VelkFireEventsFn = void (*)();
using VelkFactoryFn = velk::IVelkFactory* (*)();

#endif  // VELK_SDK_PUBLIC_VELK_SDK_H_
