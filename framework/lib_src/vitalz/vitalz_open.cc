// Opening and closing a probe handle: by host name the handle is ready at
// once; by a directory server's address it first asks for the pulsed list.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "framework/lib_src/os/os_inet.h"
#include "framework/lib_src/os/os_net.h"
#include "framework/lib_src/os/os_socket.h"
#include "framework/lib_src/vitalz/vitalz.h"
#include "framework/lib_src/vitalz/vitalz_handle.h"

namespace {

using vitalz::Server;
using vitalz::ServerState;

// The directory is asked for every listed server and for its own game
// servers under the business id it knows the client by.
constexpr int kDirectoryBusinessId = 100;
// With the default wait of 2000 ms, a silent directory holds the open for about 6 seconds before
// it fails.
constexpr int kDirectoryAttempts = 3;

void CopyText(char* to, size_t size, const char* from) {
  std::snprintf(to, size, "%s", from);
}

int OpenUdp(const char* host, int port) {
  char address[OS_NET_HOST_LEN + 16];
  int n = std::snprintf(address, sizeof(address), "udp://%s:%d", host, port);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(address)) return -1;
  return os_net_open(address, 0);
}

// Subtracts seconds and microseconds separately, so the second term may be negative: from 10 s
// 900000 us to 12 s 100000 us is 2000 - 800 = 1200 ms.
int64_t ElapsedMs(const os_timeval& from, const os_timeval& to) {
  return (static_cast<int64_t>(to.tv_sec) - from.tv_sec) * 1000 +
         (static_cast<int64_t>(to.tv_usec) - from.tv_usec) / 1000;
}

// Overwrites the handle's package, so an answer still needed must be copied out first. After the
// call handle->seq is the number this request carried, which callers keep to recognise the answer.
int SendGetRequest(VitalzHandle* handle, int socket, int business_id,
                   int flags) {
  std::memset(&handle->package->Body, 0, sizeof(QOSCSPkgBody));
  QOSGetReq& request = handle->package->Body.QOSGetReq;
  request.BusinessID = business_id;
  request.QosResFlag = static_cast<uint16_t>(flags);
  request.SpdFlag = 0;
  return vitalz::SendPackage(handle, socket, QOS_GET_REQ);
}

// Meaningful only right after ReadPackage returned 0, because requests are built in the same
// package. A late answer to an earlier attempt carries that attempt's number and fails here.
bool IsAnswerTo(const VitalzHandle* handle, uint32_t seq) {
  return handle->package->Head.Cmd == QOS_GET_RES &&
         handle->package->Head.Seq == seq;
}

// Asks the directory server for the pulsed list, up to three times. The
// socket is connected, so only the directory itself can answer; an answer
// counts only with the sequence number of the request it answers.
bool AskDirectory(VitalzHandle* handle, const char* host, int port,
                  QOSGetRes* answer) {
  int socket = OpenUdp(host, port);
  if (socket < 0) return false;
  bool answered = false;
  for (int attempt = 0; attempt < kDirectoryAttempts && !answered; ++attempt) {
    if (SendGetRequest(handle, socket, kDirectoryBusinessId,
                       QOS_RESFLAG_GAMESVR_LIST | QOS_RESFLAG_CONNDIP_LIST) <
        1) {
      continue;
    }
    const uint32_t seq = handle->seq;
    os_timeval start{};
    os_gettimeofday(&start);
    for (;;) {
      os_timeval now{};
      os_gettimeofday(&now);
      // The wait counts from the start of the attempt, so stray packages cannot prolong it: if one
      // arrives after 500 of 2000 ms, the next read gets 1500.
      int64_t left = handle->options.directory_wait_ms - ElapsedMs(start, now);
      if (left <= 0) break;
      int rc = vitalz::ReadPackage(handle, socket, static_cast<int>(left));
      if (rc == 0 && IsAnswerTo(handle, seq)) {
        *answer = handle->package->Body.QOSGetRes;
        answered = true;
        break;
      }
      // Silence means the time is used up. After an invalid package or an answer to another
      // request, listening goes on for the time left.
      if (rc == 1) break;
    }
  }
  os_net_close(socket);
  return answered;
}

// Copies the score, the game-server list and the QoS list only where the flags announce them, so
// an answer without a game-server list leaves the one from UseDirectoryAnswer in place.
void TakeAnswer(Server* server, const QOSGetRes& answer) {
  const uint16_t flags = answer.QosResFlag;
  if (flags & QOS_RESFLAG_SCORE) server->last->Score = answer.Score;
  if (flags & QOS_RESFLAG_GAMESVR_LIST) {
    server->last->GameSvrList = answer.GameSvrList;
  }
  if (flags & QOS_RESFLAG_QOSLIST) {
    server->last->QosNum = answer.QosNum;
    std::memcpy(server->last->QosList, answer.QosList, sizeof(answer.QosList));
  }
  server->valid_parts |= flags;
  server->state = ServerState::kDone;
}

