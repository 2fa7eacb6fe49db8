/*
 * Prepares launches of dedicated game servers and talks to them over named pipes; the code here
 * starts no process itself. A launch request derives a pipe id, builds the server's command line,
 * leaves a launch record in shared memory and opens the pipe. When the server connects, Update
 * sends it address, policy and ticket, and its answer later marks it ready. The entry in
 * launch_games_, keyed by pipe id, ties these steps together across the game thread and the read
 * threads. Initialize must come first: it registers the listener and reads the SDK type that
 * decides who pumps pipes and where download requests go.
 */
#include "sdk/modules/velk_sdk/dedicated_server/velk_dedicated_server_mgr_pimpl.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "sdk/common/common_info.h"
#include "sdk/common/path_util.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/dedicated_server/named_pipe_id_sink.h"
#include "sdk/modules/velk_sdk/download/download_pipe_proxy.h"
#include "sdk/modules/velk_sdk/launch/velk_launch_shared_memory.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk/pipe/pipe_log.h"
#include "sdk/modules/velk_share/service/appstore_info.h"

namespace velk {

using Pimpl = VelkDedicatedServerMgr::Pimpl;
using velk_game_protocol::VelkGameMessage;
using velk_game_protocol::VelkGameServerInitializeInfo;

namespace {

namespace key = common_info_key;

// The platform library a platform of edition 1 would have the loader take
// from the game's folder; written for completeness, read by nobody for
// edition 2.
constexpr char kPlatformLibrary[] = "velk_sdk_xkq_platform";

}  // namespace

// Binds the hooks to the process-wide singletons. The two raw pointers are borrowed, so whatever
// they name must outlive the Pimpl.
Pimpl::Outside Pimpl::LibraryOutside() {
  Outside outside;
  outside.process_id = [] { return platform::CurrentProcessId(); };
  outside.sdk_type = [] { return VelkSDKGlobal::Instance().GetVelkSDKType(); };
  // The sink is looked up at the time of the call, not when the hooks are built; if there is none
  // at that moment the id is dropped silently.
  outside.set_named_pipe_id = [](uint32_t pipe_id) {
    if (NamedPipeIdSink* sink = CurrentNamedPipeIdSink()) {
      sink->SetNamedPipeID(pipe_id);
    }
  };
  outside.exe_directory = [](std::string* out) {
    std::u16string folder;
    return GetExeDirectory(&folder) && WideToUtf8Strict(folder, out);
  };
  outside.common_info = &CommonInfo::Instance();
  outside.credentials = &AppstoreInfo::Instance();
  outside.download_proxy = [](uint32_t pipe_id,
                              const VelkGameMessage* message) {
    DownloadPipeProxy::Instance().HandlePipePackage(pipe_id, message);
  };
  return outside;
}

Pimpl::Pimpl(Outside outside) : outside_(std::move(outside)) {}

Pimpl::~Pimpl() = default;

// Needs an object already owned by a shared_ptr, because shared_from_this has nothing to share
// otherwise; that is why this work cannot sit in the constructor. A repeated call returns true
// without adding the listener a second time.
bool Pimpl::Initialize() {
  if (initialized_) {
    VELK_PIPE_LOG(pipe_log::kWarning,
                  "[VelkDedicatedServerMgr]Initialize, init had been finished");
    return true;
  }
  // The listener goes in before the manager is initialized, so that events raised from then on
  // already find it.
  NamedPipeMgr::Instance().AddListener(shared_from_this());
  NamedPipeMgr::Instance().Initialize();
  // Without a hook the type is 0, which is neither a game (1) nor the platform client (2):
  // PumpPipes then does nothing, and download requests go to the proxy if there is one.
  sdk_type_ = outside_.sdk_type ? outside_.sdk_type() : 0;
  VELK_PIPE_LOG(pipe_log::kTrace,
                "[VelkDedicatedServerMgr]Initialize, init success");
  initialized_ = true;
  return true;
}

// The command line is stored in out before the launch work begins, so a caller that gets kFailure
// still holds a complete-looking parameter text and has to go by the result. A null out is
// accepted and just skips the copy.
VelkResult Pimpl::GetLaunchDedicatedServerParam(uint64_t game_id,
                                                VelkString* out) {
  uint32_t process_id = outside_.process_id();
  VELK_PIPE_LOG(pipe_log::kTrace,
                "[VelkDedicatedServerMgr]GetLaunchDedicatedServerParam, "
                "process_id = [{}]",
                process_id);
  // Counted before use and also for launches that fail later, so a retry gets a new id. With
  // process id 4404 the first launch gives 1600000000 + 10000 + 4404 = 1600014404 and the second
  // 1600024404.
  ++launch_count_;
  // Unsigned arithmetic: the id wraps like the 32-bit original.
  uint32_t pipe_id =
      kServerPipeIdBase + kServerPipeIdStep * launch_count_ + process_id;
  // The id is recorded before the launch is tried, so it stays recorded even if the launch fails.
  if (sdk_type_ == 2 && outside_.set_named_pipe_id) {
    outside_.set_named_pipe_id(pipe_id);
    VELK_PIPE_LOG(pipe_log::kTrace,
                  "[VelkDedicatedServerMgr]GetLaunchDedicatedServerParam, set "
                  "pipe_id[{}]",
                  pipe_id);
  }

  // Just the channel id differs between launches. The server has to report the same number back as
  // channel_id, or its initialize result is refused.
  std::string param = fmt::format(
      "--velk_platform_type={} --velk_app_type={} --velk_channel_id={}", 1, 2,
      pipe_id);
  if (out != nullptr) out->SetValue(param.c_str());
  VELK_PIPE_LOG(pipe_log::kTrace,
                "[VelkDedicatedServerMgr]GetLaunchDedicatedServerParam, param "
                "= [{}]",
                param);

  LaunchRequest request;
  request.pipe_id = pipe_id;
  request.game_id = game_id;
  request.platform_type = kLumoraPlatform;
  std::u16string wide_path =
      outside_.common_info->GetWStringValue(key::kGameInstallPath);
  bool path_ok = true;
  // The limit counts UTF-8 bytes, not characters, so a path with non-ASCII letters reaches it
  // sooner. 259 bytes pass and 260 do not. An empty path gets through here and is refused when the
  // launch record is built.
  if (!WideToUtf8Strict(wide_path, &request.install_path)) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]GetLaunchDedicatedServerParam, game "
                  "install path is not valid text");
    path_ok = false;
  } else if (request.install_path.size() > kInstallPathMaxBytes) {
    // The record's field has no room for it; a cut path would name another
    // folder.
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]GetLaunchDedicatedServerParam, game "
                  "install path of [{}] bytes is longer than the [{}] the "
                  "launch record holds",
                  request.install_path.size(), kInstallPathMaxBytes);
    path_ok = false;
  }
  // With a bad path the short circuit skips LaunchGameServer, so no entry, record or pipe comes
  // into being for this id.
  if (!path_ok || !LaunchGameServer(request)) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]GetLaunchDedicatedServerParam, "
                  "launch game server failed");
    return kFailure;
  }
  return kSuccess;
}

