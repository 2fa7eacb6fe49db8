// A dedicated server's download requests reach the proxy as envelopes off
// its pipe. The first byte picks the road: even, the rest is an envelope
// handed over as from a pipe; odd, as from a component's channel. A manager
// of the target's own records what the proxy asks of it, so no file is
// written; the answers are read back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "sdk/modules/velk_protocol/ipc/velk_message_parse.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/download/download_pipe_proxy_pimpl.h"

namespace {

using velk::velk_game_protocol::VelkGameMessage;

class RecordingManager : public velk::downloader::IDownload_mgr {
 public:
  void add_listener(
      std::weak_ptr<velk::downloader::IDownload_mgr_event>) override {}
  int32_t download(const char* url, const char* path, uint64_t, uint32_t,
                   uint32_t) override {
    if (url == nullptr || path == nullptr || *url == 0 || *path == 0) {
      return -1;
    }
    return static_cast<int32_t>(next_++ & 0x7FFFFFFF);
  }
  bool cancel(uint32_t task_id) override { return task_id % 2 == 0; }
  bool pause(uint32_t) override { return false; }
  bool resume(uint32_t) override { return false; }
  bool reserved_check(uint32_t) override { return false; }
  bool SetSpeedLimit(int32_t) override { return false; }
  bool SetTaskSpeedLimit(uint32_t, int32_t) override { return false; }
  void set_init_option(uint32_t) override {}
  void add_upload_request() override {}
  void remove_upload_request() override {}
  uint32_t get_upload_open_time() override { return 0; }
  void update() override {}
  void uninitialize() override {}
  void SetFetchwellPath(const std::u16string&) override {}

 private:
  uint32_t next_ = 0;
};

class Channel : public velk::INamedPipeListener {
 public:
  void OnReceivePlatformPackage(uint32_t,
                                const VelkGameMessage* message) override {
    if (message == nullptr || !message->IsInitialized()) std::abort();
    bytes_ += message->SerializeAsString().size();
  }

 private:
  size_t bytes_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static RecordingManager manager;
  static std::shared_ptr<velk::DownloadPipeProxy::Pimpl> proxy = [] {
    velk::DownloadPipeProxy::Pimpl::Outside outside;
    outside.manager = &manager;
    outside.send = [](uint32_t pipe_id, const VelkGameMessage& message) {
      // Every answer must be a whole message for the peer to parse.
      if (pipe_id == 0 || !message.IsInitialized()) std::abort();
      return true;
    };
    outside.platform_pipe_id = [] { return 0u; };
    return std::make_shared<velk::DownloadPipeProxy::Pimpl>(outside);
  }();
  static auto channel = std::make_shared<Channel>();
  VelkGameMessage message;
  if (!velk::ParseMessageFromArray(data + 1, size - 1, &message)) return 0;
  if (data[0] % 2 == 0) {
    proxy->HandlePipePackage(1600010000u + data[0], &message);
  } else {
    proxy->HandleChannelPackage(&message, channel);
  }
  proxy->OnDownloadProgress(0, 0, 1, 2, 3);
  return 0;
}
