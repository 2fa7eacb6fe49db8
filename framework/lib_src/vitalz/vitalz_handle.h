// The state behind a VitalzHandle and the package exchange the open and the
// reports share.
#ifndef VELK_FRAMEWORK_VITALZ_VITALZ_HANDLE_H_
#define VELK_FRAMEWORK_VITALZ_VITALZ_HANDLE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/lib_src/os/os_time.h"
#include "framework/lib_src/qform/qform.h"
#include "framework/lib_src/vitalz/qos_cs.h"
#include "framework/lib_src/vitalz/vitalz.h"

namespace vitalz {

inline constexpr int kProtocolVersion = 11;
inline constexpr uint32_t kTimedOutBit = 0x80000000u;
inline constexpr int kMaxSendFailures = 4;
inline constexpr int kSelectWaitMs = 10;

enum class ServerState { kToQuery, kWaiting, kDone };

struct Server {
  char address[128] = {};
  uint32_t valid_parts = 0;
  std::unique_ptr<QOSGetRes> last = std::make_unique<QOSGetRes>();
  int socket = -1;
  ServerState state = ServerState::kToQuery;
  int failed_sends = 0;
  os_timeval sent_at{};
  uint32_t request_seq = 0;
};

}  // namespace vitalz

struct VitalzHandle {
  const QFormMeta* pkg_meta = nullptr;
  const QFormMeta* head_meta = nullptr;
  const QFormMeta* body_meta = nullptr;
  int business_id = 0;
  uint32_t requested_flags = 0;
  uint32_t seq = 0;
  std::vector<vitalz::Server> servers;
  int current = -1;
  os_timeval clock{};
  VitalzOptions options;
  bool socket_layer_started = false;
  // Scratch space: one host package and the largest network form.
  std::unique_ptr<QOSCSPkg> package;
  std::vector<char> net;
};

namespace vitalz {

// Fills the head of the handle's package (the body is already in place),
// packs it and sends it on `socket`. Bytes sent, or -1 when packing failed.
int SendPackage(VitalzHandle* handle, int socket, int cmd);
// The same, packed into the handle's network buffer only: its length, or
// -1.
int PackPackage(VitalzHandle* handle, int cmd);

// Waits up to `timeout_ms` for one package on `socket` and unpacks it into
// the handle's package. 0 with a package, 1 when none arrived, -1 when what
// arrived was no valid package.
int ReadPackage(VitalzHandle* handle, int socket, int timeout_ms);
// Unpacks the first `size` bytes of the handle's network buffer into its
// package, at the version the datagram's head names: 0, or -1 when they are
// no valid package.
int UnpackPackage(VitalzHandle* handle, size_t size);

// A sequence start from the platform's random source; the process's rand()
// belongs to the game and is never reseeded here.
uint32_t RandomSeed();

}  // namespace vitalz

#endif  // VELK_FRAMEWORK_VITALZ_VITALZ_HANDLE_H_
