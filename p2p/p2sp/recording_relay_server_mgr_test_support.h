// A relay-server connection for tests: it records what the operation items
// and the client-message dispatch ask of it, with scripted local ids and
// sessions, and runs no sockets.
#ifndef VELK_P2P_P2SP_RECORDING_RELAY_SERVER_MGR_TEST_SUPPORT_H_
#define VELK_P2P_P2SP_RECORDING_RELAY_SERVER_MGR_TEST_SUPPORT_H_

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "p2p/p2sp/nat_relay_server_mgr_interface.h"

namespace velk::service {

// Plays three roles in one object: id_mgr() and sess_mgr() both return the connection itself, so
// code that goes from the connection to its ids or sessions stays here. Recorded calls of all
// three roles land in one list of text lines, which lets a test check their order as a single
// sequence. Answers come from public fields the test fills beforehand, and recording a request
// does not change them: after "add 7", IsLocalId still denies 7 until the test puts it in
// `activated`. There is no lock, so callers on several threads must order their use themselves.
class RecordingRelayServerMgr : public INatRelayServerMgr,
                                public VelkIdMgr,
                                public INatRelaySessMgr {
 public:
  struct Session final : ISessData {
    void OnReceive(uint32_t length) override {
      ++received;
      received_bytes += length;
    }
    void OnP2sHeartbeatRsp() override { ++heartbeat_answers; }
    int received = 0;
    // 64 bits wide, so that the sum of many 32-bit lengths does not wrap.
    uint64_t received_bytes = 0;
    int heartbeat_answers = 0;
  };

  // Scripted ids and sessions.
  std::set<uint64_t> activated;
  // Read only for ids that are not in `activated`; an id in both sets counts as activated.
  std::set<uint64_t> pending_ids;
  // Keyed by local id, then peer id. Map entries do not move, so a pointer from FindSession stays
  // valid while other sessions are added, until its own entry is erased.
  std::map<std::pair<uint64_t, uint64_t>, Session> sessions;

  // What was asked, one line per call ("add 7", "send 7>8 type 3 flag 1:x").
  std::vector<std::string> calls;
  // The packages behind the "send" lines, in the same order, for checks on fields the text leaves
  // out.
  std::vector<PendingPackage> sent;

  // --- Mediator side: recorded only ---
  void SetNotifier(RelaySvrOperationEvent* n) override { notifier = n; }
  void SetCallbacks(std::set<IP2PNetworkingCallback*> c) override {
    callbacks = std::move(c);
  }
  bool Start(const RelayNodeInfo& node, uint32_t inner_ip) override {
    started_node = node;
    started_inner_ip = inner_ip;
    calls.push_back("start " + std::to_string(node.node_id));
    // Set whatever start_result says: a test of a failed start that needs another state must
    // assign current_state itself.
    current_state = kStateLogin;
    return start_result;
  }
  // Leaves current_state as it was, so state() still gives the earlier value after a stop.
  void Stop() override { calls.push_back("stop"); }
  int state() const override { return current_state; }
  // Leaves no line, so periodic updates do not get between the recorded calls.
  void OnUpdate(uint64_t) override {}

  RelaySvrOperationEvent* notifier = nullptr;
  std::set<IP2PNetworkingCallback*> callbacks;
  RelayNodeInfo started_node;
  uint32_t started_inner_ip = 0;
  bool start_result = true;
  int current_state = kStateUninited;

  // --- Items and dispatch ---
  VelkIdMgr* id_mgr() override { return this; }
  INatRelaySessMgr* sess_mgr() override { return this; }
  void AddVelkId(uint64_t id) override {
    calls.push_back("add " + std::to_string(id));
  }
  void DeleteVelkId(uint64_t id) override {
    calls.push_back("delete " + std::to_string(id));
  }
  bool MakeConnectRsp(uint64_t local, uint64_t peer) override {
    calls.push_back("accept " + Pair(local, peer));
    return true;
  }
  void CloseClientSession(uint64_t local, uint64_t peer) override {
    calls.push_back("close " + Pair(local, peer));
  }
  bool MakeP2sHeartbeatRsp(uint64_t local, uint64_t peer) override {
    calls.push_back("heartbeat rsp " + Pair(local, peer));
    return true;
  }
  void OnConnectReq(uint64_t local, uint64_t peer,
                    const RelayClientConnInfo&) override {
    calls.push_back("connect req " + Pair(local, peer));
  }
  void OnConnectRsp(uint64_t local, uint64_t peer,
                    const RelayClientConnInfo&) override {
    calls.push_back("connect rsp " + Pair(local, peer));
  }
  void OnDisconn(uint64_t local, uint64_t peer,
                 const RelayClientDisconnInfo&) override {
    calls.push_back("disconn " + Pair(local, peer));
  }
  bool SendDataToLocal(uint64_t peer, uint64_t local, const uint8_t* data,
                       uint32_t length, uint32_t type, uint8_t flag) override {
    // The sender comes first in the text: peer 8 sending "x" to local 7 with type 3 and flag 1
    // gives "local 8>7 type 3 flag 1:x", while lines made with Pair(local, peer) read 7>8.
    calls.push_back(Package("local ", peer, local, data, length, type, flag));
    return true;
  }
  bool RecvFromPeer(uint64_t peer, uint64_t local, const uint8_t* data,
                    uint32_t length, uint32_t type, uint8_t flag) override {
    calls.push_back(
        Package("from peer ", peer, local, data, length, type, flag));
    return true;
  }
  bool SendToPeer(uint64_t local, uint64_t peer, const uint8_t*,
                  uint32_t length, uint8_t flag, bool internal) override {
    // The payload is not recorded, only its size: 20 bytes from 7 to 8 with flag 1 give "to peer
    // 7>8 flag 1 size 20", with " internal" added when that argument is true.
    calls.push_back("to peer " + Pair(local, peer) + " flag " +
                    std::to_string(flag) + " size " + std::to_string(length) +
                    (internal ? " internal" : ""));
    return true;
  }

  bool IsLocalId(uint64_t id, bool* pending) override {
    // Returns without writing *pending, so a caller that reads it after a true answer sees its own
    // initial value.
    if (activated.count(id) != 0) return true;
    // A caller that does not care may pass null. An id only in pending_ids gives false with
    // *pending true; an unknown id gives false for both.
    if (pending != nullptr) *pending = pending_ids.count(id) != 0;
    return false;
  }
  void RecvInPackage(uint64_t local, uint64_t peer, const uint8_t* payload,
                     uint32_t length) override {
    calls.push_back(
        "recv " + Pair(local, peer) + ":" +
        std::string(reinterpret_cast<const char*>(payload), length));
  }
  bool RequestToSendPackage(uint64_t local, uint64_t peer,
                            PendingPackage package) override {
    // Must come before the move below, which may leave package.data empty. Local 7, peer 8 and
    // data "x" give "send 7>8:x".
    calls.push_back("send " + Pair(local, peer) + ":" + package.data);
    sent.push_back(std::move(package));
    // The answer is false for every package, although each one has been recorded and kept.
    return false;
  }
  void UpdateLocalNatType(uint32_t nat_type) override {
    calls.push_back("nat type " + std::to_string(nat_type));
  }
  ISessData* FindSession(uint64_t local, uint64_t peer) override {
    // A lookup only: an unscripted pair gives null and creates nothing. The order of the ids
    // matters, as a session stored under {7, 8} is not found as {8, 7}.
    auto it = sessions.find({local, peer});
    return it == sessions.end() ? nullptr : &it->second;
  }

  // --- The server link's calls: recorded ---
  bool MakeAppendUsersReq(const std::set<uint64_t>& ids) override {
    // A set iterates in ascending order, so the ids 7 and 3 read "append 3,7" whichever was
    // inserted first. An empty set leaves "append " with its trailing space.
    calls.push_back("append " + Ids(ids));
    return true;
  }
  bool MakeRemoveUsersReq(const std::set<uint64_t>& ids) override {
    calls.push_back("remove " + Ids(ids));
    return true;
  }
  void NotifyVelkIdActivated(uint64_t id, uint32_t result) override {
    calls.push_back("activated " + std::to_string(id) + " " +
                    std::to_string(result));
  }
  void NotifyVelkIdDeactivated(uint64_t id, uint32_t result) override {
    calls.push_back("deactivated " + std::to_string(id) + " " +
                    std::to_string(result));
  }
  // Neither this call nor the next adds a line of its own to `calls` or touches the scripted
  // `activated` set.
  bool SetVelkIdActivated(uint64_t id) override { return SetActivated(id); }
  bool SetVelkIdDeactivated(uint64_t id) override { return SetDeactivated(id); }
  bool FillCommInfo(RelayClientCommInfo* info) override {
    // Succeeds for a non-null target but writes nothing to it: the fields keep what the caller put
    // there.
    return info != nullptr;
  }
  void SetCommInfoStart(uint64_t) override {}
  void OnRelayLogin() override { calls.push_back("relay login"); }
  void Uninit() override { calls.push_back("uninit"); }
  void DispatchP2PPackage(const uint8_t*, uint32_t length, uint32_t,
                          uint16_t) override {
    calls.push_back("p2p package " + std::to_string(length));
  }

 private:
  static std::string Ids(const std::set<uint64_t>& ids) {
    std::string text;
    for (uint64_t id : ids) {
      // The separator is chosen from the text so far: for 3 and 7 the first pass adds "3", the
      // second ",7", so no comma leads or trails.
      text += (text.empty() ? "" : ",") + std::to_string(id);
    }
    return text;
  }
  static std::string Pair(uint64_t local, uint64_t peer) {
    return std::to_string(local) + ">" + std::to_string(peer);
  }
  static std::string Package(const char* what, uint64_t peer, uint64_t local,
                             const uint8_t* data, uint32_t length,
                             uint32_t type, uint8_t flag) {
    // `what` brings its own trailing space. The first id printed is the sender, hence peer before
    // local here.
    return what + Pair(peer, local) + " type " + std::to_string(type) +
           " flag " + std::to_string(flag) + ":" +
           std::string(reinterpret_cast<const char*>(data), length);
  }
};

}  // namespace velk::service

#endif  // VELK_P2P_P2SP_RECORDING_RELAY_SERVER_MGR_TEST_SUPPORT_H_