// Registers the entry first and opens the pipe afterwards. Update runs on the pipe's read thread
// and ignores ids it cannot find, so a server that connected before its entry existed would get no
// information.
bool Pimpl::LaunchGameServer(const LaunchRequest& request) {
  VELK_PIPE_LOG(pipe_log::kTrace,
                "[VelkDedicatedServerMgr]LaunchGameServer, pipe_id = [{}], "
                "game_id = [{}]",
                request.pipe_id, request.game_id);
  // Zero stands for "no id" here as in OnReceiveGamePackage, which refuses packages from pipe 0.
  if (request.pipe_id == 0 || request.game_id == 0) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]LaunchGameServer, input param is "
                  "invalid");
    return false;
  }
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // An old entry under the same id is dropped whole, with its shared memory handle and its
    // flags. Were is_info_sent kept, the new server would be taken for one that has been served
    // already. The launch then goes on.
    if (launch_games_.erase(request.pipe_id) != 0) {
      VELK_PIPE_LOG(pipe_log::kError,
                    "[VelkDedicatedServerMgr]LaunchGameServer, pipe_id is "
                    "already exist in launch_games_");
    }
    LaunchGameInfo& entry = launch_games_[request.pipe_id];
    entry.pipe_id = request.pipe_id;
    entry.game_id = request.game_id;
    entry.platform_type = request.platform_type;
    entry.install_path = request.install_path;
  }
  // Called after the block above has released lock_. The mutex is recursive, so keeping it would
  // not block here, but it would still be held while the pipe is added.
  if (!LaunchDedicatedServer(request.pipe_id)) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]LaunchGameServer, launch dedicated "
                  "server failed for pipe_id[{}], game_id[{}]",
                  request.pipe_id, request.game_id);
    return false;
  }
  return true;
}

