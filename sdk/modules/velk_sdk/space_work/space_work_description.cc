/*
 * Builds a table of content files keyed by relative path, and turns that table into JSON and back.
 * It is filled either from a parsed document, whose paths, digests and sizes are taken as written,
 * or from the disk, where each file is measured and hashed. Both routes end in
 * DescriptionContent::AddEntry, but only the disk route raises total_size. Paths from a document
 * or a file list must pass IsContainedRelativePath first, while the folder listing composes its
 * own. An error ends the run at once and leaves earlier entries in place, so a caller that reuses
 * the object should empty it first.
 */
#include "sdk/modules/velk_sdk/space_work/space_work_description.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "sdk/common/qos/sha1_digest.h"
#include "sdk/common/string_util.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

constexpr int kLogInfo = 2;
constexpr int kLogError = 5;
// Counted in bytes and applied to both the local path and the relative one: 4095 passes, 4096 ends
// the listing with 13029.
constexpr size_t kMaxComposedPath = 4095;

// Callers may pass nullptr as the log. Calling an empty std::function would throw, hence the test.
void Say(const DescriptionLog& log, int level, const std::string& line) {
  if (log) log(level, line);
}

std::string Lower(std::string text) {
  for (char& c : text) {
    // std::tolower is undefined for negative values other than EOF, and a plain char above 0x7F
    // can be negative, so it goes through unsigned char.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// A JSON member read as text; numbers are taken in their decimal form, as
// some writers put "file_size" as a number.
std::string TextOf(const Json::Value& object, const char* key) {
  // A missing key, or a null `object`, gives a null value here and so an empty text. JsonCpp does
  // not allow this lookup on an array or a string, which is why callers check the type first.
  const Json::Value& v = object[key];
  if (v.isString()) return v.asString();
  if (v.isUInt64()) return std::to_string(v.asUInt64());
  return std::string();
}

// "0123" reads as 123; a text that is no number reads as 0.
uint64_t SizeOf(const std::string& text) {
  uint64_t value = 0;
  for (char c : text) {
    // One foreign character voids the whole number: "12a" gives 0, not 12. An empty text also
    // gives 0.
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Size and SHA-1 of one local file, added under `path`; 0 or 13029.
VelkResult AddLocalFile(DescriptionContent* content, const std::string& full,
                        const std::string& path, const char* tag,
                        const char* sha_tag, const DescriptionLog& log) {
  std::error_code ec;
  // The error_code form reports a missing or unreadable file through `ec` where the other form
  // would throw.
  uint64_t size = fs::file_size(fs::path(full), ec);
  if (ec) {
    Say(log, kLogError,
        std::string("[SpaceWork][") + tag + "]" + full + " can not be read");
    return kSpaceWorkFileUnreadable;
  }
  ContentFileEntry entry;
  entry.path = path;
  entry.local_path = full;
  entry.size = size;
  // An empty file is not hashed. The flag, not the size, later decides that ToJson lists it under
  // "empty_files".
  entry.is_empty = size == 0;
  if (size > 0) {
    // An empty digest means the file could not be read. It must stop here, because a non-empty
    // file without any digest would be refused when the document is parsed again.
    entry.sha = Sha1HexOfFile(full);
    if (entry.sha.empty()) {
      Say(log, kLogError,
          std::string("[SpaceWork][") + sha_tag + "]can not get file sha " +
              full);
      return kSpaceWorkFileUnreadable;
    }
  }
  // Grows with each call, even when AddEntry then replaces an entry of the same path. A 5-byte
  // file added twice counts 10 here, while TotalSize() gives 5.
  content->total_size += size;
  content->AddEntry(std::move(entry));
  return kSuccess;
}

// Depth-first: each subfolder is listed to its end before the next sibling, and the first failure
// at any depth is passed straight up. `folder` is where to read, `prefix` is the same place
// relative to the content root.
VelkResult InnerParseFolder(DescriptionContent* content,
                            const std::string& folder,
                            const std::string& prefix,
                            const FileLimitRule& rule,
                            const DescriptionLog& log) {
  Say(log, kLogInfo, "[SpaceWork][InnerParseFolder]prefix=" + prefix);
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder), ec);
  if (ec) {
    Say(log, kLogError,
        "[SpaceWork][InnerParseFolder]Can't FindFirstFileW " + folder);
    return kSpaceWorkFolderInaccessible;
  }
  // When increment fails it sets `ec` and turns the iterator into the end iterator. The loop then
  // stops as if finished, and only the check after it tells a broken listing from a complete one.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string full = folder + "/" + name;
    // For folder "/t/sub" with prefix "sub", the file "x" has the local path "/t/sub/x" and the
    // key "sub/x". At the top the prefix is empty, and the bare name avoids a leading "/".
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    if (full.size() > kMaxComposedPath || path.size() > kMaxComposedPath) {
      Say(log, kLogError,
          "[SpaceWork][InnerParseFolder]" + full + " can not be read");
      return kSpaceWorkFileUnreadable;
    }
    std::error_code type_ec;
    // A separate error code keeps a failed type query from being taken for a failed listing. Such
    // an entry counts as no folder and goes on as a file.
    if (it->is_directory(type_ec)) {
      Say(log, kLogInfo, "[SpaceWork][InnerParseFolder]find folder " + full);
      VelkResult r = InnerParseFolder(content, full, path, rule, log);
      if (r != kSuccess) return r;
      continue;
    }
    Say(log, kLogInfo, "[SpaceWork][InnerParseFolder]find file " + full);
    // Checked before hashing, so a refused file is never read. A single refusal fails the whole
    // folder; the file is not just skipped.
    if (!FileLimit(rule, full, log)) {
      Say(log, kLogError,
          "[SpaceWork][InnerParseFolder]Do not allow such file " + full);
      return kSpaceWorkFileRefused;
    }
    VelkResult r = AddLocalFile(content, full, path, "InnerParseFolder",
                                "InnerParseFolder", log);
    if (r != kSuccess) return r;
  }
  if (ec) {
    Say(log, kLogError,
        "[SpaceWork][InnerParseFolder]Can't FindFirstFileW " + folder);
    return kSpaceWorkFolderInaccessible;
  }
  return kSuccess;
}

}  // namespace

