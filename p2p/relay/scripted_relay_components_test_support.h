// Relay components for tests and benchmarks, scripted to succeed, fail or
// stay silent, behind the same factory as the real ones. With `open_sockets`
// each component owns a real UDP socket on loopback, registered with the
// relay manager, and the relay-server connection is woken by the manager's
// datagrams as the real one is.
#ifndef VELK_P2P_RELAY_SCRIPTED_RELAY_COMPONENTS_TEST_SUPPORT_H_
#define VELK_P2P_RELAY_SCRIPTED_RELAY_COMPONENTS_TEST_SUPPORT_H_

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "p2p/p2sp/recording_relay_server_mgr_test_support.h"
#include "p2p/p2sp/relay_send_backlog.h"
#include "p2p/relay/relay_components.h"
#include "p2p/relay/relay_link_dispatch.h"
#include "p2p/relay/relay_mgr.h"
#include "p2p/relay/relay_qos_context.h"
#include "platform/socket_io.h"
#include "relay_cluster_message.pb.h"
#include "sdk/modules/velk_share/service/qos_item.h"

namespace velk::service {

enum class Outcome { kSucceed, kFail, kSilent };

struct ComponentScript {
  bool open_sockets = false;

  bool create_cluster = true;
  // Non-zero: Start answers it (reporting ClusterOpFailed(it, 0) when asked).
  int32_t cluster_start_result = 0;
  Outcome cluster = Outcome::kSucceed;
  RelayClusterResponse first_answer;  // for ISP 0
  RelayClusterResponse isp_answer;    // for a probed ISP
  int32_t cluster_error = 1;
  int32_t cluster_result_code = 0;
  uint32_t inner_ip = 0;
  // Run inside the cluster's Start and at each of its ticks (on the worker).
  std::function<void()> on_cluster_start;
  std::function<void(uint64_t)> on_cluster_tick;
  // While connecting, the cluster has timed work every this many ms of
  // ticks (kRelayPassMs: at every pass, as the probes).
  uint64_t cluster_period_ms = kRelayPassMs;

  bool create_ping = true;
  bool ping_start = true;
  Outcome ping = Outcome::kSucceed;
  uint32_t probed_isp = 0;

  bool create_measure = true;
  Outcome measure = Outcome::kSucceed;
  std::vector<uint32_t> ranking;  // empty: the servers in list order
  int32_t measure_error = 3;

