// libSetup_Call_VNR.so: the stand-in core installer library. The installer
// finds its entry through the image's entry address, which the link sets to
// CoreLibraryEntry: given its own address and a command code it answers the
// command's handler, called with seven words and two zeros. The template
// `Res` is a JSON document of the stand-in's own:
//   {"kind": 1, "selected": 1, "value4": 7,
//    "records": [{"name": "...", "english_name": "...", "packs": 3,
//                 "pattern": "***.res_bin", "password": "...", ...}],
//    "fields": {"完成介绍语": "text", "背景图片": {"file": "/p.jpg"},
//               "图片左边": {"hex": "3132"},
//               "文件列表": {"pack_list": "文件|说明\r\na.bin|..."}},
//    "answers": {"1024550": 0, "1024553": 0, "1048267": "1" or null},
//    "hold": {"command": 1024559, "release_file": "/x", "call": 2}}
// A template that is no JSON object is refused (-2). Every command is
// journalled as a JSON line with its cells decoded: in memory
// (CoreStandInJournal) and, with SETUP_CORE_JOURNAL set, appended to that
// file. 1024560 copies the pack into the path (a fresh file that takes the
// name once whole) and reports progress (2, 4, 8) on the caller's thread,
// before and after the copy: the bar's maximum is the bytes of every pack
// of the install (the selected record's, planned at its first pack, and
// each ticked pack as it comes), its position the bytes installed so far,
// the text the player's file ("正在安装 a/b.txt", then "已安装 a/b.txt"); a
// pack it refuses or cannot copy answers -1, its text (8) saying why and what
// to do; 1024561 installs the localization pack the same way. With a pack
// list ("packs.list", pack_file_list.h) beside the pack,
// the pack goes to its listed path below the install path, and only after its
// size and MD5 matched the list; a pack the list does not name is refused.
// 1048267 then checks, before anything is installed, that the list names
// every pack of the selected record and every listed pack (sizes; with the
// flag 1, digests too). Without a list a pack is copied under its own name.
// With SETUP_CORE_UNINSTALL naming an install folder, 1024553 answers 1
// (setup's uninstall mode) and 1024558 removes what that folder's
// Uninstall.dat names: relative paths below it only, reached without
// following a link, files and links themselves but no folder; then the
// folders that held them once empty, the list, and the folder when empty.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "installer/pack_list_key.h"
#include "installer/value_cells.h"
#include "installer_helper/byte_set.h"
#include "installer_helper/md5_text.h"
#include "installer_helper/rc4.h"
#include "platform/exclusive_file.h"
#include "platform/mapped_file.h"
#include "platform/paths.h"
#include "platform/thread_id.h"
#include "sandbox/core_installer/pack_file_list.h"

#define CORE_INSTALLER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using nlohmann::json;
using setup::Cell;
using Progress = intptr_t (*)(intptr_t, intptr_t);

constexpr int kHoldLimitMs = 60000;

// The file a pack list was read from, as the system names that file and its
// last change: another file, or the same one written again, differs.
struct PackListFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const PackListFile& other) const {
    auto same = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return path == other.path && device == other.device &&
           inode == other.inode && size == other.size &&
           same(modified, other.modified) && same(changed, other.changed);
  }
};

// A pack list as it was read: the file and what it says. Never changed once
// made, so a reader keeps it without the lock.
struct PackList {
  PackListFile file;
  // Nothing when the list cannot be read or is refused, `error` saying why.
  std::optional<std::vector<core_installer::PackFile>> files;
  std::string error;
  std::map<std::string, size_t> by_pack;  // a pack's place in `files`
};

struct State {
  std::mutex mutex;  // guards everything below
  json templ = json::object();
  std::vector<std::string> journal;
  std::string journal_text;  // what CoreStandInJournal last handed out
  Progress progress = nullptr;
  std::string integrity_text;
  std::shared_ptr<const PackList> pack_list;  // the list last read
  // The install's progress over all its packs, in bytes: the packs of the
  // selected record (planned at the first pack) and every other pack once
  // it comes; what is installed of them.
  bool planned = false;
  int64_t total_bytes = 0;
  int64_t done_bytes = 0;
  std::set<std::string> planned_packs;
};