// Summed over the table as it stands, so entries read from a document count too, unlike in
// total_size.
uint64_t DescriptionContent::TotalSize() const {
  uint64_t total = 0;
  for (const auto& [path, entry] : files) total += entry.size;
  return total;
}

void DescriptionContent::Clear() {
  root_dir.clear();
  files.clear();
  total_size = 0;
  content_unchanged = 0;
  longest_path.clear();
}

void DescriptionContent::AddEntry(ContentFileEntry entry) {
  entry.md5 = Lower(std::move(entry.md5));
  entry.sha = Lower(std::move(entry.sha));
  // Length is in bytes, and of equally long paths the first one stays.
  if (entry.path.size() > longest_path.size()) longest_path = entry.path;
  std::string key = entry.path;
  files[key] = std::move(entry);
}

bool DescriptionContent::ParseFromJson(const Json::Value& content,
                                       const std::string& version,
                                       const DescriptionLog& log) {
  const Json::Value& root = content["root_dir"];
  if (!root.isString()) {
    Say(log, kLogError, "[SpaceWork][ParseFromJson]root_dir is not string");
    return false;
  }
  std::string dir = root.asString();
  // The version is put in before the check below, so that what it brings is checked too:
  // "{version}/" with version ".." becomes "../" and is refused.
  ReplaceAll(dir, "{version}", version);
  // The folder is joined to the work's store address; an empty one means
  // the files lie beside the description.
  if (!dir.empty() && !IsContainedRelativePath(dir)) {
    Say(log, kLogError, "[SpaceWork][ParseFromJson]root_dir is invalid");
    return false;
  }
  root_dir = dir;

  const Json::Value& list = content["files"];
  // A missing "files" member is null and passes; the loop below then has nothing to visit.
  if (!list.isNull() && !list.isArray()) {
    Say(log, kLogError, "[SpaceWork][ParseFromJson]files is not an array");
    return false;
  }
  for (const Json::Value& file : list) {
    if (!file.isNull() && !file.isObject()) {
      Say(log, kLogError,
          "[SpaceWork][ParseFromJson]single_content_file is not an object");
      return false;
    }
    ContentFileEntry entry;
    entry.path = TextOf(file, "file_path");
    entry.md5 = TextOf(file, "md5");
    entry.sha = TextOf(file, "sha");
    // One digest is enough, md5 or sha. A null list element passes the type check above but ends
    // here, as all its texts are empty.
    if (entry.path.empty() || (entry.md5.empty() && entry.sha.empty())) {
      Say(log, kLogError,
          "[SpaceWork][ParseFromJson]file_path or (md5 and sha) is invalid");
      return false;
    }
    if (!IsContainedRelativePath(entry.path)) {
      Say(log, kLogError,
          "[SpaceWork][ParseFromJson]file_path leaves the content folder");
      return false;
    }
    entry.size = SizeOf(TextOf(file, "file_size"));
    AddEntry(std::move(entry));
  }

  if (!content.isMember("empty_files")) return true;
  const Json::Value& empties = content["empty_files"];
  if (!empties.isNull() && !empties.isArray()) {
    Say(log, kLogError,
        "[SpaceWork][ParseFromJson]empty_files_json is not array");
    return false;
  }
  for (const Json::Value& file : empties) {
    if (!file.isNull() && !file.isObject()) {
      Say(log, kLogError,
          "[SpaceWork][ParseFromJson]empty_file's path is invalid");
      return false;
    }
    ContentFileEntry entry;
    entry.path = TextOf(file, "file_path");
    entry.md5 = TextOf(file, "md5");
    entry.sha = TextOf(file, "sha");
    // No digest is asked of an empty file, and its "file_size" is not read, so the size stays 0.
    // If the path was already listed under "files", this entry replaces that one.
    if (entry.path.empty() || !IsContainedRelativePath(entry.path)) {
      Say(log, kLogError,
          "[SpaceWork][ParseFromJson]empty_file's path is invalid");
      return false;
    }
    entry.is_empty = true;
    AddEntry(std::move(entry));
  }
  return true;
}

