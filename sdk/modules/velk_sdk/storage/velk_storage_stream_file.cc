/*
 * Gives a game a stream over one stored object: appends and reads run on background queues, and
 * each one's outcome is delivered as an event. The public class only forwards to a shared Pimpl,
 * which queued tasks keep alive after the public object is gone. Open must succeed first, because
 * it builds the object handle that the other operations need. AsyncWrite queues a copy of the
 * bytes and DoWriteImpl appends them one item at a time, while DoReadImpl serves the reads. Writes
 * may go to a temporary object, which Close then moves onto the file's name.
 */
#include "sdk/modules/velk_sdk/storage/velk_storage_stream_file.h"

#include <cinttypes>
#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/qos/qos.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/storage/velk_arca_object.h"

namespace velk {
namespace {

// Shared by reads and writes: 104857599 bytes pass and 104857600 are refused. The bound also keeps
// a write's length within an int, which the trace in DoWriteImpl casts it to.
constexpr uint32_t kMaxTransferBytes = 104857600;  // 100 MiB, excluded
constexpr int32_t kQosStreamFile = 20824;
constexpr char kTempPrefix[] = "velk_streamfile_tmp_";

// First of the two integers in a QoS record, the second being the result code. Close reports its
// move of the temporary object as kQosRename too.
enum QosKind : int32_t {
  kQosWrite = 2,  // also deletes
  kQosRead = 3,
  kQosFirstWriteStat = 4,
  kQosRename = 6,
};

// These codes go straight back to the caller, except kErrorEmptyingFailed: it arises on the write
// queue, so it reaches the game only as the result of a write event.
constexpr VelkResult kErrorWriteParam = static_cast<VelkResult>(1012);
constexpr VelkResult kErrorReadParam = static_cast<VelkResult>(1013);
constexpr VelkResult kErrorWritesCancelled = static_cast<VelkResult>(1014);
constexpr VelkResult kErrorReadsCancelled = static_cast<VelkResult>(1015);
constexpr VelkResult kErrorReadOnly = static_cast<VelkResult>(1018);
constexpr VelkResult kErrorEmptyingFailed = static_cast<VelkResult>(1019);

// A function-local static is built on first use and its initialisation is thread safe, so the lock
// works even during static initialisation elsewhere.
std::mutex& QosSinkLock() {
  static std::mutex lock;
  return lock;
}

// Allocated once and never deleted, so a task that still reports while the process exits does not
// touch a destroyed function. Hold QosSinkLock while using the reference.
std::function<void(const qos::QosRecord&)>& QosSink() {
  static auto* sink = new std::function<void(const qos::QosRecord&)>();
  return *sink;
}

}  // namespace

// Applies to the whole process. An empty function brings back the normal reporter. RecordQos calls
// a copy of the sink outside the lock, so the previous sink may still be running when this
// returns.
void SetStreamFileQosSinkForTesting(
    std::function<void(const qos::QosRecord&)> sink) {
  std::lock_guard<std::mutex> hold(QosSinkLock());
  QosSink() = std::move(sink);
}

// One queued append. It owns its bytes, so the caller may reuse or free its buffer as soon as
// AsyncWrite returns.
struct StreamFileWriteItem {
  std::vector<char> data;
  VelkString user_data;
};

// Threads: the game's thread calls the entry points; the writes run on one
// serial queue of the pool and the reads on another, the rename and delete
// on the helper's tasks. `lock_` guards the pending writes, the object
// handle and the queue ids; the size, the flags and the errors are atomics.
// Every task holds the implementation by a shared reference, and every
// operation holds the handle it uses, so neither a Release nor the first
// write's switch to a temporary object frees what a task still uses.
class VelkStorageStreamFile::Pimpl
    : public std::enable_shared_from_this<VelkStorageStreamFile::Pimpl> {
 public:
  // Only stores the settings; there is no object handle until Open. The host is not owned and may
  // be null. The queued tasks never use it, only the methods called from outside.
  Pimpl(const VelkString& file_name, const VelkStreamFileOption& option,
        StreamFileHost* host)
      : file_name_(file_name.c_str(), file_name.size()),
        host_(host),
        unavailable_when_writing_(option.unavaliabe_when_new_file_writing),
        open_type_(option.open_type) {}

  VelkResult Open();
  VelkResult AsyncWrite(const void* buff, uint32_t bytes_to_write,
                        const VelkString& user_data);
  VelkResult AsyncRead(int32_t offset, uint32_t bytes_to_read,
                       const VelkString& user_data);
  uint64_t GetSize();
  VelkResult Close();
  VelkResult Cancel();
  VelkResult AsyncRename(VelkString new_name);
  VelkResult Delete();
  void DropObject() {
    std::lock_guard<std::mutex> hold(lock_);
    object_.reset();
  }

 private:
  void DoWriteImpl();
  void DoReadImpl(int32_t offset, uint32_t bytes_to_read,
                  const VelkString& user_data);
  // Returns a counted copy, so the object outlives a switch or drop during the operation. Don't
  // call it with lock_ held: the mutex is not recursive.
  std::shared_ptr<VelkArcaObject> Object() {
    std::lock_guard<std::mutex> hold(lock_);
    return object_;
  }
  // Puts the prefix on the last path part, so the temporary object stays in the same folder:
  // "saves\slot1.dat" becomes "saves\velk_streamfile_tmp_slot1.dat". Only a backslash counts as a
  // separator; without one the prefix goes in front of the whole name.
  std::string MakeTempObjectName() const {
    const size_t slash = file_name_.rfind('\\');
    const size_t split = slash == std::string::npos ? 0 : slash + 1;
    return file_name_.substr(0, split) + kTempPrefix + file_name_.substr(split);
  }
  void RecordQos(int32_t kind, int32_t code) {
    qos::QosRecord record;
    record.qos_id = kQosStreamFile;
    record.int_values = {kind, code};
    // Two 64-bit numbers take at most 20 digits each, so with the semicolon and the NUL 42 bytes
    // are enough.
    char ids[48];
    std::snprintf(ids, sizeof(ids), "%llu;%llu",
                  static_cast<unsigned long long>(game_id_),
                  static_cast<unsigned long long>(velk_id_));
    record.str_values = {ids};
    // Copied under the lock but called after it is released, so a sink may itself call
    // SetStreamFileQosSinkForTesting without a deadlock.
    std::function<void(const qos::QosRecord&)> sink;
    {
      std::lock_guard<std::mutex> hold(QosSinkLock());
      sink = QosSink();
    }
    if (sink) {
      sink(record);
    } else {
      qos::Qos::GetInstance()->Report(record);
    }
  }

  const std::string file_name_;
  StreamFileHost* const host_;
  const bool unavailable_when_writing_;
  const int32_t open_type_;
  // Filled by Open together with the ids below and read by tasks without the lock, so it must not
  // change once work is queued.
  UserSpaceRequiredDatas record_;
  uint64_t storage_id_ = 0;
  uint64_t game_id_ = 0;
  uint64_t velk_id_ = 0;
  std::string temp_name_;  // written by the write queue alone

  std::mutex lock_;  // guards the three fields below
  std::deque<StreamFileWriteItem> pending_writes_;
  std::shared_ptr<VelkArcaObject> object_;
  // Each post passes in the last id and stores the one returned, which keeps successive writes on
  // one queue and in order.
  uint32_t write_queue_ = 0;
  uint32_t read_queue_ = 0;

  // Counts the bytes known to be stored. 0 can mean either empty or not yet known, which is why
  // GetSize then asks the host.
  std::atomic<uint64_t> size_{0};
  // Set by whichever read or write runs first, which then does the Stat. Close clears it.
  std::atomic<bool> first_access_done_{false};
  std::atomic<bool> temp_in_use_{false};
  // Keeps Close from bringing a deleted file back out of its temporary object.
  std::atomic<bool> deleted_{false};
  // Once set, every later write on this stream fails with it, as nothing here clears it. The read
  // error below differs: a successful append clears it.
  std::atomic<VelkResult> write_error_{kSuccess};
  std::atomic<VelkResult> read_error_{kSuccess};
};

// Fails when either id is 0, leaving the handle null, so that later reads, writes, renames and
// deletes return kFailure. Without a host the storage id is 0.
VelkResult VelkStorageStreamFile::Pimpl::Open() {
  CommonInfo& info = CommonInfo::Instance();
  velk_id_ = info.GetLongValue(common_info_key::kVelkId);
  if (velk_id_ == 0) return kFailure;
  game_id_ = info.GetLongValue(common_info_key::kGameId);
  if (game_id_ == 0) return kFailure;
  record_.velk_id = velk_id_;
  record_.game_id = game_id_;
  record_.user_data_path =
      WideToUtf8(info.GetWStringValue(common_info_key::kUserDataPath)) +
      "\\cloud_storage";
  storage_id_ = host_ != nullptr ? host_->GetStorageID(game_id_) : 0;
  auto object =
      std::make_shared<VelkArcaObject>(record_, file_name_, storage_id_);
  std::lock_guard<std::mutex> hold(lock_);
  object_ = std::move(object);
  return kSuccess;
}

// Success means only that the write was queued; the outcome comes later as an
// AsyncWriteStreamFileResult. A write refused here returns its error at once and fires no event.
VelkResult VelkStorageStreamFile::Pimpl::AsyncWrite(
    const void* buff, uint32_t bytes_to_write, const VelkString& user_data) {
  if (open_type_ == 0) {
    RecordQos(kQosWrite, kErrorReadOnly);
    return kErrorReadOnly;
  }
  const char* problem = nullptr;
  if (buff == nullptr) {
    problem = "buff is NULL";
  } else if (bytes_to_write == 0) {
    problem = "bytes_to_write is 0";
  } else if (bytes_to_write >= kMaxTransferBytes) {
    problem = "bytes_to_write is too big";
  }
  if (problem != nullptr) {
    VELK_LOGF_ERROR("[VelkStorageStreamFile::Pimp][AsyncWrite] param error, %s",
                    problem);
    RecordQos(kQosWrite, kErrorWriteParam);
    return kErrorWriteParam;
  }
  // Held across both the push and the post, so that items and tasks keep the same order and two
  // callers can't race on the queue id. The task takes this lock too, so it must not be run inline
  // by the post.
  std::lock_guard<std::mutex> hold(lock_);
  if (!object_) return kFailure;
  StreamFileWriteItem item;
  item.data.assign(static_cast<const char*>(buff),
                   static_cast<const char*>(buff) + bytes_to_write);
  item.user_data = user_data;
  pending_writes_.push_back(std::move(item));
  auto self = shared_from_this();
  write_queue_ =
      AsyncPostQueuedTask([self] { self->DoWriteImpl(); }, self, write_queue_);
  return kSuccess;
}

// Handles one item per task. A task isn't tied to a particular item: after a Cancel and a new
// AsyncWrite, an older task may take the new item, and the later task then finds the deque empty
// and returns.
void VelkStorageStreamFile::Pimpl::DoWriteImpl() {
  StreamFileWriteItem item;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (pending_writes_.empty()) return;  // Cancel took it
    item = std::move(pending_writes_.front());
    pending_writes_.pop_front();
  }
  std::shared_ptr<VelkArcaObject> object = Object();
  if (!object) return;
  const uint32_t length = static_cast<uint32_t>(item.data.size());
  VELK_LOGF_TRACE(
      "[VelkStorageStreamFile::Pimp][DoWriteImpl] AppendWrite size:%d",
      static_cast<int>(length));
  // The exchange lets just one task do this setup, even when a read and a write start together on
  // their two queues.
  if (!first_access_done_.exchange(true)) {
    uint64_t size = 0;
    int32_t code = object->Stat(&size);
    // A missing object is normal for a new file, so it is not reported.
    if (code != kArcaOk && code != kArcaNotFound) {
      RecordQos(kQosFirstWriteStat, code);
    }
    if (code == kArcaOk) size_ = size;
    // Append can only add at the end, so an open type of 1 has to delete the old object to start
    // empty. With no temporary object in use, a 500-byte file gives the first write offset 0 under
    // type 1, but offset 500 under another writable type.
    if (code == kArcaOk && open_type_ == 1 && size > 0) {
      int32_t deleted = object->Delete();
      if (deleted != kArcaOk) {
        // Remembered rather than returned, so that neither this write nor a later one is appended
        // after the old bytes.
        write_error_ = kErrorEmptyingFailed;
        RecordQos(kQosWrite, kErrorEmptyingFailed);
        VELK_LOGF_ERROR(
            "[VelkStorageStreamFile::Pimp][DoWriteImpl] Delete File "
            "Failed,name:%s,errorcode:%d",
            file_name_.c_str(), deleted);
      } else {
        size_ = 0;
      }
    }
    if (write_error_ == 0 && unavailable_when_writing_) {
      // The name is set before the flag because Close's task reads the name once it has seen the
      // flag.
      temp_name_ = MakeTempObjectName();
      temp_in_use_ = true;
      auto temp =
          std::make_shared<VelkArcaObject>(record_, temp_name_, storage_id_);
      std::lock_guard<std::mutex> hold(lock_);
      // A read still running keeps the handle it holds.
      object_ = temp;
      // The local handle must change as well, or this first write would still go to the file's own
      // name.
      object = temp;
    }
  }
  auto* event = new velk_event::AsyncWriteStreamFileResult();
  event->filename = VelkString(file_name_.c_str());
  event->user_data = item.user_data;
  // Where this append starts, taken before size_ grows: on an empty file, writes of 100 and 50
  // bytes report offsets 0 and 100.
  event->offset = static_cast<uint32_t>(size_.load());
  event->try_write_length = length;
  event->written_length = 0;
  if (write_error_ != 0) {
    event->result = write_error_;
  } else {
    int32_t code = object->Append(item.data.data(), length);
    if (code != kArcaOk) {
      VELK_LOGF_ERROR(
          "[VelkStorageStreamFile::Pimp][DoWriteImpl] AppendWrite Error, "
          "code:%d",
          code);
      // The game sees only kFailure; the storage code itself goes to the log and the QoS record.
      // size_ stays as it was, so the next write reports the same offset.
      event->result = kFailure;
      RecordQos(kQosWrite, code);
    } else {
      size_ += length;
      event->written_length = length;
      event->result = kSuccess;
      // The object exists now: a read that found none may try again.
      read_error_ = kSuccess;
    }
  }
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
}

