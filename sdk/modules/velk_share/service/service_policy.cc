/*
 * Turns policy JSON into address lists per host and remembers in a file which address last
 * answered. `SetPolicy` fills the tables, `GetDomainIps` filters them by the client's ISP, and the
 * two mark calls change the remembered map and rewrite the file at once. The file is read on the
 * first `HasLastSuccessIp` and checked against the policy known by then, so the policy has to be
 * set before that call.
 */
#include "sdk/modules/velk_share/service/service_policy.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <sstream>

#include "platform/exclusive_file.h"
#include "platform/paths.h"
#include "platform/tick.h"
#include "sdk/modules/velk_share/service/service_log.h"

namespace velk::service {
namespace {

// Stands both for an entry whose ISP text is not recognised and for a client whose code no entry
// uses, so `GetDomainIps` matches the two with each other.
constexpr uint32_t kUnknownIsp = 0xFFFFFFFF;

std::vector<std::string> SplitIpList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string piece;
  while (std::getline(in, piece, ',')) {
    if (!piece.empty()) out.push_back(piece);
  }
  return out;
}

// jsoncpp reports syntax errors through `errors` but throws on some input, such as nesting beyond
// its stack limit; the catch turns both into a plain false.
bool ParseJson(const std::string& text, Json::Value* root,
               std::string* errors) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    return reader->parse(text.data(), text.data() + text.size(), root, errors);
  } catch (const std::exception& e) {
    *errors = e.what();
    return false;
  }
}

// jsoncpp throws on a type mismatch; a policy value of the wrong type reads
// as missing.
std::string TextOf(const Json::Value& value) {
  return value.isString() ? value.asString() : std::string();
}

}  // namespace

uint32_t ParseIspCode(const std::string& text) {
  // Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8. A text without leading
  // digits gives 0 and goes on to the names.
  unsigned long code = std::strtoul(text.c_str(), nullptr, 0);
  if (code != 0) return static_cast<uint32_t>(code);
  if (text == "dx") return 1;
  if (text == "lt") return 4;
  if (text == "yd") return 256;
  if (text == "any") return 0;
  // Also a literal "0": strtoul gives 0 and the name table does not know it.
  return kUnknownIsp;
}

ServicePolicy& ServicePolicy::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static ServicePolicy* const policy =
      new ServicePolicy(platform::ExecutableDir() + "/config/velk_service.dat");
  return *policy;
}

ServicePolicy::ServicePolicy(std::string last_success_file)
    : last_success_file_(std::move(last_success_file)) {}

void ServicePolicy::SetPolicy(const std::string& policy) {
  Json::Value root;
  std::string errors;
  // Looking up a key throws on an array or a scalar, so such roots are refused here. A null root
  // behaves as an empty object and changes nothing.
  if (!ParseJson(policy, &root, &errors) ||
      !(root.isObject() || root.isNull())) {
    if (errors.empty()) errors = "root is not an object";
    VELK_SERVICE_ERROR("[ServicePolicy]SetPolicy, failed: %s", errors.c_str());
    return;
  }
  ScopedLock hold(&lock_);
  const Json::Value& tunnel = root["tunnel_policy"];
  if (tunnel.isArray()) {
    for (const Json::Value& entry : tunnel) {
      if (!entry.isObject() || !entry.isMember("domain") ||
          !entry.isMember("isp") || !entry.isMember("ip_list")) {
        continue;
      }
      std::string domain = TextOf(entry["domain"]);
      std::string isp = TextOf(entry["isp"]);
      std::string ip_list = TextOf(entry["ip_list"]);
      // A value of the wrong type also arrives here as empty, so one bad entry is passed over and
      // the rest still load.
      if (domain.empty() || isp.empty() || ip_list.empty()) continue;
      IspIpList list;
      list.isp = ParseIspCode(isp);
      // Collected over all hosts: `GetDomainIps` asks whether the policy knows the client's ISP
      // anywhere, not just for the host in question.
      known_isp_codes_.insert(list.isp);
      for (std::string& ip : SplitIpList(ip_list)) list.ips.insert(ip);
      // Appends, and nothing clears earlier entries, so a later document extends the policy. The
      // set removes duplicates within one entry only.
      domains_[domain].push_back(std::move(list));
    }
  }
  const Json::Value& client = root["client_ip_info"];
  if (client.isObject()) {
    if (client.isMember("client_ip")) client_ip_ = TextOf(client["client_ip"]);
    // A text or fractional `isp` leaves the earlier code in place, whereas a text field of the
    // wrong type becomes empty.
    if (client.isMember("isp") && client["isp"].isIntegral()) {
      client_isp_code_ = static_cast<uint32_t>(client["isp"].asLargestInt());
    }
    if (client.isMember("client_isp")) {
      client_isp_ = TextOf(client["client_isp"]);
    }
    if (client.isMember("location")) location_ = TextOf(client["location"]);
    client_info_loaded_ = true;
  }
}