// Queries every listed server that is not the directory itself until each
// has answered, failed four sends or stayed silent too long.
void QueryServers(VitalzHandle* handle) {
  auto pending = [&] {
    for (const Server& s : handle->servers) {
      if (s.state != ServerState::kDone) return true;
    }
    return false;
  };
  // Each round sends what is due, expires what is late, then waits up to 10 ms for answers. The
  // short wait lets the deadlines be checked again even when nothing arrives. A directory that is
  // its own first server is already kDone, so no round runs.
  while (pending()) {
    for (Server& s : handle->servers) {
      if (s.state == ServerState::kToQuery) {
        if (SendGetRequest(handle, s.socket, handle->business_id,
                           QOS_RESFLAG_GAMESVR_LIST) > 0) {
          s.state = ServerState::kWaiting;
          s.request_seq = handle->seq;
          s.sent_at = handle->clock;
        } else if (++s.failed_sends >= vitalz::kMaxSendFailures) {
          s.state = ServerState::kDone;
        }
      } else if (s.state == ServerState::kWaiting &&
                 ElapsedMs(s.sent_at, handle->clock) >
                     handle->options.query_wait_ms) {
        // The server stays in the table but without the game-server flag, so ServesAddress turns
        // it down.
        s.state = ServerState::kDone;
        s.valid_parts |= vitalz::kTimedOutBit;
      }
    }
    os_gettimeofday(&handle->clock);
    std::vector<int> sockets;
    std::vector<Server*> owners;
    for (Server& s : handle->servers) {
      if (s.state == ServerState::kWaiting) {
        sockets.push_back(s.socket);
        owners.push_back(&s);
      }
    }
    if (sockets.empty()) continue;
    std::vector<int> ready(sockets.size());
    if (os_socket_wait_readable(sockets.data(),
                                static_cast<int>(sockets.size()),
                                vitalz::kSelectWaitMs, ready.data()) <= 0) {
      continue;
    }
    for (size_t i = 0; i < sockets.size(); ++i) {
      // The socket is already readable, so the read need not wait. An invalid package or an answer
      // to another request leaves the server waiting until its deadline.
      if (!ready[i] || vitalz::ReadPackage(handle, sockets[i], 0) != 0) {
        continue;
      }
      // The same rule as for the directory: only the answer to the request.
      if (IsAnswerTo(handle, owners[i]->request_seq)) {
        TakeAnswer(owners[i], handle->package->Body.QOSGetRes);
      }
    }
  }
}

// Builds the one-server table of a handle opened by host name.
bool UseHostName(VitalzHandle* handle, const char* host, int port) {
  Server& s = handle->servers.emplace_back();
  CopyText(s.address, sizeof(s.address), host);
  QOSGetRes& res = *s.last;
  std::memset(&res, 0, sizeof(res));
  res.ConndIPPortNum = 1;
  CopyText(res.ConndIPPortList[0].ConndIP,
           sizeof(res.ConndIPPortList[0].ConndIP), host);
  res.ConndIPPortList[0].ConndPort = static_cast<uint32_t>(port);
  CopyText(res.GameSvrList.Mask, sizeof(res.GameSvrList.Mask), "0.0.0.0");
  // Lists the host as its own game server, so a report addressed with the same text finds this
  // entry.
  res.GameSvrList.GameSvrNum = 1;
  CopyText(res.GameSvrList.GameSvrIPList[0],
           sizeof(res.GameSvrList.GameSvrIPList[0]), host);
  s.valid_parts = QOS_RESFLAG_CONNDIP_LIST | QOS_RESFLAG_GAMESVR_LIST;
  s.socket = OpenUdp(host, port);
  s.state = ServerState::kDone;
  return s.socket >= 0;
}

// Builds the table from the directory's answer: its first listed server.
bool UseDirectoryAnswer(VitalzHandle* handle, const char* host,
                        const QOSGetRes& answer) {
  Server& s = handle->servers.emplace_back();
  const bool listed = answer.ConndIPPortNum > 0;
  const PulsedIPPortList& first = answer.ConndIPPortList[0];
  CopyText(s.address, sizeof(s.address), listed ? first.ConndIP : "");
  QOSGetRes& res = *s.last;
  std::memset(&res, 0, sizeof(res));
  res.GroupID = answer.GroupID;
  res.ConndIPPortNum = answer.ConndIPPortNum;
  std::memcpy(res.ConndIPPortList, answer.ConndIPPortList,
              sizeof(res.ConndIPPortList));
  // A zero mask would match any address that parses; until the server's own answer brings a list,
  // the missing game-server flag keeps ServesAddress from using it.
  CopyText(res.GameSvrList.Mask, sizeof(res.GameSvrList.Mask), "0.0.0.0");
  s.valid_parts = QOS_RESFLAG_CONNDIP_LIST;
  // When the first listed server is the directory, its game servers already came with the answer,
  // so it is marked done and not queried again.
  const bool is_directory = std::strcmp(s.address, host) == 0;
  if (is_directory) {
    res.GameSvrList = answer.GameSvrList;
    s.valid_parts |= QOS_RESFLAG_GAMESVR_LIST;
  }
  s.state = is_directory ? ServerState::kDone : ServerState::kToQuery;
  s.socket =
      listed ? OpenUdp(s.address, static_cast<int>(first.ConndPort)) : -1;
  return s.socket >= 0;
}

