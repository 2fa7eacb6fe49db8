#include "framework/lib_src/hoardr/pocket_segment.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/lib_src/hoardr/pocket_data_path.h"
#include "framework/lib_src/hoardr/pocket_lock.h"
#include "framework/lib_src/hoardr/pocket_offset.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/shared_file.h"
#include "platform/shared_view.h"

namespace {

using velk::platform::SharedFile;

// Header words of a segment file.
[[maybe_unused]] constexpr uint32_t kHeadMagic = 0;
[[maybe_unused]] constexpr uint32_t kHeadOne = 4;
constexpr uint32_t kHeadKey = 8;
constexpr uint32_t kHeadId = 12;
constexpr uint32_t kHeadTotal = kPocketSegmentTotalWord;
constexpr uint32_t kHeadCount = kPocketSegmentCountWord;

bool ReadWord(const SharedFile& file, uint32_t offset, int32_t* value) {
  return file.ReadAt(offset, value, 4);
}
bool WriteWord(const SharedFile& file, uint32_t offset, int32_t value) {
  return file.WriteAt(offset, &value, 4);
}

// Adds `delta` to the attach count in the file; the new count, or -1.
int AddToCount(const SharedFile& file, int delta) {
  int32_t count = 0;
  if (!ReadWord(file, kHeadCount, &count)) return -1;
  count += delta;
  if (!WriteWord(file, kHeadCount, count)) return -1;
  return count;
}

// Writes the new segment file whole, its header followed by zeros, rather
// than growing it with a resize: a written range enters the page cache in
// large folios, which one fault maps and one unmap gives back, where the holes
// of a resized file come in page by page at their first touch. Nothing is
// spent that a segment would not spend anyway: the index lays out every row
// and an object clears its user area at creation.
bool WriteWholeSegment(const SharedFile& file, const int32_t (&header)[6],
                       size_t total) {
  // Bounds the buffer, and with it the largest folio a write asks for.
  constexpr size_t kChunk = size_t{1} << 20;
  std::vector<char> zeros(std::min(total, kChunk), 0);
  std::memcpy(zeros.data(), header, sizeof(header));
  for (size_t at = 0; at < total;) {
    size_t n = std::min(total - at, zeros.size());
    if (!file.WriteAt(at, zeros.data(), n)) return false;
    if (at == 0) std::memset(zeros.data(), 0, sizeof(header));
    at += n;
  }
  return true;
}

// The total size the header of the segment file just opened gives, or 0
// when the header is unreadable or claims more than the file holds. The
// file's size is the one its open checked.
size_t SegmentTotal(const SharedFile& file) {
  int32_t total = 0;
  if (!ReadWord(file, kHeadTotal, &total) ||
      total < static_cast<int32_t>(kPocketSegmentHeaderSize) ||
      file.SizeAtOpen() < total) {
    return 0;
  }
  return static_cast<size_t>(total);
}

// The total size the header of a segment mapped `mapped` bytes long (its
// whole file) gives, or 0 when it claims less than the header or more than
// the file. A detach unmaps the total, so pages mapped past it are given back
// here.
size_t MappedTotal(void* view, size_t mapped) {
  int32_t total = pocket_get32(view, kHeadTotal);
  if (total < static_cast<int32_t>(kPocketSegmentHeaderSize) ||
      static_cast<size_t>(total) > mapped) {
    return 0;
  }
  size_t page = velk::platform::PageSize();
  size_t kept = (static_cast<size_t>(total) + page - 1) / page * page;
  size_t whole = (mapped + page - 1) / page * page;
  if (kept < whole && !velk::platform::UnmapShared(
                          static_cast<char*>(view) + kept, whole - kept)) {
    return 0;
  }
  return static_cast<size_t>(total);
}

void TouchPage(const char* byte) {
  char value = *static_cast<const volatile char*>(byte);
  static_cast<void>(value);
}

// Views attached read-only; the others carry their own attach count, which
// a detach then changes in place. Used under PocketLock.
std::set<const void*>& ReadOnlyViews() {
  static auto* views = new std::set<const void*>();
  return *views;
}

// The writable views of this process, by segment file. An attach that finds
// its segment mapped here counts one more attach in the segment's header and
// hands out the same view, so attaching an object that this process holds
// already maps nothing, and only the last detach unmaps. A forked child starts
// afresh: the views it inherited are not counted for it. Used under the
// process mutex that PocketLock holds.
struct ProcessViews {
  using ByPath = std::unordered_map<std::string, char*>;
  struct Attaches {
    std::string path;
    int count = 0;
  };
  using ByView = std::unordered_map<const void*, Attaches>;

