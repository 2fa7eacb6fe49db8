/*
 * Turns start and cancel messages into calls on the download manager, and the manager's progress
 * and result events back into messages. A request enters with a pipe id or with a channel; further
 * in, pipe id 0 means a channel, and a non-zero id brings the path, URL, count and ownership
 * checks. A start over a pipe records its task in task_pipes_, and a channel's start records the
 * channel in channels_. Deliver reads both to route later events, and a final result or a
 * successful cancel drops the task's pipe entry.
 */
#include "sdk/modules/velk_sdk/download/download_pipe_proxy.h"

#include <algorithm>
#include <cctype>

#include "platform/path_links.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk/download/download_mgr.h"
#include "sdk/modules/velk_sdk/download/download_pipe_proxy_pimpl.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk/utils/velk_utils.h"
#include "sdk/modules/velk_share/service/service_log.h"

namespace velk {

using Pimpl = DownloadPipeProxy::Pimpl;
using velk_game_protocol::VelkDownloadCancelRequest;
using velk_game_protocol::VelkDownloadStartRequest;
using velk_game_protocol::VelkGameMessage;

// Writes `normalised` only on success, so a refused path leaves the caller's string as it was.
bool IsAcceptablePeerPath(const std::string& path, std::string* normalised) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if (out.empty() || out[0] != '/') return false;
  size_t start = 0;
  // Compares whole components, so "/a..b" passes while "/data\..\x", by now "/data/../x", is
  // refused at its second component. The bound is <= because a path such as "/a/" ends with start
  // equal to its size, where compare still accepts an empty piece.
  while (start <= out.size()) {
    size_t end = out.find('/', start);
    if (end == std::string::npos) end = out.size();
    if (out.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  // A folder on the way that is a link would put the file elsewhere.
  if (platform::PathHasLink(out)) return false;
  *normalised = out;
  return true;
}

bool IsAcceptablePeerUrl(const std::string& url) {
  std::string head = url.substr(0, 8);
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

// The manager's address is taken once, here, while the two lambdas look up their singletons on
// each call, so a pipe id recorded later is still picked up.
Pimpl::Outside Pimpl::LibraryOutside() {
  Outside outside;
  outside.manager = &downloader::Download_mgr::Instance();
  outside.send = [](uint32_t pipe_id, const VelkGameMessage& message) {
    return NamedPipeMgr::Instance().SendPackage(pipe_id, &message);
  };
  outside.platform_pipe_id = [] {
    return VelkUtils::Instance().GetNamedPipeID();
  };
  return outside;
}

// Each member of `outside` may be left empty: without a manager starts and cancels answer with
// result 1, without `send` nothing goes to pipes, and without `platform_pipe_id` the id is derived
// from the game.
Pimpl::Pimpl(Outside outside) : outside_(std::move(outside)) {}

Pimpl::~Pimpl() = default;

uint32_t Pimpl::ChannelPipeId(uint64_t game_id,
                              const char* use_in_platform_log) {
  uint32_t pipe_id =
      outside_.platform_pipe_id ? outside_.platform_pipe_id() : 0;
  if (pipe_id != 0) return pipe_id;
  VELK_SERVICE_TRACE("%s", use_in_platform_log);
  // Keeps the low 32 bits of the game id and adds in 32-bit arithmetic, which wraps. Game 42 gives
  // 1500000042, and so does a game id of 4294967296 + 42.
  return static_cast<uint32_t>(game_id) + kPlatformPipeIdBase;
}

void Pimpl::Send(uint32_t pipe_id, const VelkGameMessage& message) {
  // A lost answer is not sent again; the pipe manager logged why.
  if (outside_.send) outside_.send(pipe_id, message);
}

bool Pimpl::StartDownload(const VelkDownloadStartRequest& request,
                          uint32_t pipe_id, VelkGameMessage* answer) {
  VELK_SERVICE_TRACE("[DownloadPipeProxy][StartDownload]request %s",
                     request.ShortDebugString().c_str());
  // Stays -1 when a check refuses the request, when there is no manager, or when the manager's own
  // call returns -1; the code below treats all of these as one failure.
  int32_t task_id = -1;
  std::string local_path = request.local_path();
  // A peer names where a file of its choosing lands: only a plain absolute
  // path, never one that climbs out of the folder it names.
  if (pipe_id != 0 &&
      !IsAcceptablePeerPath(request.local_path(), &local_path)) {
    VELK_SERVICE_ERROR(
        "[DownloadPipeProxy][StartDownload]refused local path of pipe %u",
        pipe_id);
  } else if (pipe_id != 0 && !IsAcceptablePeerUrl(request.remote_url())) {
    VELK_SERVICE_ERROR(
        "[DownloadPipeProxy][StartDownload]refused url scheme of pipe %u",
        pipe_id);
  } else if (pipe_id != 0 && DownloadsOf(pipe_id) >= kMaxDownloadsPerPeer) {
    VELK_SERVICE_ERROR(
        "[DownloadPipeProxy][StartDownload]pipe %u runs %zu downloads "
        "already",
        pipe_id, kMaxDownloadsPerPeer);
  } else if (outside_.manager != nullptr) {
    // The manager gets the normalised path of a pipe's request. A channel's download is passed
    // with game id 0, though the answer still carries the request's game id.
    task_id = outside_.manager->download(request.remote_url().c_str(),
                                         local_path.c_str(),
                                         pipe_id != 0 ? request.game_id() : 0,
                                         kQueueIndex, request.download_type());
  }
  // Only pipe tasks are recorded. The entry lets Deliver find the pipe, lets CancelDownload check
  // ownership and counts towards the pipe's limit.
  if (task_id != -1 && pipe_id != 0) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    task_pipes_[static_cast<uint32_t>(task_id)] = pipe_id;
  }
  answer->set_cmd(velk_game_protocol::VELK_XG_DOWNLOAD_START_RESPONSE);
  auto* response = answer->mutable_download_start_response();
  response->set_uuid(request.uuid());
  response->set_game_id(request.game_id());
  if (task_id == -1) {
    // A failed start carries only the uuid, game id and result 1; task id, URL and path stay
    // unset, so the receiver has to look at the result first.
    response->set_result(1);
  } else {
    response->set_result(0);
    response->set_task_id(static_cast<uint32_t>(task_id));
    response->set_remote_url(request.remote_url());
    // Echoes the path as the requester wrote it: "\data\f" comes back with its backslashes
    // although the manager was given "/data/f".
    response->set_local_path(request.local_path());
  }
  VELK_SERVICE_TRACE("[DownloadPipeProxy][StartDownload]result %s",
                     answer->ShortDebugString().c_str());
  return task_id != -1;
}

// Scans the entries of all pipes under the lock. An entry goes at the final result or a successful
// cancel, so a pipe with 8 entries has its next start refused until one of them goes.
size_t Pimpl::DownloadsOf(uint32_t pipe_id) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return static_cast<size_t>(std::count_if(
      task_pipes_.begin(), task_pipes_.end(),
      [&](const auto& entry) { return entry.second == pipe_id; }));
}

void Pimpl::CancelDownload(const VelkDownloadCancelRequest& request,
                           uint32_t pipe_id, VelkGameMessage* answer) {
  VELK_SERVICE_TRACE("[DownloadPipeProxy][CancelDownload]request %s",
                     request.ShortDebugString().c_str());
  bool allowed = true;
  // Pipe id 0 is a channel, whose tasks are not in task_pipes_, so there is no entry to compare.
  // The lock ends with this block and is not held during the manager's cancel.
  if (pipe_id != 0) {
    // A pipe cancels only what it started itself.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto it = task_pipes_.find(request.task_id());
    allowed = it != task_pipes_.end() && it->second == pipe_id;
  }
  bool canceled = allowed && outside_.manager != nullptr &&
                  outside_.manager->cancel(request.task_id());
  if (canceled) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Frees the pipe's slot at once. A result reported after this finds no pipe and reaches the
    // channels only. For a channel's task there is no entry and the erase does nothing.
    task_pipes_.erase(request.task_id());
  }
  answer->set_cmd(velk_game_protocol::VELK_XG_DOWNLOAD_CANCEL_RESPONSE);
  auto* response = answer->mutable_download_cancel_response();
  response->set_uuid(request.uuid());
  response->set_game_id(request.game_id());
  response->set_task_id(request.task_id());
  // Result 1 covers both a task the pipe does not own and a cancel the manager turned down.
  response->set_result(canceled ? 0 : 1);
  VELK_SERVICE_TRACE("[DownloadPipeProxy][CancelDownload]result %s",
                     answer->ShortDebugString().c_str());
}