// Reads are accepted under any open type. As with AsyncWrite, success means queued, and a refused
// read fires no event.
VelkResult VelkStorageStreamFile::Pimpl::AsyncRead(
    int32_t offset, uint32_t bytes_to_read, const VelkString& user_data) {
  const char* problem = nullptr;
  if (bytes_to_read == 0) {
    problem = "bytes_to_read is 0";
  } else if (bytes_to_read >= kMaxTransferBytes) {
    problem = "bytes_to_read is too big";
  } else if (offset == -1) {
    problem = "offset is -1";
  }
  if (problem != nullptr) {
    VELK_LOGF_ERROR("[VelkStorageStreamFile::Pimp][AsyncRead] param error, %s",
                    problem);
    RecordQos(kQosRead, kErrorReadParam);
    return kErrorReadParam;
  }
  std::lock_guard<std::mutex> hold(lock_);
  if (!object_) return kFailure;
  auto self = shared_from_this();
  // The lambda copies user_data, since the caller's reference may be gone by the time the task
  // runs.
  read_queue_ = AsyncPostQueuedTask(
      [self, offset, bytes_to_read, user_data] {
        self->DoReadImpl(offset, bytes_to_read, user_data);
      },
      self, read_queue_);
  return kSuccess;
}

void VelkStorageStreamFile::Pimpl::DoReadImpl(int32_t offset,
                                              uint32_t bytes_to_read,
                                              const VelkString& user_data) {
  std::shared_ptr<VelkArcaObject> object = Object();
  if (!object) return;
  if (!first_access_done_.exchange(true)) {
    uint64_t size = 0;
    int32_t code = object->Stat(&size);
    // Kept for later reads as well: they fail at once without asking storage, until an append
    // succeeds.
    if (code == kArcaNotFound) read_error_ = kErrorFileNotFound;
    if (code == kArcaOk) size_ = size;
  }
  auto* event = new velk_event::AsyncReadStreamFileResult();
  event->filename = VelkString(file_name_.c_str());
  event->user_data = user_data;
  event->offset = offset;
  event->try_read_length = bytes_to_read;
  event->result = read_error_;
  if (read_error_ == 0) {
    // One more byte for the NUL the event's data ends with.
    std::vector<char> block(static_cast<size_t>(bytes_to_read) + 1, '\0');
    uint64_t count = 0;
    int32_t code = object->Read(static_cast<uint64_t>(int64_t{offset}),
                                bytes_to_read, block.data(), &count);
    VELK_LOGF_TRACE(
        "[VelkStorageStreamFile::Pimp][DoReadImpl] Read,offset:%d, "
        "bytes_to_read:%u, bytes_readed:%" PRId64,
        offset, bytes_to_read, static_cast<int64_t>(count));
    // The data includes the closing NUL: asking for 100 bytes when 10 remain gives 11 bytes of
    // data. A read that finds nothing still succeeds, with empty data, so take the end of the file
    // from that and not from an error.
    if (code == kArcaOk && count > 0) {
      block[count] = '\0';
      event->data.assign(block.data(), static_cast<uint32_t>(count + 1));
    } else if (code != kArcaOk) {
      VELK_LOGF_ERROR(
          "[VelkStorageStreamFile::Pimp][DoReadImpl] Read Error, "
          "code:%d",
          code);
      event->result = kFailure;
      RecordQos(kQosRead, code);
    }
  }
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
}