  uint32_t pid = 0;
  ByPath by_path;
  ByView by_view;
  // The entries of the view detached last, kept with their texts' storage
  // for the next view, and the path built for an attach: a reader that
  // attaches and detaches in turn allocates nothing for them.
  ByPath::node_type spare_path;
  ByView::node_type spare_view;
  std::string path;

  void Remember(char* view) {
    if (spare_path.empty() || spare_view.empty()) {
      by_path[path] = view;
      by_view[view] = Attaches{path, 1};
      return;
    }
    spare_path.key() = path;
    spare_path.mapped() = view;
    if (auto put = by_path.insert(std::move(spare_path)); !put.inserted) {
      put.position->second = view;
      spare_path = std::move(put.node);
    }
    spare_view.key() = view;
    spare_view.mapped().path = path;
    spare_view.mapped().count = 1;
    if (auto put = by_view.insert(std::move(spare_view)); !put.inserted) {
      put.position->second = Attaches{path, 1};
      spare_view = std::move(put.node);
    }
  }

  void ForgetPath(const std::string& of) {
    auto found = by_path.find(of);
    if (found != by_path.end()) spare_path = by_path.extract(found);
  }
};

ProcessViews& Views() {
  static auto* views = new ProcessViews();
  uint32_t pid = velk::platform::CurrentProcessId();
  if (views->pid != pid) {
    views->by_path.clear();
    views->by_view.clear();
    views->pid = pid;
  }
  return *views;
}

// True when `view` stays mapped for other attaches of this process.
bool ForgetAttach(const void* view, bool segment_removed) {
  ProcessViews& views = Views();
  auto found = views.by_view.find(view);
  if (found == views.by_view.end()) return false;
  // A removed segment's name may be given to a new one; it must not find
  // this view.
  if (segment_removed) views.ForgetPath(found->second.path);
  if (--found->second.count > 0) return true;
  views.ForgetPath(found->second.path);
  views.spare_view = views.by_view.extract(found);
  return false;
}

void DeleteSegmentFiles(uint32_t id, int32_t key) {
  std::string path;
  if (pocket_segment_path(id, &path) == 0) {
    velk::platform::DeleteSharedFile(path, nullptr);
  }
  if (key != -1 && pocket_key_path(key, &path) == 0) {
    velk::platform::DeleteSharedFile(path, nullptr);
  }
}

}  // namespace

void pocket_base_defaults(pocket_base* base) {
  *base = pocket_base{};
  base->nodes = base->meta_columns * base->meta_rows +
                base->data_columns * base->data_rows;
  base->filled = true;
}

pocket_base* pocket_base_get() {
  static pocket_base base;
  if (!base.filled) pocket_base_defaults(&base);
  return &base;
}

std::string pocket_segment_name(uint32_t number) {
  // Spelt by hand: a formatted print costs more than the rest of the path.
  std::string name = "pocket_00000000";
  for (size_t at = name.size(); number != 0; number >>= 4) {
    name[--at] = "0123456789ABCDEF"[number & 0xF];
  }
  return name;
}

namespace {

void SegmentPathIn(const std::string& folder, uint32_t id, std::string* out) {
  std::string name = pocket_segment_name(id);
  out->reserve(folder.size() + 1 + name.size() + 4);
  out->assign(folder).append("/").append(name).append(".mmf");
}

}  // namespace

int pocket_segment_path(uint32_t id, std::string* out) {
  std::string folder;
  if (pocket_data_path(&folder) != 0) return -1;
  SegmentPathIn(folder, id, out);
  return 0;
}

