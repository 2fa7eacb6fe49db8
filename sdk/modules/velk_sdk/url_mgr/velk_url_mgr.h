// The page templates, by type, that the platform's game configuration
// hands the game; today only the leaderboard page (type 1). Any thread may
// read while the game thread takes a new configuration: one lock guards the
// table.
#ifndef VELK_SDK_MODULES_VELK_SDK_URL_MGR_VELK_URL_MGR_H_
#define VELK_SDK_MODULES_VELK_SDK_URL_MGR_VELK_URL_MGR_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"

namespace velk {

class VelkUrlMgr {
 public:
  static constexpr uint32_t kLeaderboardUrlType = 1;

  // The library's table, with the default leaderboard page on the host of
  // the setting.
  static VelkUrlMgr& Instance();
  // The host of the platform's web pages: VELK_WEB_SERVICE_HOST, or the
  // platform's own.
  static std::string LibraryWebHost();

  explicit VelkUrlMgr(const std::string& web_host);
  VelkUrlMgr(const VelkUrlMgr&) = delete;
  VelkUrlMgr& operator=(const VelkUrlMgr&) = delete;

  void ParseFromGameConfigPb(
      const velk_game_protocol::VelkGameConfigInfo& config);
  // The leaderboard template, "{game_id}" still in it for the reader to
  // fill; empty when the table has none.
  std::string GetUrl();

 private:
  std::mutex lock_;
  std::map<uint32_t, std::string> urls_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_URL_MGR_VELK_URL_MGR_H_
