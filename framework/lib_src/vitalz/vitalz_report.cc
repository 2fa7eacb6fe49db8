// Reports: one QOS_REP package per record, to the current server or to the
// server whose game servers include the given address. No answer is read.
#include <cstring>
#include <new>

#include "framework/lib_src/os/os_inet.h"
#include "framework/lib_src/vitalz/vitalz.h"
#include "framework/lib_src/vitalz/vitalz_handle.h"

namespace {

bool ServesAddress(const vitalz::Server& server, const char* address) {
  if ((server.valid_parts & QOS_RESFLAG_GAMESVR_LIST) == 0) return false;
  const QosCSGameSvrList& list = server.last->GameSvrList;
  uint32_t mask = 0;
  uint32_t wanted = 0;
  uint32_t own = 0;
  // An all-ones mask is refused by the strict parser; the list still counts.
  if (os_inet_aton(list.Mask, &mask) == 1 &&
      os_inet_aton(address, &wanted) == 1 &&
      os_inet_aton(server.address, &own) == 1 &&
      (wanted & mask) == (own & mask)) {
    return true;
  }
  // The count may come from a received package, so it is held to 0 through QOS_CS_MAX_GAMESVR to
  // keep the loop inside the array.
  int count = list.GameSvrNum;
  if (count < 0) count = 0;
  if (count > QOS_CS_MAX_GAMESVR) count = QOS_CS_MAX_GAMESVR;
  for (int i = 0; i < count; ++i) {
    if (strncmp(list.GameSvrIPList[i], address,
                sizeof(list.GameSvrIPList[i])) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

namespace {

int Report(VitalzHandle* handle, const char* address, QOSRep* report) {
  if (handle == nullptr || report == nullptr || handle->servers.empty()) {
    return -1;
  }
  report->CltID[sizeof(report->CltID) - 1] = '\0';
  report->ServerID[sizeof(report->ServerID) - 1] = '\0';
  int chosen = -1;
  if (address == nullptr) {
    chosen = handle->current;
  } else {
    const int count = static_cast<int>(handle->servers.size());
    // A random start spreads reports over the servers that match: with 3 servers and start 2 the
    // order is 2, 0, 1. The check for an empty table above keeps the modulo from dividing by zero.
    const int start = static_cast<int>(vitalz::RandomSeed() % count);
    for (int i = 0; i < count && chosen < 0; ++i) {
      int at = (start + i) % count;
      if (ServesAddress(handle->servers[at], address)) chosen = at;
    }
  }
  if (chosen < 0) return -1;
  std::memset(&handle->package->Body, 0, sizeof(QOSCSPkgBody));
  std::memcpy(&handle->package->Body.QOSRep, report, sizeof(QOSRep));
  return vitalz::SendPackage(handle, handle->servers[chosen].socket, QOS_REP);
}

// Builds in the handle's package and network buffer like a real send, and uses up a sequence
// number even when the result is too long for `buffer`. The socket handed out still belongs to the
// handle, so the packed report can be sent on it only until vitalz_close.
int Pack(VitalzHandle* handle, QOSRep* report, void* buffer, int size,
         int* socket) {
  if (handle == nullptr || report == nullptr || buffer == nullptr ||
      socket == nullptr || handle->current < 0 ||
      handle->current >= static_cast<int>(handle->servers.size())) {
    return -1;
  }
  report->CltID[sizeof(report->CltID) - 1] = '\0';
  report->ServerID[sizeof(report->ServerID) - 1] = '\0';
  std::memset(&handle->package->Body, 0, sizeof(QOSCSPkgBody));
  std::memcpy(&handle->package->Body.QOSRep, report, sizeof(QOSRep));
  int length = vitalz::PackPackage(handle, QOS_REP);
  if (length < 0 || length > size) return -1;
  std::memcpy(buffer, handle->net.data(), static_cast<size_t>(length));
  *socket = handle->servers[handle->current].socket;
  return length;
}

}  // namespace

int vitalz_pack_report(VitalzHandle* handle, QOSRep* report, void* buffer,
                       int size, int* socket) {
  try {
    return Pack(handle, report, buffer, size, socket);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// A failed allocation becomes -1, so callers see no exception.
int vitalz_report(VitalzHandle* handle, const char* address, QOSRep* report) {
  try {
    return Report(handle, address, report);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}