void Pimpl::HandlePipePackage(uint32_t pipe_id,
                              const VelkGameMessage* message) {
  // Id 0 must not get through: StartDownload and CancelDownload would take it for a channel and
  // skip the checks made for pipes.
  if (pipe_id == 0 || message == nullptr) return;
  VelkGameMessage answer;
  switch (message->cmd()) {
    case velk_game_protocol::VELK_GX_DOWNLOAD_START_REQUEST:
      VELK_SERVICE_TRACE("[DownloadPipeProxy]received start request");
      StartDownload(message->download_start_request(), pipe_id, &answer);
      break;
    case velk_game_protocol::VELK_GX_DOWNLOAD_CANCEL_REQUEST:
      VELK_SERVICE_TRACE("[DownloadPipeProxy]received cancel request");
      CancelDownload(message->download_cancel_request(), pipe_id, &answer);
      break;
    default:
      // Other commands get no answer at all, as `answer` is still empty here.
      return;
  }
  // The answer goes back where the request came from.
  Send(pipe_id, answer);
}

// True means the command was a start or a cancel, not that it succeeded: a failed start still
// returns true with result 1 in its answer.
bool Pimpl::HandleChannelPackage(const VelkGameMessage* message,
                                 std::weak_ptr<INamedPipeListener> channel) {
  if (message == nullptr) return false;
  VelkGameMessage answer;
  uint32_t answer_pipe = 0;
  switch (message->cmd()) {
    case velk_game_protocol::VELK_GX_DOWNLOAD_START_REQUEST: {
      VELK_SERVICE_TRACE("[DownloadPipeProxy]received start request");
      const auto& request = message->download_start_request();
      bool made = StartDownload(request, 0, &answer);
      answer_pipe =
          ChannelPipeId(request.game_id(),
                        "[DownloadPipeProxy][StartDownload]use in platform");
      if (made) {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // Registers for later events only after a successful start. The set compares by owner, so
        // a channel that starts several downloads is held once and gets each event once.
        channels_.insert(channel);
      }
      break;
    }
    case velk_game_protocol::VELK_GX_DOWNLOAD_CANCEL_REQUEST: {
      VELK_SERVICE_TRACE("[DownloadPipeProxy]received cancel request");
      const auto& request = message->download_cancel_request();
      CancelDownload(request, 0, &answer);
      answer_pipe =
          ChannelPipeId(request.game_id(),
                        "[DownloadPipeProxy][CancelDownload]use in platform");
      break;
    }
    default:
      return false;
  }
  // An expired channel loses its answer. The call is made after the lock above has been released.
  if (std::shared_ptr<INamedPipeListener> live = channel.lock()) {
    live->OnReceivePlatformPackage(answer_pipe, &answer);
  }
  return true;
}

