/*
 * Keeps a map from page type to URL template, filled at construction with a default leaderboard
 * page and overwritten by later configurations. Parsing and reading take the same lock, and a
 * reader gets its own copy of the text.
 */
#include "sdk/modules/velk_sdk/url_mgr/velk_url_mgr.h"

#include "platform/environment.h"
#include "sdk/common/velk_log.h"

namespace velk {

VelkUrlMgr& VelkUrlMgr::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkUrlMgr* const table = new VelkUrlMgr(LibraryWebHost());
  return *table;
}

// Instance() calls this once, while it builds the table; a later change of the variable does not
// move its default page.
std::string VelkUrlMgr::LibraryWebHost() {
  return platform::EnvironmentOr("VELK_WEB_SERVICE_HOST", "www.lumora.velk");
}

VelkUrlMgr::VelkUrlMgr(const std::string& web_host) {
  urls_[kLeaderboardUrlType] =
      "https://" + web_host +
      "/pc_game/helper/helpertmpl/cross_leaderboard.html?game_id={game_id}";
}

void VelkUrlMgr::ParseFromGameConfigPb(
    const velk_game_protocol::VelkGameConfigInfo& config) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& entry : config.urls()) {
    if (entry.type() != kLeaderboardUrlType) continue;
    // Of several type 1 entries the last one stays.
    urls_[kLeaderboardUrlType] = entry.url();
    VELK_LOG_TRACE("[VelkUrlMgr][ParseFromGameConfigPb]{} {}", entry.type(),
                   entry.url());
  }
}

std::string VelkUrlMgr::GetUrl() {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = urls_.find(kLeaderboardUrlType);
  return it == urls_.end() ? std::string() : it->second;
}

}  // namespace velk
