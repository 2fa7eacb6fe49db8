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

/// The switch request reached the platform client (it sends no answer).
class VelkSwitchPlayerSelectedZoneResult
    : public VelkEvent<kVelkEventZoneServerSwitchPlayerSelectedZoneResult> {
 public:
  /// A failure until the answer fills it.
  VelkSwitchPlayerSelectedZoneResult() { this->result = kFailure; }
};

}  // namespace velk_event

/// One zone, as the tree held it when the zone was opened. The game owns it
/// until Release. The order of the operations is the binary interface.
class IVelkZoneServer : public IVelkComponent {
 public:
  virtual VelkZoneID GetZoneID() = 0;
  virtual VelkResult GetZoneNameLanguages(VelkArray<VelkString>* languages) = 0;
  virtual VelkResult GetZoneName(const VelkString& language_filter,
                                 VelkString* zone_name) = 0;
  virtual VelkResult GetZoneDescriptionLanguages(
      VelkArray<VelkString>* languages) = 0;
  virtual VelkResult GetZoneDescription(const VelkString& language_filter,
                                        VelkString* zone_description) = 0;
  virtual VelkResult GetGameServerAddresses(
      VelkArray<VelkString>* server_addresses) = 0;
  virtual VelkResult GetZoneMetadatas(VelkArray<VelkKeyValue>* key_values) = 0;
  virtual VelkResult GetChildrenZoneIDs(VelkArray<VelkZoneID>* zone_ids) = 0;
  virtual bool IsZoneVisiable() = 0;
  virtual bool IsZoneJoinable() = 0;
  virtual uint32_t GetZoneEnableStartTime() = 0;
  virtual uint32_t GetZoneEnableEndTime() = 0;
};

/// The factory's zone-server helper. The order of the operations is the
/// binary interface; the game never deletes the helper.
class IVelkZoneServerHelper {
 public:
  virtual VelkZoneID GetPlayerSelectedZoneID() = 0;
  /// The root of every zone tree: always the zone id 0.
  virtual VelkZoneID GetRootZoneID() = 0;
  /// `result` may be null.
  virtual IVelkZoneServer* OpenZoneServer(const VelkZoneID& zone_id,
                                          VelkResult* result) = 0;
  /// Answered by event 25001.
  virtual VelkResult AsyncSwitchPlayerSelectedZone(
      const VelkZoneID& zone_id) = 0;
  virtual ~IVelkZoneServerHelper() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_ZONE_SERVER_H_