// Destroyed when the library is unloaded: the installer frees the core
// library at its end.
State& TheState() {
  static State state;
  return state;
}

void Journal(int32_t code, json fields) {
  fields["code"] = code;
  fields["thread"] = velk::platform::CurrentThreadId();
  std::string line =
      fields.dump(-1, ' ', false, json::error_handler_t::replace);
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.journal.push_back(line);
  if (const char* path = std::getenv("SETUP_CORE_JOURNAL"); path && *path) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << line << '\n';
  }
}

json Template() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.templ;
}

// The template is the author's document: a member of the wrong type reads
// as absent, never as an exception out of a handler the installer calls.
json MemberOr(const json& object, const char* key, json fallback) {
  if (!object.is_object() || !object.contains(key)) return fallback;
  const json& member = object[key];
  return member.type() == fallback.type() ? member : fallback;
}

intptr_t IntegerOr(const json& object, const char* key, intptr_t fallback) {
  if (!object.is_object() || !object.contains(key)) return fallback;
  const json& member = object[key];
  if (member.is_number_integer()) return member.get<intptr_t>();
  return fallback;
}

std::string TextOr(const json& object, const char* key, std::string fallback) {
  if (!object.is_object() || !object.contains(key)) return fallback;
  const json& member = object[key];
  return member.is_string() ? member.get<std::string>() : fallback;
}

std::string TextAt(intptr_t cell_address) {
  if (cell_address == 0) return {};
  return setup::TextOfBlock(*reinterpret_cast<Cell*>(cell_address));
}

json RecordNames(intptr_t list_address) {
  json names = json::array();
  if (list_address == 0) return names;
  Cell list = *reinterpret_cast<Cell*>(list_address);
  for (Cell record : setup::ListBlockElements(list))
    names.push_back(setup::RecordText(record, 0));
  return names;
}

// Holds the command the template names until its release file exists:
// every call of it, or with "call": N only its Nth.
void MaybeHold(int32_t code) {
  json hold = MemberOr(Template(), "hold", json::object());
  if (IntegerOr(hold, "command", 0) != code) return;
  static std::atomic<intptr_t> calls{0};
  const intptr_t call = ++calls;
  if (intptr_t only = IntegerOr(hold, "call", 0); only != 0 && only != call)
    return;
  std::string release = TextOr(hold, "release_file", std::string());
  Journal(code, {{"held", true}});
  for (int waited = 0; waited < kHoldLimitMs; waited += 2) {
    std::error_code error;
    if (std::filesystem::exists(release, error)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<uint8_t> FieldBytes(const json& value) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    return {text.begin(), text.end()};
  }
  if (std::string file = TextOr(value, "file", ""); !file.empty()) {
    // Only a regular file: a device or a pipe named here would never end.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return {};
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  if (std::string rows = TextOr(value, "pack_list", ""); !rows.empty()) {
    // The pack list page's rows as text: enciphered as the window reads
    // them, so an author's tools need not know the key.
    return quarvel::Rc4Crypt(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(rows.data()),
                                 rows.size()),
        setup::kPackListKeyText);
  }
  if (std::string hex = TextOr(value, "hex", ""); !hex.empty()) {
    auto digit = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      const int high = digit(hex[i]);
      const int low = digit(hex[i + 1]);
      // The text up to the first pair that is no hexadecimal number.
      if (high < 0 || low < 0) break;
      bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
  }
  return {};
}

Cell RecordFromJson(const json& entry) {
  static const std::pair<const char*, size_t> kTexts[] = {
      {"name", 0},    {"english_name", 1}, {"size", 2},   {"executable", 4},
      {"pattern", 5}, {"password", 6},     {"field7", 7}, {"author", 8},
      {"site", 9},    {"description", 10}};
  Cell record = setup::NewRecordBlock();
  for (const auto& [key, field] : kTexts) {
    if (entry.is_object() && entry.contains(key) && entry[key].is_string())
      setup::SetRecordText(record, field, entry[key].get<std::string>());
  }
  setup::SetRecordInteger(record, 3, IntegerOr(entry, "packs", 0));
  return record;
}

intptr_t Answer(int32_t code, intptr_t fallback) {
  json answers = MemberOr(Template(), "answers", json::object());
  return IntegerOr(answers, std::to_string(code).c_str(), fallback);
}

constexpr char kDamagedPackHelp[] =
    "\r\n安装包已损坏或不完整：请重新下载完整的安装包后再安装。";

// What the pack list beside `pack` says of it: its entry, or an error text
// (the list is unreadable, or it does not name the pack); neither without a
// list.
struct Listed {
  std::optional<core_installer::PackFile> entry;
  std::string error;
};

// The pack list in `folder`. Its file is looked at on every call (the
// package may have been fetched again meanwhile) but read and parsed only
// when it is not the file read last: a package of thousands of packs asks
// for its list once per pack, and reading it each time made the install's
// time grow with the square of the packs.
std::shared_ptr<const PackList> ReadPackList(
    const std::filesystem::path& folder) {
  auto list = std::make_shared<PackList>();
  list->file.path = (folder / core_installer::kPackFileListName).string();
  const std::string& path = list->file.path;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    list->error = path + ": cannot be read";
    return list;
  }
  list->file.device = st.st_dev;
  list->file.inode = st.st_ino;
  list->file.size = st.st_size;
  list->file.modified = st.st_mtim;
  list->file.changed = st.st_ctim;
  State& state = TheState();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.pack_list && state.pack_list->file == list->file)
      return state.pack_list;
  }
  std::optional<velk::platform::MappedFile> mapped =
      velk::platform::MappedFile::Open(path);
  if (!mapped) {
    list->error = path + ": cannot be read";
    return list;
  }
  std::span<const uint8_t> bytes = mapped->bytes();
  std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                        bytes.size());
  std::string why;
  list->files = core_installer::ParsePackFileList(text, &why);
  if (!list->files) {
    list->error = path + ": " + why;
  } else {
    for (size_t i = 0; i < list->files->size(); ++i)
      list->by_pack.emplace((*list->files)[i].pack, i);
  }
  std::lock_guard<std::mutex> lock(state.mutex);
  state.pack_list = list;
  return list;
}

