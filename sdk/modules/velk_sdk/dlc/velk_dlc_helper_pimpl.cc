// The DLC list: set-up, queries and merges, shared by both roles.
#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper_pimpl.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/dlc/dlc_uninstall_program.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"

namespace velk {

using Pimpl = VelkDlcHelper::Pimpl;

namespace {

// The casts let `%llu` print a uint64_t on platforms where that type is unsigned long rather than
// unsigned long long.
unsigned long long Ull(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

bool HasText(const VelkString& text) { return text.size() > 0; }

// The folder that holds `path`, by path elements; Windows separators count.
std::u16string ParentFolder(const char16_t* path) {
  // std::filesystem on POSIX does not split at a backslash, so separators become '/' first:
  // u"C:\\games\\a.dat" turns into "C:/games/a.dat" and yields "C:/games". Text that the strict
  // conversion refuses gives an empty folder.
  std::u16string wide(path);
  std::replace(wide.begin(), wide.end(), u'\\', u'/');
  std::string utf8;
  if (!WideToUtf8Strict(wide, &utf8)) return u"";
  return Utf8ToWide(std::filesystem::path(utf8).parent_path().string());
}

}  // namespace

// The cast keeps the low 32 bits of the game id and the unsigned sum wraps on overflow. Game 2100
// gets pipe 1500002100. Both ends must derive the id in the same way.
uint32_t DlcGamePipeId(uint64_t game_id) {
  return static_cast<uint32_t>(game_id) + 1500000000u;
}

// By default messages travel through the process-wide pipe manager. The hook is in place from
// construction on, so SendToGame works without a call to SetPipeHook.
Pimpl::Pimpl() {
  pipe_.is_available = [](uint32_t pipe_id) {
    return NamedPipeMgr::Instance().IsPipeAvailable(pipe_id);
  };
  pipe_.send = [](uint32_t pipe_id, const Message& message) {
    return NamedPipeMgr::Instance().SendPackage(pipe_id, &message);
  };
}

// A send already under way finishes on the copy of the old hook that SendToGame took; later sends
// use the new one.
void Pimpl::SetPipeHook(DlcPipeHook hook) {
  std::lock_guard<std::recursive_mutex> lock(list_lock_);
  pipe_ = std::move(hook);
}

// Works on a copy of the hook, so the lock is free while the pipe is asked and written to, and a
// hook may call back into the helper from another thread without a deadlock.
bool Pimpl::SendToGame(uint64_t game_id, const Message& message,
                       const char* method) {
  DlcPipeHook pipe;
  {
    std::lock_guard<std::recursive_mutex> lock(list_lock_);
    pipe = pipe_;
  }
  uint32_t pipe_id = DlcGamePipeId(game_id);
  // An unset function in the hook counts as an unavailable pipe here, and as a failed send below,
  // rather than being called.
  if (!pipe.is_available || !pipe.is_available(pipe_id)) {
    VELK_LOGF_ERROR("[VelkDlcHelper]%s, pipe id = [%u] is not available",
                    method, pipe_id);
    return false;
  }
  VELK_LOGF_TRACE("[VelkDlcHelper]%s, pipe id = [%u]", method, pipe_id);
  if (!pipe.send || !pipe.send(pipe_id, message)) {
    VELK_LOGF_ERROR("[VelkDlcHelper]%s, send data failed", method);
    return false;
  }
  VELK_LOGF_TRACE("[VelkDlcHelper]%s, true", method);
  return true;
}

// Stores the folder and ids under the lock, then releases it and does the work of the role. The
// platform role loads the install file of the game, and the game role asks the platform for the
// list. The result is that of this second step, so false can mean an unreachable pipe although the
// state is already set.
bool Pimpl::Init(const DlcHelperInitParam& param) {
  // The caller's path may lack its terminator.
  DlcHelperInitParam copy = param;
  copy.path[DlcHelperInitParam::kPathChars - 1] = u'\0';
  std::u16string folder = ParentFolder(copy.path);
  // One element stays free for the terminator. The fill below zeroes the whole array, so the copy
  // that follows need not write a terminator itself.
  if (folder.size() >= DlcHelperInitParam::kPathChars) {
    folder.resize(DlcHelperInitParam::kPathChars - 1);
  }
  uint64_t game_id = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(list_lock_);
    init_param_.velk_id = param.velk_id;
    init_param_.game_id = param.game_id;
    std::fill(std::begin(init_param_.path), std::end(init_param_.path), u'\0');
    std::copy(folder.begin(), folder.end(), init_param_.path);
    game_id = param.game_id;
    if (param.is_platform != 0) {
      // The platform keeps one folder per game; a second Init for the same game replaces the
      // folder.
      user_data_paths_[game_id] = WideToUtf8(folder);
    } else {
      // A zero id means no player is given and leaves an earlier one current.
      if (param.velk_id != 0) current_velk_id_ = param.velk_id;
      game_role_ = true;
    }
  }
  if (param.is_platform != 0) {
    return ParseDlcInstallFile(game_id, param.reparse != 0);
  }
  return GetDlcListFromPlatform();
}

// Returns a copy taken under the lock, because Init may change the player from another thread.
uint64_t Pimpl::current_velk_id() {
  std::lock_guard<std::recursive_mutex> lock(list_lock_);
  return current_velk_id_;
}

// The player is ignored: the count covers all records, installed or not, and is the upper bound
// for the index the info queries take.
uint32_t Pimpl::GetDlcCount(VelkID /*velk_id*/) {
  VELK_LOG_TRACE("[VelkDlcHelper][GetDlcCount] Call");
  uint32_t size = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(list_lock_);
    size = list_.size();
  }
  VELK_LOGF_TRACE("[VelkDlcHelper][GetDlcCount] size:%u", size);
  return size;
}

