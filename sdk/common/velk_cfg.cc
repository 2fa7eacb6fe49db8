#include "sdk/common/velk_cfg.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "platform/paths.h"
#include "sdk/common/ini_file.h"
#include "sdk/common/velk_log.h"

namespace velk {
namespace {

constexpr size_t kProxyBufferChars = 2048;
constexpr size_t kLoaderBufferStep = 2048;
constexpr size_t kLoaderBufferMax = 102400;
constexpr size_t kComponentValueChars = 32;

std::string JoinCfgPath(std::string folder) {
  if (folder.empty()) return {};
  if (folder.back() == '/' || folder.back() == '\\') folder.pop_back();
  return folder + "/" + kVelkCfgFileName;
}

bool EqualsTrueIgnoringCase(std::string_view value) {
  if (value.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "true"[i]) return false;
  }
  return true;
}

// Loads a candidate: nullopt when it does not exist, or (with one log line)
// when it cannot be read or parsed, so that it gives nothing but defaults.
std::optional<IniFile> LoadCandidate(const std::string& path) {
  std::optional<IniFile> ini(std::in_place);
  switch (ini->Load(path)) {
    case IniFile::LoadResult::kOk:
      return ini;
    case IniFile::LoadResult::kMissing:
      return std::nullopt;
    case IniFile::LoadResult::kUnreadable:
      VELK_LOG_ERROR("[VelkCfg]Load, cannot read {}: {}; using defaults", path,
                     ini->error());
      return std::nullopt;
    case IniFile::LoadResult::kMalformed:
      VELK_LOG_ERROR("[VelkCfg]Load, malformed file {}: {}; using defaults",
                     path, ini->error());
      return std::nullopt;
  }
  return std::nullopt;
}

// An integer, optionally followed by blanks and a comment.
std::optional<int> ParseLevel(std::string_view text) {
  int value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;
  auto [rest, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || rest == begin) return std::nullopt;
  std::string_view tail(rest, static_cast<size_t>(end - rest));
  size_t pos = tail.find_first_not_of(" \t");
  if (pos != std::string_view::npos && tail[pos] != ';' && tail[pos] != '#') {
    return std::nullopt;
  }
  return value;
}

}  // namespace

CfgFolders CfgFolders::OfThisProcess() {
  static const char kMarker = 0;
  CfgFolders folders;
  folders.library_dir = platform::ModuleDirOf(&kMarker);
  folders.executable_dir = platform::ExecutableDir();
  folders.roaming_app_data_dir = platform::RoamingAppDataDir();
  return folders;
}

std::vector<std::string> VelkCfgCandidates(const CfgFolders& folders) {
  std::vector<std::string> candidates;
  auto add = [&](std::string path) {
    if (std::find(candidates.begin(), candidates.end(), path) ==
        candidates.end()) {
      candidates.push_back(std::move(path));
    }
  };
  add(JoinCfgPath(folders.library_dir));
  add(JoinCfgPath(folders.executable_dir));
  add(JoinCfgPath(folders.platform_app_dir));
  add(folders.roaming_app_data_dir.empty()
          ? std::string()
          : JoinCfgPath(folders.roaming_app_data_dir + "/Calvane/XKQ"));
  return candidates;
}