// Channels are not tied to tasks: each live one gets the events of all tasks, those started over
// pipes included, and has to tell them apart by task id.
void Pimpl::Deliver(uint32_t task_id, uint32_t channel_pipe_id,
                    const VelkGameMessage& message, bool finished) {
  uint32_t pipe_id = 0;
  {
    // Copies the pipe id out and lets go of the lock before Send, which keeps the lock order. The
    // final result drops the entry here, so the slot is free before the pipe hears of the end.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto it = task_pipes_.find(task_id);
    if (it != task_pipes_.end()) {
      pipe_id = it->second;
      if (finished) task_pipes_.erase(it);
    }
  }
  if (pipe_id != 0) Send(pipe_id, message);
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Expired channels are removed during this walk. `live` keeps the listener alive through its
  // call, and since the mutex is recursive a listener may call back into the proxy from this
  // thread.
  for (auto it = channels_.begin(); it != channels_.end();) {
    std::shared_ptr<INamedPipeListener> live = it->lock();
    if (!live) {
      it = channels_.erase(it);
      continue;
    }
    live->OnReceivePlatformPackage(channel_pipe_id, &message);
    ++it;
  }
}

// The speed is not passed on; the message carries only the byte counts and the ids.
void Pimpl::OnDownloadProgress(uint32_t task_id, uint64_t game_id,
                               uint64_t downloaded, uint64_t total,
                               uint32_t /*speed*/) {
  uint32_t channel_pipe = ChannelPipeId(
      game_id, "[DownloadPipeProxy][OnDownloadProgress]use in platform");
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_DOWNLOAD_PROGRESS);
  auto* progress = message.mutable_download_progress();
  progress->set_task_id(task_id);
  progress->set_downloaded_bytes(downloaded);
  progress->set_total_bytes(total);
  progress->set_game_id(game_id);
  VELK_SERVICE_TRACE("[DownloadPipeProxy][OnDownloadProgress]rsp %s",
                     message.ShortDebugString().c_str());
  Deliver(task_id, channel_pipe, message, /*finished=*/false);
}

