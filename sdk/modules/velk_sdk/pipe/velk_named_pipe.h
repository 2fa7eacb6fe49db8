// One named pipe to the platform client (or to a dedicated server): sends
// game messages through its write thread and keeps what its read thread
// parsed until the named-pipe manager takes it on the game thread.
#ifndef VELK_SDK_MODULES_VELK_SDK_PIPE_VELK_NAMED_PIPE_H_
#define VELK_SDK_MODULES_VELK_SDK_PIPE_VELK_NAMED_PIPE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/pipe/pipe_channel.h"
#include "sdk/modules/velk_sdk/pipe/velk_pipe_listener.h"

namespace velk {

using VelkGameMessage = velk_game_protocol::VelkGameMessage;

// Public operations run on the owner's thread (the game thread); SendPackage
// may also come from other threads. Role 2 makes the host, anything else the
// guest.
class VelkNamedPipe {
 public:
  VelkNamedPipe(uint32_t pipe_id, uint32_t role);
  ~VelkNamedPipe();
  VelkNamedPipe(const VelkNamedPipe&) = delete;
  VelkNamedPipe& operator=(const VelkNamedPipe&) = delete;

  bool Initialize();
  // Keeps only a weak reference: the caller's count is as it was.
  int32_t AddPipeListener(std::shared_ptr<IVelkPipeListener> listener);
  // True when the message was queued for the write thread (not yet written).
  bool SendPackage(const VelkGameMessage* message);
  // The oldest received message, or null when there is none.
  std::unique_ptr<VelkGameMessage> ReadData();
  // Hands a message ReadData gave back once the caller is done with it: the
  // next received message is parsed into it, so a steady stream of packages
  // allocates nothing, not even its large fields. Optional; a message not
  // given back is simply freed by its owner.
  void Recycle(std::unique_ptr<VelkGameMessage> message);
  bool HasReceivedData();
  // Waits until a received message is waiting, `deadline` passes or
  // Finalize (from another thread) ends the pipe; true when one is waiting.
  bool WaitForReceivedData(std::chrono::steady_clock::time_point deadline);
  bool IsConnected();
  // True when every package this pipe took was written.
  bool WaitAllDataSendCompleted();
  void Finalize();

  // Received messages may wait for ReadData up to this many, or this many
  // body bytes, whichever comes first; further ones are dropped and counted
  // with one log line per run of drops, and the game goes on.
  static constexpr size_t kMaxWaitingPackages = 10000;
  static constexpr size_t kMaxWaitingBytes = 64u << 20;
  // Messages given back and kept for reuse, each with the room its fields
  // grew to; further ones are freed.
  static constexpr size_t kMaxSpareMessages = 8;

  PipeMode mode() const;
  // Received messages dropped because the list was full.
  uint64_t received_dropped() const;
  // Packages refused because the send queue was full.
  uint64_t sends_dropped() const;
  // Lowers the bounds of both directions; for tests.
  void set_limits_for_testing(size_t waiting_packages, size_t waiting_bytes,
                              size_t queued_sends);
  // Send buffers taken from the pool and not yet returned; for tests.
  size_t buffers_in_use() const;
  // The host's wait for its guest; for tests.
  void set_connect_timeout_ms(int timeout_ms);

 private:
  class Pimpl;
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_PIPE_VELK_NAMED_PIPE_H_