// Writes the launch record before it opens the pipe, so a launch without a record leaves no pipe
// waiting for a server.
bool Pimpl::LaunchDedicatedServer(uint32_t pipe_id) {
  bool written = false;
  {
    // Held through the write because the callee works on the entry by pointer, and Update can
    // erase entries from a read thread.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto it = launch_games_.find(pipe_id);
    written = it != launch_games_.end() &&
              CreateLaunchServerSharedMemory(&it->second);
  }
  if (!written) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]LaunchDedicatedServer, create "
                  "shared memory failed");
    return false;
  }
  // Outside the launcher lock: adding a pipe takes the pipe-map lock, which
  // comes first.
  if (!CreateLaunchServerNamedPipe(pipe_id)) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]LaunchDedicatedServer, create named "
                  "piped failed");
    return false;
  }
  VELK_PIPE_LOG(pipe_log::kTrace,
                "[VelkDedicatedServerMgr]LaunchDedicatedServer, launch "
                "dedicated server success");
  return true;
}

// The caller holds lock_ and keeps the entry alive for the call. The record is built and encoded
// in local memory first, so a path that does not fit leaves an existing record untouched.
bool Pimpl::CreateLaunchServerSharedMemory(LaunchGameInfo* entry) {
  if (entry->install_path.empty()) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]CreateLaunchServerSharedMemory, "
                  "game install path is invalid");
    return false;
  }
  VelkLaunchSharedMemory record;
  record.plat_flag = static_cast<int32_t>(entry->platform_type);
  // The joined path is longer than the one checked earlier. An install path of 251 bytes passes
  // the 259 limit, but the slash and the 21 letters of the bare library name bring it to 273, and
  // Encode turns it down.
  record.platform_path = Utf8ToWide(entry->install_path) + u"/" +
                         Utf8ToWide(platform::ModuleFileName(kPlatformLibrary));
  std::array<uint8_t, VelkLaunchSharedMemory::kSize> bytes{};
  if (!record.Encode(&bytes)) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]CreateLaunchServerSharedMemory, "
                  "platform path of [{}] units does not fit the launch record",
                  record.platform_path.size());
    return false;
  }
  // The name depends on the game id and not on the pipe id, so launches of the same game write to
  // the same record.
  std::string name = LaunchSharedMemoryName(entry->game_id);
  if (!entry->shared_memory.valid()) {
    // The record the platform client left for the game is overwritten but
    // stays the platform's: only a record we created goes with the entry.
    bool existed = platform::SharedMemory::Exists(name);
    // Existence had to be asked before this call, since afterwards the name exists either way and
    // ownership could no longer be told.
    if (!entry->shared_memory.CreateOrOpen(name, bytes.size(),
                                           /*unlink_on_close=*/!existed)) {
      VELK_PIPE_LOG(pipe_log::kError,
                    "[VelkDedicatedServerMgr]CreateLaunchServerSharedMemory, "
                    "create file map failed[{}]",
                    entry->shared_memory.error());
      return false;
    }
  }
  // Copies the full fixed size, not just the used part, so nothing of a longer path written
  // earlier remains behind the new one.
  std::memcpy(entry->shared_memory.data(), bytes.data(), bytes.size());
  VELK_PIPE_LOG(pipe_log::kTrace,
                "[VelkDedicatedServerMgr]CreateLaunchServerSharedMemory, write "
                "memory info success");
  return true;
}

