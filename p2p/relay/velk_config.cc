/*
 * Keeps the relay's settings and its peer-to-peer forbid rules, both of which arrive as text. The
 * constructor first loads defaults with an empty map and then reads the debug flags, so relay.ini
 * has no part in that first load. UpdateConfig turns "key=value" entries into a map, and Load
 * passes each listed setting through a GetConfigValue overload that picks the ini file, the map or
 * the default. UpdateP2PForbidRules replaces the rules that IsP2PForbidden checks for a pair of
 * addresses. These methods take no lock, so callers must keep updates apart from reads.
 */
#include "p2p/relay/velk_config.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/environment.h"
#include "platform/random.h"
#include "platform/read_write_file.h"
#include "relay_service_comm.pb.h"
#include "sdk/common/ini_file.h"
#include "sdk/common/logger.h"
#include "sdk/common/velk_log.h"

namespace velk::service {

namespace {

constexpr char kIniName[] = "relay.ini";
constexpr char kConfigSection[] = "config";
constexpr char kDebugSection[] = "debug";
// The profile reader's buffer for a number, and the file text of the STUN
// host (63 characters and the terminator).
constexpr size_t kNumberChars = 64;
constexpr size_t kStunHostChars = 64;
constexpr size_t kBoolChars = 16;

// Folds ASCII letters alone, so the result does not depend on the locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'a' && a[i] <= 'z' ? a[i] - 32 : a[i];
    const char y = b[i] >= 'a' && b[i] <= 'z' ? b[i] - 32 : b[i];
    if (x != y) return false;
  }
  return true;
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Space characters only; a text of nothing but blanks stays as it is.
std::string TrimBlanks(std::string_view text) {
  // Inner blanks stay: " a b " becomes "a b". Tabs are not blanks here.
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string(text);
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// Empty pieces are kept: "a;;b" gives three parts and an empty text gives one, so the result is
// not empty. The parts are views into the text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// As the profile reader reads an integer: leading blanks, a sign, decimal
// digits; the default when the key is missing, 0 for text that is no number.
int64_t ProfileInt(const IniFile& file, const char* key, int64_t def) {
  // The one-character text 0x01 stands for a missing key, which tells it apart from a key whose
  // text reads as 0.
  const std::string text =
      file.GetString(kConfigSection, key, "\x01", kNumberChars);
  if (text == "\x01") return def;
  return std::strtoll(text.c_str(), nullptr, 10);
}

uint32_t RandomValue() {
  // Starts at 0 so that the value is defined even if nothing is written to it; no error is
  // collected.
  uint32_t value = 0;
  platform::RandomBytes(&value, sizeof(value), nullptr);
  return value;
}

bool SaveIni(const std::string& path, const IniFile& file) {
  const std::string text = file.ToText();
  platform::ReadWriteFile out;
  int error = 0;
  // The chain stops at the first failure, so a short write is not committed. Load ignores the
  // returned value and keeps its settings either way.
  if (!out.Open(path, true, &error) ||
      out.Write(text.data(), text.size(), &error) !=
          static_cast<long>(text.size()) ||
      !out.Commit(&error)) {
    VELK_LOGF_ERROR("VelkConfig, cannot write %s, err=%d", path.c_str(), error);
    return false;
  }
  return true;
}

}  // namespace

// An empty result means no debug folder, and the constructor then leaves relay.ini alone. It takes
// a logger at level 2 or lower with a log file path.
std::string RelayDebugFolder() {
  g3log::logger* log = g3log::logger::Instance();
  int level = 0;
  if (log == nullptr || !log->GetLevel(&level) || level > 2) return "";
  const std::string path = log->LogFilePath();
  if (path.empty()) return "";
  // The separator is kept, because the file name is appended directly: "/var/log/a.log" gives
  // "/var/log/".
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(0, cut + 1);
}

VelkConfig& VelkConfig::Instance() {
  // Built once on first use and not deleted, so it can still be read while other static objects
  // are being destroyed.
  static VelkConfig* config = new VelkConfig(RelayDebugFolder());
  return *config;
}

// The cluster port is picked at random from 14001 to 14003, then replaced if the environment names
// a usable one.
VelkConfig::VelkConfig(const std::string& debug_folder)
    : relay_cluster_host_(platform::EnvironmentOr(kRelayClusterHostSetting,
                                                  "relay-cluster.lumora.velk")),
      // The kernel's generator: the game's rand() sequence stays its own.
      relay_cluster_port_(static_cast<uint16_t>(14001 + RandomValue() % 3)),
      default_stun_host_(
          platform::EnvironmentOr(kStunServerHostSetting, "stun.lumora.velk")) {
  const std::string pinned_port =
      platform::EnvironmentOr(kRelayClusterPortSetting, "");
  if (!pinned_port.empty()) {
    char* end = nullptr;
    const unsigned long port = std::strtoul(pinned_port.c_str(), &end, 10);
    // The whole text must be a number from 1 to 65535. "80x" stops at the x, is logged and leaves
    // the random port in place.
    if (end != nullptr && *end == '\0' && port >= 1 && port <= 65535) {
      relay_cluster_port_ = static_cast<uint16_t>(port);
    } else {
      VELK_LOGF_ERROR("VelkConfig, %s is no port: \"%s\"",
                      kRelayClusterPortSetting, pinned_port.c_str());
    }
  }
  VELK_LOGF_TRACE("VelkConfig, chosen cluster port %d",
                  static_cast<int>(relay_cluster_port_));
  // With an empty map each overload returns its default, which gives the settings their first
  // values.
  Load(KeyMap());
  if (debug_folder.empty()) return;
  relay_ini_path_ = debug_folder + kIniName;
  IniFile file;
  if (file.Load(relay_ini_path_) != IniFile::LoadResult::kOk) return;
  // A flag is on when its text starts with a number other than 0; the word "true" reads as 0 and
  // so counts as off.
  const auto flag = [&file](const char* key) {
    return std::strtoll(
               file.GetString(kDebugSection, key, "0", kNumberChars).c_str(),
               nullptr, 10) != 0;
  };
  write_to_file_ = flag("write");
  read_from_file_ = flag("read");
}

// Takes the number from the ini file when reading is on, else from the map, else the default. In
// file mode a key missing there gives the default, even if the map has a value.
template <typename T>
T VelkConfig::GetConfigValue(const KeyMap& map, const char* key, T def,
                             IniFile* file) {
  if (map.empty()) return def;
  int64_t wide = def;
  bool from_file = false;
  if (read_from_file_ && file != nullptr) {
    wide = ProfileInt(*file, key, def);
    from_file = true;
  } else if (auto it = map.find(key); it != map.end() && !it->second.empty()) {
    errno = 0;
    const unsigned long long parsed =
        std::strtoull(it->second.c_str(), nullptr, 10);
    // strtoull wraps a negative text to a huge number: "-5" ends up above the int64_t maximum.
    // Such values become -1 here, and the range check below then rejects them.
    wide = parsed > static_cast<unsigned long long>(
                        std::numeric_limits<int64_t>::max())
               ? -1
               : static_cast<int64_t>(parsed);
    VELK_LOGF_TRACE(
        "VelkConfig::GetConfigValue, var=%s, value=%lld, def_val=%d", key,
        static_cast<long long>(wide), static_cast<int>(def));
  }
  T result = def;
  // With a 16-bit T, 70000 would be cut to 4464; the default is kept instead.
  if (wide < 0 || wide > static_cast<int64_t>(std::numeric_limits<T>::max())) {
    // A cut value would be some other setting than the one sent.
    VELK_LOGF_ERROR(
        "VelkConfig::GetConfigValue, value too wide, var=%s, value=%lld, "
        "def_val=%d",
        key, static_cast<long long>(wide), static_cast<int>(def));
  } else {
    result = static_cast<T>(wide);
  }
  // Records the value after the range check, so the file shows what is in effect. A value that
  // came from the file is not written back.
  if (write_to_file_ && !from_file && file != nullptr) {
    file->SetString(kConfigSection, key,
                    std::to_string(static_cast<int64_t>(result)));
  }
  return result;
}

bool VelkConfig::GetConfigValue(const KeyMap& map, const char* key, bool def,
                                IniFile* file) {
  if (map.empty()) return def;
  if (read_from_file_ && file != nullptr) {
    const std::string text =
        file->GetString(kConfigSection, key, "true", kBoolChars);
    // File text other than these two words falls through to the map.
    if (EqualsIgnoringCase(text, "true")) return true;
    if (EqualsIgnoringCase(text, "false")) return false;
  }
  bool result = true;
  if (auto it = map.find(key); it != map.end() && !it->second.empty()) {
    VELK_LOGF_TRACE("VelkConfig::GetConfigValue, var=%s, value=%s, def_val=%s",
                    key, it->second.c_str(), "true");
    // "false" in either case turns the setting off; other non-empty text turns it on.
    result = !EqualsIgnoringCase(it->second, "false");
  }
  if (write_to_file_ && file != nullptr) {
    file->SetString(kConfigSection, key, result ? "true" : "false");
  }
  return result;
}

std::string VelkConfig::GetConfigValue(const KeyMap& map, const char* key,
                                       std::string def, IniFile* file) {
  // Done before the first return, so the default host stands in for an empty one on all paths
  // below.
  if (def.empty()) def = default_stun_host_;
  if (map.empty()) return def;
  std::string result = def;
  if (read_from_file_ && file != nullptr) {
    // The file's text is limited to the STUN host buffer and returned without being recorded
    // again.
    return file->GetString(kConfigSection, key, def, kStunHostChars);
  }
  if (auto it = map.find(key); it != map.end() && !it->second.empty()) {
    result = it->second;
    VELK_LOGF_TRACE("VelkConfig::GetConfigValue, var=%s, value=%s, def_val=%s",
                    key, result.c_str(), def.c_str());
  }
  if (write_to_file_ && file != nullptr) {
    file->SetString(kConfigSection, key, result);
  }
  return result;
}

// Works out all listed settings before one save at the end, so the file is written once per load
// and not once per key.
void VelkConfig::Load(const KeyMap& map) {
  IniFile file;
  IniFile* ini = nullptr;
  if (!map.empty() && (read_from_file_ || write_to_file_)) {
    // A missing file is only a start when values are recorded.
    if (file.Load(relay_ini_path_) == IniFile::LoadResult::kOk ||
        !read_from_file_) {
      // If reading is on and the file cannot be loaded, ini stays null: values then come from the
      // map and nothing is saved.
      ini = &file;
    }
  }
// The member's own name is the key, in the map and in the ini file, so renaming a member changes
// the key it answers to. The cast to the listed type selects the overload.
#define VELK_RELAY_CONFIG_LOAD(type, name, def) \
  name = GetConfigValue(map, #name, static_cast<type>(def), ini);
  VELK_RELAY_CONFIG_NUMBERS(VELK_RELAY_CONFIG_LOAD)
#undef VELK_RELAY_CONFIG_LOAD
  if (ini != nullptr && write_to_file_) SaveIni(relay_ini_path_, file);
}

// Settings without an entry take their listed default, not their previous value. If no entry is
// usable, the map is empty and all of them return to defaults.
void VelkConfig::UpdateConfig(const std::vector<std::string>& entries) {
  KeyMap map;
  for (const std::string& entry : entries) {
    // Cut at the first "=": "a=b=c" gives key "a" and value "b=c". Entries without "=", or with
    // nothing on one side of it, are skipped.
    const size_t at = entry.find('=');
    if (at == std::string::npos || at == 0 || at + 1 == entry.size()) continue;
    // The whole text before "=" names the key.
    map.emplace(TrimBlanks(std::string_view(entry).substr(0, at)),
                TrimBlanks(std::string_view(entry).substr(at + 1)));
  }
  Load(map);
}

// The new rules replace the old ones as a whole, and an empty list forbids nothing.
// "L:ISP:E:5;P:ISP:E:7" forbids a pair whose local ISP is 5 and whose peer ISP is 7.
void VelkConfig::UpdateP2PForbidRules(const std::vector<std::string>& rules) {
  forbid_rules_.clear();
  for (const std::string& text : rules) {
    VELK_LOGF_TRACE("VelkConfig::UpdateP2PForbidRules, rule=%s", text.c_str());
    VelkP2PForbidRule rule;
    bool parsed = true;
    for (std::string_view piece : Split(text, ';')) {
      VelkP2PForbidCondition condition;
      if (!VelkP2PForbidCondition::Parse(piece, &condition)) {
        // One bad condition drops its whole rule. Keeping the others would loosen the rule and
        // forbid more pairs than it names. A trailing ";" has this effect too, as it leaves an
        // empty piece.
        parsed = false;
        break;
      }
      rule.push_back(condition);
    }
    if (parsed) forbid_rules_.push_back(std::move(rule));
  }
}

// Conditions within a rule are joined by "and", the rules by "or".
bool VelkConfig::IsP2PForbidden(const RelayClientAddr& local,
                                const RelayClientAddr& peer) const {
  for (const VelkP2PForbidRule& rule : forbid_rules_) {
    // Starting from true cannot make an empty rule match, since a stored rule has at least one
    // condition: Split returns at least one piece.
    bool all = true;
    for (const VelkP2PForbidCondition& condition : rule) {
      if (!condition.IsMatch(local, peer)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

// Delay 100, loss 10, coefficient 50 and base 20 with a threshold of 5 give (100 + 20) * (10 * 50
// / 100 + 1) = 720. enable_lost_rate switches the coefficient alone; the base is added whenever
// the loss is above lost_cvt_lost.
uint32_t VelkConfig::LossAdjustedDelay(uint32_t delay_ms,
                                       uint32_t loss_percent) const {
  const uint32_t c = enable_lost_rate ? lost_rate_convert_coefficient : 0;
  const uint32_t d = loss_percent > lost_cvt_lost ? lost_cvt_base : 0;
  // The sum and the product are taken whole (the cluster may send any
  // coefficient), and a result past the top is held there: converting a
  // float beyond it to unsigned is undefined.
  const float adjusted =
      static_cast<float>(static_cast<double>(delay_ms) + d) *
      (static_cast<float>(static_cast<double>(loss_percent) * c) / 100.0f +
       1.0f);
  // The bound is 2^32, which a float holds exactly, unlike UINT32_MAX. Written as a negation, the
  // test would also catch a NaN.
  if (!(adjusted < 4294967296.0f)) return UINT32_MAX;
  return static_cast<uint32_t>(adjusted);
}

uint32_t LossAdjustedDelay(uint32_t delay_ms, uint32_t loss_percent) {
  return VelkConfig::Instance().LossAdjustedDelay(delay_ms, loss_percent);
}

// Reads side, attribute, relation and target: "L:ISP:E:P" asks whether the local ISP equals the
// peer's, "P:PROVINCE:N:12" whether the peer's province is not 12. The output is written on
// success alone, so a failed parse leaves it unchanged.
bool VelkP2PForbidCondition::Parse(std::string_view text,
                                   VelkP2PForbidCondition* out) {
  const std::vector<std::string_view> parts = Split(text, ':');
  if (parts.size() != 4 || parts[0].size() != 1 || parts[2].size() != 1 ||
      parts[1].empty() || parts[3].empty()) {
    return false;
  }
  VelkP2PForbidCondition c;
  c.side = Upper(parts[0][0]);
  if (c.side != 'L' && c.side != 'P') return false;
  if (EqualsIgnoringCase(parts[1], "ISP")) {
    // In this field 'P' means province, while in the side fields it means the peer.
    c.which = 'I';
  } else if (EqualsIgnoringCase(parts[1], "PROVINCE")) {
    c.which = 'P';
  } else {
    return false;
  }
  c.relation = Upper(parts[2][0]);
  if (c.relation != 'E' && c.relation != 'N') return false;
  const char target = Upper(parts[3][0]);
  // A single P or L names the side to compare with; a longer text or another character goes to the
  // number branch.
  if (parts[3].size() == 1 && (target == 'P' || target == 'L')) {
    c.target_side = target;
    c.value = 0;
    c.is_value = false;
  } else {
    // strtoul needs a terminated text, which a view into the rule does not offer, hence the copy.
    const std::string number(parts[3]);
    errno = 0;
    const unsigned long value = std::strtoul(number.c_str(), nullptr, 10);
    if (value == 0 && errno != 0) return false;
    c.value = static_cast<uint32_t>(value);
    c.is_value = true;
    // Marks that no side is meant. IsMatch looks at is_value first, so this character reaches just
    // its log line.
    c.target_side = 'z';
  }
  *out = c;
  return true;
}

namespace {

// Anything but 'I' reads the province; Parse lets no code through except 'I' and 'P'.
uint32_t Attribute(char which, const RelayClientAddr& address) {
  return which == 'I' ? address.client_isp() : address.client_province();
}

}  // namespace

// Compares one side's attribute with a fixed number or with the attribute of the target side. For
// "L:ISP:E:P", local ISP 5 and peer ISP 5 match, while 5 and 7 do not.
bool VelkP2PForbidCondition::IsMatch(const RelayClientAddr& local,
                                     const RelayClientAddr& peer) const {
  const uint32_t a = Attribute(which, side == 'L' ? local : peer);
  const uint32_t b =
      is_value ? value : Attribute(which, target_side == 'L' ? local : peer);
  const bool match = relation == 'E' ? a == b : a != b;
  // Logged for each condition that matches, even when a later one in the same rule fails and the
  // pair stays allowed.
  if (match) {
    VELK_LOGF_TRACE(
        "VelkP2PForbidCondition::IsMatch, side=%c, which=%c, relation=%c, "
        "value=%u, target_value=%c, is_value=%s, \nlocal_addr_info=\n%s, "
        "\npeer_addr_info=\n%s",
        side, which, relation, value, target_side, is_value ? "true" : "false",
        local.DebugString().c_str(), peer.DebugString().c_str());
  }
  return match;
}

}  // namespace velk::service
