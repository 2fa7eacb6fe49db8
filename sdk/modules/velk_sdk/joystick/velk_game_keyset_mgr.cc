/*
 * Applies the platform client's joystick answer and keeps the key sets loaded from disk. An answer
 * for the running game and player either stops key events or, with value 0, lets them resume and
 * reads the file again from the remembered path. `ParseKeySetFile` therefore has to be called once
 * before a reload can find anything. Failed loads keep the tables as they were.
 */
#include "sdk/modules/velk_sdk/joystick/velk_game_keyset_mgr.h"

#include <cerrno>
#include <cstdio>

#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/joystick/velk_game_key_event_mgr.h"

namespace velk {

namespace {

constexpr uint32_t kJoystickStateMessage = 0;

// The whole file, opened for reading only: the manager never writes it.
bool ReadWholeFile(const std::string& path, std::string* text, int* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = errno;
    return false;
  }
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
    text->append(chunk, got);
  }
  // `fread` returns 0 both at the end of the file and on an error; only `ferror` tells them apart.
  bool ok = std::ferror(file) == 0;
  *error = errno;
  // Comes after `errno` is saved, because closing may change it.
  std::fclose(file);
  return ok;
}

}  // namespace

class VelkGameKeySetMgr::Pimpl {
 public:
  std::u16string path;
  VelkGameKeySetTables tables;
};

VelkGameKeySetMgr& VelkGameKeySetMgr::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkGameKeySetMgr* const instance = new VelkGameKeySetMgr;
  return *instance;
}

VelkGameKeySetMgr::VelkGameKeySetMgr() : pimpl_(std::make_shared<Pimpl>()) {}
VelkGameKeySetMgr::~VelkGameKeySetMgr() = default;

int VelkGameKeySetMgr::ReceivePackageFromPlatform(
    const velk_game_protocol::VelkGameMessage* package) {
  if (package == nullptr) return 0;
  const auto& response = package->joystick_config_response();
  CommonInfo& info = CommonInfo::Instance();
  const uint64_t run_game_id = info.GetLongValue(common_info_key::kGameId);
  const uint64_t velk_id = info.GetLongValue(common_info_key::kVelkId);
  if (response.game_id() != run_game_id || response.velk_id() != velk_id) {
    VELK_LOGF_ERROR(
        "[VelkGameKeySetMgr][ReceivePackageFromPlatform::not same "
        "game,run_game_id:%llu, get_game_id:%llu",
        static_cast<unsigned long long>(run_game_id),
        static_cast<unsigned long long>(response.game_id()));
    return 1;
  }
  // Other message types touch neither the switch nor the tables, yet still answer 0.
  if (response.message_type() != kJoystickStateMessage) return 0;
  if (response.value() != 0) {
    VelkGameKeyEventMgr::Instance().SetStopCreateEvents(true);
  } else {
    VelkGameKeyEventMgr::Instance().SetStopCreateEvents(false);
    ReloadKeySetFile();
  }
  return 0;
}

void VelkGameKeySetMgr::ParseKeySetFile(const std::u16string& path) {
  // Stored before the file is opened, so a later reload retries a path that failed this time.
  pimpl_->path = path;
  const std::string utf8_path = WideToUtf8(path);
  std::string text;
  int error = 0;
  // An empty path, as in a reload before any load, is logged with error 0.
  if (path.empty() || !ReadWholeFile(utf8_path, &text, &error)) {
    VELK_LOGF_ERROR(
        "[VelkGameKeySetMgr][VelkGameKeySetMgr::ParseKeySetFile]CreateFile "
        "Fialed,path:%s,,error:%d",
        utf8_path.c_str(), error);
    return;
  }
  ParseKeySetText(text, &pimpl_->tables);
}

void VelkGameKeySetMgr::ReloadKeySetFile() { ParseKeySetFile(pimpl_->path); }

// Returns a copy, which a later reload does not change; an unknown game gives an empty map.
VelkGameSimulatorKeySets VelkGameKeySetMgr::KeySetsOfGame(
    uint64_t game_id) const {
  auto it = pimpl_->tables.find(game_id);
  return it == pimpl_->tables.end() ? VelkGameSimulatorKeySets() : it->second;
}

}  // namespace velk