void Pimpl::OnDownloadResult(uint32_t task_id, uint64_t game_id,
                             const char* url, const char* local_path,
                             uint32_t result, bool canceled,
                             uint64_t downloaded, uint64_t total) {
  uint32_t channel_pipe = ChannelPipeId(
      game_id, "[DownloadPipeProxy][OnDownloadResult]use in platform");
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_DOWNLOAD_RESULT);
  auto* outcome = message.mutable_download_result();
  outcome->set_task_id(task_id);
  // A protobuf string setter needs a non-null pointer, so a missing URL or path is sent as an
  // empty string.
  outcome->set_remote_url(url != nullptr ? url : "");
  outcome->set_local_path(local_path != nullptr ? local_path : "");
  outcome->set_result(result);
  outcome->set_is_canceled(canceled);
  outcome->set_downloaded_bytes(downloaded);
  outcome->set_total_bytes(total);
  outcome->set_game_id(game_id);
  VELK_SERVICE_TRACE("[DownloadPipeProxy][OnDownloadResult]rsp %s",
                     message.ShortDebugString().c_str());
  Deliver(task_id, channel_pipe, message, /*finished=*/true);
}

DownloadPipeProxy& DownloadPipeProxy::Instance() {
  // A function-local static is initialised once even when threads race here, so the listener is
  // added a single time, before any caller gets the proxy.
  static DownloadPipeProxy* proxy = [] {
    auto pimpl = std::make_shared<Pimpl>(Pimpl::LibraryOutside());
    downloader::Download_mgr::Instance().add_listener(pimpl);
    // Never destroyed: a pool task or SDK thread may reach it while the
    // process exits.
    return new DownloadPipeProxy(pimpl);
  }();
  return *proxy;
}

DownloadPipeProxy::DownloadPipeProxy(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}

DownloadPipeProxy::~DownloadPipeProxy() = default;

void DownloadPipeProxy::HandlePipePackage(uint32_t pipe_id,
                                          const VelkGameMessage* message) {
  ForwardOr(pimpl_, &Pimpl::HandlePipePackage, pipe_id, message);
}

bool DownloadPipeProxy::HandleChannelPackage(
    const VelkGameMessage* message, std::weak_ptr<INamedPipeListener> channel) {
  // Without a Pimpl this gives false, the same as for a command that is not handled.
  return pimpl_ && pimpl_->HandleChannelPackage(message, std::move(channel));
}

}  // namespace velk
