// The platform role: each game's install-state file, the store's DLC list,
// the push of a game's list to its pipe and the removal of a DLC. Runs on the
// platform client's thread; a removal runs on a task-pool worker.
#include <cerrno>
#include <cinttypes>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/exclusive_file.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/file_util.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/dlc/dlc_install_file.h"
#include "sdk/modules/velk_sdk/dlc/dlc_store_list.h"
#include "sdk/modules/velk_sdk/dlc/dlc_uninstall_program.h"
#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper_pimpl.h"
#include "sdk/modules/velk_share/service/appstore_info.h"

namespace velk {

using Pimpl = VelkDlcHelper::Pimpl;
using velk_game_protocol::VelkGameMessage;
namespace fs = std::filesystem;

namespace {

// uint64_t is unsigned long on some platforms and unsigned long long on others; the cast makes it
// match %llu on both.
unsigned long long Ull(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

// Entries of a DLC folder that has gone count as not installed.
bool FolderIsGone(const VelkString& install_path) {
  // No recorded folder is not a vanished one, so the flags of such a record stay as read.
  if (install_path.size() == 0) return false;
  std::error_code ec;
  // The error_code overload does not throw; a query that fails returns false, so such a folder
  // counts as gone.
  return !fs::exists(fs::path(install_path.c_str()), ec);
}

// The player that the platform client signed in for `game_id`.
uint64_t GetCurrentVelkId(uint64_t game_id) {
  AppstoreInfo::GameAuthorityInfo record;
  if (AppstoreInfo::Instance().GetGameAuthorityInfo(game_id, &record) != 0) {
    VELK_LOGF_ERROR(
        "[VelkDlcHelper] GetCurrentVelkId, GetGameAuthorityInfofailed, "
        "game_id:%llu",
        Ull(game_id));
    // 0 stands for no player when the lookup fails; SyncDlcInfoToGame still sends the list in that
    // case.
    return 0;
  }
  VELK_LOGF_TRACE("[VelkDlcHelper] GetCurrentVelkId,gameid:%llu, velk_id:%llu",
                  Ull(game_id), Ull(record.velk_id));
  return record.velk_id;
}

}  // namespace

// Gives an empty string while the game has no user data folder, which callers must check. A folder
// /u gives /u/dlc/InstallFile.conf. The mutex is recursive, so callers that already hold it may
// call this.
std::string Pimpl::InstallFilePath(uint64_t game_id) {
  std::lock_guard<std::recursive_mutex> lock(list_lock_);
  auto found = user_data_paths_.find(game_id);
  if (found == user_data_paths_.end()) return "";
  return (fs::path(found->second) / "dlc" / "InstallFile.conf").string();
}

// Rewrites the whole file of one game from the list in memory; nothing is merged with what the
// file held before. Returns true only if the new file is in place, and false without touching the
// disk when the game has no user data folder.
bool Pimpl::SaveDlcInstallFile(uint64_t game_id) {
  VELK_LOG_TRACE("[VelkDlcHelper][SaveDlcInstallFile] Call");
  std::string path = InstallFilePath(game_id);
  if (path.empty()) {
    VELK_LOGF_ERROR(
        "[VelkDlcHelper][SaveDlcInstallFile] no user data path,game_id,:%llu",
        Ull(game_id));
    return false;
  }
  // The file is written under the lock too, so two saves never interleave
  // and each writes the list as one moment saw it.
  std::lock_guard<std::recursive_mutex> lock(list_lock_);
  std::vector<VelkDlcStateInfo> records;
  // The list mixes the records of all games, while a file holds one game. With no match the file
  // is still written, with a null list.
  for (uint32_t i = 0; i < list_.size(); ++i) {
    if (list_.Item(i).game_id == game_id) records.push_back(list_.Item(i));
  }
  std::string text = WriteDlcInstallFile(records);
  std::string folder = fs::path(path).parent_path().string();
  // The first save for a user data folder finds no dlc folder yet.
  if (!IsDirectory(Utf8ToWide(folder)) &&
      !CreateDirectoryRecursively(Utf8ToWide(folder))) {
    VELK_LOGF_ERROR(
        "[VelkDlcHelper][SaveDlcInstallFile] Ceate Directory Failed, "
        "FilePath=%serror code=%d",
        folder.c_str(), errno);
    return false;
  }
  // A fresh file renamed over the old one: a crash mid-write leaves the old
  // state, never a cut file that would reset every DLC on the next read.
  bool ok = platform::ReplaceFileContents(
      path, std::span<const uint8_t>(
                reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (!ok) {
    VELK_LOGF_ERROR(
        "[VelkDlcHelper][SaveDlcInstallFile] write file FilePath=%serror:%d",
        path.c_str(), errno);
  }
  VELK_LOGF_TRACE("[VelkDlcHelper][SaveDlcInstallFile] ret:%d, write data:%s",
                  ok ? 1 : 0, text.c_str());
  return ok;
}

// Merges the state file of a game into the list. True means merged now or already parsed earlier.
// A missing or malformed file resets the game's installations and gives false; an unknown folder
// or a file without the list gives false and leaves the records alone.
bool Pimpl::ParseDlcInstallFile(uint64_t game_id, bool reparse) {
  VELK_LOG_TRACE("[VelkDlcHelper][ParseDlcInfoFile] Call");
  std::string path;
  {
    std::lock_guard<std::recursive_mutex> lock(list_lock_);
    auto found = user_data_paths_.find(game_id);
    if (found == user_data_paths_.end()) {
      VELK_LOGF_ERROR(
          "[VelkDlcHelper][ParseDlcInstallFile] no user data "
          "path,game_id,:%llu",
          Ull(game_id));
      return false;
    }
    const std::string& folder = found->second;
    // The mark belongs to the folder, not to the game id, so games that share a folder share one
    // read.
    if (parsed_files_.count(folder) != 0 && !reparse) {
      VELK_LOGF_TRACE(
          "[VelkDlcHelper][ParseDlcInfoFile] file already parsed, %s",
          folder.c_str());
      return true;
    }
    // Set before the file is looked at, so a missing or malformed file counts as parsed too: the
    // first call returns false, and the next one without reparse returns true without reading.
    parsed_files_[folder] = folder;
    path = (fs::path(folder) / "dlc" / "InstallFile.conf").string();
  }
  // From here the lock is free, so slow disk access does not block other users of the list.
  // ResetDlcInfo takes it again by itself.
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    VELK_LOGF_ERROR(
        "[VelkDlcHelper][ParseDlcInstallFile] file does not exist,file path is "
        "%s",
        path.c_str());
    ResetDlcInfo(game_id);
    return false;
  }
  std::vector<VelkDlcStateInfo> read;
  // Read into a local vector, so the list is not touched before the whole text has proved
  // readable. An empty file ends up as kNotJson.
  DlcInstallFileRead result =
      ReadDlcInstallFile(ReadFileToString(Utf8ToWide(path)), game_id, &read);
  if (result == DlcInstallFileRead::kNotJson) {
    VELK_LOGF_ERROR(
        "[VelkDlcHelper][ParseDlcInstallFile] parse file failed, file path is "
        "%s",
        path.c_str());
    ResetDlcInfo(game_id);
    return false;
  }
  // Valid JSON without the list says nothing about the DLCs, so unlike the two cases above nothing
  // is reset.
  if (result == DlcInstallFileRead::kNoList) {
    VELK_LOG_ERROR(
        "[VelkDlcHelper][ParseDlcInstallFile]Has No dlc DlcInstallList");
    return false;
  }
  // Held over the whole merge, so no other thread sees half of the file applied.
  std::lock_guard<std::recursive_mutex> lock(list_lock_);
  for (VelkDlcStateInfo& built : read) {
    VelkDlcStateInfo* held = FindListed(built.dlc_id);
    // A DLC new to the list is taken over as read, without the folder check that known ones get
    // below.
    if (held == nullptr) {
      AppendListed(built);
      continue;
    }
    // Only what the file holds is copied. Name, description and prices in the held record stay, as
    // the file has none of them.
    held->game_id = built.game_id;
    held->version = built.version;
    held->product_id = built.product_id;
    held->version_num = built.version_num;
    held->install_path = built.install_path;
    held->sub_path = built.sub_path;
    // A vanished folder clears only the flags; the path and version just copied stay in the
    // record.
    bool gone = FolderIsGone(built.install_path);
    // A copy, so the flag can be cleared without changing what was read.
    for (DlcInstallInfo entry : built.install_infos) {
      if (gone) entry.is_installed = false;
      bool found = false;
      // Players are matched by id and the others are kept: held players 11 and 5 merged with 5 and
      // 31 from the file give 11, 5 and 31, with time and flag of 5 taken from the file.
      for (DlcInstallInfo& e : held->install_infos) {
        if (e.user_id != entry.user_id) continue;
        e.install_time = entry.install_time;
        e.is_installed = entry.is_installed;
        found = true;
        break;
      }
      if (!found) held->install_infos.push_back(entry);
    }
  }
  return true;
}

// Makes all DLCs of a game count as not installed, in memory only. The records, their names and
// prices and the player entries with their install times stay, so a later parse or store list can
// fill them in again.
void Pimpl::ResetDlcInfo(uint64_t game_id) {
  VELK_LOGF_TRACE("[VelkDlcHelper][ResetDlcInfo]game_id:%llu", Ull(game_id));
  std::lock_guard<std::recursive_mutex> lock(list_lock_);
  for (uint32_t i = 0; i < list_.size(); ++i) {
    VelkDlcStateInfo& record = list_.Item(i);
    if (record.game_id != game_id) continue;
    record.version.clear();
    record.version_num = 0;
    record.install_path.clear();
    for (DlcInstallInfo& entry : record.install_infos) {
      VELK_LOGF_TRACE(
          "[VelkDlcHelper][ResetDlcInfo]reset to uninstall,dlc_id:%" PRIu64
          ", velk_id:%" PRIu64,
          record.dlc_id, entry.user_id);
      entry.is_installed = false;
    }
  }
}

// Forgets an installation and saves at once, without running an uninstall program. The version
// stays, unlike in ResetDlcInfo. Returns the result of the save, or false for an unknown id, in
// which case no file is written.
bool Pimpl::RemoveDlcInfo(VelkDlcID dlc_id) {
  VELK_LOGF_TRACE("[VelkDlcHelper][RemoveDlcInfo]dlc_id:%llu", Ull(dlc_id.id));
  std::lock_guard<std::recursive_mutex> lock(list_lock_);
  bool saved = false;
  for (uint32_t i = 0; i < list_.size(); ++i) {
    VelkDlcStateInfo& record = list_.Item(i);
    if (record.dlc_id != dlc_id.id) continue;
    VELK_LOGF_TRACE("[VelkDlcHelper][RemoveDlcInfo]find dlc_id:%llu",
                    Ull(dlc_id.id));
    record.install_path.clear();
    for (DlcInstallInfo& entry : record.install_infos) {
      entry.is_installed = false;
    }
    // Takes list_lock_ a second time on this thread, which works only because the mutex is
    // recursive.
    saved = SaveDlcInstallFile(record.game_id);
  }
  return saved;
}

void Pimpl::SetDlcInfoJson(uint64_t game_id, const char* json_text) {
  // Building the std::string for ParseResponse from a null pointer would be undefined behavior.
  if (json_text == nullptr) {
    VELK_LOG_ERROR("[VelkDlcHelper][SetDlcInfoJson] json_text NULL");
    return;
  }
  ParseResponse(game_id, json_text);
}

// Merges the store's list of a game into the records. A text that cannot be read returns false
// before the lock is taken and leaves the list as it was.
bool Pimpl::ParseResponse(uint64_t game_id, const std::string& text) {
  VELK_LOGF_TRACE("[VelkDlcHelper]ParseResponse, rsp=%s", text.c_str());
  std::vector<VelkDlcStateInfo> read;
  if (!ReadDlcStoreList(text, game_id, &read)) return false;
  std::lock_guard<std::recursive_mutex> lock(list_lock_);
  for (const VelkDlcStateInfo& built : read) {
    if (VelkDlcStateInfo* listed = FindListed(built.dlc_id)) {
      VelkDlcStateInfo& record = *listed;
      // The store owns the texts, prices and product number; version,
      // folder and players come from the install-state file.
      VelkDlcStateInfo held = record;
      // The copy started as the listed record, so the fields not replaced here reach MergeKnown
      // with the values already held.
      held.name = built.name;
      held.description = built.description;
      held.product_id = built.product_id;
      held.original_price = built.original_price;
      held.discount_price = built.discount_price;
      MergeKnown(&record, held);
    } else {
      AppendListed(built);
    }
  }
  VELK_LOGF_TRACE(
      "[VelkDlcHelper]UpdateDlcInfo, size = [%u], update_all = [%u]",
      list_.size(), 0u);
  return true;
}

// Sends the game all its records, installed or not, each with a flag for the signed-in player
// alone. Refuses game id 0; otherwise the result is that of the send.
bool Pimpl::SyncDlcInfoToGame(uint64_t game_id) {
  if (game_id == 0) {
    VELK_LOG_ERROR("[VelkDlcHelper]SyncDlcInfoToGame, game id is 0");
    return false;
  }
  uint64_t velk_id = GetCurrentVelkId(game_id);
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_DLC_INFO_LIST);
  auto* list = message.mutable_dlc_info_list();
  list->set_game_id(game_id);
  {
    std::lock_guard<std::recursive_mutex> lock(list_lock_);
    // The records are references into the shared list, so the message must be filled under the
    // lock; its setters copy the strings, and the send can then run without it.
    for (uint32_t i = 0; i < list_.size(); ++i) {
      const VelkDlcStateInfo& record = list_.Item(i);
      if (record.game_id != game_id) continue;
      auto* info = list->add_dlc_info();
      info->set_dlc_id(record.dlc_id);
      info->set_version(record.version.c_str());
      info->set_version_num(record.version_num);
      info->set_install_path(record.install_path.c_str());
      info->set_dlc_sub_path(record.sub_path.c_str());
      info->set_name(record.name.c_str());
      info->set_original_price(record.original_price);
      info->set_discount_price(record.discount_price);
      info->set_description(record.description.c_str());
      info->set_product_id(record.product_id);
      // Stays 0 when the player has no entry. With player 5 installed, player 31 not, and 31
      // signed in, the game gets 0.
      uint32_t installed = 0;
      for (const DlcInstallInfo& entry : record.install_infos) {
        if (entry.user_id == velk_id) {
          installed = entry.is_installed ? 1 : 0;
          break;
        }
      }
      info->set_is_installed(installed);
    }
  }
  return SendToGame(game_id, message, "SyncDlcInfoToGame");
}

// Checks the request and posts the removal to the task pool. True means posted, not removed: the
// outcome comes later through FinishRemoval as an event and a message. A refusal returns false and
// sends neither.
bool Pimpl::RemoveDlc(VelkDlcID dlc_id, VelkID velk_id) {
  VELK_LOG_TRACE("[VelkDlcHelper][RemoveDlc] Call");
  if (!NoRequestOutstanding("RemoveDlc")) return false;
  {
    std::lock_guard<std::recursive_mutex> lock(list_lock_);
    if (game_role_) {
      VELK_LOGF_ERROR(
          "[VelkDlcHelper]AsyncRemoveDlc, only for platform, dlc_id=%llu",
          Ull(dlc_id.id));
      return false;
    }
  }
  // A copy, so the checks below need no lock. The entry pointer points into this copy and is used
  // only here; DoRemoveDlc looks the record up again.
  VelkDlcStateInfo record;
  if (!GetDlcInfoById(dlc_id, &record)) {
    VELK_LOGF_ERROR(
        "[VelkDlcHelper]AsyncRemoveDlc, can not find dlc info dlc_id=%llu",
        Ull(dlc_id.id));
    return false;
  }
  const DlcInstallInfo* entry = nullptr;
  for (const DlcInstallInfo& e : record.install_infos) {
    if (e.user_id == velk_id.id) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) {
    VELK_LOGF_TRACE(
        "[VelkDlcHelper][AsyncRemoveDlc]user has no dlc befored,user_id=%llu,"
        "dlc_id=%llu",
        Ull(velk_id.id), Ull(dlc_id.id));
    return false;
  }
  if (!entry->is_installed) {
    VELK_LOGF_TRACE(
        "[VelkDlcHelper][AsyncRemoveDlc]dlc has not been installed befored,"
        "user_id=%llu,dlc_id=%llu",
        Ull(velk_id.id), Ull(dlc_id.id));
    return false;
  }
  // Claimed here, not when the task starts, so two calls cannot both post.
  bool expected = false;
  // One flag serves the whole helper, so a removal of another DLC is refused too. FinishRemoval
  // clears it, and both ways out of DoRemoveDlc pass through there.
  if (!uninstalling_.compare_exchange_strong(expected, true)) {
    VELK_LOG_TRACE("[VelkDlcHelper][RemoveDlc] still in UnInstalling");
    return false;
  }
  uint64_t game_id = record.game_id;
  uint64_t player = velk_id.id;
  uint64_t dlc = dlc_id.id;
  // Keeps the object alive until the task has run, even if its owner lets go of it before.
  std::shared_ptr<Pimpl> self = shared_from_this();
  AsyncPostTask(
      [self, game_id, player, dlc] { self->DoRemoveDlc(game_id, player, dlc); },
      nullptr);
  return true;
}

// Marks the DLC as removed in memory, runs its uninstall program, then saves. If the program
// fails, the file keeps the old state while memory already shows the DLC as removed; the next read
// of the file brings the old state back.
void Pimpl::DoRemoveDlc(uint64_t game_id, uint64_t velk_id, uint64_t dlc_id) {
  VELK_LOG_TRACE("[VelkDlcHelper][DoRemoveDlc] Call");
  uninstalling_ = true;
  {
    std::lock_guard<std::recursive_mutex> lock(list_lock_);
    if (user_data_paths_.count(game_id) == 0) {
      VELK_LOGF_ERROR(
          "[VelkDlcHelper][DoRemoveDlc] no user data path,game_id,:%llu",
          Ull(game_id));
      // Still answered, or the game's request flag would never clear.
      FinishRemoval(game_id, velk_id, dlc_id, false);
      return;
    }
  }
  // Stays true if the DLC has left the list since the request was posted: nothing is run or saved
  // then, and the answer is success.
  bool success = true;
  bool run_program = false;
  std::string folder;
  {
    std::lock_guard<std::recursive_mutex> lock(list_lock_);
    for (uint32_t i = 0; i < list_.size(); ++i) {
      VelkDlcStateInfo& record = list_.Item(i);
      if (record.dlc_id != dlc_id) continue;
      // Copied before install_path is cleared below; the program still needs the folder.
      folder = record.install_path.c_str();
      bool player_had_entry = false;
      // The players share the one folder of the record, so all flags go and not just that of the
      // asking player: with 5 and 31 installed, a removal for 31 clears both.
      for (DlcInstallInfo& entry : record.install_infos) {
        entry.is_installed = false;
        VELK_LOGF_TRACE(
            "[VelkDlcHelper][DoRemoveDlc]userid=%llu, dlc_id:%llu, just modify "
            "is_installed",
            Ull(velk_id), Ull(dlc_id));
        if (entry.user_id == velk_id) player_had_entry = true;
      }
      // RemoveDlc found an entry, but the list may have changed before the task ran. The program
      // is then skipped and just the cleared flags are saved.
      if (!player_had_entry) {
        VELK_LOGF_TRACE(
            "[VelkDlcHelper] no dlc removed[DoRemoveDlc]userid=%llu, "
            "dlc_id:%llu",
            Ull(velk_id), Ull(dlc_id));
        success = SaveDlcInstallFile(game_id);
      } else {
        record.install_path.clear();
        record.version.clear();
        record.version_num = 0;
        run_program = true;
      }
      break;
    }
  }
  if (run_program) {
    // The program runs without the list lock, so a slow one does not hold
    // up the platform client's queries.
    bool ran = false;
    // An exception that left this function would skip FinishRemoval, so the flag would stay set
    // and the game would get no answer. Caught here, it counts as a failed run.
    try {
      ran = RunUninstallProgram(fs::path(folder), UninstallProgramTimeoutMs());
    } catch (const std::exception& e) {
      VELK_LOGF_ERROR("[VelkDlcHelper][RemoveDlc]RemoveDlc: %s", e.what());
    }
    if (!ran) {
      VELK_LOGF_ERROR(
          "[VelkDlcHelper][DoRemoveDlc], execute uninstall exe failedpath:%s, "
          "remove_file_when_uninstall_:%d",
          folder.c_str(), 0);
      success = false;
    } else {
      // Saved only after the program succeeded, so the file never calls a DLC removed whose
      // program failed.
      success = SaveDlcInstallFile(game_id);
    }
  }
  FinishRemoval(game_id, velk_id, dlc_id, success);
}

// Reports the outcome of a removal, and the order matters: the event, the new list for the game,
// the flag, and last the answer. A game that has the answer has thus been sent the list before it.
void Pimpl::FinishRemoval(uint64_t game_id, uint64_t velk_id, uint64_t dlc_id,
                          bool success) {
  auto* event = new velk_event::DlcUninstallFinished();
  event->velk_id = velk_id;
  event->game_id = game_id;
  event->dlc_id = dlc_id;
  {
    std::lock_guard<std::recursive_mutex> lock(list_lock_);
    // Takes the value stored for this DLC out of a map that other threads may use, hence the lock.
    event->user_data = TakeUserData(&uninstall_user_data_, dlc_id);
  }
  event->result = success ? kSuccess : kFailure;
  Fire(event);
  SyncDlcInfoToGame(game_id);
  // Cleared before the answer goes out, so a game that reacts to it with the next removal is not
  // refused.
  uninstalling_ = false;
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_UNINSTALL_DLC_RESULT);
  auto* answer = message.mutable_uninstall_dlc_result();
  answer->set_game_id(game_id);
  answer->set_dlc_id(dlc_id);
  // The message carries 0 for success and 1 for failure, apart from the result codes used in the
  // event.
  answer->set_result(success ? 0 : 1);
  SendToGame(game_id, message, "DoRemoveDlc");
}

}  // namespace velk