bool Pimpl::CreateLaunchServerNamedPipe(uint32_t pipe_id) {
  if (!NamedPipeMgr::Instance().AddPipe(pipe_id, 2)) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]CreateLaunchServerNamedPipe, add "
                  "named pipe[{}] failed",
                  pipe_id);
    return false;
  }
  return true;
}

// Reached when a pipe connects. Works in three steps: check the entry under the lock, send without
// it, then lock again to note the outcome. Pipes that were not launched here, such as the game's
// own pipe to the platform client, have no entry and are left alone.
void Pimpl::Update(uint32_t pipe_id) {
  uint64_t game_id = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto it = launch_games_.find(pipe_id);
    // Either flag ends the call, so a further update after a successful send does not hand out the
    // ticket again.
    if (it == launch_games_.end() || it->second.is_server_ready ||
        it->second.is_info_sent) {
      return;
    }
    // Copied out because the entry may be gone once the lock is released.
    game_id = it->second.game_id;
  }
  // Sent without the launcher lock; the outcome is recorded after.
  bool sent = SendGameInitializeInfo(pipe_id, game_id);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Looked up afresh: the iterator from the first block may have been invalidated while the lock
  // was free.
  auto it = launch_games_.find(pipe_id);
  if (sent) {
    VELK_PIPE_LOG(pipe_log::kTrace,
                  "[VelkDedicatedServerMgr]Update, send game initialize info "
                  "success, pipe_id[{}]",
                  pipe_id);
    if (it != launch_games_.end()) it->second.is_info_sent = true;
  } else {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]Update, send game initialize info "
                  "failed, pipe_id[{}]",
                  pipe_id);
    // A failed send gives up on the launch. Erasing the entry also releases its shared memory, and
    // later updates, results and broadcasts no longer find this id. The pipe itself is not removed
    // here.
    if (it != launch_games_.end()) launch_games_.erase(it);
  }
}

// Fills the whole message before anything is sent, so a ticket that cannot be used means the
// server receives nothing rather than half of its information.
bool Pimpl::SendGameInitializeInfo(uint32_t pipe_id, uint64_t game_id) {
  ICommonInfo& common = *outside_.common_info;
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_GAME_SERVER_INITIALIZE_INFO);
  VelkGameServerInitializeInfo* info =
      message.mutable_game_server_initialize_info();
  info->set_velk_ip(common.GetStringValue(key::kPlatformIp));
  info->set_velk_port(
      static_cast<uint32_t>(common.GetIntValue(key::kPlatformPort)));
  info->set_game_id(game_id);
  info->set_xkq_id(common.GetLongValue(key::kPlatformAccountId));
  // Set explicitly although the value is zero: the receiver can then tell the two fields are
  // present, which the default value alone would not show.
  info->set_zoon_id(0);
  info->set_node_id(0);
  {
    // Held just for the copy and released before SendPackage. The server gets the policy as it
    // stands at this moment; a later SetServicePolicy does not reach servers that were informed
    // already.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    info->set_service_policy_info(service_policy_);
  }
  info->set_game_install_path(
      WideToUtf8(common.GetWStringValue(key::kGameInstallPath)));
  if (!FillTicket(game_id, info)) return false;

  if (!NamedPipeMgr::Instance().SendPackage(pipe_id, &message)) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]CreateLaunchDedicatedServerNamedPipe"
                  ", send pipe data failed");
    return false;
  }
  VELK_PIPE_LOG(pipe_log::kTrace,
                "[VelkDedicatedServerMgr]CreateLaunchDedicatedServerNamedPipe, "
                "send data success");
  return true;
}