bool HasPackList(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::exists(folder / core_installer::kPackFileListName,
                                 error);
}

// A pack the installer asks for that the list leaves out: a list cut at a
// line's end reads as whole otherwise.
std::string UnlistedPackText(const std::string& pack) {
  return "安装包的文件列表不完整：没有列出 " + pack;
}

Listed FindListed(const std::filesystem::path& pack) {
  Listed listed;
  if (!HasPackList(pack.parent_path())) return listed;
  std::shared_ptr<const PackList> list = ReadPackList(pack.parent_path());
  if (!list->files) {
    listed.error = list->error;
    return listed;
  }
  auto found = list->by_pack.find(pack.filename().string());
  if (found == list->by_pack.end()) {
    listed.error = UnlistedPackText(pack.filename().string());
  } else {
    listed.entry = (*list->files)[found->second];
  }
  return listed;
}

// Why the pack on disk is not the one the list names (empty: it is); the
// digest only when `digest`.
std::string PackFault(const std::filesystem::path& pack,
                      const core_installer::PackFile& entry, bool digest) {
  std::error_code error;
  uintmax_t size = std::filesystem::file_size(pack, error);
  if (error) return "文件缺失：" + pack.filename().string();
  if (size != entry.size)
    return "文件不完整：" + pack.filename().string() + "（应为 " +
           std::to_string(entry.size) + " 字节，实为 " + std::to_string(size) +
           " 字节）";
  if (!digest) return {};
  std::optional<velk::platform::MappedFile> mapped =
      velk::platform::MappedFile::Open(pack.string());
  if (!mapped || quarvel::Md5Text(mapped->bytes()) != entry.md5)
    return "文件已损坏：" + pack.filename().string() + "（MD5 不符）";
  return {};
}

// What the player is told to do when a pack could not be written: the
// folder, not the package, is at fault.
constexpr char kUnwritablePackHelp[] =
    "\r\n无法写入安装目录：请确认磁盘空间足够、目录可以写入后再安装。";