// Copies field by field while holding the lock, since `record` refers into the list itself. On
// false the caller's struct is left as it was.
bool Pimpl::GetXkqDlcInfo(VelkID velk_id, uint32_t index,
                          XkqDlcInfo* dlc_info) {
  VELK_LOG_TRACE("[VelkDlcHelper][GetXkqDlcInfo] Call");
  if (dlc_info == nullptr) {
    VELK_LOG_TRACE("[VelkDlcHelper][GetXkqDlcInfo] dlc_info is NULL");
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(list_lock_);
  if (index >= list_.size()) return false;
  const VelkDlcStateInfo& record = list_.Item(index);
  dlc_info->dlc_id = record.dlc_id;
  dlc_info->game_id = record.game_id;
  dlc_info->version = record.version;
  dlc_info->name = record.name;
  dlc_info->description = record.description;
  dlc_info->original_price = record.original_price;
  dlc_info->discount_price = record.discount_price;
  dlc_info->product_id = record.product_id;
  dlc_info->version_num = record.version_num;
  dlc_info->install_path = record.install_path;
  dlc_info->sub_path = record.sub_path;
  // A named player gets only their own entry. Without one, install_time and is_installed keep what
  // the caller put in, so a caller who wants a default must set it beforehand.
  if (velk_id.id != 0) {
    for (const DlcInstallInfo& entry : record.install_infos) {
      if (entry.user_id != velk_id.id) continue;
      dlc_info->install_time = entry.install_time;
      dlc_info->is_installed = entry.is_installed ? 1 : 0;
      break;
    }
  } else {
    // Any player's installation counts when no player is named.
    dlc_info->install_time.clear();
    dlc_info->is_installed = 0;
    for (const DlcInstallInfo& entry : record.install_infos) {
      if (!entry.is_installed) continue;
      dlc_info->install_time = entry.install_time;
      dlc_info->is_installed = 1;
      break;
    }
  }
  return true;
}

bool Pimpl::GetDlcInfo(uint32_t index, VelkDlcInfo* dlc_info) {
  VELK_LOG_TRACE("[VelkDlcHelper][GetDlcInfo] Call");
  if (dlc_info == nullptr) {
    VELK_LOG_TRACE("[VelkDlcHelper][GetDlcInfo] dlc_info is NULL");
    return false;
  }
  // The wide query fills a local first, so a bad index leaves the caller's struct untouched. The
  // player passed here affects only the install fields, which are not copied on.
  XkqDlcInfo full;
  if (!GetXkqDlcInfo(current_velk_id(), index, &full)) return false;
  dlc_info->dlc_id = full.dlc_id;
  dlc_info->game_id = full.game_id;
  dlc_info->version = full.version;
  dlc_info->name = full.name;
  dlc_info->description = full.description;
  dlc_info->original_price = full.original_price;
  dlc_info->discount_price = full.discount_price;
  return true;
}

// Answers for the current player only. The folder is written as soon as that player has an entry,
// even one that says not installed; without an entry it stays as the caller left it.
bool Pimpl::IsDlcInstalled(VelkDlcID dlc_id, VelkString* install_folder) {
  VELK_LOG_TRACE("[VelkDlcHelper][IsDlcInstalled] Call");
  std::lock_guard<std::recursive_mutex> lock(list_lock_);
  for (uint32_t i = 0; i < list_.size(); ++i) {
    const VelkDlcStateInfo& record = list_.Item(i);
    if (record.dlc_id != dlc_id.id) continue;
    for (const DlcInstallInfo& entry : record.install_infos) {
      if (entry.user_id != current_velk_id_) continue;
      VELK_LOGF_TRACE("[VelkDlcHelper][IsDlcInstalled]installed=%d,dlc_id:%llu",
                      entry.is_installed ? 1 : 0, Ull(dlc_id.id));
      if (install_folder != nullptr) *install_folder = record.install_path;
      return entry.is_installed;
    }
  }
  VELK_LOGF_TRACE("[VelkDlcHelper][IsDlcInstalled]installed=false,dlc_id:%llu",
                  Ull(dlc_id.id));
  return false;
}

// Hands out a copy, which stays usable after the lock is released. Id 0 is refused even if the
// list holds a record with that id.
bool Pimpl::GetDlcInfoById(VelkDlcID dlc_id, VelkDlcStateInfo* out) {
  if (out == nullptr || dlc_id.id == 0) return false;
  std::lock_guard<std::recursive_mutex> lock(list_lock_);
  if (list_.size() == 0) {
    VELK_LOG_TRACE("[VelkDlcHelper][GetDlcInfoById]size is 0");
    return false;
  }
  for (uint32_t i = 0; i < list_.size(); ++i) {
    if (list_.Item(i).dlc_id != dlc_id.id) continue;
    *out = list_.Item(i);
    return true;
  }
  return false;
}

// Merges field by field. The ids of the DLC and the game are not taken over, so a given record
// with another game_id leaves the held one alone.
void Pimpl::MergeKnown(VelkDlcStateInfo* into, const VelkDlcStateInfo& info) {
  VelkDlcStateInfo& record = *into;
  // Empty texts, zero numbers and the unknown product id say "not known
  // here" and keep what the record holds.
  if (HasText(info.install_path)) record.install_path = info.install_path;
  if (HasText(info.sub_path)) record.sub_path = info.sub_path;
  if (HasText(info.version)) record.version = info.version;
  if (info.version_num != 0) record.version_num = info.version_num;
  // A given price of 0 leaves a held 9.5 in place; only a full replacement through `update_all`
  // can set a price back to 0.
  if (info.original_price > 0) record.original_price = info.original_price;
  if (HasText(info.name)) record.name = info.name;
  if (HasText(info.description)) record.description = info.description;
  if (info.discount_price > 0) record.discount_price = info.discount_price;
  // Zero is a real product id, so this field needs its own marker for "unknown".
  if (info.product_id != VelkDlcStateInfo::kUnknownProductId) {
    record.product_id = info.product_id;
  }
  // Players are matched by user id and none is dropped: held 11, 12 merged with given 13, 11 ends
  // as 11, 12, 13.
  for (const DlcInstallInfo& given : info.install_infos) {
    auto held = std::find_if(
        record.install_infos.begin(), record.install_infos.end(),
        [&](const DlcInstallInfo& e) { return e.user_id == given.user_id; });
    if (held == record.install_infos.end()) {
      record.install_infos.push_back(given);
    } else {
      // Unlike the texts above, an empty install time does overwrite the held one, so time and
      // flag stay a pair from the same source.
      held->install_time = given.install_time;
      held->is_installed = given.is_installed;
    }
  }
}

// Goes through the index instead of walking the list, which keeps long merges cheap.
VelkDlcStateInfo* Pimpl::FindListed(uint64_t dlc_id) {
  auto found = listed_.find(dlc_id);
  return found == listed_.end() ? nullptr : &list_.Item(found->second);
}

// The index is written only after the append succeeded, so it does not point past the end. emplace
// leaves an existing key alone, which keeps the position of the first record with that id.
void Pimpl::AppendListed(const VelkDlcStateInfo& info) {
  if (!list_.push_back(info)) return;
  listed_.emplace(info.dlc_id, list_.size() - 1);
}

// Applies `info` to each record with its id, not just the first. An unknown id is appended in both
// modes.
void Pimpl::UpdateDlcInfo(const VelkDlcStateInfo& info, bool update_all) {
  std::lock_guard<std::recursive_mutex> lock(list_lock_);
  bool matched = false;
  for (uint32_t i = 0; i < list_.size(); ++i) {
    VelkDlcStateInfo& record = list_.Item(i);
    if (record.dlc_id != info.dlc_id) continue;
    matched = true;
    if (update_all) {
      // Takes over empty and unknown values and the player list as well. The id is equal, so the
      // index in `listed_` stays right.
      record = info;
    } else {
      MergeKnown(&record, info);
    }
  }
  if (!matched) AppendListed(info);
  VELK_LOGF_TRACE(
      "[VelkDlcHelper]UpdateDlcInfo, size = [%u], update_all = [%u]",
      list_.size(), update_all ? 1u : 0u);
}

// The platform answers a removal only after the uninstall program had its time, so the game waits
// for that limit plus the usual request time. The cast makes the sum 64 bits wide.
uint64_t VelkDlcHelper::RemovalTimeoutMs() {
  return static_cast<uint64_t>(UninstallProgramTimeoutMs()) + kRequestTimeoutMs;
}

// The public object forwards every call.

VelkDlcHelper& VelkDlcHelper::GetInstance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkDlcHelper* const helper = new VelkDlcHelper;
  return *helper;
}