// Keys and tickets go into the message only; no line here names them.
bool Pimpl::FillTicket(uint64_t game_id, VelkGameServerInitializeInfo* info) {
  // A game credential takes precedence, with 0 as the store's answer for success; otherwise the
  // platform ticket is used. A game credential that is found but malformed returns false and does
  // not fall back to the platform ticket.
  AppstoreInfo::GameAuthorityInfo game;
  if (outside_.credentials != nullptr &&
      outside_.credentials->GetGameAuthorityInfo(game_id, &game) == 0) {
    VELK_PIPE_LOG(pipe_log::kTrace,
                  "[VelkDedicatedServerMgr]SendGameInitializeInfo, use game "
                  "ticket");
    const appstore::GameCredentialRecord& record = game.game_credential;
    const auto& key_field = record.session_key;
    // The key field is 16 bytes and a terminator; the server takes at most
    // 16, so a set 17th byte is a record we cannot hand on whole.
    if (key_field.back() != 0 ||
        record.ticket_len > record.encrypted_game_ticket.size()) {
      VELK_PIPE_LOG(pipe_log::kError,
                    "[VelkDedicatedServerMgr]SendGameInitializeInfo, game "
                    "credential of game_id[{}] does not fit its fields",
                    game_id);
      return false;
    }
    info->set_ticket_type(velk_game_protocol::VELK_TICKET_GAME);
    auto* authority = info->mutable_game_ticket_info();
    authority->set_game_id(game.game_id);
    authority->set_velk_id(game.velk_id);
    auto* credential = authority->mutable_game_credential();
    credential->set_game_id(record.game_id);
    credential->set_velk_id(record.velk_id);
    credential->set_key_id(record.key_id);
    // Takes the 16 key bytes as they are, zeros included, and leaves off the terminator. The
    // platform key further down is instead cut at its first zero.
    credential->set_session_key(
        std::string(key_field.begin(), key_field.end() - 1));
    // The explicit length keeps zero bytes inside the ticket and leaves out the unused rest of the
    // fixed field; ticket_len was checked against that field above.
    credential->set_encrypted_game_ticket(
        std::string(record.encrypted_game_ticket.begin(),
                    record.encrypted_game_ticket.begin() + record.ticket_len));
    // An empty result does not stop the launch: the field is then sent as an empty text.
    std::string user_data_path = MakeUserDataPath(game.game_id, game.velk_id);
    VELK_PIPE_LOG(pipe_log::kTrace,
                  "[VelkDedicatedServerMgr] user_data_path:{}", user_data_path);
    info->set_user_data_path(user_data_path);
    return true;
  }

  VELK_PIPE_LOG(pipe_log::kTrace,
                "[VelkDedicatedServerMgr]SendGameInitializeInfo, use xkq "
                "ticket");
  AppstoreInfo::PlatformTicketRecord platform_ticket;
  if (outside_.credentials != nullptr) {
    outside_.credentials->GetVelkTicketInfo(&platform_ticket);
  }
  // Must come before the ticket is cut out below, where begin() + ticket_len would otherwise run
  // past the end of the array.
  if (platform_ticket.ticket_len > platform_ticket.ticket.size()) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]SendGameInitializeInfo, platform "
                  "ticket does not fit its field");
    return false;
  }
  info->set_ticket_type(velk_game_protocol::VELK_TICKET_PLATFORM);
  auto* ticket = info->mutable_platform_ticket_info();
  // The account id comes from the common information, not from the ticket record.
  ticket->set_xkq_id(
      outside_.common_info->GetLongValue(key::kPlatformAccountId));
  const auto& key_field = platform_ticket.session_key;
  // The search leaves out the last byte, so a key without an earlier zero is taken up to that
  // byte. A 12-letter key such as "PLATFORM-KEY" ends at its first zero and is sent as 12 bytes.
  auto key_end = std::find(key_field.begin(), key_field.end() - 1, 0);
  ticket->set_session_key(std::string(key_field.begin(), key_end));
  ticket->set_ticket(
      std::string(platform_ticket.ticket.begin(),
                  platform_ticket.ticket.begin() + platform_ticket.ticket_len));
  return true;
}