// A known size wins, including bytes appended through this stream. Otherwise the host is asked by
// file name, and 0 is returned if it has no answer.
uint64_t VelkStorageStreamFile::Pimpl::GetSize() {
  uint64_t size = size_;
  if (size != 0) return size;
  if (host_ != nullptr && host_->GetDescribedFileSize(file_name_, &size)) {
    return size;
  }
  return 0;
}

// Empties the deque and reports what was interrupted. Dropped writes get no event, so the return
// value is the only sign of them, and it takes precedence over a running read. A write already
// taken by DoWriteImpl is no longer in the deque and shows only through the object's operation
// state.
VelkResult VelkStorageStreamFile::Pimpl::Cancel() {
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][VelkStorageStreamFile::Pimp::Cancel] Call");
  if (host_ != nullptr)
    host_->RemoveOpenStreamFile(VelkString(file_name_.c_str()));
  std::shared_ptr<VelkArcaObject> object;
  bool dropped = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    dropped = !pending_writes_.empty();
    pending_writes_.clear();
    object = object_;
  }
  uint32_t state = 0;
  if (dropped) {
    if (object) object->TakeOperationState(&state);
    return kErrorWritesCancelled;
  }
  if (!object) return kSuccess;
  object->TakeOperationState(&state);
  if (state == kArcaOperationWrite) return kErrorWritesCancelled;
  if (state == kArcaOperationRead) return kErrorReadsCancelled;
  return kSuccess;
}

