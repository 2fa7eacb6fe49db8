// The proxy's work. `lock_` (recursive) guards the channel set and the pipe
// of each task started over a pipe; it is held while channels are called,
// never while a package goes to a pipe (the pump reaches us holding the pipe
// manager's lock, which comes first).
#ifndef VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_PIPE_PROXY_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_PIPE_PROXY_PIMPL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "sdk/modules/velk_sdk/download/download_pipe_proxy.h"
#include "sdk/modules/velk_sdk/download/idownload_mgr.h"

namespace velk {

class DownloadPipeProxy::Pimpl
    : public std::enable_shared_from_this<DownloadPipeProxy::Pimpl>,
      public downloader::IDownload_mgr_event {
 public:
  static constexpr uint32_t kPlatformPipeIdBase = 1500000000;
  static constexpr uint32_t kQueueIndex = 1;
  // Downloads one pipe may have running at once; a further start is
  // refused until one ends.
  static constexpr size_t kMaxDownloadsPerPeer = 8;

  // What the proxy asks of the rest of the process; tests hand in their own.
  struct Outside {
    downloader::IDownload_mgr* manager = nullptr;
    std::function<bool(uint32_t pipe_id,
                       const velk_game_protocol::VelkGameMessage& message)>
        send;
    // The pipe id recorded with the utilities; 0 when there is none.
    std::function<uint32_t()> platform_pipe_id;
  };
  static Outside LibraryOutside();

  explicit Pimpl(Outside outside);
  ~Pimpl() override;

  void HandlePipePackage(uint32_t pipe_id,
                         const velk_game_protocol::VelkGameMessage* message);
  bool HandleChannelPackage(const velk_game_protocol::VelkGameMessage* message,
                            std::weak_ptr<INamedPipeListener> channel);

  void OnDownloadProgress(uint32_t task_id, uint64_t game_id,
                          uint64_t downloaded, uint64_t total,
                          uint32_t speed) override;
  void OnDownloadResult(uint32_t task_id, uint64_t game_id, const char* url,
                        const char* local_path, uint32_t result, bool canceled,
                        uint64_t downloaded, uint64_t total) override;

 private:
  // `pipe_id` is the pipe the request came on, 0 for a channel.
  bool StartDownload(
      const velk_game_protocol::VelkDownloadStartRequest& request,
      uint32_t pipe_id, velk_game_protocol::VelkGameMessage* answer);
  void CancelDownload(
      const velk_game_protocol::VelkDownloadCancelRequest& request,
      uint32_t pipe_id, velk_game_protocol::VelkGameMessage* answer);
  // The pipe id handed to channels with a package: the one recorded with
  // the utilities, else that of the game.
  uint32_t ChannelPipeId(uint64_t game_id, const char* use_in_platform_log);
  // Sends to the pipe that started the task (if one did) and hands the
  // package to every live channel; `finished` forgets the task's pipe.
  void Deliver(uint32_t task_id, uint32_t channel_pipe_id,
               const velk_game_protocol::VelkGameMessage& message,
               bool finished);
  void Send(uint32_t pipe_id,
            const velk_game_protocol::VelkGameMessage& message);
  // The downloads `pipe_id` started that have not ended.
  size_t DownloadsOf(uint32_t pipe_id);

  Outside outside_;
  std::recursive_mutex lock_;
  std::set<std::weak_ptr<INamedPipeListener>,
           std::owner_less<std::weak_ptr<INamedPipeListener>>>
      channels_;
  std::map<uint32_t, uint32_t> task_pipes_;  // task id -> pipe id
};

// A local path a peer may have a file written to: absolute, free of ".."
// components and of links on the way (a "\" counts as a separator). False
// otherwise.
bool IsAcceptablePeerPath(const std::string& path, std::string* normalised);
// A URL a peer may have fetched: http or https only.
bool IsAcceptablePeerUrl(const std::string& url);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_PIPE_PROXY_PIMPL_H_