// Builds text only and creates no folder. With "/opt/game", game 7 and id 31337 it gives
// "/opt/game/velk_user_data/7/31337". An empty string means there is no usable path: no hook, no
// folder, or a result that is too long.
std::string Pimpl::MakeUserDataPath(uint64_t game_id, uint64_t velk_id) {
  std::string folder;
  if (!outside_.exe_directory || !outside_.exe_directory(&folder) ||
      folder.empty()) {
    return std::string();
  }
  std::string path =
      fmt::format("{}/velk_user_data/{}/{}", folder, game_id, velk_id);
  // 519 bytes are accepted and 520 refused. The path is not shortened, as the shortened text would
  // name a different folder.
  if (path.size() > kUserDataPathMaxBytes) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]MakeUserDataPath, path of [{}] "
                  "bytes is longer than [{}]",
                  path.size(), kUserDataPathMaxBytes);
    return std::string();
  }
  return path;
}

// Reached from the pump on the game thread while the manager holds its pipe-map lock, so lock_ is
// not held around any send made from here. Commands other than the three below leave a trace line
// and are otherwise ignored.
void Pimpl::OnReceiveGamePackage(uint32_t pipe_id,
                                 const VelkGameMessage* message) {
  if (pipe_id == 0 || message == nullptr) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]OnReceiveGamePackage, input param "
                  "is invalid");
    return;
  }
  uint32_t cmd = static_cast<uint32_t>(message->cmd());
  VELK_PIPE_LOG(pipe_log::kTrace,
                "[VelkDedicatedServerMgr]OnReceiveGamePackage, cmd = [{}]",
                cmd);
  switch (message->cmd()) {
    case velk_game_protocol::VELK_GX_GAME_SERVER_INITIALIZE_RESULT:
      ReceiveGameServerInitializeResult(pipe_id, message);
      break;
    case velk_game_protocol::VELK_GX_DOWNLOAD_START_REQUEST:
    case velk_game_protocol::VELK_GX_DOWNLOAD_CANCEL_REQUEST:
      // Inside a game the request travels on to the platform client over the game's own pipe; for
      // other types it is handled in this process.
      if (sdk_type_ == 1) {
        ForwardPackageSendToPlatform(message);
      } else if (outside_.download_proxy) {
        // Inside the platform client this process serves the download.
        outside_.download_proxy(pipe_id, message);
      } else {
        VELK_PIPE_LOG(pipe_log::kError,
                      "[VelkDedicatedServerMgr]OnReceiveGamePackage, no "
                      "download proxy for cmd[{}]",
                      cmd);
      }
      break;
    default:
      break;
  }
}

// The checks run from the message inwards: result present, channel matches, result is zero, entry
// known. The first that fails logs its own line and leaves the entry as it was.
void Pimpl::ReceiveGameServerInitializeResult(uint32_t pipe_id,
                                              const VelkGameMessage* message) {
  if (!message->has_game_server_initialize_result()) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]ReceiveGameServerInitializeResult, "
                  "no game_server_initialize_result value");
    return;
  }
  const auto& result = message->game_server_initialize_result();
  // The id in the package has to be that of the pipe it arrived on, so a server cannot report
  // readiness for another one.
  if (result.channel_id() != pipe_id) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]ReceiveGameServerInitializeResult, "
                  "pipe_id[{}] != pkg_channel_id[{}]",
                  pipe_id, result.channel_id());
    return;
  }
  if (result.result() != 0) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]ReceiveGameServerInitializeResult, "
                  "launch game server failed[{}]",
                  result.result());
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = launch_games_.find(pipe_id);
  if (it == launch_games_.end()) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]ReceiveGameServerInitializeResult, "
                  "can not find such pipe_id[{}]",
                  pipe_id);
    return;
  }
  // From here on Update returns early for this pipe.
  it->second.is_server_ready = true;
  VELK_PIPE_LOG(pipe_log::kTrace,
                "[VelkDedicatedServerMgr]ReceiveGameServerInitializeResult, "
                "launch game server success for pipe_id[{}] and game_id[{}]",
                pipe_id, result.game_id());
}

