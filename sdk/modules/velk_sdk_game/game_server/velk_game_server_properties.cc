// A game server's properties for the server list, its name and its full
// name. The setters share the object's lock with the registration, which
// reads them on a pool worker.
#include <json/json.h>

#include <string>

#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_json.h"
#include "sdk/modules/velk_sdk_game/game_server/game_server_text.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_pimpl.h"

namespace velk {
namespace {

using Pimpl = VelkGameServer::Pimpl;
using Hold = std::lock_guard<std::recursive_mutex>;

}  // namespace

// Shared body of the text setters: `field` is a pointer to member that picks which string of
// server_info_ is written. `trace` must hold one %s, and `error` a %zu followed by a %d, because
// the arguments are passed in that order. A refused value returns false and leaves the earlier
// text in place.
bool Pimpl::SetText(const char* trace, const char* error,
                    const VelkString& value,
                    VelkString GameServerInfo::*field) {
  VELK_LOGF_TRACE(trace, value.c_str());
  // The limit counts bytes, not characters, and is inclusive: a value of exactly kMaxPropertyBytes
  // is stored, one byte more is refused.
  if (value.size() > kMaxPropertyBytes) {
    VELK_LOGF_ERROR(error, static_cast<size_t>(value.size()),
                    static_cast<int>(kMaxPropertyBytes));
    return false;
  }
  // Taken only after the checks, so logging does not hold up other threads. The mutex is
  // recursive, so a thread that already owns it can still call a setter.
  Hold hold(lock_);
  server_info_.*field = value;
  return true;
}

// Counterpart of SetText for the text getters. `error` is logged without arguments, so it must not
// contain format specifiers. On a null `out` nothing is read and the answer is false.
bool Pimpl::GetText(const char* trace, const char* error, VelkString* out,
                    VelkString GameServerInfo::*field) {
  if (out == nullptr) {
    VELK_LOG_ERROR(error);
    return false;
  }
  {
    // The copy is made under the lock so that a setter on another thread cannot change the string
    // halfway. The trace afterwards reads the caller's copy and needs no lock.
    Hold hold(lock_);
    *out = server_info_.*field;
  }
  VELK_LOGF_TRACE(trace, out->c_str());
  return true;
}

VelkID Pimpl::GetGameServerVelkID() {
  const uint64_t id = ServerId();
  // uint64_t is unsigned long on some platforms, so the cast makes the argument match %llu. The
  // other 64-bit traces here do the same.
  VELK_LOGF_TRACE("[VelkGameServer]GetGameServerVelkID: %llu;",
                  static_cast<unsigned long long>(id));
  return VelkID(id);
}

// Answers with a VelkResult instead of a bool, so it repeats the steps of GetText rather than
// calling it: null check, copy under the lock, trace from the copy.
VelkResult Pimpl::GetGameServerName(VelkString* name) {
  if (name == nullptr) {
    VELK_LOG_ERROR("[VelkGameServer]GetGameServerName name == NULL");
    return kFailure;
  }
  {
    Hold hold(lock_);
    *name = server_info_.game_server_name;
  }
  VELK_LOGF_TRACE("[VelkGameServer]GetGameServerName: %s;", name->c_str());
  return kSuccess;
}

// Returns a JSON text built on each call from the game id, server name, owner id and zone id.
// Nothing is cached, so a zone set by SetZoneID shows up in the next call.
VelkResult Pimpl::GetGameServerFullName(VelkString* full_name) {
  if (full_name == nullptr) {
    VELK_LOG_ERROR("[[VelkGameServer]GetGameServerFullname fullname==null");
    return kFailure;
  }
  std::string text;
  {
    // All four inputs are read under one hold, so the text cannot mix an old name with a new zone.
    Hold hold(lock_);
    text =
        ServerFullNameJson(game_id_, server_info_.game_server_name,
                           server_info_.owner_velk_id.id, server_info_.zone_id);
  }
  // The length is passed along with the pointer, so the copy does not depend on finding a
  // terminator.
  full_name->assign(text.data(), static_cast<uint32_t>(text.size()));
  VELK_LOGF_TRACE("[VelkGameServer]GetGameServerFullname: %s;", text.c_str());
  return kSuccess;
}

// Copies the raw 64-bit id under the lock and wraps it in a VelkID once the lock is released.
VelkID Pimpl::GetOwnerVelkID() {
  uint64_t owner = 0;
  {
    Hold hold(lock_);
    owner = server_info_.owner_velk_id.id;
  }
  VELK_LOGF_TRACE("[VelkGameServer]GetOwnerVelkID: %llu;",
                  static_cast<unsigned long long>(owner));
  return VelkID(owner);
}

// Takes any 64-bit value, zero included, and cannot fail; the bool only matches the form of the
// other setters.
bool Pimpl::SetZoneID(uint64_t zone_id) {
  VELK_LOGF_TRACE("[VelkGameServer]SetZoneID: %llu;",
                  static_cast<unsigned long long>(zone_id));
  Hold hold(lock_);
  server_info_.zone_id = zone_id;
  return true;
}

// The return value is read before `hold` is destroyed, so the read is still covered by the lock.
uint64_t Pimpl::GetZoneID() {
  Hold hold(lock_);
  VELK_LOGF_TRACE("[VelkGameServer]GetZoneID: %llu;",
                  static_cast<unsigned long long>(server_info_.zone_id));
  return server_info_.zone_id;
}

// Only the length is checked; the text is not parsed as a host name or address. False means it was
// too long and the previous host stays.
bool Pimpl::SetHost(const VelkString& host) {
  return SetText("[VelkGameServer]SetHost: %s;",
                 "[VelkGameServer]SetHost, value size(%zu) > %d", host,
                 &GameServerInfo::server_host);
}

bool Pimpl::GetHost(VelkString* host) {
  return GetText("[VelkGameServer]GetHost: %s;",
                 "[VelkGameServer]GetHost game_server_host==null;", host,
                 &GameServerInfo::server_host);
}

bool Pimpl::SetMapName(const VelkString& map) {
  return SetText("[VelkGameServer]SetMapName: %s;",
                 "[VelkGameServer]SetMapName, value size(%zu) > %d", map,
                 &GameServerInfo::game_server_map);
}

bool Pimpl::GetMapName(VelkString* map) {
  return GetText("[VelkGameServer]GetMapName: %s;",
                 "[VelkGameServer]GetMapName game_server_map==null;", map,
                 &GameServerInfo::game_server_map);
}

// Stores just the flag that a password is needed. No password passes through here.
bool Pimpl::SetPasswordProtect(bool has_password) {
  VELK_LOGF_TRACE("[VelkGameServer]SetPasswordProtect: %d;",
                  has_password ? 1 : 0);
  Hold hold(lock_);
  server_info_.has_password = has_password;
  return true;
}

bool Pimpl::GetPasswordProtect() {
  Hold hold(lock_);
  VELK_LOGF_TRACE("[VelkGameServer]GetPasswordProtect: (bool)%d;",
                  server_info_.has_password ? 1 : 0);
  return server_info_.has_password;
}

// The count is kept as a signed 32-bit number and GetMaxPlayers casts it back. Small counts are
// unchanged; 4294967295 is stored as -1 and comes back as 4294967295. Code reading the field
// directly sees the signed value.
bool Pimpl::SetMaxPlayers(uint32_t count) {
  VELK_LOGF_TRACE("[VelkGameServer]SetMaxPlayers: %u;", count);
  Hold hold(lock_);
  server_info_.max_players = static_cast<int32_t>(count);
  return true;
}

uint32_t Pimpl::GetMaxPlayers() {
  Hold hold(lock_);
  const auto count = static_cast<uint32_t>(server_info_.max_players);
  VELK_LOGF_TRACE("[VelkGameServer]GetMaxPlayers: %u;", count);
  return count;
}

// Stored in the same signed form as the player limit, and not compared with it: the two counts can
// be set in either order.
bool Pimpl::SetBotPlayers(uint32_t count) {
  VELK_LOGF_TRACE("[VelkGameServer]SetBotPlayers: %u;", count);
  Hold hold(lock_);
  server_info_.bot_players = static_cast<int32_t>(count);
  return true;
}

uint32_t Pimpl::GetBotPlayers() {
  Hold hold(lock_);
  const auto count = static_cast<uint32_t>(server_info_.bot_players);
  VELK_LOGF_TRACE("[VelkGameServer]GetBotPlayers: %u;", count);
  return count;
}

bool Pimpl::SetGameServerDescription(const VelkString& description) {
  return SetText(
      "[VelkGameServer]SetGameServerDescription: %s;",
      "[VelkGameServer]SetGameServerDescription, value size(%zu) > %d",
      description, &GameServerInfo::server_description);
}

bool Pimpl::GetGameServerDescription(VelkString* description) {
  return GetText("[VelkGameServer]GetGameServerDescription: %s;",
                 "[VelkGameServer]GetGameServerDescription description==null;",
                 description, &GameServerInfo::server_description);
}

bool Pimpl::SetGameServerTags(const VelkString& tags) {
  return SetText("[VelkGameServer]SetGameServerTags: %s;",
                 "[VelkGameServer]SetGameServerTags, value size(%zu) > %d",
                 tags, &GameServerInfo::server_tags);
}

bool Pimpl::GetGameServerTags(VelkString* tags) {
  return GetText("[VelkGameServer]GetGameServerTags: %s;",
                 "[VelkGameServer]GetGameServerTags tags==null;", tags,
                 &GameServerInfo::server_tags);
}

// Replaces the whole list; nothing is merged with the earlier mods. An empty list changes nothing
// and still returns true.
bool Pimpl::SetMods(const VelkArray<VelkString>& mods) {
  if (mods.size() == 0) {
    VELK_LOG_TRACE("[VelkGameServer]SetMods: arg is empty");
    return true;
  }
  // The size limit applies to the JSON text of the complete list, not to each name or to the
  // number of mods. The text serves the check and the trace; what is stored is the array itself.
  const std::string text = ModsJson(mods);
  if (text.size() > kMaxPropertyBytes) {
    VELK_LOGF_ERROR("[VelkGameServer]SetMods, value size(%u) > %d",
                    static_cast<unsigned>(text.size()),
                    static_cast<int>(kMaxPropertyBytes));
    return false;
  }
  VELK_LOGF_TRACE("[VelkGameServer]SetMods: %s", text.c_str());
  Hold hold(lock_);
  server_info_.server_mods = mods;
  return true;
}

// Hands out a copy of the array, so the caller can keep or change it without affecting the stored
// list.
bool Pimpl::GetMods(VelkArray<VelkString>* mods) {
  if (mods == nullptr) {
    VELK_LOG_ERROR("[VelkGameServer]GetModDir tags==null;");
    return false;
  }
  {
    Hold hold(lock_);
    *mods = server_info_.server_mods;
  }
  VELK_LOG_TRACE("[VelkGameServer]GetMods");
  return true;
}

bool Pimpl::SetSpectatorHost(const VelkString& host) {
  return SetText("[VelkGameServer]SetSpectatorHost: %s;",
                 "[VelkGameServer]SetSpectatorHost, value size(%zu) > %d", host,
                 &GameServerInfo::spectator_host);
}

bool Pimpl::GetSpectatorHost(VelkString* host) {
  return GetText("[VelkGameServer]GetSpectatorHost: %s;",
                 "[VelkGameServer]GetSpectatorHost tags==null;", host,
                 &GameServerInfo::spectator_host);
}

bool Pimpl::SetGameServerVersion(const VelkString& version) {
  return SetText("[VelkGameServer]SetGameServerVersion: %s;",
                 "[VelkGameServer]SetGameServerVersion, value size(%zu) > %d",
                 version, &GameServerInfo::server_version);
}

bool Pimpl::GetGameServerVersion(VelkString* version) {
  return GetText("[VelkGameServer]GetGameServerVersion: %s;",
                 "[VelkGameServer]GetGameServerVersion tags==null;", version,
                 &GameServerInfo::server_version);
}

// Independent of the password flag: setting one does not alter the other.
bool Pimpl::SetIsFriendOnly(bool is_friend_only) {
  VELK_LOGF_TRACE("[VelkGameServer]SetIsFriendOnly %d", is_friend_only ? 1 : 0);
  Hold hold(lock_);
  server_info_.is_friend_only = is_friend_only;
  return true;
}

bool Pimpl::GetIsFriendOnly() {
  Hold hold(lock_);
  return server_info_.is_friend_only;
}

// Writes the string member server_info inside the struct server_info_, not the whole struct. The
// other properties keep their values.
bool Pimpl::SetServerInfo(const VelkString& server_info) {
  return SetText("[VelkGameServer]SetServerInfo: %s;",
                 "[VelkGameServer]SetServerInfo, value size(%zu) > %d",
                 server_info, &GameServerInfo::server_info);
}

bool Pimpl::GetServerInfo(VelkString* server_info) {
  return GetText("[VelkGameServer]GetServerInfo: %s;",
                 "[VelkGameServer]GetServerInfo server_info==null;",
                 server_info, &GameServerInfo::server_info);
}

}  // namespace velk
