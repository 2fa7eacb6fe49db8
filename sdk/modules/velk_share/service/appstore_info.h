// The game-credential store: the platform ticket of the signed-in user and a
// game credential per game id, pushed into the service channel's ticket slots
// so every backend call carries them, and refreshed from
// "AppStoreServer.QueryUserGame" every six hours.
#ifndef VELK_SHARE_SERVICE_APPSTORE_INFO_H_
#define VELK_SHARE_SERVICE_APPSTORE_INFO_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velk {

namespace frame_work {
class DueTime;
}

// The store's own records, kept apart from the start-up data's records of the
// same names that the mediator builds before handing them over.
namespace appstore {

struct PlatformTicketRecord {
  uint32_t leading_word = 0;  // must be 0
  uint64_t xkq_id = 0;
  std::array<uint8_t, 17> session_key{};
  uint32_t ticket_len = 0;
  std::array<uint8_t, 256> ticket{};
  uint32_t client_random = 0;
  uint32_t server_random = 0;
  int32_t agent_client_type = 0;
  int32_t login_account_type = 0;
  std::array<char, 24> personal_home_region{};
  int32_t client_type = 0;
};

struct GameCredentialRecord {
  uint64_t game_id = 0;
  uint64_t velk_id = 0;
  uint64_t key_id = 0;
  std::array<uint8_t, 17> session_key{};
  uint32_t ticket_len = 0;
  std::array<uint8_t, 1024> encrypted_game_ticket{};
  uint32_t client_random = 0;
  uint32_t server_random = 0;
  uint32_t ticket_expire_time = 0;
};

struct GameAuthorityInfo {
  uint64_t game_id = 0;
  uint64_t velk_id = 0;
  GameCredentialRecord game_credential;
};

struct GameAuthorityInfoList {
  uint32_t count = 0;
  std::vector<GameAuthorityInfo> items;
};

}  // namespace appstore

// Start-up calls, Update and the getters run on the game's or the caller's
// thread; the fetch runs on a pool worker. One re-entrant lock guards the
// records, the platform ticket, the ids and the slot writes.
class AppstoreInfo {
 public:
  using PlatformTicketRecord = appstore::PlatformTicketRecord;
  using GameAuthorityInfo = appstore::GameAuthorityInfo;
  using GameAuthorityInfoList = appstore::GameAuthorityInfoList;

  static constexpr uint64_t kRefreshIntervalMs = 21600000;  // six hours

  static AppstoreInfo& Instance();
  AppstoreInfo();
  virtual ~AppstoreInfo();

  virtual bool Initialize(const std::string& host, int32_t port);
  virtual int UpdateVelkTicket(const PlatformTicketRecord& record);
  virtual int UpdateGameTicket(const GameAuthorityInfo& record);
  virtual uint32_t QueryGameAuthorityInfo(uint64_t game_id);
  virtual int GetGameAuthorityInfo(uint64_t game_id, GameAuthorityInfo* out);
  virtual int GetAllGameAuthorityInfo(GameAuthorityInfoList* out);
  virtual bool GetVelkTicketInfo(PlatformTicketRecord* out);
  virtual void Update(uint64_t now_ms);
  // When Update next has a refresh to make; the frame reads it without the
  // lock.
  const frame_work::DueTime& refresh_due() const;
  virtual void AddGameAuthorityInfo(const GameAuthorityInfo& record);

  class Pimpl;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SHARE_SERVICE_APPSTORE_INFO_H_
