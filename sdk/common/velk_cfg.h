// velk.cfg: the optional INI file that sets the log level, an HTTP proxy and
// the components to load, looked up in the library's folder, the executable's
// folder, the platform's folder and the client's folder in the user's
// application data.
#ifndef VELK_SDK_COMMON_VELK_CFG_H_
#define VELK_SDK_COMMON_VELK_CFG_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

inline constexpr char kVelkCfgFileName[] = "velk.cfg";
inline constexpr char kNotFoundIniKey[] = "__NotFoundINIKey__";
inline constexpr int kDefaultCfgLogLevel = 4;

struct CfgFolders {
  std::string library_dir;           // Empty when unknown.
  std::string executable_dir;        // Empty when unknown.
  std::string platform_app_dir;      // The platform's application folder.
  std::string roaming_app_data_dir;  // The user's roaming application data.

  // This process's folders. The platform's folder comes from the start-up
  // data, which this reader cannot see yet: empty.
  static CfgFolders OfThisProcess();
};

// The candidate files in lookup order, without repeats; an unknown folder
// gives one empty candidate.
std::vector<std::string> VelkCfgCandidates(const CfgFolders& folders);

// The proxy address fit for a log line: a user name or password in it is
// replaced by "***" ("http://u:p@host:80" -> "http://***@host:80").
std::string HideProxySecret(std::string_view proxy);

// The `level` of section `log` of the file at `cfg_path`: none when the file
// does not exist; 4 when the key is missing, or (with one log line) when the
// file is unreadable or malformed or the value is not a number.
std::optional<int> ReadCfgLogLevel(const std::string& cfg_path);

// The proxy and the component switches, read once from the candidates. Any
// thread may read it once built; the first Instance() call builds it.
class VelkCfg {
 public:
  static VelkCfg* Instance();

  // Reads the given candidate files (tests, tools).
  explicit VelkCfg(const std::vector<std::string>& candidate_files);
  virtual ~VelkCfg();
  VelkCfg(const VelkCfg&) = delete;
  VelkCfg& operator=(const VelkCfg&) = delete;

  // The empty text when no candidate had "HttpProxy" in "network".
  const std::string& GetHttpProxy() const;
  // True when section "ComponentLoader" of the first candidate that has it
  // sets `name` (letter case counts) to "true" in any letter case.
  bool IsComponentEnabled(std::string_view name) const;

  class Pimpl;

 private:
  std::shared_ptr<Pimpl> pimpl_;
  std::string empty_;
};

}  // namespace velk

#endif  // VELK_SDK_COMMON_VELK_CFG_H_
