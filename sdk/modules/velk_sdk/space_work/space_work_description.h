// The description of one version of a space work's content: the records it
// is read into, its JSON document (written by the upload, fetched by the
// download, kept as the installed copy's description), and the builders
// that list a folder or a set of files into it.
#ifndef VELK_SDK_MODULES_VELK_SDK_SPACE_WORK_SPACE_WORK_DESCRIPTION_H_
#define VELK_SDK_MODULES_VELK_SDK_SPACE_WORK_SPACE_WORK_DESCRIPTION_H_

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sdk/common/velk_result.h"

namespace velk {

// Results of the local-file steps; the result-name lookup has no name for
// them.
inline constexpr VelkResult kSpaceWorkFolderInaccessible =
    static_cast<VelkResult>(13026);
inline constexpr VelkResult kSpaceWorkFileRefused =
    static_cast<VelkResult>(13028);
inline constexpr VelkResult kSpaceWorkFileUnreadable =
    static_cast<VelkResult>(13029);

inline constexpr uint32_t kNoInternalVersion = 0xFFFFFFFFu;

// Where a builder's lines go: (level, line).
using DescriptionLog = std::function<void(int, const std::string&)>;

struct ContentFileEntry {
  // Relative to the content folder, "/"-separated; the key of the map.
  std::string path;
  std::string md5;  // lower-case hex; empty when unknown
  std::string sha;  // lower-case hex SHA-1; empty for empty files
  // The local file it was read from; empty for an entry of a description.
  std::string local_path;
  uint64_t size = 0;
  bool is_empty = false;
};

using ContentFileMap = std::map<std::string, ContentFileEntry>;

struct DescriptionContent {
  // The content's folder in the store, relative to the work's download
  // address.
  std::string root_dir;
  ContentFileMap files;
  // Sum of the local files the builders added (description entries add
  // nothing).
  uint64_t total_size = 0;
  uint32_t content_unchanged = 0;
  std::string longest_path;

  uint64_t TotalSize() const;
  void Clear();
  // Inserts or overwrites the entry under its path, digests lower-cased.
  void AddEntry(ContentFileEntry entry);
  // Entries are added to those already there. False on the first bad
  // entry; the entries before it stay.
  bool ParseFromJson(const Json::Value& content, const std::string& version,
                     const DescriptionLog& log);
};

struct DescriptionBaseInfo {
  std::string version;
  uint32_t internal_version = kNoInternalVersion;

  bool ParseFromJson(const Json::Value& base_info, const DescriptionLog& log);
};

struct SpaceWorkDescription {
  DescriptionContent content;
  DescriptionBaseInfo base_info;
  bool not_loaded = true;

  bool ParseFromJson(const Json::Value& document, const DescriptionLog& log);
  Json::Value ToJson() const;
  // The document in its stored form: members sorted, three-space indent,
  // a line break at the end.
  std::string ToText() const;
  // Empties everything and marks it not loaded.
  void Forget();
};

// Sizes and extensions a builder admits; an empty rule admits every file.
struct FileLimitRule {
  uint64_t max_size = 0;                // 0: no limit
  std::vector<std::string> extensions;  // without the dot; empty: any

  // Preview pictures: png, jpg, jpeg, bmp, gif up to 1 MiB.
  static FileLimitRule PreviewImage();
};

// True when the rule admits the file at `path`.
bool FileLimit(const FileLimitRule& rule, const std::string& path,
               const DescriptionLog& log);

// Adds every file below `folder` (recursively) to `content`, with its size
// and SHA-1; 0, 13026 (not listable), 13028 (refused), 13029 (unreadable).
VelkResult ParseFromFolder(DescriptionContent* content,
                           const std::string& folder, const FileLimitRule& rule,
                           const DescriptionLog& log);
// Adds each listed file, which must lie below `base_folder`; the same
// results, 13026 for a file outside the base.
VelkResult ParseFromFileList(DescriptionContent* content,
                             const std::string& base_folder,
                             const std::set<std::string>& files,
                             const FileLimitRule& rule,
                             const DescriptionLog& log);

// True when a relative path taken from a description stays inside the
// folder it is joined to: not empty, not absolute, no drive, no "\\", no
// "." or ".." segment.
bool IsContainedRelativePath(const std::string& path);

// Every "%" written as "%25", the form the store keeps names under.
std::string EscapePercent(const std::string& text);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_SPACE_WORK_SPACE_WORK_DESCRIPTION_H_