// Why the pack could not be put in place, with what to do; empty when it was.
struct PlaceFault {
  std::string text;
  const char* help = kDamagedPackHelp;
};

// Puts the pack's bytes at `destination` with the pack's permissions. They go
// to a fresh file beside it that takes the name once whole, so a file of an
// earlier install there is replaced even when it is read-only or a program
// of it runs, and a copy cut short (a full disk) leaves that file as it was
// and no cut file under its name.
PlaceFault PutInPlace(const std::filesystem::path& pack,
                      const std::filesystem::path& destination) {
  std::error_code error;
  std::filesystem::file_status status = std::filesystem::status(pack, error);
  std::optional<velk::platform::MappedFile> mapped;
  if (std::filesystem::is_regular_file(status))
    mapped = velk::platform::MappedFile::Open(pack.string());
  if (!mapped) return {"文件缺失：" + pack.filename().string()};
  // A copy left by an install killed mid-copy stays beside the file, on the
  // uninstall list as every file of the folder is: a sweep of the folder for
  // such copies before each pack would cost a pass over it per pack.
  std::filesystem::create_directories(destination.parent_path(), error);
  velk::platform::Replacement how;
  // A cut install is found by its mark and installed over: no file of it
  // needs the disk's sync to be whole.
  how.durability = velk::platform::Durability::kAtomicOnly;
  how.mode = static_cast<uint32_t>(status.permissions() &
                                   std::filesystem::perms::mask);
  int failure = 0;
  if (velk::platform::ReplaceFileContents(destination.string(), mapped->bytes(),
                                          how, &failure))
    return {};
  return {"文件无法安装：" + pack.filename().string() + "（" +
              std::generic_category().message(failure) + "）",
          kUnwritablePackHelp};
}

// --- the handlers -------------------------------------------------------

intptr_t LoadTemplate(intptr_t res, intptr_t kind, intptr_t selected,
                      intptr_t value4, intptr_t records, intptr_t, intptr_t,
                      intptr_t, intptr_t) {
  auto* block = reinterpret_cast<quarvel::ByteSet*>(res);
  std::span<const uint8_t> bytes = quarvel::ByteSetBytes(block);
  json templ = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!templ.is_object()) {
    Journal(1024550, {{"res_bytes", bytes.size()}, {"refused", true}});
    return -2;
  }
  {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.templ = templ;
  }
  *reinterpret_cast<intptr_t*>(kind) = IntegerOr(templ, "kind", 0);
  *reinterpret_cast<intptr_t*>(selected) = IntegerOr(templ, "selected", 0);
  *reinterpret_cast<intptr_t*>(value4) = IntegerOr(templ, "value4", 0);
  std::vector<Cell> list;
  for (const json& entry : MemberOr(templ, "records", json::array()))
    list.push_back(RecordFromJson(entry));
  // Filling a cell replaces what it held.
  auto* list_cell = reinterpret_cast<Cell*>(records);
  setup::FreeRecordListBlock(*list_cell);
  *list_cell = setup::NewListBlock(list);
  Journal(1024550, {{"res_bytes", bytes.size()}, {"records", list.size()}});
  return Answer(1024550, 0);
}

intptr_t ReadField(intptr_t id, intptr_t name, intptr_t value, intptr_t type,
                   intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  std::string field = TextAt(name);
  json fields = MemberOr(Template(), "fields", json::object());
  std::vector<uint8_t> bytes = fields.contains(field)
                                   ? FieldBytes(fields[field])
                                   : std::vector<uint8_t>{};
  quarvel::ReplaceByteSet(reinterpret_cast<quarvel::ByteSet*>(value), bytes);
  Journal(1024551, {{"id", TextAt(id)},
                    {"name", field},
                    {"type", TextAt(type)},
                    {"bytes", bytes.size()}});
  return 0;
}

// The install folder a player asks to remove (SETUP_CORE_UNINSTALL), or
// empty.
std::string UninstallFolder() {
  const char* folder = std::getenv("SETUP_CORE_UNINSTALL");
  return folder != nullptr ? folder : "";
}

