/*
 * Drives the relay path as a chain of stages, each run by a component from the factory: ask the
 * cluster, probe the ping servers, perhaps ask the cluster again with the ISP found, measure the
 * relay nodes, then link to the candidates in turn. Components report back through notifier
 * events, which start the next stage, while OnTimer releases those that have ended. `state_`
 * decides what a release or a failure leads to, so it is set with care around each start. When a
 * stage fails for good, the game is told, queued sends are failed and a growing back-off leads to
 * a fresh round.
 */
#include "p2p/relay/nat_relay_mediator.h"

#include <algorithm>
#include <random>
#include <utility>

#include "p2p/p2sp/velk_id_mgr.h"
#include "p2p/p2sp/velk_nat.h"
#include "p2p/relay/relay_qos_context.h"
#include "p2p/relay/velk_config.h"
#include "platform/file_system.h"
#include "platform/net.h"
#include "relay_cluster_message.pb.h"
#include "sdk/common/ini_file.h"
#include "sdk/common/velk_log.h"

namespace velk::service {

namespace {

// Marks a node whose answer entry had no relay process and so no address.
constexpr uint32_t kNoServerIp = 0xFFFFFFFF;
// A probe result of exactly this value matches whatever ISP the client has.
constexpr uint32_t kIspOnlyBit31 = 0x80000000u;
constexpr int32_t kFatalExceptionKind = 1;

uint32_t NetworkToHost(uint32_t network) {
  const auto* b = reinterpret_cast<const uint8_t*>(&network);
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// Detaches a finished socket owner and closes its socket.
template <typename Component>
void CloseComponentSocket(RelayWorker* worker, Component* component) {
  // The notifier goes first, so that nothing done while closing can call back into the mediator.
  // The worker must forget the socket before it is closed, since the system may give the same
  // handle to a new socket.
  component->SetNotifier(nullptr);
  if (component->socket() != platform::kInvalidSocket) {
    worker->UnregisterSocket(component->socket());
  }
  component->CloseSocket();
}

// Each component type brings its own state constants, hence the template.
template <typename Component>
bool HasEnded(const Component& component) {
  const int s = component.state();
  return s == Component::kStateCompleted || s == Component::kStateFailed;
}

}  // namespace

// The table must follow the order of the State enum with `kFatalError` last; a value outside it
// gives an empty text.
const char* NatRelayMediator::StateName(int state) {
  static const char* const kNames[] = {
      "RELAY_STATE_UNINITED",
      "RELAY_STATE_GET_CLUSTER_INFO",
      "RELAY_STATE_DETERMINE_ISP",
      "RELAY_STATE_GET_CLUSTER_INFO_WITH_ISP",
      "RELAY_STATE_RELAY_SERVER_TESTING",
      "RELAY_STATE_RELAY_SERVER_COMMUNICATING",
      "RELAY_STATE_FATAL_ERROR",
  };
  return state >= 0 && state <= kFatalError ? kNames[state] : "";
}

// Nothing is started before Init. The worker and the factory are not owned and must outlive the
// mediator, as its destructor still uses the worker.
NatRelayMediator::NatRelayMediator(RelayWorker* worker,
                                   RelayComponentFactory* factory)
    : worker_(worker),
      factory_(factory),
      client_addr_(std::make_unique<RelayClientAddr>()) {}

NatRelayMediator::~NatRelayMediator() {
  // Must come first: with it still set, releasing a communicating relay server would start a link
  // to the next candidate in the middle of the destruction.
  initialised_ = false;
  ReleaseRelayCluster();
  ReleasePingServer();
  ReleaseTestRelayServer();
  ReleaseRelayServer();
}

const RelayClientAddr& NatRelayMediator::client_addr() const {
  return *client_addr_;
}

void NatRelayMediator::EnterState(State state) {
  VELK_LOGF_ERROR(
      "NatRelayMediator::EnterState. previous state=%s, new state=%s",
      StateName(state_), StateName(state));
  state_ = state;
}

bool NatRelayMediator::Init() {
  VelkConfig::Instance();
  cluster_ = factory_->CreateCluster(worker_);
  if (!cluster_) return false;
  // Entered before Start, because a request that fails inside the call sets the fatal state, which
  // must not be overwritten afterwards.
  EnterState(kGetClusterInfo);
  cluster_->SetNotifier(this);
  // The relay path runs only once the request is under way; a request that
  // cannot start has reported its failure already.
  initialised_ = cluster_ && cluster_->Start(0, true) == 0;
  factory_->QosContext()->user_id = GetNatVelkId();
  return initialised_;
}

// A component that has ended is released here on a later tick rather than in its own event, as
// that event is raised from within the component's code. The state is therefore looked at before
// the component gets its time.
void NatRelayMediator::OnTimer(uint64_t elapsed_ms) {
  if (!initialised_) return;
  // First: a fatal end of this tick waits from the next.
  bool restarted = false;
  if (state_ == kFatalError && retry_armed_) {
    // Compared before subtracting, as the unsigned value would wrap: with 2000 left, a tick of 500
    // leaves 1500 and one of 2500 restarts.
    if (elapsed_ms < retry_left_ms_) {
      retry_left_ms_ -= elapsed_ms;
    } else {
      Restart();
      restarted = true;
    }
  }
  if (relay_server_) {
    const int s = relay_server_->state();
    if (s == INatRelayServerMgr::kStateCompleted ||
        s == INatRelayServerMgr::kStateFailed) {
      // After a working link this also moves on to the next candidate, so `relay_server_` may be a
      // new server afterwards.
      ReleaseRelayServer();
    } else {
      relay_server_->OnUpdate(elapsed_ms);
      if (relay_server_ &&
          relay_server_->state() == INatRelayServerMgr::kStateCommunicating) {
        // Logged in: the next outage starts its back-off afresh and is told,
        // and the link's ids are the game's from now on.
        retry_rounds_ = 0;
        fatal_told_ = false;
        link_logged_in_ = true;
      }
    }
  }
  if (measure_) {
    const int s = measure_->state();
    if (s == INatRelayServerMeasure::kStateCompleted ||
        s == INatRelayServerMeasure::kStateFailed) {
      ReleaseTestRelayServer();
    } else {
      measure_->OnTimer(elapsed_ms);
    }
  }
  if (ping_server_) {
    const int s = ping_server_->state();
    if (s == INatPingServer::kStateCompleted ||
        s == INatPingServer::kStateFailed) {
      ReleasePingServer();
    } else {
      ping_server_->OnTimer(elapsed_ms);
    }
  }
  if (cluster_) {
    const int s = cluster_->state();
    if (s == INatRelayCluster::kStateCompleted ||
        s == INatRelayCluster::kStateFailed) {
      ReleaseRelayCluster();
    } else {
      // A request started by this tick has had none of its time: the wait
      // that ended the back-off (seconds) would time it out at once.
      cluster_->OnTimer(restarted ? 0 : elapsed_ms);
    }
  }
}

// The longest the worker may sleep before OnTimer has work: the smallest of the waits that apply,
// or `kRelayNothingDue` when none does.
uint64_t NatRelayMediator::MsUntilDue() const {
  if (!initialised_) return kRelayNothingDue;
  // A component that has ended is released at the next tick.
  if ((relay_server_ && HasEnded(*relay_server_)) ||
      (measure_ && HasEnded(*measure_)) ||
      (ping_server_ && HasEnded(*ping_server_)) ||
      (cluster_ && HasEnded(*cluster_))) {
    return 0;
  }
  uint64_t due = kRelayNothingDue;
  if (state_ == kFatalError && retry_armed_) due = retry_left_ms_;
  if (relay_server_) due = std::min(due, relay_server_->MsUntilDue());
  // These two are not asked for a due time of their own, so while either runs the wait is capped
  // at one pass.
  if (measure_ || ping_server_) due = std::min(due, kRelayPassMs);
  if (cluster_) due = std::min(due, cluster_->MsUntilDue());
  return due;
}

// Doubles the first wait once per failed round up to the cap. If the first were 1000 and the cap
// 5000, rounds 0 to 3 would wait 1000, 2000, 4000 and 5000. The loop stops at the cap, so a high
// round count cannot overflow.
uint64_t NatRelayMediator::NextRetryWaitMs() const {
  uint64_t wait = kRetryFirstMs;
  for (uint32_t i = 0; i < retry_rounds_ && wait < kRetryMostMs; ++i) {
    wait *= 2;
  }
  return wait < kRetryMostMs ? wait : kRetryMostMs;
}

// The wait is taken before the round is counted, so the first retry after a login uses the
// shortest one.
void NatRelayMediator::ArmRetry() {
  retry_left_ms_ = NextRetryWaitMs();
  ++retry_rounds_;
  retry_armed_ = true;
  VELK_LOGF_ERROR(
      "NatRelayMediator, asks the relay cluster again in %llu ms, round=%u",
      static_cast<unsigned long long>(retry_left_ms_), retry_rounds_);
}

void NatRelayMediator::Restart() {
  // Cleared before anything is started, so that a failure during this restart can arm the next
  // retry without having it wiped.
  retry_armed_ = false;
  retry_left_ms_ = 0;
  VELK_LOGF_ERROR("NatRelayMediator::Restart, round=%u", retry_rounds_);
  // What the last round left goes first; no candidate of it is tried.
  ReleaseRelayCluster();
  ReleasePingServer();
  ReleaseTestRelayServer();
  // `state_` is still `kFatalError` here, which keeps this release from going on to the next
  // candidate. EnterState must therefore stay below it.
  ReleaseRelayServer();
  cluster_ = factory_->CreateCluster(worker_);
  if (!cluster_) {
    // Armed directly, because NotifyFatalError returns at once while the state is still fatal and
    // would leave no retry behind.
    ArmRetry();
    return;
  }
  // The fatal state has to be left before Start: a request failing inside the call would otherwise
  // be taken for a repeat, and no further retry would be armed.
  EnterState(kGetClusterInfo);
  cluster_->SetNotifier(this);
  // A request that cannot start has ended fatally again, with its back-off.
  cluster_->Start(0, true);
}

bool NatRelayMediator::UnreliableOnlyFor(uint64_t span_ms) {
  // The other components have sockets of their own, which stay in the
  // worker's wait.
  if (!initialised_ || !relay_server_ || state_ == kFatalError) return false;
  return relay_server_->state() == INatRelayServerMgr::kStateCommunicating &&
         relay_server_->UnreliableOnlyFor(span_ms);
}

uint64_t NatRelayMediator::TimedEvents() const {
  return relay_server_ ? relay_server_->timed_events() : 0;
}

bool NatRelayMediator::RunItemNow(std::unique_ptr<NatOperationItem>* item,
                                  bool* alone) {
  // Returning here leaves `*item` and `*alone` untouched, so the caller still holds the item.
  if (!initialised_ || !relay_server_ || state_ == kFatalError) return false;
  return relay_server_->RunItemNow(item, alone);
}

void NatRelayMediator::CollectHeldSendBytes(HeldSendTable* out) {
  if (!relay_server_) return;
  if (INatRelaySessMgr* sessions = relay_server_->sess_mgr()) {
    sessions->CollectHeldSendBytes(out);
  }
}

// --- Releases
// ------------------------------------------------------------------

void NatRelayMediator::ReleaseRelayCluster() {
  // Like the other releases, this does nothing for an absent component, so the destructor and
  // Restart can call them all whatever the stage.
  if (!cluster_) return;
  VELK_LOGF_ERROR("NatRelayMediator::ReleaseRelayCluster");
  CloseComponentSocket(worker_, cluster_.get());
  cluster_.reset();
}

void NatRelayMediator::ReleasePingServer() {
  if (!ping_server_) return;
  VELK_LOGF_ERROR("NatRelayMediator::ReleasePingServer");
  CloseComponentSocket(worker_, ping_server_.get());
  ping_server_.reset();
}

void NatRelayMediator::ReleaseTestRelayServer() {
  if (!measure_) return;
  VELK_LOGF_ERROR("NatRelayMediator::ReleaseTestRelayServer");
  // Switched off however the measurement ended, so the worker does not stay at the fast tick
  // without one.
  worker_->SetHighFreqTickMode(false);
  CloseComponentSocket(worker_, measure_.get());
  measure_.reset();
}

void NatRelayMediator::ReleaseRelayServer() {
  if (relay_server_) {
    VELK_LOGF_ERROR("NatRelayMediator::ReleaseRelayServer");
    // A link that never logged in knows only what it was given.
    VelkIdMgr* ids = link_logged_in_ ? relay_server_->id_mgr() : nullptr;
    link_logged_in_ = false;
    // After a link that never logged in, `ids` is null and the set kept from an earlier link stays
    // as it is.
    if (ids != nullptr) {
      // Replaced rather than merged, so an id the game gave up during this link does not come back
      // on the next.
      carried_ids_.clear();
      for (const auto& [id, entry] : ids->activated()) carried_ids_.insert(id);
      for (const auto& [id, entry] : ids->transition()) {
        // Ids still being activated count as wanted; those in any other transition are left
        // behind.
        if (entry.state == VelkIdMgr::kActivating) carried_ids_.insert(id);
      }
      // The login lists the local user by itself.
      carried_ids_.erase(ids->local_id());
    }
    // Detached before Stop, so that stopping cannot raise an event here.
    relay_server_->SetNotifier(nullptr);
    relay_server_->Stop();
    relay_server_.reset();
  }
  // Reached after the old server is gone. The state tells a lost link, which goes on to the next
  // candidate, from a release during a restart or after a fatal end, which must not.
  if (initialised_ && state_ == kRelayServerCommunicating) {
    TryNextRelayServer();
  }
}

// --- Cluster
// ---------------------------------------------------------------------

void NatRelayMediator::ClusterOpFailed(int32_t error, int32_t cluster_error) {
  VELK_LOGF_ERROR("NatRelayMediator::ClusterOpFailed, err=%d, cluster_err=%d",
                  error, cluster_error);
  if (cluster_) cluster_->SetNotifier(nullptr);
  // This branch goes round NotifyFatalError on purpose of its effects: no exception reaches the
  // game and no retry is armed.
  if (error == kClusterErrorAnswerFailed &&
      cluster_error == kRelayErrRelayNotSupport) {
    // The service has no relay path for this client: it ends quietly.
    worker_->Stop();
    EnterState(kFatalError);
    return;
  }
  NotifyFatalError();
}

void NatRelayMediator::ClusterOpComplete(const RelayClusterResponse& answer) {
  bool with_isp = false;
  if (cluster_) {
    cluster_->SetNotifier(nullptr);
    inner_ip_ = cluster_->inner_ip();
    // A non-zero ISP marks the answer to the second request, which was sent without asking for
    // configuration. Such an answer renews the nodes and goes straight to measurement.
    with_isp = cluster_->isp() != 0;
  }
  if (answer.has_client_addr()) {
    *client_addr_ = answer.client_addr();
    VELK_LOGF_TRACE("NatRelayMediator, ClientInfo=\n%s",
                    client_addr_->DebugString().c_str());
  }
  RelayQosContext* qos = factory_->QosContext();
  if (answer.has_client_flag()) qos->client_flag = answer.client_flag();
  if (answer.has_area_type()) {
    qos->client_area_type = static_cast<uint32_t>(answer.area_type());
  }
  // Must be emptied before the next call, which adds the pinned node to this list.
  relay_servers_.clear();
  const bool pinned = IsInTestRelayServer();
  if (!pinned) {
    VELK_LOGF_TRACE("NatRelayMediator, RelayServer count:%d",
                    answer.relay_node_list_size());
    for (const RelayNodeItemCS& item : answer.relay_node_list()) {
      RelayNodeInfo node;
      node.node_id = item.node_trait().node_id();
      node.node_flag = item.node_trait().node_flag();
      // The first process stands for the whole node; further ones are ignored.
      if (item.relay_procs_size() > 0) {
        const RelayProcItemCS& proc = item.relay_procs(0);
        node.ip = proc.relay_ip();
        node.port = static_cast<uint16_t>(proc.relay_port());
        node.isp = proc.relay_isp();
        node.ping_port = static_cast<uint16_t>(proc.ping_port());
      } else {
        // The node stays in the list without an address instead of being dropped.
        node.ip = kNoServerIp;
      }
      VELK_LOGF_TRACE("NatRelayMediator, RelayServerInfo:%s",
                      node.ToString().c_str());
      relay_servers_.push_back(node);
    }
  }
  if (with_isp) {
    StartTestRelayServer();
    return;
  }
  std::vector<std::string> configs(answer.client_configs().begin(),
                                   answer.client_configs().end());
  std::vector<std::string> rules(answer.p2p_rules().begin(),
                                 answer.p2p_rules().end());
  VelkConfig::Instance().UpdateConfig(configs);
  VelkConfig::Instance().UpdateP2PForbidRules(rules);
  ping_servers_.clear();
  VELK_LOGF_TRACE("NatRelayMediator, PingServerList count:%d",
                  answer.pingsvr_list_size());
  for (const RelayAddrInfoCS& item : answer.pingsvr_list()) {
    PingServerInfo ping;
    ping.node_id = item.node_id();
    ping.ip = item.ip();
    ping.port = item.port();
    ping.isp = item.isp();
    VELK_LOGF_TRACE("NatRelayMediator, PingServerInfo:%s",
                    ping.ToString().c_str());
    ping_servers_.push_back(ping);
  }
  if (pinned) {
    // The candidate is set already, so the ping and measuring stages are left out.
    TryNextRelayServer();
  } else {
    StartPingServer();
  }
}

// Looks for a relay server pinned in the debug folder's configuration. When it returns true it has
// also added the node to `relay_servers_` and made it the sole candidate; a missing folder, file,
// address or lower port returns false and changes neither.
bool NatRelayMediator::IsInTestRelayServer() {
  const std::string folder = worker_->DebugFolder();
  if (folder.empty()) return false;
  // Joined without a separator, so the folder text has to end with one.
  const std::string path = folder + "velk.cfg";
  IniFile file;
  if (file.Load(path) != IniFile::LoadResult::kOk) return false;
  const std::string ip = file.GetString("relay_server", "ip", "", 64);
  const auto number = [&file](const char* key, long long def) {
    // The default is a text nobody would write, which tells an absent key from a present one.
    // Without `port_max` the range is thus just `port_min`, and text that is no number reads as 0.
    const std::string text = file.GetString("relay_server", key, "\x01", 64);
    return text == "\x01" ? def : std::strtoll(text.c_str(), nullptr, 10);
  };
  const long long port_min = number("port_min", 0);
  long long port_max = number("port_max", port_min);
  uint32_t address = 0;
  if (ip.empty() || port_min == 0 || !platform::ParseDottedIpv4(ip, &address)) {
    return false;
  }
  // A range given the wrong way round means its lower end.
  if (port_max < port_min) port_max = port_min;
  RelayNodeInfo node;
  node.node_id = kTestServerNodeId;
  node.ip = NetworkToHost(address);
  if (port_min == port_max) {
    node.port = static_cast<uint16_t>(port_min);
  } else {
    std::random_device seed;
    std::mt19937 generator(seed());
    // Both ends are included: 9000 to 9002 can give any of the three ports.
    std::uniform_int_distribution<long long> draw(port_min, port_max);
    node.port = static_cast<uint16_t>(draw(generator));
  }
  VELK_LOGF_TRACE("NatRelayMediator, IsInTestRelayServer:%s",
                  node.ToString().c_str());
  relay_servers_.push_back(node);
  candidates_ = {kTestServerNodeId};
  next_candidate_ = 0;
  return true;
}

// --- Ping servers
// ------------------------------------------------------------------

void NatRelayMediator::StartPingServer() {
  VELK_LOGF_ERROR("NatRelayMediator::StartPingServer");
  ping_server_ = factory_->CreatePingServer(worker_);
  if (!ping_server_) return;
  ping_server_->SetNotifier(this);
  if (ping_server_->Start(ping_servers_)) {
    EnterState(kDetermineIsp);
  } else {
    PingSvrOpFailed();
  }
}

void NatRelayMediator::PingSvrOpFailed() {
  VELK_LOGF_ERROR("NatRelayMediator, PingSvrOpFailed");
  if (ping_server_) ping_server_->SetNotifier(nullptr);
  // A failed probe is not fatal: the nodes of the first answer are measured as they are.
  StartTestRelayServer();
}

// Beyond an exact match, extra bits in `probed` are masked off, so the arguments cannot be
// swapped. With `c` 2, a probed 7 loses 1 and 4 and matches; with `c` 256, 257 matches but 258
// does not. For `c` 1 or 4 a probed 5 fails, as these need the exact value.
bool NatRelayMediator::IsSameIsp(uint32_t probed, uint32_t c) {
  if (probed == c || probed == kIspOnlyBit31) return true;
  if (c == 1 || c == 4) return false;
  if (c == 256) return (probed & ~(1u | 4u)) == 256;
  return (probed & ~(1u | 4u | 256u)) == c;
}

void NatRelayMediator::PingSvrOpComplete(uint32_t isp) {
  if (ping_server_) ping_server_->SetNotifier(nullptr);
  const bool same = IsSameIsp(isp, client_addr_->client_isp());
  VELK_LOGF_ERROR("NatRelayMediator, PingSvrOpComplete, isp=%u, is_same_isp=%s",
                  isp, same ? "True" : "False");
  // A probed 0 cannot be used for a second request, since Start takes 0 as the request without an
  // ISP.
  if (same || isp == 0) {
    StartTestRelayServer();
    return;
  }
  // The first client may not have been released by a tick yet. Its destructor leaves the socket
  // open, so it has to go through the release before the pointer is replaced.
  ReleaseRelayCluster();
  cluster_ = factory_->CreateCluster(worker_);
  if (!cluster_) return;
  EnterState(kGetClusterInfoWithIsp);
  cluster_->SetNotifier(this);
  cluster_->Start(isp, true);
}

// --- Measurement
// -------------------------------------------------------------------

void NatRelayMediator::StartTestRelayServer() {
  VELK_LOGF_ERROR("NatRelayMediator::StartTestRelayServer");
  measure_ = factory_->CreateMeasure(worker_);
  if (!measure_) {
    NotifyFatalError();
    return;
  }
  // Drops the last round's candidates, so that none can be tried if this measurement fails.
  candidates_.clear();
  next_candidate_ = 0;
  measure_->SetNotifier(this);
  if (measure_->Start(relay_servers_)) EnterState(kRelayServerTesting);
}

void NatRelayMediator::MeasureSvrOpFailed(int32_t error) {
  VELK_LOGF_ERROR("NatRelayMediator, MeasureSvrOpFailed");
  if (measure_) measure_->SetNotifier(nullptr);
  factory_->QosContext()->QosRelaySvrLogin(2, error, 0, 1);
  NotifyFatalError();
}

void NatRelayMediator::MeasureSvrOpComplete(
    const std::vector<uint32_t>& node_ids) {
  VELK_LOGF_ERROR("NatRelayMediator, MeasureSvrOpComplete, node_count=%u",
                  static_cast<unsigned>(node_ids.size()));
  if (measure_) measure_->SetNotifier(nullptr);
  next_candidate_ = 0;
  // The order of the ids is the order in which the servers will be tried.
  candidates_ = node_ids;
  TryNextRelayServer();
}

// --- Relay servers
// -----------------------------------------------------------------

const RelayNodeInfo* NatRelayMediator::FindRelayServer(uint32_t node_id) const {
  for (const RelayNodeInfo& node : relay_servers_) {
    if (node.node_id == node_id) return &node;
  }
  return nullptr;
}

// Starts the first remaining candidate that is in the node list. With candidates 7, 9 and 12 and
// nodes 9 and 12, it skips 7 and starts 9; 12 follows when the link to 9 is released. An exhausted
// list ends the round, and the back-off then asks the cluster for a new one.
void NatRelayMediator::TryNextRelayServer() {
  if (!initialised_) return;
  while (next_candidate_ < candidates_.size()) {
    // The index moves before the start, so a server that fails is not picked again.
    const uint32_t node_id = candidates_[next_candidate_++];
    VELK_LOGF_ERROR("NatRelayMediator::TryNextRelayServer, node_id=%u",
                    node_id);
    if (const RelayNodeInfo* node = FindRelayServer(node_id)) {
      // A copy: starting may replace the list's storage.
      StartRelayServer(RelayNodeInfo(*node));
      return;
    }
  }
  VELK_LOGF_ERROR(
      "NatRelayMediator::TryNextRelayServer, have no more valid relay server");
  NotifyFatalError();
}

void NatRelayMediator::StartRelayServer(const RelayNodeInfo& node) {
  VELK_LOGF_ERROR("NatRelayMediator::StartRelayServer");
  relay_server_ = factory_->CreateRelayServer(worker_);
  if (!relay_server_) {
    NotifyFatalError();
    return;
  }
  // Notifier and callbacks are in place before Start, which may already need them.
  relay_server_->SetNotifier(this);
  relay_server_->SetCallbacks(worker_->CopyCallbacks());
  if (relay_server_->Start(node, inner_ip_)) {
    EnterState(kRelayServerCommunicating);
    // The ids the game activated on the last link: the new login lists
    // only the local user.
    if (VelkIdMgr* ids = relay_server_->id_mgr()) {
      // The carried set is not emptied here: if this link never logs in, the next one still needs
      // it.
      for (uint64_t id : carried_ids_) ids->AddVelkId(id);
    }
  } else {
    NotifyFatalError();
  }
}

// With `peek` the candidate stays next in line. Without it the index moves even when the id has no
// node, so false can mean an unknown id as well as the end of the list.
bool NatRelayMediator::GetNextRelayServer(RelayNodeInfo* out, bool peek) {
  if (next_candidate_ >= candidates_.size()) return false;
  const uint32_t node_id = candidates_[next_candidate_];
  if (!peek) ++next_candidate_;
  const RelayNodeInfo* node = FindRelayServer(node_id);
  if (node == nullptr) return false;
  if (out != nullptr) *out = *node;
  return true;
}

// Nothing is recovered here: OnTimer sees the ended state on a later tick, and the release it
// makes goes on to the next candidate.
void NatRelayMediator::RelaySvrOpFailed() {
  VELK_LOGF_ERROR("NatRelayMediator::RelaySvrOpFailed");
}

void NatRelayMediator::RelaySvrOpComplete() {
  VELK_LOGF_ERROR("NatRelayMediator::RelaySvrOpComplete");
}

void NatRelayMediator::NotifyFatalError() {
  VELK_LOGF_TRACE("NatRelayMediator::NotifyFatalError");
  // Several failures in one round count once; a second pass would arm another retry and lengthen
  // the back-off.
  if (state_ == kFatalError) return;
  // The game hears of an outage once, however many rounds fail, until a login clears the flag.
  if (!fatal_told_) {
    fatal_told_ = true;
    for (IP2PNetworkingCallback* callback : worker_->CopyCallbacks()) {
      callback->OnP2PNetworkingException(0, 0, kFatalExceptionKind);
    }
  }
  // Set before the queued sends are failed, so RunItemNow already turns down an item offered
  // meanwhile.
  EnterState(kFatalError);
  // No link takes them now: a send the game was answered 0 for ends in its
  // event, not in a queue nothing may ever read.
  worker_->FailQueuedSends();
  ArmRetry();
}

}  // namespace velk::service
