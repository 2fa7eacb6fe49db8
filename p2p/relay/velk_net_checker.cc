#include "p2p/relay/velk_net_checker.h"

#include <mutex>
#include <utility>
#include <vector>

#include "p2p/p2sp/nat_operation_item.h"
#include "p2p/p2sp/relay_mgr_interface.h"
#include "p2p/relay/velk_config.h"
#include "sdk/common/velk_log.h"

namespace velk::service {

namespace {

std::mutex& ProviderLock() {
  static std::mutex lock;
  return lock;
}

std::function<std::vector<uint32_t>()>& Provider() {
  static std::function<std::vector<uint32_t>()> provider;
  return provider;
}

}  // namespace

void SetProcessLocalAddresses(std::function<std::vector<uint32_t>()> provider) {
  std::lock_guard<std::mutex> hold(ProviderLock());
  Provider() = std::move(provider);
}

VelkNetCheckerEnv ProcessVelkNetCheckerEnv() {
  VelkNetCheckerEnv env;
  env.config = &VelkConfig::Instance();
  {
    std::lock_guard<std::mutex> hold(ProviderLock());
    env.stun.local_addresses = Provider();
  }
  env.stun.probe.timing = ProcessStunProbeTiming();
  env.report = [](uint32_t nat_type) {
    if (std::shared_ptr<IRelayMgr> relay = CurrentRelayMgr()) {
      relay->PushOperation(std::make_unique<NatOperSetLocalNatType>(nat_type));
    }
  };
  return env;
}

VelkNetChecker::VelkNetChecker(VelkNetCheckerEnv env) : env_(std::move(env)) {}

VelkNetChecker::~VelkNetChecker() { Uninit(); }

bool VelkNetChecker::Start() {
  if (env_.config != nullptr && !env_.config->enable_nat_check) {
    VELK_LOGF_ERROR("[velk_net_checker] the switch is off");
    return false;
  }
  if (started_) {
    VELK_LOGF_ERROR("[velk_net_checker] It has started");
    return false;
  }
  started_ = true;
  VelkNetCheckerEnv env = env_;
  if (env_.config != nullptr) {
    env.stun.server_host = env_.config->stun_server_domain;
    env.stun.server_port = env_.config->stun_server_port;
  }
  try {
    thread_ = std::thread(Worker, shared_, std::move(env));
  } catch (const std::system_error& e) {
    VELK_LOGF_ERROR("[velk_net_checker] no thread: %s", e.what());
    return false;
  }
  return true;
}

void VelkNetChecker::RequestStop() {
  shared_->stop.store(true);
  started_ = true;
}

void VelkNetChecker::Uninit() {
  RequestStop();
  // After the stop the detection makes no further request, so the wait is
  // one request's pause and answer wait, or a slice of a name lookup of the
  // STUN server, which the detection gives up however long the resolver
  // takes (the resolver's thread runs no code of this library).
  if (thread_.joinable()) thread_.join();
}

void VelkNetChecker::Worker(std::shared_ptr<Shared> shared,
                            VelkNetCheckerEnv env) {
  VELK_LOGF_ERROR("[velk_net_checker] Worker begin");
  StunService service(env.stun);
  if (service.TestNatType(shared->stop) && service.ready() && env.report &&
      !shared->stop.load()) {
    env.report(service.nat_type());
  }
}

}  // namespace velk::service