intptr_t TakeRecords(intptr_t records, intptr_t, intptr_t, intptr_t, intptr_t,
                     intptr_t, intptr_t, intptr_t, intptr_t) {
  Journal(1024553, {{"records", RecordNames(records)}});
  // 1 puts setup into its uninstall mode: the question, then 1024558.
  return Answer(1024553, UninstallFolder().empty() ? 0 : 1);
}

intptr_t SetProgress(intptr_t callback, intptr_t, intptr_t, intptr_t, intptr_t,
                     intptr_t, intptr_t, intptr_t, intptr_t) {
  {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.progress = reinterpret_cast<Progress>(callback);
    // A new installer's start: its install is planned afresh.
    state.planned = false;
    state.total_bytes = state.done_bytes = 0;
    state.planned_packs.clear();
  }
  Journal(1024554, {{"callback", callback != 0}});
  return 0;
}

intptr_t FinishFiles(intptr_t path, intptr_t, intptr_t, intptr_t, intptr_t,
                     intptr_t, intptr_t, intptr_t, intptr_t) {
  MaybeHold(1024556);
  // The files are in place once this answers: the path exists.
  std::error_code error;
  std::filesystem::create_directories(
      setup::TextOfBlock(static_cast<Cell>(path)), error);
  Journal(1024556, {{"path", setup::TextOfBlock(static_cast<Cell>(path))}});
  return 0;
}

intptr_t StartInstall(intptr_t path, intptr_t one, intptr_t records,
                      intptr_t flag1, intptr_t flag2, intptr_t, intptr_t,
                      intptr_t, intptr_t) {
  Journal(1024557, {{"path", setup::TextOfBlock(static_cast<Cell>(path))},
                    {"one", one},
                    {"records", RecordNames(records)},
                    {"flags", {flag1, flag2}}});
  return 0;
}

// Why a line of an uninstall list names nothing that may be removed, or
// empty: only a relative path of plain names below the folder.
std::string UnsafeListedPath(const std::string& line) {
  if (line.empty()) return "empty";
  if (line.front() == '/') return "absolute";
  if (line.find('\0') != std::string::npos) return "holds a NUL";
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find('/', start);
    std::string part = line.substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..")
      return "not a plain path below the folder";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// The folder `path` names below the folder open as `root` (empty: the root
// itself), opened one name at a time without following a link, so that
// nothing outside the root is reached; -1 with errno set when it cannot be.
int OpenFolderBelow(int root, const std::string& path) {
  int at = dup(root);
  for (size_t start = 0; at >= 0 && !path.empty();) {
    size_t end = path.find('/', start);
    std::string part = path.substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    int next = openat(at, part.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int failure = errno;
    close(at);
    errno = failure;
    at = next;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return at;
}

// The folder part of a listed path ("" for a file at the top) and its name.
std::pair<std::string, std::string> SplitListedPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// Removes the file `path` names below the folder open as `root`: the last
// name is removed as it is (a link itself, never what it points to), and
// only when it is no folder. Empty when it is gone, else why it stays.
std::string RemoveBelow(int root, const std::string& path) {
  auto [parent, name] = SplitListedPath(path);
  int at = OpenFolderBelow(root, parent);
  if (at < 0)
    return errno == ENOENT ? ""  // gone already, with its folder
           : errno == ELOOP || errno == ENOTDIR
               ? "passes through a link or a file, not a folder"
               : std::strerror(errno);
  struct stat st {};
  std::string why;
  if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) why = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    why = "a folder, not a file";
  } else if (unlinkat(at, name.c_str(), 0) != 0) {
    why = std::strerror(errno);
  }
  close(at);
  return why;
}

// Removes what the uninstall list of `folder` names, and then the folders
// that held them once empty, the install folder too; nothing the list does
// not name, nothing outside the folder. What it did, for the journal.
constexpr size_t kLargestUninstallList = 64u << 20;
constexpr size_t kMostRefusedJournalled = 100;

json RemoveListedFiles(const std::string& folder) {
  json done = {{"folder", folder}, {"removed", 0}, {"refused", json::array()}};
  int root =
      open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) {
    done["error"] = std::strerror(errno);
    return done;
  }
  std::string text;
  if (int list =
          openat(root, "Uninstall.dat", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      list >= 0) {
    char buffer[65536];
    ssize_t got;
    while (text.size() <= kLargestUninstallList &&
           (got = read(list, buffer, sizeof(buffer))) > 0)
      text.append(buffer, static_cast<size_t>(got));
    close(list);
    if (text.size() > kLargestUninstallList) {
      // No install of this library writes such a list: nothing is taken
      // from a part of one.
      done["error"] = "Uninstall.dat: larger than any install writes";
      close(root);
      return done;
    }
  } else {
    done["error"] = std::string("Uninstall.dat: ") + std::strerror(errno);
    close(root);
    return done;
  }
  std::set<std::string> folders;
  bool list_listed = false;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // The list itself goes last: a removal cut short leaves it naming
    // what is left.
    if (line == "Uninstall.dat") {
      list_listed = true;
      continue;
    }
    std::string why = UnsafeListedPath(line);
    if (why.empty()) why = RemoveBelow(root, line);
    if (why.empty()) {
      done["removed"] = done["removed"].get<int>() + 1;
      for (std::string at = SplitListedPath(line).first; !at.empty();
           at = SplitListedPath(at).first)
        folders.insert(at);
    } else if (done["refused"].size() < kMostRefusedJournalled) {
      done["refused"].push_back({{"path", line}, {"why", why}});
    } else {
      done["more_refused"] = done.value("more_refused", 0) + 1;
    }
  }
  // Deepest first (a folder sorts before what is below it): only empty ones
  // go, so a file the player put there keeps its folder.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    auto [parent, name] = SplitListedPath(*it);
    int at = OpenFolderBelow(root, parent);
    if (at < 0) continue;
    unlinkat(at, name.c_str(), AT_REMOVEDIR);
    close(at);
  }
  if (list_listed && done["refused"].empty())
    unlinkat(root, "Uninstall.dat", 0);
  close(root);
  std::error_code error;
  std::filesystem::remove(folder, error);  // only when empty
  return done;
}