void Pimpl::ForwardPackageSendToPlatform(const VelkGameMessage* message) {
  if (message == nullptr) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]ForwardPackageSendToPlatform, input "
                  "param is invalid");
    return;
  }
  VELK_PIPE_LOG(pipe_log::kTrace,
                "[VelkDedicatedServerMgr]ForwardPackageSendToPlatform, cmd = "
                "[{}]",
                static_cast<uint32_t>(message->cmd()));
  // The low 32 bits of the game id are added to the base, with unsigned wrap. Game 42 gives
  // 1500000042; for 880000000001 the low part is 3826671617 and the sum wraps to 1031704321.
  uint32_t platform_pipe_id =
      static_cast<uint32_t>(outside_.common_info->GetLongValue(key::kGameId)) +
      kPlatformPipeIdBase;
  NamedPipeMgr& pipes = NamedPipeMgr::Instance();
  // This code adds pipes for servers only, so the game's own pipe must have been added elsewhere
  // beforehand.
  if (!pipes.IsPipeAvailable(platform_pipe_id)) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]ForwardPackageSendToPlatform, "
                  "pipe[{}] is not available",
                  platform_pipe_id);
    return;
  }
  if (pipes.SendPackage(platform_pipe_id, message)) {
    VELK_PIPE_LOG(pipe_log::kTrace,
                  "[VelkDedicatedServerMgr]ForwardPackageSendToPlatform, send "
                  "package success");
  } else {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]ForwardPackageSendToPlatform, send "
                  "package failed");
  }
}

// Broadcasts to the launched servers without looking at the game or task in the message, so a
// server may also receive replies to requests that another one made.
void Pimpl::ForwardPackageSendFromPlatform(const VelkGameMessage* message) {
  if (message == nullptr) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]ForwardPackageSendFromPlatform, "
                  "input param is invalid");
    return;
  }
  VELK_PIPE_LOG(pipe_log::kTrace,
                "[VelkDedicatedServerMgr]ForwardPackageSendFromPlatform, cmd "
                "= [{}]",
                static_cast<uint32_t>(message->cmd()));
  std::vector<uint32_t> pipe_ids;
  {
    // Just the ids are copied under the lock, and the sends follow after it is released. An entry
    // erased in between does not disturb the loop below.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (const auto& entry : launch_games_) pipe_ids.push_back(entry.first);
  }
  // A failed send is logged and the remaining servers still get the message.
  for (uint32_t pipe_id : pipe_ids) {
    if (!NamedPipeMgr::Instance().SendPackage(pipe_id, message)) {
      VELK_PIPE_LOG(pipe_log::kError,
                    "[VelkDedicatedServerMgr]ForwardPackageSendFromPlatform, "
                    "send named pipe data failed");
    }
  }
}

// Keeps the text as it is, without parsing it. Empty input is refused and the previous policy
// stays in force.
void Pimpl::SetServicePolicy(const std::string& json_param) {
  if (json_param.empty()) {
    VELK_PIPE_LOG(pipe_log::kError,
                  "[VelkDedicatedServerMgr]SetServicePolicy, input param is "
                  "invalid");
    return;
  }
  VELK_PIPE_LOG(pipe_log::kTrace,
                "[VelkDedicatedServerMgr]SetServicePolicy, json_param = [{}]",
                json_param);
  // SendGameInitializeInfo copies this text on a read thread, so the assignment must not overlap
  // with it.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  service_policy_ = json_param;
}

// Does nothing before Initialize as well, since sdk_type_ is still 0 then.
void Pimpl::PumpPipes() {
  // Inside a game the mediator pumps every pipe once a frame already.
  if (sdk_type_ == 2) NamedPipeMgr::Instance().ReceivePipePkg();
}

}  // namespace velk