VelkResult VelkStorageStreamFile::Pimpl::Close() {
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][VelkStorageStreamFile::Pimp::Close] Call");
  first_access_done_ = false;
  VelkResult result = Cancel();
  // The order of the tests matters: if Cancel stopped something, the flag is left set and nothing
  // is moved, so a later Close can still do the move. The result returned does not cover the move,
  // whose failure appears only in the log and the QoS record.
  if (result == kSuccess && temp_in_use_.exchange(false) && !deleted_) {
    // The file's own handle is stopped now: the move takes fresh ones, and
    // replaces what lies under the file's name. Copy removes the temporary
    // object only once the file's name holds its bytes.
    auto self = shared_from_this();
    uint32_t queue = 0;
    AsyncPostQueuedTask(
        [self] {
          VelkArcaObject temp(self->record_, self->temp_name_,
                              self->storage_id_);
          int32_t code = temp.Copy(self->file_name_, true);
          self->RecordQos(kQosRename, code);
          if (code != kArcaOk) {
            VELK_LOGF_ERROR(
                "[VelkRemoteStorage][VelkStorageStreamFile::Pimp::Close] move "
                "of %s onto %s failed, error_code:%d",
                self->temp_name_.c_str(), self->file_name_.c_str(), code);
          }
        },
        self, queue);
  }
  return result;
}