bool DescriptionBaseInfo::ParseFromJson(const Json::Value& base_info,
                                        const DescriptionLog& log) {
  const Json::Value& v = base_info["version"];
  if (!v.isString()) {
    Say(log, kLogError, "[SpaceWork][ParseFromJson]version is not string");
    return false;
  }
  version = v.asString();
  const Json::Value& internal = base_info["internal_version"];
  // Optional, unlike the version: if it is missing or is text, the field keeps the value it had
  // and parsing still succeeds.
  if (internal.isUInt()) {
    internal_version = internal.asUInt();
  } else if (internal.isInt64() || internal.isUInt64()) {
    internal_version = static_cast<uint32_t>(internal.asUInt64());
  } else {
    Say(log, kLogInfo,
        "[SpaceWork][ParseFromJson]internal_version is not uint");
  }
  return true;
}

bool SpaceWorkDescription::ParseFromJson(const Json::Value& document,
                                         const DescriptionLog& log) {
  if (!document.isNull() && !document.isObject()) return false;
  const Json::Value& base = document["base_info"];
  const Json::Value& content_json = document["content"];
  if (!base.isNull() && !base.isObject()) return false;
  // Must come before the content, whose root_dir may contain the version read here.
  if (!base_info.ParseFromJson(base, log)) return false;
  // Content that is missing or not an object is passed over, so a document with only a version
  // still loads.
  if (content_json.isObject() &&
      !content.ParseFromJson(content_json, base_info.version, log)) {
    return false;
  }
  // Reached only on full success. A failed parse leaves the flag as it was, even though the
  // version or some files may already have been stored.
  not_loaded = false;
  return true;
}

Json::Value SpaceWorkDescription::ToJson() const {
  Json::Value document(Json::objectValue);
  Json::Value& base = document["base_info"];
  base["version"] = base_info.version;
  // The marker value is left out and not written as a number, so reading the document back gives
  // kNoInternalVersion again.
  if (base_info.internal_version != kNoInternalVersion) {
    base["internal_version"] = base_info.internal_version;
  }
  if (content.files.empty()) return document;
  Json::Value& c = document["content"];
  c["root_dir"] = content.root_dir;
  Json::Value files(Json::arrayValue);
  Json::Value empties(Json::arrayValue);
  for (const auto& [path, entry] : content.files) {
    Json::Value file(Json::objectValue);
    file["file_path"] = entry.path;
    if (!entry.md5.empty()) file["md5"] = entry.md5;
    if (!entry.sha.empty()) file["sha"] = entry.sha;
    // Written as decimal text, the form SizeOf reads back.
    file["file_size"] = std::to_string(entry.size);
    (entry.is_empty ? empties : files).append(std::move(file));
  }
  c["files"] = std::move(files);
  if (!empties.empty()) c["empty_files"] = std::move(empties);
  return document;
}

std::string SpaceWorkDescription::ToText() const {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, ToJson()) + "\n";
}

// Clear() alone would keep the version. Assigning a fresh DescriptionBaseInfo also puts
// internal_version back to kNoInternalVersion.
void SpaceWorkDescription::Forget() {
  content.Clear();
  base_info = DescriptionBaseInfo();
  not_loaded = true;
}

FileLimitRule FileLimitRule::PreviewImage() {
  FileLimitRule rule;
  rule.max_size = 1048576;
  rule.extensions = {"png", "jpg", "jpeg", "bmp", "gif"};
  return rule;
}