// `ips` is emptied before the lookup, so a false result leaves no old addresses in it. False also
// covers a known host whose entries all belong to other ISPs.
bool ServicePolicy::GetDomainIps(const std::string& domain,
                                 std::vector<std::string>* ips) {
  ScopedLock hold(&lock_);
  if (ips == nullptr) return false;
  ips->clear();
  auto found = domains_.find(domain);
  if (found == domains_.end()) return false;
  // 0 means no filter: without client info, or with client code 0, every entry counts. Otherwise a
  // client with code 4 gets the entries for 4 and 0, and a client with code 77, if no entry uses
  // it, gets those for `kUnknownIsp` and 0.
  uint32_t client = 0;
  if (client_info_loaded_ && client_isp_code_ != 0) {
    client = known_isp_codes_.count(client_isp_code_) ? client_isp_code_
                                                      : kUnknownIsp;
  }
  std::vector<std::string> collected;
  for (const IspIpList& list : found->second) {
    if (list.ips.empty()) continue;
    if (client == 0 || list.isp == client || list.isp == 0) {
      collected.insert(collected.end(), list.ips.begin(), list.ips.end());
    }
  }
  // The rotation keeps the cyclic order: A, B, C with start 1 becomes B, C, A. The size check also
  // keeps the modulo from dividing by zero on an empty list.
  if (collected.size() >= 2) {
    // Spread the clients of one policy over its addresses.
    std::minstd_rand generator(platform::GetTickCount());
    size_t start = generator() % collected.size();
    std::rotate(collected.begin(), collected.begin() + start, collected.end());
  }
  *ips = std::move(collected);
  return !ips->empty();
}

// The load runs once per object, even if it finds nothing. An address rejected then is not looked
// at again when a later policy lists it.
bool ServicePolicy::HasLastSuccessIp(const std::string& domain) {
  ScopedLock hold(&lock_);
  if (!last_success_loaded_) {
    LoadLastSuccessIps();
    last_success_loaded_ = true;
  }
  return last_success_ips_.count(domain) != 0;
}

// Does not load the file, so callers ask `HasLastSuccessIp` first. An empty text means no address
// is remembered.
std::string ServicePolicy::GetLastSuccessIp(const std::string& domain) {
  ScopedLock hold(&lock_);
  auto found = last_success_ips_.find(domain);
  return found == last_success_ips_.end() ? std::string() : found->second;
}

void ServicePolicy::MarkDomainIpAvailable(const std::string& domain,
                                          const std::string& ip) {
  VELK_SERVICE_TRACE("[ServicePolicy]MarkDomainIpAvailable, domain=%s, ip=%s",
                     domain.c_str(), ip.c_str());
  ScopedLock hold(&lock_);
  last_success_ips_[domain] = ip;
  // Saved while the lock is held, so saves of one object reach the file in the order of their
  // changes; other callers wait for the write.
  SaveLastSuccessIps();
}

void ServicePolicy::MarkDomainIpUnavailable(const std::string& domain,
                                            const std::string& ip) {
  VELK_SERVICE_TRACE("[ServicePolicy]MarkDomainIpUnavailable, domain=%s, ip=%s",
                     domain.c_str(), ip.c_str());
  ScopedLock hold(&lock_);
  // One address is kept per host, so the entry goes by host alone; `ip` serves only the trace
  // line.
  last_success_ips_.erase(domain);
  SaveLastSuccessIps();
}

uint32_t ServicePolicy::GetClientIspCode() {
  ScopedLock hold(&lock_);
  return client_isp_code_;
}

std::string ServicePolicy::GetClientIsp() {
  ScopedLock hold(&lock_);
  return client_isp_;
}

std::string ServicePolicy::GetLocation() {
  ScopedLock hold(&lock_);
  return location_;
}

void ServicePolicy::LoadLastSuccessIps() {
  // The early returns below leave the map empty, so a missing or damaged file reads as nothing
  // remembered.
  last_success_ips_.clear();
  std::ifstream in(last_success_file_, std::ios::binary);
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  if (text.empty() || in.bad()) return;
  Json::Value root;
  std::string errors;
  if (!ParseJson(text, &root, &errors) || !root.isObject()) return;
  const Json::Value& saved = root["last_success_ip"];
  if (!saved.isArray()) return;
  for (const Json::Value& entry : saved) {
    if (!entry.isObject()) continue;
    std::string domain = TextOf(entry["domain"]);
    std::string ip = TextOf(entry["ip"]);
    if (domain.empty() || ip.empty()) continue;
    // Only an address the current policy still lists is worth trying first.
    std::vector<std::string> allowed;
    // Takes `lock_` again while `HasLastSuccessIp` holds it, which needs the lock to be
    // re-entrant. The check follows the client's ISP too, so an address listed only for another
    // ISP is dropped.
    if (GetDomainIps(domain, &allowed) &&
        std::find(allowed.begin(), allowed.end(), ip) != allowed.end()) {
      last_success_ips_[domain] = ip;
    }
  }
}

void ServicePolicy::SaveLastSuccessIps() {
  // Made an array from the start, so an empty map saves as `[]`; a default value would be written
  // as null.
  Json::Value list(Json::arrayValue);
  for (const auto& [domain, ip] : last_success_ips_) {
    if (domain.empty() || ip.empty()) continue;
    Json::Value entry;
    entry["domain"] = domain;
    entry["ip"] = ip;
    list.append(entry);
  }
  Json::Value root;
  root["last_success_ip"] = list;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  std::string text = Json::writeString(writer, root);
  // Written beside and renamed over, so a crash mid-write never leaves a
  // half file for the next run; a lost file costs only a slower first try.
  if (!platform::ReplaceFileContents(
          last_success_file_,
          std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
          platform::Durability::kAtomicOnly)) {
    // The failure is only logged: the map in memory stays as it is and keeps answering for this
    // run.
    VELK_SERVICE_ERROR("[ServicePolicy]SaveLastSuccessIps, write failed: %s",
                       last_success_file_.c_str());
  }
}

}  // namespace velk::service