intptr_t Uninstall(intptr_t one, intptr_t, intptr_t, intptr_t, intptr_t,
                   intptr_t, intptr_t, intptr_t, intptr_t) {
  json fields = {{"one", one}};
  if (std::string folder = UninstallFolder(); !folder.empty())
    fields["uninstall"] = RemoveListedFiles(folder);
  Journal(1024558, fields);
  return 0;
}

json FileArgs(intptr_t path, intptr_t file, intptr_t password) {
  return {{"path", TextAt(path)},
          {"file", TextAt(file)},
          {"password", TextAt(password)}};
}

template <int32_t kCode>
intptr_t FileCommand(intptr_t path, intptr_t file, intptr_t password, intptr_t,
                     intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  MaybeHold(kCode);
  Journal(kCode, FileArgs(path, file, password));
  return 0;
}

// Calls `take` with the name of each pack record `selected` (from 1) of the
// template installs, as setup names them (the pattern's first "*" becomes
// the pack's number), until it answers false.
void ForEachRecordPack(intptr_t selected,
                       const std::function<bool(const std::string&)>& take) {
  json records = MemberOr(Template(), "records", json::array());
  if (selected < 1 || static_cast<size_t>(selected) > records.size()) return;
  const json& record = records[static_cast<size_t>(selected - 1)];
  const std::string pattern = TextOr(record, "pattern", "");
  for (intptr_t i = 1; i <= IntegerOr(record, "packs", 0); ++i) {
    std::string pack = pattern;
    if (size_t star = pack.find('*'); star != std::string::npos)
      pack.replace(star, 1, std::to_string(i));
    if (!take(pack)) return;
  }
}

// A pack's size as the list names it (`listed`, found for it), else as it is
// on disk; nothing when neither tells.
std::optional<int64_t> PackSize(const std::filesystem::path& pack,
                                const Listed& listed) {
  if (listed.entry) return static_cast<int64_t>(listed.entry->size);
  std::error_code error;
  uintmax_t size = std::filesystem::file_size(pack, error);
  if (error) return std::nullopt;
  return static_cast<int64_t>(size);
}