// Returns the result directly and fires no event. file_name_ is const, so this stream and its
// events keep the old name afterwards. Unlike the move in Close, it doesn't pass the flag that
// replaces an existing target.
VelkResult VelkStorageStreamFile::Pimpl::AsyncRename(VelkString new_name) {
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkStorageStreamFile::Pimp::AsyncRename] "
      "Callold_name:%s, new_name:%s",
      file_name_.c_str(), new_name.c_str());
  std::shared_ptr<VelkArcaObject> object = Object();
  if (!object) return kFailure;
  int32_t code = object->Copy(new_name.c_str());
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkStorageStreamFile::Pimp::AsyncRename]Rename "
      "old_name:%s, new_name:%s, error_code:%d",
      file_name_.c_str(), new_name.c_str(), code);
  RecordQos(kQosRename, code);
  if (code != kArcaOk) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkStorageStreamFile::Pimp::AsyncRename] Rename "
        "error old_name:%s, new_name:%s, error_code:%d",
        file_name_.c_str(), new_name.c_str(), code);
    return kFailure;
  }
  return kSuccess;
}

// Reported under the write kind, on success as well as failure. If it fails, deleted_ stays unset
// and Close may still move a temporary object into place.
VelkResult VelkStorageStreamFile::Pimpl::Delete() {
  VELK_LOG_TRACE(
      "[VelkRemoteStorage][VelkStorageStreamFile::Pimp::Delete] Call");
  std::shared_ptr<VelkArcaObject> object = Object();
  if (!object) return kFailure;
  int32_t code = object->Delete();
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage][VelkStorageStreamFile::Pimp::Delete] delete "
      "name:%s, error_code:%d",
      file_name_.c_str(), code);
  RecordQos(kQosWrite, code);
  if (code != kArcaOk) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][VelkStorageStreamFile::Pimp::Delete] delete "
        "name:%s, error_code:%d",
        file_name_.c_str(), code);
    return kFailure;
  }
  deleted_ = true;
  return kSuccess;
}

