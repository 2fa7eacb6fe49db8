/// \file
/// Zone servers: the tree of zones that the platform client sends the game,
/// the zone the player selected, and one zone's names, addresses and
/// properties.
#ifndef VELK_SDK_PUBLIC_VELK_ZONE_SERVER_H_
#define VELK_SDK_PUBLIC_VELK_ZONE_SERVER_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_factory.h"

namespace velk {

/// The zone data, the zone, or the name or description asked for does not
/// exist. The number is also the id of the switch event below.
inline constexpr VelkResult kVelkZoneDataNotExist =
    static_cast<VelkResult>(25001);

namespace velk_event {

/// Event 25001, the answer of
/// IVelkZoneServerHelper::AsyncSwitchPlayerSelectedZone: the switch request
/// reached the platform client (it sends no answer). The library owns it; it
/// lives until the handler returns.
class VelkSwitchPlayerSelectedZoneResult
    : public VelkEvent<kVelkEventZoneServerSwitchPlayerSelectedZoneResult> {
 public:
  /// A failure until the answer fills it.
  VelkSwitchPlayerSelectedZoneResult() { this->result = kFailure; }
};

}  // namespace velk_event

/// One zone, as the tree held it when the zone was opened
/// (IVelkZoneServerHelper::OpenZoneServer). The game owns it until Release.
/// No backend call: every operation reads the copy, on the game thread. The
/// getters of lists append to the caller's array and answer 0, or
/// kErrorInvalidParam (2) for a null output, or kVelkZoneDataNotExist
/// (25001) when the zone has no such data. The order of the operations is
/// the binary interface.
class IVelkZoneServer : public IVelkComponent {
 public:
  /// The zone's id.
  virtual VelkZoneID GetZoneID() = 0;
  /// The languages the zone's name is given in.
  /// Results: 0 (appended to what the array holds); kErrorInvalidParam (2) for
  /// a null output.
  virtual VelkResult GetZoneNameLanguages(VelkArray<VelkString>* languages) = 0;
  /// The zone's name in `language_filter`. Results: 0; kErrorInvalidParam
  /// (2); kVelkZoneDataNotExist (25001) when there is no name in it.
  virtual VelkResult GetZoneName(const VelkString& language_filter,
                                 VelkString* zone_name) = 0;
  /// The languages the zone's description is given in.
  /// Results: 0 (appended to what the array holds); kErrorInvalidParam (2) for
  /// a null output.
  virtual VelkResult GetZoneDescriptionLanguages(
      VelkArray<VelkString>* languages) = 0;
  /// The zone's description in `language_filter`. Results as GetZoneName.
  virtual VelkResult GetZoneDescription(const VelkString& language_filter,
                                        VelkString* zone_description) = 0;
  /// The addresses of the zone's game servers.
  /// Results: 0 (appended to what the array holds); kErrorInvalidParam (2) for
  /// a null output.
  virtual VelkResult GetGameServerAddresses(
      VelkArray<VelkString>* server_addresses) = 0;
  /// The zone's properties.
  /// Results: 0 (appended to what the array holds); kErrorInvalidParam (2) for
  /// a null output.
  virtual VelkResult GetZoneMetadatas(VelkArray<VelkKeyValue>* key_values) = 0;
  /// The ids of the zones below this one.
  /// Results: 0 (appended to what the array holds); kErrorInvalidParam (2) for
  /// a null output.
  virtual VelkResult GetChildrenZoneIDs(VelkArray<VelkZoneID>* zone_ids) = 0;
  /// Whether the zone is shown to players.
  virtual bool IsZoneVisiable() = 0;
  /// Whether players may join the zone.
  virtual bool IsZoneJoinable() = 0;
  /// When the zone opens, seconds since 1970 (0: always).
  virtual uint32_t GetZoneEnableStartTime() = 0;
  /// When the zone closes, seconds since 1970 (0: never).
  virtual uint32_t GetZoneEnableEndTime() = 0;
};

/// The zone-server helper: IVelkFactory::VelkZoneServerHelper (slot 27)
/// answers it. It keeps the zone tree the platform client sends (command
/// 155) and opens one zone at a time. The game never deletes the helper.
/// Game thread. The order of the operations is the binary interface.
class IVelkZoneServerHelper {
 public:
  /// The zone the player selected in the platform client (0: none).
  virtual VelkZoneID GetPlayerSelectedZoneID() = 0;
  /// The root of every zone tree: always the zone id 0.
  virtual VelkZoneID GetRootZoneID() = 0;
  /// A new object of the zone, owned by the caller, or null; `result` (may
  /// be null) receives 0, or kVelkZoneDataNotExist (25001) before the tree
  /// arrived or for a zone not in it.
  virtual IVelkZoneServer* OpenZoneServer(const VelkZoneID& zone_id,
                                          VelkResult* result) = 0;
  /// Asks the platform client to switch the selected zone.
  /// Answered by event 25001
  /// kVelkEventZoneServerSwitchPlayerSelectedZoneResult
  /// (velk_event::VelkSwitchPlayerSelectedZoneResult) once the request is
  /// sent. Results: 0 posted; kResultOfflineMode (8).
  virtual VelkResult AsyncSwitchPlayerSelectedZone(
      const VelkZoneID& zone_id) = 0;
  /// Not called by the game: the helper belongs to the library.
  virtual ~IVelkZoneServerHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_ZONE_SERVER_H_