// Takes `pack` of `size` (its PackSize) into the install's plan: at the
// first pack the selected record's packs beside it, and any pack not planned
// so far (a ticked pack of the pack list) when it comes.
void PlanPack(const std::filesystem::path& pack, std::optional<int64_t> size) {
  State& state = TheState();
  bool plan_record;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    plan_record = !state.planned;
    state.planned = true;
  }
  const std::string own = pack.filename().string();
  std::vector<std::pair<std::string, int64_t>> sizes;
  if (plan_record) {
    // Up to the first pack neither listed nor there: the install stops at
    // it anyway, and a count far beyond the package's ends there.
    ForEachRecordPack(
        IntegerOr(Template(), "selected", 0), [&](const std::string& name) {
          const std::filesystem::path other = pack.parent_path() / name;
          std::optional<int64_t> found =
              name == own ? size : PackSize(other, FindListed(other));
          if (found) sizes.emplace_back(name, *found);
          return found.has_value();
        });
  }
  sizes.emplace_back(own, size.value_or(0));
  std::lock_guard<std::mutex> lock(state.mutex);
  for (const auto& [name, size] : sizes) {
    if (state.planned_packs.insert(name).second) state.total_bytes += size;
  }
}

// Tells the progress callback where the install stands over all its packs,
// and `text`. The callback takes 32-bit values: sizes past that are shown
// in larger units, the bar's share unchanged.
void ReportProgress(Progress progress, const std::string& text) {
  if (progress == nullptr) return;
  int64_t total, done;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    total = state.total_bytes;
    done = std::min(state.done_bytes, total);
  }
  constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
  const int64_t unit = total > kLargest ? total / kLargest + 1 : 1;
  progress(2, static_cast<intptr_t>(total / unit));
  progress(4, static_cast<intptr_t>(done / unit));
  progress(8, reinterpret_cast<intptr_t>(text.c_str()));
}

// Installs the pack `file` into `path` for command `code`: 1024560 (a pack
// of the record or a ticked one of the pack list) and 1024561 (the
// localization pack) alike.
intptr_t InstallPack(int32_t code, intptr_t path, intptr_t file,
                     intptr_t password, intptr_t callback) {
  std::filesystem::path source = TextAt(file);
  Progress progress = reinterpret_cast<Progress>(callback);
  if (progress == nullptr) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    progress = state.progress;
  }
  Listed listed = FindListed(source);
  // The player's file, as the list names it; the pack's own name without a
  // list.
  const std::string shown =
      listed.entry ? listed.entry->path : source.filename().string();
  // Planned now and counted done once in place: a copy leaves the pack as
  // it was.
  const std::optional<int64_t> size = PackSize(source, listed);
  PlanPack(source, size);
  ReportProgress(progress, "正在安装 " + shown);
  MaybeHold(code);
  json fields = FileArgs(path, file, password);
  fields["callback_given"] = callback != 0;
  std::filesystem::path target = TextAt(path);
  std::filesystem::path destination = target / source.filename();
  PlaceFault fault{listed.error};
  if (listed.entry) {
    destination = target / std::filesystem::path(listed.entry->path);
    // Checked before a byte is copied: a cut or damaged pack never lands.
    fault.text = PackFault(source, *listed.entry, true);
  }
  if (fault.text.empty()) fault = PutInPlace(source, destination);
  fields["copied"] = fault.text.empty();
  if (!fault.text.empty()) fields["refused"] = fault.text;
  if (listed.entry) fields["to"] = listed.entry->path;
  Journal(code, fields);
  if (fault.text.empty()) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.done_bytes += size.value_or(0);
  }
  ReportProgress(progress, fault.text.empty() ? "已安装 " + shown
                                              : fault.text + fault.help);
  // A refused pack answers -1: the installer must not take the install for
  // done when a pack of it never landed.
  return fault.text.empty() ? 0 : -1;
}

intptr_t InstallFile(intptr_t path, intptr_t file, intptr_t password,
                     intptr_t callback, intptr_t, intptr_t, intptr_t, intptr_t,
                     intptr_t) {
  return InstallPack(1024560, path, file, password, callback);
}