// Also releases a half-built handle through vitalz_close, so a failing step in Open needs only
// this call. `handle` may be null when nothing has been built.
int Fail(VitalzHandle* handle, const char* text, char* error, int error_size) {
  if (error != nullptr && error_size > 0) {
    CopyText(error, static_cast<size_t>(error_size), text);
  }
  VitalzHandle* doomed = handle;
  if (doomed != nullptr) vitalz_close(&doomed);
  return -1;
}

}  // namespace

int vitalz_open(VitalzHandle** handle, int business_id, const char* host,
                int port, char* error, int error_size) {
  return vitalz_open_ex(handle, business_id, host, port, error, error_size,
                        nullptr);
}

namespace {

// `building` receives the handle as soon as it exists, so that vitalz_open_ex can free it when a
// later allocation throws. The caller's `*handle` stays null until every step has succeeded.
int Open(VitalzHandle** handle, int business_id, const char* host, int port,
         char* error, int error_size, const VitalzOptions* options,
         VitalzHandle** building) {
  if (handle == nullptr || host == nullptr) {
    return Fail(nullptr, "vitalz_get_pulsed_iplist_ex fail", error, error_size);
  }
  *handle = nullptr;
  auto* h = new VitalzHandle;
  *building = h;
  h->package = std::make_unique<QOSCSPkg>();
  if (options != nullptr) h->options = *options;
  h->seq = vitalz::RandomSeed();
  h->business_id = business_id;
  os_socket_startup(2, 0);
  // Tells vitalz_close to call os_socket_cleanup; an allocation that fails before this point
  // leaves it false, so no cleanup runs without its startup.
  h->socket_layer_started = true;

  const QFormMetaLib* lib =
      h->options.metalib != nullptr ? h->options.metalib : qos_cs_metalib();
  h->pkg_meta = qform_find_meta(lib, "QOSCSPkg");
  h->head_meta = qform_find_meta(lib, "QOSCSPkgHead");
  h->body_meta = qform_find_meta(lib, "QOSCSPkgBody");
  // Packing and unpacking treat a QOSCSPkg as raw bytes, so a metadata library given in the
  // options must describe a structure of exactly that size.
  if (h->pkg_meta == nullptr || h->head_meta == nullptr ||
      h->body_meta == nullptr ||
      qform_meta_host_size(h->pkg_meta) != sizeof(QOSCSPkg)) {
    return Fail(h, "vitalz_create_protohandle err", error, error_size);
  }
  // Needed before the first exchange: packing and receiving share this buffer, and its size bounds
  // both.
  h->net.resize(qform_meta_max_net_size(h->pkg_meta));

  if (!os_is_numeric_host(host)) {
    if (!UseHostName(h, host, port)) {
      return Fail(h, "vitalz_get_pulsed_iplist_ex fail", error, error_size);
    }
  } else {
    auto answer = std::make_unique<QOSGetRes>();
    if (!AskDirectory(h, host, port, answer.get()) ||
        !UseDirectoryAnswer(h, host, *answer)) {
      return Fail(h, "vitalz_get_pulsed_iplist fail", error, error_size);
    }
    // QueryServers stamps its first sends with this clock. Left at zero, it would make those
    // queries look long overdue after the first refresh.
    os_gettimeofday(&h->clock);
    QueryServers(h);
  }
  h->requested_flags = QOS_RESFLAG_GAMESVR_LIST;
  os_gettimeofday(&h->clock);
  for (size_t i = 0; i < h->servers.size(); ++i) {
    if (std::strcmp(h->servers[i].address, host) == 0) {
      h->current = static_cast<int>(i);
    }
  }
  if (h->current < 0) {
    return Fail(h, "vitalz_find_connd_by_ip fail", error, error_size);
  }
  *handle = h;
  return 0;
}

}  // namespace

int vitalz_open_ex(VitalzHandle** handle, int business_id, const char* host,
                   int port, char* error, int error_size,
                   const VitalzOptions* options) {
  VitalzHandle* building = nullptr;
  try {
    return Open(handle, business_id, host, port, error, error_size, options,
                &building);
  } catch (const std::bad_alloc&) {
    // No exception leaves the library: a failed allocation fails the open.
    if (handle != nullptr) *handle = nullptr;
    return Fail(building, "calloc err", error, error_size);
  }
}

// Also takes handles that Open left unfinished, hence the checks on the sockets and the socket
// layer. A second close through the same pointer finds null and returns 0.
int vitalz_close(VitalzHandle** handle) {
  if (handle == nullptr || *handle == nullptr) return 0;
  VitalzHandle* h = *handle;
  for (vitalz::Server& s : h->servers) {
    if (s.socket >= 0) os_net_close(s.socket);
  }
  if (h->socket_layer_started) os_socket_cleanup();
  delete h;
  *handle = nullptr;
  return 0;
}