// A shared_ptr must own the Pimpl, because shared_from_this works only on an object that one owns.
VelkDlcHelper::VelkDlcHelper() : pimpl_(std::make_shared<Pimpl>()) {}
VelkDlcHelper::~VelkDlcHelper() = default;

VelkResult VelkDlcHelper::AsyncCheckAllDlcsStateReady(
    const VelkString& user_data) {
  return pimpl_->AsyncCheckAllDlcsStateReady(user_data);
}
bool VelkDlcHelper::IsDlcInstalled(VelkDlcID dlc_id,
                                   VelkString* install_folder) {
  return pimpl_->IsDlcInstalled(dlc_id, install_folder);
}
// The current player is passed along for the signature's sake; the count does not depend on it.
uint32_t VelkDlcHelper::GetDlcCount() {
  return pimpl_->GetDlcCount(pimpl_->current_velk_id());
}
bool VelkDlcHelper::GetDlcInfo(uint32_t index, VelkDlcInfo* dlc_info) {
  return pimpl_->GetDlcInfo(index, dlc_info);
}
bool VelkDlcHelper::AsyncInstallDlc(VelkDlcID dlc_id,
                                    const VelkString& user_data) {
  return pimpl_->AsyncInstallDlc(dlc_id, user_data);
}
bool VelkDlcHelper::AsyncRemoveDlc(VelkDlcID dlc_id,
                                   const VelkString& user_data) {
  return pimpl_->AsyncRemoveDlc(dlc_id, user_data);
}
bool VelkDlcHelper::Init(const DlcHelperInitParam& param) {
  return pimpl_->Init(param);
}
uint32_t VelkDlcHelper::GetDlcCount(VelkID velk_id) {
  return pimpl_->GetDlcCount(velk_id);
}
bool VelkDlcHelper::GetXkqDlcInfo(VelkID velk_id, uint32_t index,
                                  XkqDlcInfo* dlc_info) {
  return pimpl_->GetXkqDlcInfo(velk_id, index, dlc_info);
}
bool VelkDlcHelper::RemoveDlc(VelkDlcID dlc_id, VelkID velk_id) {
  return pimpl_->RemoveDlc(dlc_id, velk_id);
}
bool VelkDlcHelper::RemoveDlcInfo(VelkDlcID dlc_id) {
  return pimpl_->RemoveDlcInfo(dlc_id);
}
// Here and in the calls below, the typed game id is unwrapped to the plain integer that the Pimpl
// uses as a map key.
void VelkDlcHelper::SetDlcInfoJson(VelkGameID game_id, const char* json_text) {
  pimpl_->SetDlcInfoJson(game_id.id, json_text);
}
bool VelkDlcHelper::SyncDlcInfoToGame(VelkGameID game_id) {
  return pimpl_->SyncDlcInfoToGame(game_id.id);
}
void VelkDlcHelper::ExpireOverdueRequests() { pimpl_->ExpireOverdueRequests(); }
void VelkDlcHelper::AdvanceClockForTesting(uint64_t ms) {
  pimpl_->AdvanceClockForTesting(ms);
}
bool VelkDlcHelper::GetDlcInfoById(VelkDlcID dlc_id, VelkDlcStateInfo* out) {
  return pimpl_->GetDlcInfoById(dlc_id, out);
}
void VelkDlcHelper::UpdateDlcInfo(const VelkDlcStateInfo& info,
                                  bool update_all) {
  pimpl_->UpdateDlcInfo(info, update_all);
}
bool VelkDlcHelper::SaveDlcInstallFile(VelkGameID game_id) {
  return pimpl_->SaveDlcInstallFile(game_id.id);
}
bool VelkDlcHelper::ParseDlcInstallFile(VelkGameID game_id, bool reparse) {
  return pimpl_->ParseDlcInstallFile(game_id.id, reparse);
}
void VelkDlcHelper::ResetDlcInfo(VelkGameID game_id) {
  pimpl_->ResetDlcInfo(game_id.id);
}
void VelkDlcHelper::ReceivePackageFromPlatform(
    const velk_game_protocol::VelkGameMessage* message) {
  pimpl_->ReceivePackageFromPlatform(message);
}
void VelkDlcHelper::SetPipeHook(DlcPipeHook hook) {
  pimpl_->SetPipeHook(std::move(hook));
}

}  // namespace velk