int pocket_key_path(int32_t key, std::string* out) {
  std::string folder;
  if (pocket_data_path(&folder) != 0) return -1;
  *out =
      folder + "/" + pocket_segment_name(static_cast<uint32_t>(key)) + ".mmk";
  return 0;
}

int get_shmid_i(size_t size, int32_t key) {
  if (size > INT32_MAX - kPocketSegmentHeaderSize) return -1;
  for (int attempt = 0; attempt < 10; ++attempt) {
    uint32_t id = 0;
    if (!velk::platform::RandomBytes(&id, sizeof(id), nullptr)) return -1;
    id &= 0x7FFFFFFFu;  // ids are non-negative so that -1 can fail
    std::string path;
    if (pocket_segment_path(id, &path) != 0) return -1;
    SharedFile file;
    if (!file.CreateNew(path, nullptr)) continue;
    int32_t header[6] = {kPocketMagic,
                         1,
                         key,
                         static_cast<int32_t>(id),
                         static_cast<int32_t>(size + kPocketSegmentHeaderSize),
                         1};
    if (!WriteWholeSegment(file, header, size + kPocketSegmentHeaderSize)) {
      velk::platform::DeleteSharedFile(path, nullptr);
      return -1;
    }
    return static_cast<int>(id);
  }
  return -1;
}

size_t get_size_i(int id) {
  std::string path;
  if (id < 0 || pocket_segment_path(static_cast<uint32_t>(id), &path) != 0) {
    return 0;
  }
  SharedFile file;
  if (!file.OpenExisting(path, nullptr)) return 0;
  return SegmentTotal(file);
}

int pocket_shmget(int32_t key, size_t size, int flags) {
  PocketLock lock;
  if (!lock.held()) return -1;
  if (key == 0) return get_shmid_i(size, -1);
  std::string key_path;
  if (pocket_key_path(key, &key_path) != 0) return -1;
  bool create = (flags & POCKET_IPC_CREAT) != 0;
  bool exclusive = (flags & POCKET_IPC_EXCL) != 0;
  SharedFile key_file;
  if (create && (exclusive || !key_file.OpenExisting(key_path, nullptr))) {
    if (!key_file.CreateNew(key_path, nullptr)) return -1;
    int id = get_shmid_i(size, key);
    if (id < 0 || !WriteWord(key_file, 0, id)) {
      if (id >= 0) DeleteSegmentFiles(static_cast<uint32_t>(id), -1);
      key_file.Close();
      velk::platform::DeleteSharedFile(key_path, nullptr);
      return -1;
    }
    return id;
  }
  if (!key_file.valid() && !key_file.OpenExisting(key_path, nullptr)) {
    return -1;
  }
  int32_t id = -1;
  if (!ReadWord(key_file, 0, &id) || id < 0) return -1;
  if (get_size_i(id) == 0) {
    key_file.Close();
    velk::platform::DeleteSharedFile(key_path, nullptr);
    return -1;
  }
  return id;
}

