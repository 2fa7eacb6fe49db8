// The metadata store of one game server: a cache of the server's key/value
// pairs over the backend's game-data service (velk_gameserver_data_pimpl.h).
// One per game-server implementation, which binds it to its server. Without
// the store every operation answers false or does nothing.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAMESERVER_DATA_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAMESERVER_DATA_H_

#include <cstdint>
#include <memory>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_key_value.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk {

namespace share {
struct GameTicketSlotRecord;
}  // namespace share

// Called by its game server on the game thread; its tasks run on the pool.
// The store's lock guards its cache and ticket record.
class VelkGameServerData {
 public:
  class Pimpl;

  // With an implementation of the library's.
  VelkGameServerData();
  // With `pimpl`, which may be null.
  explicit VelkGameServerData(std::shared_ptr<Pimpl> pimpl);
  VelkGameServerData(const VelkGameServerData&) = delete;
  VelkGameServerData& operator=(const VelkGameServerData&) = delete;

  // The operations are virtual in this order, the destructor first. Each
  // answers whether it ran and leaves the outcome in `result`; `flag` lets
  // the server's own reserved keys through.
  virtual ~VelkGameServerData();
  virtual bool GetMetadata(const VelkString& key, VelkString* value,
                           VelkResult* result);
  virtual bool SetMetadata(VelkString key, VelkString value, VelkResult* result,
                           uint32_t flag);
  virtual bool SetMetadata(const VelkArray<VelkKeyValue>& key_values,
                           VelkResult* result, uint32_t flag);
  virtual bool AsyncSetMetadata(const VelkArray<VelkKeyValue>& key_values,
                                VelkResult* result, uint32_t flag,
                                const VelkString& user_data);
  virtual bool AsyncGetMetadata(const VelkArray<VelkString>& keys,
                                VelkResult* result,
                                const VelkString& user_data);
  virtual bool AsyncGetAllMetadata(VelkResult* result,
                                   const VelkString& user_data);

  // The timed flush, with the mediator's frame clock.
  void Update(uint64_t now_ms);
  bool ClearAllkvs(uint32_t only_custom);
  // Copies the server's whole ticket record, under the store's lock.
  void SetGameServerInfo(const share::GameTicketSlotRecord& ticket);
  // Empties the cache and the ticket record and binds the store to a server.
  bool Bind(uint64_t game_server_id, uint64_t game_id, uint32_t flush_interval);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAMESERVER_DATA_H_
