/*
 * Turns the handle's one host package into network bytes and back, and moves those bytes over UDP.
 * Sending and receiving share both the package and the network buffer, so each exchange destroys
 * the previous contents and callers copy out what they keep. Packing numbers the packages, which
 * lets callers match an answer to its request.
 */
#include <cstring>

#include "framework/lib_src/os/os_net.h"
#include "framework/lib_src/vitalz/vitalz_handle.h"
#include "platform/random.h"

namespace vitalz {

int SendPackage(VitalzHandle* handle, int socket, int cmd) {
  int length = PackPackage(handle, cmd);
  if (length < 0) return -1;
  return os_net_send(socket, handle->net.data(), length, 0);
}

int PackPackage(VitalzHandle* handle, int cmd) {
  QOSCSPkgHead& head = handle->package->Head;
  head.Magic = QOS_CS_MAGIC;
  head.Cmd = static_cast<uint16_t>(cmd);
  head.ProtoVer = kProtocolVersion;
  // Raised before packing, so a failed pack uses up a number too; callers read handle->seq
  // afterwards to learn what was sent.
  head.Seq = ++handle->seq;
  // The buffer holds the largest network form of a package, which is larger
  // than its host form: a full report of billing items packs to more.
  QFormBuffer net{handle->net.data(), handle->net.size()};
  QFormBuffer host{reinterpret_cast<char*>(handle->package.get()),
                   sizeof(QOSCSPkg)};
  if (qform_pack(handle->pkg_meta, &net, &host, 0) != 0) return -1;
  return static_cast<int>(net.iBuff);
}

int ReadPackage(VitalzHandle* handle, int socket, int timeout_ms) {
  int n = os_net_recv(socket, handle->net.data(),
                      static_cast<int>(handle->net.size()), timeout_ms);
  if (n == 0) return 1;
  if (n < 0) return -1;
  return UnpackPackage(handle, static_cast<size_t>(n));
}

int UnpackPackage(VitalzHandle* handle, size_t size) {
  if (size > handle->net.size()) return -1;
  // The head alone first: it tells the version the sender packed with.
  QOSCSPkgHead head{};
  QFormBuffer net{handle->net.data(), size};
  QFormBuffer host{reinterpret_cast<char*>(&head), sizeof(head)};
  if (qform_unpack(handle->head_meta, &net, &host, 0) != 0) return -1;
  std::memset(handle->package.get(), 0, sizeof(QOSCSPkg));
  // Both buffers are set up anew so that the second pass starts at the first byte again, head
  // included.
  net = QFormBuffer{handle->net.data(), size};
  host = QFormBuffer{reinterpret_cast<char*>(handle->package.get()),
                     sizeof(QOSCSPkg)};
  if (qform_unpack(handle->pkg_meta, &net, &host, head.ProtoVer) != 0) {
    return -1;
  }
  return 0;
}

uint32_t RandomSeed() {
  // Without random bytes the time of day serves as the seed.
  uint32_t seed = 0;
  if (!velk::platform::RandomBytes(&seed, sizeof(seed), nullptr)) {
    os_timeval now{};
    os_gettimeofday(&now);
    seed = static_cast<uint32_t>(now.tv_sec) * 1000003u ^
           static_cast<uint32_t>(now.tv_usec);
  }
  return seed;
}

}  // namespace vitalz