void* pocket_shmat(int id, const void* /*unused*/, int flags) {
  PocketLock lock;
  if (!lock.held() || id < 0) return nullptr;
  // The hold has just asked for the folder; its answer stands for the hold.
  ProcessViews& views = Views();
  std::string& path = views.path;
  SegmentPathIn(lock.folder(), static_cast<uint32_t>(id), &path);
  bool writable = (flags & POCKET_SHM_RDONLY) == 0;
  if (writable) {
    auto mapped_here = views.by_path.find(path);
    if (mapped_here != views.by_path.end()) {
      char* view = mapped_here->second;
      pocket_put32(view, kHeadCount, pocket_get32(view, kHeadCount) + 1);
      ++views.by_view[view].count;
      return view + kPocketSegmentHeaderSize;
    }
  }
  // One descriptor answers the size and carries the mapping. The header's
  // total is read through the mapping of the whole file rather than by a read
  // beforehand: a read costs a system call and stamps the file's access time.
  SharedFile file;
  if (!file.OpenExisting(path, nullptr)) return nullptr;
  int64_t file_size = file.SizeAtOpen();
  if (file_size < static_cast<int64_t>(kPocketSegmentHeaderSize) ||
      static_cast<uint64_t>(file_size) > SIZE_MAX) {
    return nullptr;
  }
  size_t mapped = static_cast<size_t>(file_size);
  void* view = file.Map(mapped, writable, nullptr);
  if (view == nullptr) return pocket_bad_address();
  // The first fault is taken on the last page. Fault-around maps whole every
  // page-cache folio that the window around the faulting page reaches, so
  // from the tail it takes in the large folio in front, header and all, and
  // one fault maps the segment; a first fault on the header page would leave
  // the tail page, a folio of its own, to a second fault.
  TouchPage(static_cast<const char*>(view) + mapped - 1);
  size_t total = MappedTotal(view, mapped);
  if (total == 0) {
    velk::platform::UnmapShared(view, mapped);
    return nullptr;
  }
  if (writable) {
    // The mapping is the file's own page cache: a count changed here is the
    // count every descriptor reads.
    pocket_put32(view, kHeadCount, pocket_get32(view, kHeadCount) + 1);
    views.Remember(static_cast<char*>(view));
  } else if (AddToCount(file, 1) < 0) {
    velk::platform::UnmapShared(view, total);
    return pocket_bad_address();
  } else {
    ReadOnlyViews().insert(view);
  }
  return static_cast<char*>(view) + kPocketSegmentHeaderSize;
}

int pocket_shmdt(const void* user_area) {
  if (user_area == nullptr || user_area == pocket_bad_address()) return -1;
  auto* view = const_cast<char*>(static_cast<const char*>(user_area)) -
               kPocketSegmentHeaderSize;
  int32_t key = pocket_get32(view, kHeadKey);
  uint32_t id = static_cast<uint32_t>(pocket_get32(view, kHeadId));
  size_t total = static_cast<size_t>(pocket_get32(view, kHeadTotal));
  PocketLock lock;
  int count = -1;
  if (lock.held()) {
    if (ReadOnlyViews().erase(view) == 0) {
      count = pocket_get32(view, kHeadCount) - 1;
      pocket_put32(view, kHeadCount, count);
    } else {
      std::string path;
      SharedFile file;
      if (pocket_segment_path(id, &path) == 0 &&
          file.OpenExisting(path, nullptr)) {
        count = AddToCount(file, -1);
      }
    }
  }
  // The attach is forgotten even when the file lock failed, as the view of
  // an attach of its own is unmapped then too.
  if (ForgetAttach(view, count == 0)) {
    if (count == 0) DeleteSegmentFiles(id, key);
    return 0;
  }
  // The mapping is the file's page cache, which every other view and
  // descriptor reads; an asynchronous flush here would schedule nothing the
  // kernel does not do anyway.
  if (!velk::platform::UnmapShared(view, total)) return -1;
  if (count == 0) DeleteSegmentFiles(id, key);
  return 0;
}

int pocket_shmctl(int id, int command, os_shmid_ds* status) {
  if (command == POCKET_IPC_RMID) {
    PocketLock lock;
    if (!lock.held()) return -1;
    void* user = pocket_shmat(id, nullptr, 0);
    if (user == nullptr || user == pocket_bad_address()) return -1;
    std::string path;
    SharedFile file;
    if (pocket_segment_path(static_cast<uint32_t>(id), &path) == 0 &&
        file.OpenExisting(path, nullptr)) {
      AddToCount(file, -1);  // the creation reference
    }
    return pocket_shmdt(user);
  }
  if (command == POCKET_IPC_STAT) {
    if (status == nullptr) return 22;
    *status = os_shmid_ds{};
    size_t total = get_size_i(id);
    if (total == 0) return 22;
    status->shm_segsz = total;
    return 0;
  }
  return 0;
}

int security_attr_init(pocket_security_attributes* attributes) {
  if (attributes == nullptr) return -1;
  attributes->mode = 0600;
  return 0;
}

const pocket_security_attributes* pocket_security_attrs() {
  static pocket_security_attributes attributes = [] {
    pocket_security_attributes a{};
    security_attr_init(&a);
    return a;
  }();
  return &attributes;
}