intptr_t InstallLocalizationPack(intptr_t path, intptr_t file,
                                 intptr_t password, intptr_t, intptr_t,
                                 intptr_t, intptr_t, intptr_t, intptr_t) {
  return InstallPack(1024561, path, file, password, 0);
}

// The packs of the pack list in the installer's folder, checked before
// anything is installed: "1", or what is wrong and what to do. Every pack the
// template's record `selected` (from 1) installs must be listed, named as
// setup names them: the pattern's first "*" becomes the pack's number.
std::string CheckListedPacks(intptr_t selected, bool digest) {
  std::filesystem::path folder = velk::platform::ExecutableDir();
  if (!HasPackList(folder)) return "1";
  std::shared_ptr<const PackList> list = ReadPackList(folder);
  if (!list->files)
    return "安装包的文件列表无法读取：" + list->error + kDamagedPackHelp;
  // Ends at the first pack left out: a count beyond the list's is cut short
  // there.
  std::string unlisted;
  ForEachRecordPack(selected, [&](const std::string& pack) {
    if (list->by_pack.count(pack) == 0) unlisted = pack;
    return unlisted.empty();
  });
  if (!unlisted.empty()) return UnlistedPackText(unlisted) + kDamagedPackHelp;
  for (const core_installer::PackFile& file : *list->files) {
    std::string fault = PackFault(folder / file.pack, file, digest);
    if (!fault.empty()) return fault + kDamagedPackHelp;
  }
  return "1";
}

intptr_t CheckFiles(intptr_t selected, intptr_t flag, intptr_t, intptr_t,
                    intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  Journal(1048267, {{"selected", selected}, {"flag", flag}});
  json answers = MemberOr(Template(), "answers", json::object());
  if (answers.contains("1048267") && answers["1048267"].is_null()) return 0;
  std::string text = answers.contains("1048267")
                         ? TextOr(answers, "1048267", "1")
                         : CheckListedPacks(selected, flag != 0);
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.integrity_text = text;
  return reinterpret_cast<intptr_t>(state.integrity_text.c_str());
}

intptr_t Unknown(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                 intptr_t, intptr_t, intptr_t) {
  return 0;
}

using Handler = intptr_t (*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                             intptr_t, intptr_t, intptr_t, intptr_t);

}  // namespace

// The command dispatcher: the library's own address, a command code and
// seven zeros; answers the handler of that command (one that does nothing
// for an unknown code).
CORE_INSTALLER_EXPORT intptr_t CoreLibraryEntry(intptr_t self, intptr_t command,
                                                intptr_t, intptr_t, intptr_t,
                                                intptr_t, intptr_t, intptr_t,
                                                intptr_t) {
  (void)self;
  Handler handler = &Unknown;
  switch (static_cast<int32_t>(command)) {
    case 1024550:
      handler = &LoadTemplate;
      break;
    case 1024551:
      handler = &ReadField;
      break;
    case 1024553:
      handler = &TakeRecords;
      break;
    case 1024554:
      handler = &SetProgress;
      break;
    case 1024556:
      handler = &FinishFiles;
      break;
    case 1024557:
      handler = &StartInstall;
      break;
    case 1024558:
      handler = &Uninstall;
      break;
    case 1024559:
      handler = &FileCommand<1024559>;
      break;
    case 1024560:
      handler = &InstallFile;
      break;
    case 1024561:
      handler = &InstallLocalizationPack;
      break;
    case 1048267:
      handler = &CheckFiles;
      break;
    default:
      Journal(static_cast<int32_t>(command), {{"unknown", true}});
  }
  return reinterpret_cast<intptr_t>(handler);
}

// The journal so far, one JSON line per command; valid until the next call.
CORE_INSTALLER_EXPORT const char* CoreStandInJournal() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.journal_text.clear();
  for (const std::string& line : state.journal)
    state.journal_text += line + "\n";
  return state.journal_text.c_str();
}

CORE_INSTALLER_EXPORT void CoreStandInClearJournal() {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.journal.clear();
}