bool FileLimit(const FileLimitRule& rule, const std::string& path,
               const DescriptionLog& log) {
  // Returns without touching the disk, so under an empty rule even a path that does not exist is
  // admitted.
  if (rule.max_size == 0 && rule.extensions.empty()) return true;
  if (rule.max_size != 0) {
    std::error_code ec;
    uint64_t size = fs::file_size(fs::path(path), ec);
    // An unknown size passes the limit. In the builders, AddLocalFile then reports the file as
    // unreadable (13029) and not as refused (13028).
    if (ec) size = 0;
    if (size > rule.max_size) {
      Say(log, kLogError,
          "[SpaceWork][FileLimit]file size " + std::to_string(size) +
              " bigger than " + std::to_string(rule.max_size));
      return false;
    }
  }
  if (rule.extensions.empty()) return true;
  // Searches the whole path, not just the file name: "a.b/file" gives the extension "b/file",
  // which matches none of the picture types.
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) {
    Say(log, kLogError, "[SpaceWork][FileLimit]file no ext");
    return false;
  }
  const std::string ext = Lower(path.substr(dot + 1));
  for (const std::string& allowed : rule.extensions) {
    if (Lower(allowed) == ext) return true;
  }
  Say(log, kLogError,
      "[SpaceWork][FileLimit]ext " + path.substr(dot + 1) + " not allow");
  return false;
}

VelkResult ParseFromFolder(DescriptionContent* content,
                           const std::string& folder, const FileLimitRule& rule,
                           const DescriptionLog& log) {
  Say(log, kLogInfo, "[SpaceWork][ParseFromFolder]" + folder);
  std::string root = folder;
  // Entries are joined with "/", so "/data/w//" is cut to "/data/w" to keep doubled separators out
  // of local_path. The length test keeps a lone "/" from vanishing.
  while (root.size() > 1 && (root.back() == '/' || root.back() == '\\')) {
    root.pop_back();
  }
  std::error_code ec;
  if (!fs::is_directory(fs::path(root), ec)) {
    Say(log, kLogError,
        "[SpaceWork][ParseFromFolder]Can not access folder " + folder);
    return kSpaceWorkFolderInaccessible;
  }
  return InnerParseFolder(content, root, "", rule, log);
}

VelkResult ParseFromFileList(DescriptionContent* content,
                             const std::string& base_folder,
                             const std::set<std::string>& files,
                             const FileLimitRule& rule,
                             const DescriptionLog& log) {
  for (const std::string& file : files) {
    // With base "/s/base/", "/s/base/d/x.sav" leaves "d/x.sav". The base needs its trailing
    // separator, or the rest starts with "/" and is refused. A file no longer than the base leaves
    // an empty path, which is refused as well.
    std::string path = file.size() > base_folder.size()
                           ? file.substr(base_folder.size())
                           : std::string();
    // Only the key is rewritten, since the check below refuses "\\". The file itself is still
    // opened under the name the caller gave.
    ReplaceAll(path, "\\", "/");
    // A prefix match alone lets "base/../x" through; the rest must also stay
    // below the base.
    if (file.rfind(base_folder, 0) != 0 || !IsContainedRelativePath(path)) {
      Say(log, kLogError,
          "[SpaceWork][ParseFromFileList]file " + file + " not in dir " +
              base_folder);
      return kSpaceWorkFolderInaccessible;
    }
    if (!FileLimit(rule, file, log)) {
      Say(log, kLogError,
          "[SpaceWork][ParseFromFileList]file " + file + " not allowed");
      return kSpaceWorkFileRefused;
    }
    VelkResult r = AddLocalFile(content, file, path, "ParseFromFileList",
                                "ParseFromSingleFile", log);
    if (r != kSuccess) return r;
  }
  return kSuccess;
}

bool IsContainedRelativePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return false;
  if (path.find('\\') != std::string::npos) return false;
  // C file functions stop at a NUL, so the path opened could differ from the path checked.
  if (path.find('\0') != std::string::npos) return false;
  if (path.size() >= 2 && path[1] == ':') return false;
  size_t start = 0;
  // The bound includes size() so that the part after a trailing "/" is visited too. "dir/" gives
  // "dir" and then an empty segment at the end, which is allowed; "a//b" gives an empty one in the
  // middle and is refused.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    // Only a trailing separator may leave an empty segment ("dir/").
    if (segment.empty() && end != path.size()) return false;
    start = end + 1;
  }
  return true;
}

// Not to be applied twice: "%" becomes "%25", and a second pass would make it "%2525".
std::string EscapePercent(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%') {
      out += "%25";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace velk