std::string HideProxySecret(std::string_view proxy) {
  size_t scheme = proxy.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t host_end = proxy.find_first_of("/?#", start);
  std::string_view authority = proxy.substr(
      start, host_end == std::string_view::npos ? std::string_view::npos
                                                : host_end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(proxy);
  std::string out(proxy.substr(0, start));
  out += "***";
  out += proxy.substr(start + at);
  return out;
}

std::optional<int> ReadCfgLogLevel(const std::string& cfg_path) {
  IniFile ini;
  switch (ini.Load(cfg_path)) {
    case IniFile::LoadResult::kMissing:
      return std::nullopt;
    case IniFile::LoadResult::kUnreadable:
    case IniFile::LoadResult::kMalformed:
      VELK_LOG_ERROR("[VelkCfg]ReadLogLevel, unusable file {}: {}; level {}",
                     cfg_path, ini.error(), kDefaultCfgLogLevel);
      return kDefaultCfgLogLevel;
    case IniFile::LoadResult::kOk:
      break;
  }
  std::string value =
      ini.GetString("log", "level", kNotFoundIniKey, kProxyBufferChars);
  if (value == kNotFoundIniKey) return kDefaultCfgLogLevel;
  std::optional<int> level = ParseLevel(value);
  if (!level) {
    VELK_LOG_ERROR(
        "[VelkCfg]ReadLogLevel, level [{}] in file {} is not a number; "
        "level {}",
        value, cfg_path, kDefaultCfgLogLevel);
    return kDefaultCfgLogLevel;
  }
  return level;
}

class VelkCfg::Pimpl {
 public:
  void ReadConfig(const std::vector<std::string>& candidates);
  bool ReadProxy(const IniFile& ini, const std::string& file);
  bool ReadLoader(const IniFile& ini, const std::string& file);

  std::string http_proxy;
  bool proxy_found = false;
  std::map<std::string, bool, std::less<>> components;
  bool loader_read = false;
};

void VelkCfg::Pimpl::ReadConfig(const std::vector<std::string>& candidates) {
  for (const std::string& file : candidates) {
    if (file.empty()) continue;
    std::optional<IniFile> ini = LoadCandidate(file);
    if (!ini) continue;
    if (!proxy_found) ReadProxy(*ini, file);
    if (!loader_read) ReadLoader(*ini, file);
    if (proxy_found && loader_read) break;
  }
}

bool VelkCfg::Pimpl::ReadProxy(const IniFile& ini, const std::string& file) {
  std::string value =
      ini.GetString("network", "HttpProxy", kNotFoundIniKey, kProxyBufferChars);
  if (value == kNotFoundIniKey) {
    VELK_LOG_TRACE("[VelkCfg][ReadProxy]not found proxy in file {}", file);
    return false;
  }
  if (value.size() >= kProxyBufferChars - 1) {
    VELK_LOG_ERROR("[VelkCfg][ReadProxy]proxy to long in file {}", file);
    return false;
  }
  http_proxy = value;
  VELK_LOG_TRACE("[VelkCfg][ReadProxy]found proxy {} in file {}",
                 HideProxySecret(http_proxy), file);
  proxy_found = true;
  return true;
}

bool VelkCfg::Pimpl::ReadLoader(const IniFile& ini, const std::string& file) {
  std::optional<std::vector<std::string>> names =
      ini.GetKeyNames("ComponentLoader");
  if (!names) {
    VELK_LOG_TRACE("[VelkCfg][ReadLoader]not found loader in file {}", file);
    return false;
  }
  // The list is read as names each ended by a NUL, plus a final NUL, into a
  // buffer that grows in steps up to its limit.
  size_t needed = 1;
  for (const std::string& name : *names) needed += name.size() + 1;
  size_t buffer = kLoaderBufferStep;
  while (buffer <= kLoaderBufferMax && needed > buffer) {
    VELK_LOG_TRACE(
        "[VelkCfg][ReadLoader]loader too long in file {}, try resize buff",
        file);
    buffer += kLoaderBufferStep;
  }
  if (buffer > kLoaderBufferMax) {
    VELK_LOG_ERROR("[VelkCfg][ReadLoader]loader too long in file {}", file);
    return false;
  }
  VELK_LOG_TRACE("[VelkCfg][ReadLoader]loader found in file {}", file);
  for (const std::string& name : *names) {
    if (name.empty()) continue;
    std::string value = ini.GetString("ComponentLoader", name, kNotFoundIniKey,
                                      kComponentValueChars);
    if (value == kNotFoundIniKey) {
      VELK_LOG_ERROR("[VelkCfg][ReadLoader]component {} invaild in file {}",
                     name, file);
      loader_read = false;
      return false;
    }
    bool enabled = EqualsTrueIgnoringCase(value);
    VELK_LOG_TRACE(
        "[VelkCfg][ReadLoader]component {} = {}(str = {}) in file {}", name,
        enabled, value, file);
    components.emplace(name, enabled);
  }
  loader_read = true;
  VELK_LOG_TRACE("[VelkCfg][ReadProxy]grap loader in file {}", file);
  return true;
}

VelkCfg* VelkCfg::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkCfg* const instance =
      new VelkCfg(VelkCfgCandidates(CfgFolders::OfThisProcess()));
  return instance;
}

VelkCfg::VelkCfg(const std::vector<std::string>& candidate_files)
    : pimpl_(std::make_shared<Pimpl>()) {
  pimpl_->ReadConfig(candidate_files);
}

VelkCfg::~VelkCfg() = default;

const std::string& VelkCfg::GetHttpProxy() const {
  return pimpl_ ? pimpl_->http_proxy : empty_;
}

bool VelkCfg::IsComponentEnabled(std::string_view name) const {
  if (!pimpl_) return false;
  auto it = pimpl_->components.find(name);
  return it != pimpl_->components.end() && it->second;
}

}  // namespace velk
