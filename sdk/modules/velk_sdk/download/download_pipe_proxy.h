// Serves download requests (commands 1016 and 1017) of processes and
// components that have no platform client to ask, with this process's
// download manager, answering with commands 123 to 126.
#ifndef VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_PIPE_PROXY_H_
#define VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_PIPE_PROXY_H_

#include <cstdint>
#include <memory>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_listener.h"

namespace velk {

// HandlePipePackage on the thread that pumps the pipes, HandleChannelPackage
// on its caller's; the progress and results go out on the download
// manager's host thread.
class DownloadPipeProxy {
 public:
  class Pimpl;

  // Created on first use, with the download manager.
  static DownloadPipeProxy& Instance();
  explicit DownloadPipeProxy(std::shared_ptr<Pimpl> pimpl);
  ~DownloadPipeProxy();

  // A request that arrived on pipe `pipe_id`; its answers go back there.
  void HandlePipePackage(uint32_t pipe_id,
                         const velk_game_protocol::VelkGameMessage* message);
  // A request of a component in this process; the answers reach `channel`.
  // False for any command but 1016 and 1017.
  bool HandleChannelPackage(const velk_game_protocol::VelkGameMessage* message,
                            std::weak_ptr<INamedPipeListener> channel);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_DOWNLOAD_DOWNLOAD_PIPE_PROXY_H_
