// The metadata store behind VelkGameServerData: one game server's key/value
// pairs on the backend's "PersonalGamedataServer", with a local cache that
// spares writes of unchanged values and a timed flush of the whole cache.
// Every call goes under the server's own ticket.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAMESERVER_DATA_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAMESERVER_DATA_PIMPL_H_

#include <google/protobuf/message.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sdk/modules/velk_sdk_game/game_server/game_server_outside.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_data.h"

namespace velk {

// The synchronous operations and Update run on the caller's thread (the
// game's, or a pool worker of the game-server object), the Do tasks on pool
// workers. `lock_` guards `cache_`, `ticket_` and `last_flush_ms_`; no
// backend call runs and no event is fired under it. The ids and the flush
// interval are written by Bind only: before the store is used, and when its
// server closes (all 0) while tasks may still read them.
class VelkGameServerData::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  using Pairs = std::map<std::string, std::string>;
  using KeyValues = std::vector<std::pair<std::string, std::string>>;

  // The backend's limits of one write.
  static constexpr size_t kMaxPairsPerWrite = 50;
  static constexpr size_t kMaxKeyBytes = 256;
  static constexpr size_t kMaxValueBytes = 1024;

  explicit Pimpl(GameServerOutside outside);

  bool Bind(uint64_t game_server_id, uint64_t game_id,
            uint32_t flush_interval_seconds);
  void SetGameServerInfo(const share::GameTicketSlotRecord& ticket);

  // `inner` lets the library's own reserved keys through. Each writes
  // kSuccess or kFailure into a non-null `result`, as it answers.
  bool SetMetadata(const VelkString& key, const VelkString& value,
                   VelkResult* result, bool inner);
  bool SetMetadata(const VelkArray<VelkKeyValue>& pairs, VelkResult* result,
                   bool inner);
  // Event 3003 follows only when something was posted.
  bool AsyncSetMetadata(const VelkArray<VelkKeyValue>& pairs,
                        VelkResult* result, bool inner,
                        const VelkString& user_data);
  bool GetMetadata(const VelkString& key, VelkString* value,
                   VelkResult* result);
  // Event 3004 follows when the answer is true.
  bool AsyncGetMetadata(const VelkArray<VelkString>& keys, VelkResult* result,
                        const VelkString& user_data);
  bool AsyncGetAllMetadata(VelkResult* result, const VelkString& user_data);
  // Takes the cleared keys out of the cache when the backend cleared them.
  bool ClearAllkvs(bool only_custom);
  // The timed flush, with the per-frame clock.
  void Update(uint64_t now_ms);

  // One backend write of 1 to 50 pairs; with `notify`, event 3003 follows.
  bool SetGameServerDatas(const Pairs& pairs, bool notify,
                          const VelkString& user_data);
  // Pool workers.
  void DoAsyncGetMetadata(const std::vector<std::string>& keys,
                          const VelkString& user_data);
  void DoAsyncGetAllMetadata(const VelkString& user_data);

 private:
  struct Cached {
    std::string value;
    // False until a write of this value succeeded: an unsent value is sent
    // again when it is set again.
    bool sent = false;
  };
  // The shared part of the array form and the asynchronous one: the pairs
  // to send, or false when the call is refused.
  bool CollectChanged(const char* operation, const VelkArray<VelkKeyValue>& in,
                      bool inner, Pairs* to_send);
  // One exchange under the server's ticket, traced as `step` with the
  // request's stamp; false, logged, when the call failed or the backend
  // answered a non-zero result.
  template <typename Response>
  bool Exchange(const char* step, const char* method,
                const google::protobuf::Message& request,
                const std::string& guid, Response* response);
  // Event 3004 with the pairs read.
  void FireRead(const char* trace_head, const KeyValues& read, bool ok,
                const VelkString& user_data);
  void MarkSent(const Pairs& pairs);
  share::GameTicketSlotRecord Ticket();
  void Post(std::function<void()> task);

  const GameServerOutside outside_;
  std::atomic<uint64_t> game_id_{0};
  std::atomic<uint64_t> server_id_{0};
  std::atomic<uint32_t> flush_interval_{0};  // seconds; 0 never flushes

  std::mutex lock_;
  std::map<std::string, Cached> cache_;
  share::GameTicketSlotRecord ticket_{};
  bool flush_clock_started_ = false;
  uint64_t last_flush_ms_ = 0;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_SERVER_VELK_GAMESERVER_DATA_PIMPL_H_