  bool create_server = true;
  bool server_start = true;
  // Succeed: logged in at the first tick; fail: failed at the first tick;
  // silent: logging in for ever.
  Outcome server = Outcome::kSucceed;
  // What the connection says is left until its next timed work.
  uint64_t server_due_ms = kRelayPassMs;
  // With open_sockets: the logged-in connection also has a data socket,
  // marked as such, whose datagrams it keeps (DataLog).
  bool data_socket = false;
  // What UnreliableOnlyFor answers (any thread may set it).
  std::atomic<bool> unreliable_only{false};
  std::set<uint64_t> activated_ids;
};

// What the components did, one line each ("cluster start 0", "ping start 2",
// "measure start 3", "server start 7", "server stop"). Any thread.
class ScriptLog {
 public:
  void Add(std::string line) {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  size_t Count(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    size_t n = 0;
    for (const std::string& l : lines_) n += l == line;
    return n;
  }
  // The cluster's ticks: how many, and the first thousand elapsed values.
  void Tick(uint64_t elapsed) {
    std::lock_guard<std::mutex> hold(lock_);
    ++ticks_;
    if (elapsed_.size() < 1000) elapsed_.push_back(elapsed);
  }
  uint64_t ticks() {
    std::lock_guard<std::mutex> hold(lock_);
    return ticks_;
  }
  std::vector<uint64_t> elapsed() {
    std::lock_guard<std::mutex> hold(lock_);
    return elapsed_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
  uint64_t ticks_ = 0;
  std::vector<uint64_t> elapsed_;
};

namespace scripted {

inline uint32_t Loopback() {
  const uint8_t b[4] = {127, 0, 0, 1};
  uint32_t ip;
  std::memcpy(&ip, b, 4);
  return ip;
}

// A loopback UDP socket registered with the manager; reads and drops what
// arrives unless told otherwise.
class SocketOwner : public IVelkSocketEventHandler {
 public:
  ~SocketOwner() override { CloseSocket(); }
  void Open(RelayWorker* relay) {
    socket_ = platform::BindUdp(Loopback(), 0, &port_, nullptr);
    if (socket_ == platform::kInvalidSocket) return;
    platform::SetSocketNonBlocking(socket_, true, nullptr);
    relay->RegisterSocket(socket_, this);
  }
  void OnReadable(platform::SocketHandle s) override {
    char buffer[2048];
    uint32_t ip = 0;
    uint16_t port = 0;
    for (;;) {
      const long n = platform::ReceiveFromIpv4(s, buffer, sizeof(buffer), &ip,
                                               &port, nullptr);
      if (n < 0) return;
      OnDatagram(n, ip);
    }
  }
  void OnWritable(platform::SocketHandle) override {}
  void OnExcpetion(platform::SocketHandle) override {}
  virtual void OnDatagram(long, uint32_t) {}
  void CloseSocket() {
    if (socket_ != platform::kInvalidSocket) platform::CloseSocket(socket_);
    socket_ = platform::kInvalidSocket;
  }
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  uint16_t port_ = 0;
};

class Cluster final : public INatRelayCluster, public SocketOwner {
 public:
  Cluster(RelayWorker* relay, const ComponentScript* script, ScriptLog* log)
      : relay_(relay), script_(script), log_(log) {}
  void SetNotifier(ClusterOperationEvent* n) override { notifier_ = n; }
  int32_t Start(uint32_t isp, bool report) override {
    isp_ = isp;
    log_->Add("cluster start " + std::to_string(isp));
    if (script_->on_cluster_start) script_->on_cluster_start();
    if (script_->cluster_start_result != 0) {
      state_ = kStateFailed;
      if (report && notifier_) {
        notifier_->ClusterOpFailed(script_->cluster_start_result, 0);
      }
      return script_->cluster_start_result;
    }
    if (script_->open_sockets) Open(relay_);
    state_ = kStateConnecting;
    return 0;
  }
  int state() const override { return state_; }
  void OnTimer(uint64_t elapsed) override {
    log_->Tick(elapsed);
    ticked_ms_ += elapsed;
    if (script_->on_cluster_tick) script_->on_cluster_tick(elapsed);
    if (state_ != kStateConnecting || script_->cluster == Outcome::kSilent) {
      return;
    }
    if (script_->cluster == Outcome::kSucceed) {
      state_ = kStateCompleted;
      if (notifier_) {
        notifier_->ClusterOpComplete(isp_ == 0 ? script_->first_answer
                                               : script_->isp_answer);
      }
    } else {
      state_ = kStateFailed;
      if (notifier_) {
        notifier_->ClusterOpFailed(script_->cluster_error,
                                   script_->cluster_result_code);
      }
    }
  }
  uint64_t MsUntilDue() const override {
    if (state_ != kStateConnecting) return kRelayNothingDue;
    if (script_->cluster_period_ms == kRelayNothingDue) return kRelayNothingDue;
    return script_->cluster_period_ms - ticked_ms_ % script_->cluster_period_ms;
  }
  uint32_t isp() const override { return isp_; }
  uint32_t inner_ip() const override { return script_->inner_ip; }
  platform::SocketHandle socket() const override { return socket_; }
  void CloseSocket() override { SocketOwner::CloseSocket(); }
  ClusterOperationEvent* notifier() const { return notifier_; }

 private:
  RelayWorker* relay_;
  const ComponentScript* script_;
  ScriptLog* log_;
  ClusterOperationEvent* notifier_ = nullptr;
  uint32_t isp_ = 0;
  int state_ = kStateUninited;
  uint64_t ticked_ms_ = 0;
};

class Ping final : public INatPingServer, public SocketOwner {
 public:
  Ping(RelayWorker* relay, const ComponentScript* script, ScriptLog* log)
      : relay_(relay), script_(script), log_(log) {}
  void SetNotifier(PingSvrOperationEvent* n) override { notifier_ = n; }
  bool Start(const std::vector<PingServerInfo>& servers) override {
    log_->Add("ping start " + std::to_string(servers.size()));
    if (!script_->ping_start) return false;
    if (script_->open_sockets) Open(relay_);
    state_ = kStateTesting;
    return true;
  }
  int state() const override { return state_; }
  void OnTimer(uint64_t) override {
    if (state_ != kStateTesting || script_->ping == Outcome::kSilent) return;
    if (script_->ping == Outcome::kSucceed) {
      state_ = kStateCompleted;
      if (notifier_) notifier_->PingSvrOpComplete(script_->probed_isp);
    } else {
      state_ = kStateFailed;
      if (notifier_) notifier_->PingSvrOpFailed();
    }
  }
  platform::SocketHandle socket() const override { return socket_; }
  void CloseSocket() override { SocketOwner::CloseSocket(); }

 private:
  RelayWorker* relay_;
  const ComponentScript* script_;
  ScriptLog* log_;
  PingSvrOperationEvent* notifier_ = nullptr;
  int state_ = kStateUninited;
};

class Measure final : public INatRelayServerMeasure, public SocketOwner {
 public:
  Measure(RelayWorker* relay, const ComponentScript* script, ScriptLog* log)
      : relay_(relay), script_(script), log_(log) {}
  void SetNotifier(RelaySvrMeasureOperationEvent* n) override { notifier_ = n; }
  bool Start(const std::vector<RelayNodeInfo>& servers) override {
    log_->Add("measure start " + std::to_string(servers.size()));
    if (servers.empty()) return false;
    for (const RelayNodeInfo& s : servers) listed_.push_back(s.node_id);
    relay_->SetHighFreqTickMode(true);
    if (script_->open_sockets) Open(relay_);
    state_ = kStateTesting;
    return true;
  }
  int state() const override { return state_; }
  void OnTimer(uint64_t) override {
    if (state_ != kStateTesting || script_->measure == Outcome::kSilent) {
      return;
    }
    if (script_->measure == Outcome::kSucceed) {
      state_ = kStateCompleted;
      if (notifier_) {
        notifier_->MeasureSvrOpComplete(
            script_->ranking.empty() ? listed_ : script_->ranking);
      }
    } else {
      state_ = kStateFailed;
      if (notifier_) notifier_->MeasureSvrOpFailed(script_->measure_error);
    }
  }
  platform::SocketHandle socket() const override { return socket_; }
  void CloseSocket() override { SocketOwner::CloseSocket(); }

 private:
  RelayWorker* relay_;
  const ComponentScript* script_;
  ScriptLog* log_;
  RelaySvrMeasureOperationEvent* notifier_ = nullptr;
  std::vector<uint32_t> listed_;
  int state_ = kStateUninited;
};

// The datagrams of a data socket in their order, each with the thread that
// read it. Any thread.
class DataLog {
 public:
  void Add(std::string datagram) {
    std::lock_guard<std::mutex> hold(lock_);
    datagrams_.push_back(std::move(datagram));
    readers_.push_back(std::this_thread::get_id());
    passes_at_read_.push_back(passes.load());
  }
  std::vector<std::string> datagrams() {
    std::lock_guard<std::mutex> hold(lock_);
    return datagrams_;
  }
  size_t size() {
    std::lock_guard<std::mutex> hold(lock_);
    return datagrams_.size();
  }
  // The passes counted when datagram `i` was read: a pass later than its
  // read is one whose count exceeds this, however late the test looks.
  uint64_t PassesAtRead(size_t i) {
    std::lock_guard<std::mutex> hold(lock_);
    return passes_at_read_.at(i);
  }
  // The data socket's port (0 until it is open).
  std::atomic<uint16_t> port{0};
  // The worker's passes (ticks) of the logged-in connection.
  std::atomic<uint64_t> passes{0};
  // Passes whose tick found a datagram waiting unread in the data socket: a
  // time-out decided there would miss an answer that had come.
  std::atomic<uint64_t> ticks_with_unread{0};
  // How many of them `reader` read.
  size_t ReadBy(std::thread::id reader) {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<size_t>(
        std::count(readers_.begin(), readers_.end(), reader));
  }

 private:
  std::mutex lock_;
  std::vector<std::string> datagrams_;
  std::vector<std::thread::id> readers_;
  std::vector<uint64_t> passes_at_read_;
};

class Server final : public RecordingRelayServerMgr {
 public:
  // The data socket: every datagram is logged; one that begins with 'T'
  // stands for timed traffic (a reliable package): it is counted and ends
  // the unreliable-only answer.
  struct Data final : SocketOwner {
    explicit Data(Server* owner) : owner(owner) {}
    void OnReadable(platform::SocketHandle s) override {
      char buffer[2048];
      for (;;) {
        const long n = platform::ReceiveFromIpv4(s, buffer, sizeof(buffer),
                                                 nullptr, nullptr, nullptr);
        if (n < 0) return;
        const std::string datagram(buffer, static_cast<size_t>(n));
        if (!datagram.empty() && datagram[0] == 'T') {
          owner->script_->unreliable_only = false;
          ++owner->timed_;
        }
        owner->data_log->Add(datagram);
      }
    }
    Server* owner;
  };

  // The socket of its wake-ups: zero-length datagrams from loopback run the
  // handling pass, as the real connection's notify socket does.
  struct Notify final : SocketOwner {
    explicit Notify(Server* owner) : owner(owner) {}
    void OnDatagram(long n, uint32_t ip) override {
      if (n == 0 && ip == Loopback()) owner->items_.Run(owner, "OnReadable");
    }
    Server* owner;
  };

  Server(RelayWorker* relay, ComponentScript* script, ScriptLog* log,
         DataLog* data)
      : data_log(data),
        relay_(relay),
        script_(script),
        log_(log),
        notify_(this),
        data_(this),
        items_(relay) {
    activated = script->activated_ids;
  }
  bool Start(const RelayNodeInfo& node, uint32_t inner_ip) override {
    RecordingRelayServerMgr::Start(node, inner_ip);
    log_->Add("server start " + std::to_string(node.node_id));
    if (!script_->server_start) return false;
    if (script_->open_sockets) notify_.Open(relay_);
    if (script_->open_sockets && script_->data_socket) {
      data_.Open(relay_);
      relay_->MarkDataSocket(data_.socket_);
      data_log->port = data_.port_;
    }
    return true;
  }
  void Stop() override {
    log_->Add("server stop");
    if (data_.socket_ != platform::kInvalidSocket) {
      relay_->UnregisterSocket(data_.socket_);
      data_.CloseSocket();
    }
    if (notify_.socket_ != platform::kInvalidSocket) {
      relay_->SetLogin(false, 0, 0);
      relay_->UnregisterSocket(notify_.socket_);
      notify_.CloseSocket();
    }
  }
  void AddVelkId(uint64_t id) override {
    log_->Add("server add " + std::to_string(id));
    RecordingRelayServerMgr::AddVelkId(id);
  }
  void OnUpdate(uint64_t) override {
    if (current_state == kStateLogin) {
      if (script_->server == Outcome::kSucceed) {
        current_state = kStateCommunicating;
        if (notify_.socket_ != platform::kInvalidSocket) {
          relay_->SetLogin(true, Loopback(), notify_.port_);
        }
        if (notifier) notifier->RelaySvrOpComplete();
      } else if (script_->server == Outcome::kFail) {
        current_state = kStateFailed;
        if (notifier) notifier->RelaySvrOpFailed();
      }
      return;  // no handling pass while logging in
    }
    ++data_log->passes;
    if (data_.socket_ != platform::kInvalidSocket &&
        platform::WaitSocket(data_.socket_, platform::SocketWaitFor::kRead,
                             0) == platform::SocketWaitResult::kReady) {
      ++data_log->ticks_with_unread;
    }
    items_.Run(this, "OnUpdate");
  }
  uint64_t MsUntilDue() const override { return script_->server_due_ms; }
  bool UnreliableOnlyFor(uint64_t) override {
    return current_state == kStateCommunicating && script_->unreliable_only;
  }
  uint64_t timed_events() const override { return timed_; }
  bool RunItemNow(std::unique_ptr<NatOperationItem>* item,
                  bool* alone) override {
    if (current_state != kStateCommunicating) return false;
    *alone = items_.RunWith(this, std::move(*item), "RunItemNow");
    return true;
  }
  bool RequestToSendPackage(uint64_t local, uint64_t peer,
                            PendingPackage package) override {
    if (on_send) {
      on_send(package);
      return sends_leave && !package.reliable;
    }
    return RecordingRelayServerMgr::RequestToSendPackage(local, peer,
                                                         std::move(package));
  }
  // Replaces the recording of sends (for benchmarks).
  std::function<void(const PendingPackage&)> on_send;
  // With on_send: its unreliable packages leave at once, as on a connected
  // session.
  bool sends_leave = false;
  // What the link reports it holds of the sends (pass lock held).
  HeldSendTable held;
  void CollectHeldSendBytes(HeldSendTable* out) override { *out = held; }
  DataLog* data_log;

 private:
  RelayWorker* relay_;
  ComponentScript* script_;
  ScriptLog* log_;
  Notify notify_;
  Data data_;
  OperationItemPass items_;
  uint64_t timed_ = 0;
};

}  // namespace scripted

// The components it made last stay reachable while they live.
class ScriptedRelayComponents final : public RelayComponentFactory {
 public:
  ComponentScript script;
  ScriptLog log;
  scripted::DataLog data;

  std::unique_ptr<INatRelayCluster> CreateCluster(RelayWorker* relay) override {
    log.Add("create cluster");
    if (!script.create_cluster) return nullptr;
    return std::make_unique<scripted::Cluster>(relay, &script, &log);
  }
  std::unique_ptr<INatPingServer> CreatePingServer(
      RelayWorker* relay) override {
    log.Add("create ping");
    if (!script.create_ping) return nullptr;
    return std::make_unique<scripted::Ping>(relay, &script, &log);
  }
  std::unique_ptr<INatRelayServerMeasure> CreateMeasure(
      RelayWorker* relay) override {
    log.Add("create measure");
    if (!script.create_measure) return nullptr;
    return std::make_unique<scripted::Measure>(relay, &script, &log);
  }
  std::unique_ptr<INatRelayServerMgr> CreateRelayServer(
      RelayWorker* relay) override {
    log.Add("create server");
    if (!script.create_server) return nullptr;
    auto server =
        std::make_unique<scripted::Server>(relay, &script, &log, &data);
    if (on_server) on_server(server.get());
    return server;
  }
  RelayQosContext* QosContext() override { return &qos; }

  // Sees each relay-server connection as it is made (on the worker).
  std::function<void(scripted::Server*)> on_server;
  // The context the mediator writes (its reports go to the QoS hook).
  RelayQosContext qos;
};

// Catches every QoS item reported while it lives (any thread).
class ScopedQosRecorder {
 public:
  ScopedQosRecorder() {
    old_ = SetQosReportHook([this](const QosItem& item) {
      std::lock_guard<std::mutex> hold(lock_);
      items_.push_back(item);
      return true;
    });
  }
  ~ScopedQosRecorder() { SetQosReportHook(old_); }
  ScopedQosRecorder(const ScopedQosRecorder&) = delete;
  ScopedQosRecorder& operator=(const ScopedQosRecorder&) = delete;
  std::vector<QosItem> Of(int32_t qos_id) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<QosItem> out;
    for (const QosItem& item : items_) {
      if (item.qos_id == qos_id) out.push_back(item);
    }
    return out;
  }

 private:
  QosReportHook old_;
  std::mutex lock_;
  std::vector<QosItem> items_;
};

// A first cluster answer with the client's ISP and these relay nodes (node
// id, ip in host order, port; one process each) and one ping server.
inline RelayClusterResponse ClusterAnswer(
    uint32_t client_isp, const std::vector<uint32_t>& node_ids) {
  RelayClusterResponse answer;
  answer.set_result(RELAY_ERR_CS_SUCC);
  answer.mutable_client_addr()->set_client_ip(0x01020304);
  answer.mutable_client_addr()->set_client_isp(client_isp);
  for (uint32_t id : node_ids) {
    RelayNodeItemCS* node = answer.add_relay_node_list();
    node->mutable_node_trait()->set_node_id(id);
    node->mutable_node_trait()->set_node_flag(0);
    RelayProcItemCS* proc = node->add_relay_procs();
    proc->set_relay_ip(0x7F000001);
    proc->set_relay_port(9000 + id);
    proc->set_relay_isp(client_isp);
    proc->set_ping_port(9500 + id);
  }
  RelayAddrInfoCS* ping = answer.add_pingsvr_list();
  ping->set_node_id(1);
  ping->set_isp(client_isp);
  ping->set_ip(0x7F000001);
  ping->set_port(8000);
  return answer;
}

}  // namespace velk::service

#endif  // VELK_P2P_RELAY_SCRIPTED_RELAY_COMPONENTS_TEST_SUPPORT_H_
