/// \file
/// The one header a game includes: value types, result codes, events, the
/// factory and the C entry points of the implementation library (and of the
/// loader velk_api, which exports the same names).
///
///   velk::VelkGameID game = 2100;
///   if (!VelkPrepareEnvironment(game.id, argc, argv)) return 1;  // no
///   platform VelkRegisterEvent(velk::kVelkEventSystemStateChanged,
///   &my_handler); VelkInitialize(); while (running) { ...; VelkFireEvents(); }
///   // once a frame, one thread VelkFinalize();
///
/// Ownership: the game never frees the factory, a helper it hands out or an
/// event; it releases every per-call object (an IVelkComponent) with
/// Release. An event handed to a handler belongs to the library and lives
/// until the handler returns: copy what is needed.
///
/// Asynchronous operations (named Async...) answer a result code at once: 0
/// (kSuccess) when the request is on its way, and then exactly one event of
/// the id their contract names carries the outcome in its `result`, with the
/// `user_data` text the call was given; any other code means no event
/// follows. Most answer kResultOfflineMode (8) while the platform is offline.
///
/// After VelkFinalize: objects the game still holds stay in memory (the
/// implementation library stays loaded) but their modules have stopped;
/// release them or leave them to process exit, and call nothing else on them.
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

/// \name SDK version
/// The SDK version these headers belong to ("major.minor.build.revision"),
/// the same that VelkGetSdkVersion reports and the libraries' SONAMEs carry.
///@{
#define VELK_SDK_VERSION_MAJOR 1           ///< major
#define VELK_SDK_VERSION_MINOR 9           ///< minor
#define VELK_SDK_VERSION_BUILD 8           ///< build
#define VELK_SDK_VERSION_REVISION 0        ///< revision
#define VELK_SDK_VERSION_STRING "1.9.8.0"  ///< all four as one text
///@}

/// The structure packing of the public records.
#define VELK_SDK_PACKING 8
/// The allocation scheme of the records' buffers: the process heap, shared by
/// every module, so a buffer may be freed by another module than its maker's.
#define VELK_USE_MANUAL_ALLOC 1
#if !defined(USE_MANUAL_ALLOC)
/// The earlier, unprefixed name of VELK_USE_MANUAL_ALLOC, kept for games
/// that test it; a game whose own code or another library defines the name
/// keeps its definition.
#define USE_MANUAL_ALLOC VELK_USE_MANUAL_ALLOC
#endif
/// The member limit a new velk::RoomOptions starts with.
#define VELK_DEFAULT_MAX_ROOM_MEMBERS 2

#if defined(VELK_SDK_BUILDING_LIBRARY)
#define VELK_SDK_ENTRY extern "C" __attribute__((visibility("default")))
#else
/// The linkage of the C entry points (plain names, no decoration).
#define VELK_SDK_ENTRY extern "C"
#endif

/// The first call: finds the platform's launch record for `game_id`, loads
/// the implementation library and waits for the platform client's start-up
/// information. True once it has arrived (about 6 s at most); false when the
/// game was not started by the platform, and velk_api has then written one
/// line "[velk_api] cannot start: ..." on standard error that says why.
/// Game thread.
VELK_SDK_ENTRY bool VelkPrepareEnvironment(uint64_t game_id, int32_t argc,
                                           char** argv);
/// Starts the modules; call it after VelkPrepareEnvironment answered true and
/// after registering the handlers of the events the start raises. False
/// without the start-up information. Game thread.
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
/// The library keeps the address only: the handler must outlive its
/// registration. Call it after VelkPrepareEnvironment answered true (before,
/// the handler is dropped without a word). Game thread.
VELK_SDK_ENTRY void VelkRegisterEvent(int32_t event_id,
                                      velk::IVelkEvent* handler);
/// Stops delivering events of that id to the handler. Game thread.
VELK_SDK_ENTRY void VelkUnregisterEvent(int32_t event_id,
                                        velk::IVelkEvent* handler);
/// The per-frame pump: every event handler of the game runs inside this call,
/// on the calling thread (the game's), at most one event per event id a pass.
/// A frame calls it again while the call before handed the game's handlers an
/// event (example::FireFrameEvents in docs/examples/example_loop.h), so every
/// event that has come reaches the game within the frame. An answer of an
/// Async call that answered 0 always comes, whatever the game's pace; a notice
/// no call asked for waits at most 4096 of its id (later ones are refused).
VELK_SDK_ENTRY void VelkFireEvents();
/// The factory, the door to every service. Null before
/// VelkPrepareEnvironment and after VelkFinalize (and when the
/// implementation library could not be loaded); call it after
/// VelkPrepareEnvironment answered true. The game never frees it nor a
/// helper it returns. Game thread.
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

/// \name Entry point types
/// The same entry points as pointer types, for games that look them up by
/// name in a module they load themselves.
///@{
using VelkPrepareEnvironmentFn = bool (*)(uint64_t, int32_t,
                                          char**);  ///< VelkPrepareEnvironment
using VelkInitializeFn = bool (*)();                ///< VelkInitialize
using VelkFinalizeFn = void (*)();                  ///< VelkFinalize
using VelkRegisterEventFn = void (*)(int32_t,
                                     velk::IVelkEvent*);  ///< VelkRegisterEvent
using VelkUnregisterEventFn =
    void (*)(int32_t, velk::IVelkEvent*);         ///< VelkUnregisterEvent
using VelkFireEventsFn = void (*)();              ///< VelkFireEvents
using VelkFactoryFn = velk::IVelkFactory* (*)();  ///< VelkFactory
///@}

#endif  // VELK_SDK_PUBLIC_VELK_SDK_H_