// ---- The public object

VelkStorageStreamFile* VelkStorageStreamFile::Create(
    const VelkString& filename, const VelkStreamFileOption& option,
    StreamFileHost* host) {
  // The object ends itself in Release, so callers must never delete it directly.
  return new VelkStorageStreamFile(filename, option, host);
}

VelkStorageStreamFile::VelkStorageStreamFile(const VelkString& filename,
                                             const VelkStreamFileOption& option,
                                             StreamFileHost* host)
    : filename_(filename),
      pimpl_(std::make_shared<Pimpl>(filename, option, host)) {}

VelkStorageStreamFile::~VelkStorageStreamFile() = default;

uint64_t VelkStorageStreamFile::GetComponentVersion() { return 0; }

int32_t VelkStorageStreamFile::Release() {
  // fetch_sub returns the count before the subtraction: going from 2 to 1 returns 1 and keeps the
  // object. At 0 the object is gone, and the caller must not touch it again.
  const uint32_t left = reference_count_.fetch_sub(1) - 1;
  if (left != 0) return static_cast<int32_t>(left);
  if (pimpl_) {
    // This is Cancel and not Close, so a temporary object replaces the file only if Close was
    // called earlier.
    pimpl_->Cancel();
    // Tasks still queued find no handle and end without an event.
    pimpl_->DropObject();
  }
  delete this;
  return 0;
}

// The reference points into this object and ends with the last Release.
const VelkString& VelkStorageStreamFile::GetFilename() { return filename_; }

VelkResult VelkStorageStreamFile::AsyncRead(int32_t offset,
                                            uint32_t bytes_to_read,
                                            const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncRead, offset, bytes_to_read, user_data);
}

VelkResult VelkStorageStreamFile::AsyncWrite(const void* buff,
                                             uint32_t bytes_to_write,
                                             const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncWrite, buff, bytes_to_write, user_data);
}

uint64_t VelkStorageStreamFile::GetSize() {
  return ForwardOr(pimpl_, &Pimpl::GetSize);
}

VelkResult VelkStorageStreamFile::Close() {
  return ForwardOr(pimpl_, &Pimpl::Close);
}

// The result is discarded here; Close returns it, for callers who need to know whether reads or
// writes were stopped.
void VelkStorageStreamFile::Cancel() { ForwardOr(pimpl_, &Pimpl::Cancel); }

// Each call needs a matching Release, or the stream is never freed.
void VelkStorageStreamFile::AddReference() { reference_count_.fetch_add(1); }

VelkResult VelkStorageStreamFile::Open() {
  return ForwardOr(pimpl_, &Pimpl::Open);
}

VelkResult VelkStorageStreamFile::AsyncRename(VelkString new_name) {
  return ForwardOr(pimpl_, &Pimpl::AsyncRename, std::move(new_name));
}

VelkResult VelkStorageStreamFile::Delete() {
  return ForwardOr(pimpl_, &Pimpl::Delete);
}

}  // namespace velk
