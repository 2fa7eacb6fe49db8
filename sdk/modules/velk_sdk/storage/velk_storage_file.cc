#include "sdk/modules/velk_sdk/storage/velk_storage_file.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/critical_section.h"
#include "platform/file_error.h"
#include "platform/paths.h"
#include "platform/read_write_file.h"
#include "platform/sync_event.h"
#include "platform/thread.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/file_util.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/storage/storage_file_name.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

struct AsyncReadRequest {
  uint32_t length = 0;
  std::string user_data;
};

struct AsyncWriteRequest {
  std::vector<uint8_t> bytes;
  std::string user_data;
};

// A buffer of up to 100 MiB; false when the memory is not there, so no
// allocation failure leaves the library as an exception.
bool Allocate(std::vector<uint8_t>* buffer, uint32_t size) {
  try {
    buffer->resize(size);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

fs::path NativePath(const std::u16string& path) {
  return fs::path(platform::WidePathToNative(path));
}

// One direction's requests and the thread that serves them in order. The
// game's thread pushes and stops; the queue's thread serves. `lock_` guards
// `queue_` only.
template <typename Request>
class TransferQueue {
 public:
  using Serve = std::function<void(const Request&)>;

  explicit TransferQueue(const char* name) : name_(name) {}
  TransferQueue(const TransferQueue&) = delete;
  TransferQueue& operator=(const TransferQueue&) = delete;

  // Starts the thread for the first request; false when none could be made.
  bool EnsureThread(Serve serve) {
    if (thread_.started()) return true;
    stop_ = false;
    if (thread_.Start([this, serve] { Run(serve); })) return true;
    stop_ = true;
    return false;
  }

  void Push(Request request) {
    ++outstanding_;
    {
      std::lock_guard<std::mutex> lock(lock_);
      queue_.push_back(std::move(request));
    }
    wake_.Set();
  }

  // Whether a request is queued or still being served (its event not yet
  // fired).
  bool busy() const { return outstanding_ > 0; }
  // From the request being served: whether none waits behind it.
  bool ServingLast() const { return outstanding_ == 1; }

  // Lets the thread end after the request it serves, without waiting for it.
  void RequestStop() {
    stop_ = true;
    wake_.Set();
  }

  // Waits for the thread; answers the requests still queued, never served.
  std::deque<Request> Stop() {
    RequestStop();
    if (thread_.started()) thread_.Join();
    std::deque<Request> left;
    std::lock_guard<std::mutex> lock(lock_);
    left.swap(queue_);
    return left;
  }

 private:
  void Run(const Serve& serve) {
    VELK_LOGF_TRACE("[VelkRemoteStorage][%s] Call, %d", name_,
                    static_cast<int>(thread_.id()));
    while (!stop_) {
      bool empty;
      {
        std::lock_guard<std::mutex> lock(lock_);
        empty = queue_.empty();
      }
      if (empty && (!wake_.Wait() || stop_)) break;
      while (!stop_) {
        Request request;
        size_t waiting;
        {
          std::lock_guard<std::mutex> lock(lock_);
          if (queue_.empty()) break;
          waiting = queue_.size();
          request = std::move(queue_.front());
          queue_.pop_front();
        }
        VELK_LOGF_TRACE("[VelkRemoteStorage][%s] list_size:%d", name_,
                        static_cast<int>(waiting));
        serve(request);
        --outstanding_;
      }
    }
    VELK_LOGF_TRACE("[VelkRemoteStorage][%s] End", name_);
  }

  const char* const name_;
  std::atomic<bool> stop_{true};
  std::atomic<size_t> outstanding_{0};
  std::mutex lock_;
  platform::SyncEvent wake_{false, false};
  std::deque<Request> queue_;  // guarded by lock_
  platform::Thread thread_;
};

}  // namespace

// The game's thread calls the operations; one reader and one writer thread
// serve the queues. `transfer_lock_` guards `file_` and its position; each
// queue's lock guards only that queue. Lock order: transfer lock, then the
// helper's description lock.
class VelkStorageFile::Pimpl {
 public:
  Pimpl(StorageXkqHelper* helper, const VelkString& file_name)
      : helper_(helper), file_name_(file_name) {}

  // What was written is saved, as by Close; the transfers still queued are
  // then answered as on a closed file, so each call that answered 0 has its
  // event.
  ~Pimpl() {
    std::deque<AsyncReadRequest> reads = reads_.Stop();
    std::deque<AsyncWriteRequest> writes = writes_.Stop();
    {
      std::lock_guard<platform::CriticalSection> lock(transfer_lock_);
      if (file_.valid()) helper_->SaveClosedFileDescription();
      CommitLocked();
    }
    for (const AsyncReadRequest& request : reads) ServeRead(request);
    for (const AsyncWriteRequest& request : writes) ServeWrite(request);
  }

  // The game let go of the file: nothing more is served. Answers whether the
  // end must wait for a later frame: inside an event handler the event queue
  // is held by this thread, and a transfer still running fires its event
  // into that queue, so waiting for it here would never end.
  bool StopServingForALaterEnd() {
    reads_.RequestStop();
    writes_.RequestStop();
    if (!reads_.busy() && !writes_.busy()) return false;
    bool delivering = false;
    CallbackMgr::Instance().TryWithQueueLocked(
        [&delivering](bool under_way) { delivering = under_way; });
    return delivering;
  }

  VelkResult initialize(bool create) {
    last_system_error_ = 0;
    VelkResult result = Open(create);
    if (result != kSuccess) {
      reads_.Stop();
      writes_.Stop();
    }
    return result;
  }

  uint32_t last_system_error() const { return last_system_error_; }

  const VelkString& GetFilename() const { return file_name_; }

  uint32_t Read(void* buffer, uint32_t size, VelkResult* result) {
    VELK_LOG_TRACE("[VelkRemoteStorage][Read]");
    if (result != nullptr) *result = kErrorReadFailed;
    std::lock_guard<platform::CriticalSection> lock(transfer_lock_);
    if (buffer == nullptr || !file_.valid() || file_name_.size() == 0) {
      VELK_LOG_ERROR(
          "[VelkRemoteStorage][Read]buff == null or file_handle_ == NULL or "
          "file_name_.size() == 0");
      return 0;
    }
    uint32_t done = 0;
    while (done < size) {
      int error = 0;
      long n =
          file_.Read(static_cast<uint8_t*>(buffer) + done, size - done, &error);
      if (n < 0) {
        VELK_LOGF_ERROR(
            "[VelkRemoteStorage][Read]Read file failed, getlastError = %d;",
            static_cast<int>(platform::Win32ErrorOfErrno(error)));
        return done;
      }
      if (n == 0) break;
      done += static_cast<uint32_t>(n);
    }
    if (result != nullptr) *result = kSuccess;
    return done;
  }

  uint32_t Write(const void* buffer, uint32_t size, VelkResult* result) {
    VELK_LOG_TRACE("[VelkRemoteStorage][Write]");
    if (result != nullptr) *result = kErrorWriteFailed;
    std::lock_guard<platform::CriticalSection> lock(transfer_lock_);
    if (buffer == nullptr || !file_.valid() || file_name_.size() == 0) {
      VELK_LOG_TRACE(
          "[VelkRemoteStorage][Write]buff == null || file_handle_ == "
          "INVALID_HANDLE_VALUE|| file_name_.size() == 0;");
      return 0;
    }
    std::u16string folder = ParentFolderOfFile();
    if (!IsDirectory(folder)) {
      bool made = CreateDirectoryRecursively(folder);
      VELK_LOG_TRACE(
          "[VelkRemoteStorage][Write]Directory: {} is not exist, "
          "SmartCreateDirectory = {}",
          folder, made ? 1 : 0);
    }
    int error = 0;
    long n = file_.Write(buffer, size, &error);
    if (n < 0) {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage][FileWrite]write file failed, getlastError = "
          "%d;",
          static_cast<int>(platform::Win32ErrorOfErrno(error)));
      return 0;
    }
    uint32_t written = static_cast<uint32_t>(n);
    if (written != size) {
      VELK_LOG_ERROR(
          "[VelkRemoteStorage][Write]write file len error,file:{}, "
          "bytes_to_write:{}, written_len:{}getlastError:{}",
          file_name_.c_str(), size, written,
          platform::Win32ErrorOfErrno(error));
      return written;
    }
    // The file ends where this write ended: a game rewrites a save from
    // its start and relies on the old tail being gone.
    if (!file_.TruncateAtPosition(&error)) {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage][FileWrite]SetEndOfFile failed, getlastError = "
          "%lu;",
          static_cast<unsigned long>(platform::Win32ErrorOfErrno(error)));
      return written;
    }
    StorageFileDescription description;
    if (helper_->GetFileDescription(&description, wide_name_)) {
      description.modify = u"1";
      helper_->SetFileDescription(description);
    }
    if (result != nullptr) *result = kSuccess;
    return written;
  }

  VelkResult AsyncRead(uint32_t bytes_to_read, const VelkString& user_data) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][AsyncRead] Call,bytes_to_read:%d,user_data:%s",
        bytes_to_read, user_data.c_str());
    if (bytes_to_read == 0) {
      VELK_LOG_TRACE("[VelkRemoteStorage][AsyncRead]bytes_to_read == 0");
      return kFailure;
    }
    if (bytes_to_read > kMaxAsyncFileTransfer) {
      VELK_LOG_TRACE(
          "[VelkRemoteStorage][AsyncRead]read bytes more than 100MB");
      return kFailure;
    }
    if (!reads_.EnsureThread(
            [this](const AsyncReadRequest& request) { ServeRead(request); })) {
      VELK_LOG_TRACE("[VelkRemoteStorage][AsyncRead]Create thread failed");
      return kFailure;
    }
    reads_.Push({bytes_to_read, user_data.c_str()});
    return kSuccess;
  }

  VelkResult AsyncWrite(const void* buffer, uint32_t bytes_to_write,
                        const VelkString& user_data) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][AsyncWrite] Call,bytes_to_write:%d,userdata:%s",
        bytes_to_write, user_data.c_str());
    if (bytes_to_write == 0 || buffer == nullptr) {
      VELK_LOG_TRACE(
          "[VelkRemoteStorage][AsyncWrite]bytes_to_read == 0 || buffer == "
          "NULL");
      return kFailure;
    }
    if (bytes_to_write > kMaxAsyncFileTransfer) {
      VELK_LOG_TRACE(
          "[VelkRemoteStorage][AsyncWrite]write buffer more than 100MB");
      return kFailure;
    }
    if (!writes_.EnsureThread([this](const AsyncWriteRequest& request) {
          ServeWrite(request);
        })) {
      VELK_LOG_TRACE("[VelkRemoteStorage][AsyncWrite]Create thread failed");
      return kFailure;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    AsyncWriteRequest request;
    if (!Allocate(&request.bytes, bytes_to_write)) {
      VELK_LOG_ERROR("[VelkStorageFile][AsyncWrite]new buffer failed");
      return kFailure;
    }
    std::copy(bytes, bytes + bytes_to_write, request.bytes.begin());
    request.user_data = user_data.c_str();
    writes_.Push(std::move(request));
    return kSuccess;
  }

  uint32_t GetSize() {
    std::lock_guard<platform::CriticalSection> lock(transfer_lock_);
    uint64_t size = 0;
    if (!file_.valid() || !file_.Size(&size, nullptr)) {
      VELK_LOG_ERROR(
          "[VelkRemoteStorage][GetSize]file_handle_ == INVALID_HANDLE_VALUE");
      return 0;
    }
    return static_cast<uint32_t>(size);
  }

  // The description first, then the file: the commit's syncs carry the
  // journal line to the disk with the file. A kill between the two leaves a
  // record that says changed for the old file (sent again, harmless) or
  // names a new file never put in place (dropped at the next start).
  void Close() {
    std::lock_guard<platform::CriticalSection> lock(transfer_lock_);
    helper_->SaveClosedFileDescription();
    CommitLocked();
  }

 private:
  VelkResult Open(bool create) {
    if (file_name_.size() == 0) {
      VELK_LOG_ERROR("[VelkRemoteStorage][initialize]file_name_.size() == 0;");
      return kErrorFileNotFound;
    }
    std::string normalized = NormalizeStorageFileName(file_name_.c_str());
    file_name_ = normalized.c_str();
    wide_name_ = Utf8ToWide(normalized);
    if (wide_name_.empty() || !IsStorageNameInsideFolder(wide_name_)) {
      VELK_LOG_ERROR(
          "[VelkStorageFile][initialize]file name leaves the files folder: "
          "{};",
          normalized);
      return create ? kErrorCreateFileFailed : kErrorOpenFileFailed;
    }
    if (!IsStorageNameOfAFile(wide_name_)) {
      VELK_LOG_ERROR(
          "[VelkStorageFile][initialize]file name names a folder: {};",
          normalized);
      return create ? kErrorCreateFileFailed : kErrorOpenFileFailed;
    }
    if (!IsStorageNameWithoutDotPart(wide_name_)) {
      VELK_LOG_ERROR(
          "[VelkStorageFile][initialize]file name has a \".\" part, name "
          "it without: {};",
          normalized);
      return create ? kErrorCreateFileFailed : kErrorOpenFileFailed;
    }
    std::u16string files_folder;
    if (helper_->GetFileFullPath(u"", &files_folder) != kSuccess) {
      VELK_LOG_ERROR("[VelkStorageFile][initialize]no user data folder yet");
      return kFailure;
    }
    try {
      full_path_ = files_folder + wide_name_;
      // A folder of that name holds other saves: the close could never put
      // the file in its place.
      if (create && IsDirectory(full_path_)) {
        VELK_LOG_ERROR("[VelkStorageFile][initialize]a folder is there: {};",
                       full_path_);
        return kErrorCreateFileFailed;
      }
      std::u16string folder = ParentFolderOfFile();
      if (create && !IsDirectory(folder) &&
          !CreateDirectoryRecursively(folder)) {
        return kErrorFileDelete;
      }
      VELK_LOG_TRACE("[VelkRemoteStorage][initialize]file full path: {};",
                     full_path_);
      std::error_code code;
      if (!create && !fs::exists(NativePath(full_path_), code)) {
        last_system_error_ = platform::kWin32FileNotFound;
        return kErrorFileNotFound;
      }
    } catch (const std::exception& e) {
      VELK_LOGF_ERROR("[VelkRemoteStorage][initialize]filesystem_error: %s",
                      e.what());
      return kFailure;
    }
    int error = 0;
    bool opened;
    {
      std::lock_guard<platform::CriticalSection> lock(transfer_lock_);
      opened =
          file_.Open(platform::WidePathToNative(full_path_), create, &error);
    }
    if (!opened) {
      last_system_error_ = platform::Win32ErrorOfErrno(error);
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage][initialize]CreateFile:%s failed; getlastError "
          "= %d;",
          file_name_.c_str(), static_cast<int>(last_system_error_));
      return kFailure;
    }
    StorageFileDescription description;
    bool described = helper_->GetFileDescription(&description, wide_name_);
    if (!create) {
      if (!described) {
        VELK_LOGF_TRACE(
            "[VelkRemoteStorage][initialize]file not int description file: "
            "%s;",
            file_name_.c_str());
        return kErrorFileNotFound;
      }
      return kSuccess;
    }
    if (described) {
      description.remove = u"0";
      description.no_upload = u"0";
      description.modify = u"0";
    } else {
      description = StorageFileDescription();
      description.file_name = wide_name_;
    }
    helper_->SetFileDescription(description);
    return kSuccess;
  }

  // With the transfer lock held: puts what was written in place. A kill
  // before it leaves the old file whole; a description that names a file
  // never put in place is dropped at the next start.
  void CommitLocked() {
    if (!file_.valid()) return;
    int error = 0;
    if (!file_.Commit(&error)) {
      VELK_LOGF_ERROR(
          "[VelkStorageFile][Close]file not saved: %s; getlastError = %d;",
          file_name_.c_str(),
          static_cast<int>(platform::Win32ErrorOfErrno(error)));
    }
  }

  // The folder that holds the file: the files folder and the name's
  // folders.
  std::u16string ParentFolderOfFile() const {
    size_t last = full_path_.find_last_of(u"\\/");
    return last == std::u16string::npos ? full_path_
                                        : full_path_.substr(0, last + 1);
  }

  // Where the next transfer happens: the file's own position while it is
  // open, else where the queue's own count stands.
  uint32_t TransferStart(uint32_t queued_offset) {
    uint64_t position = 0;
    if (file_.valid() && file_.Position(&position, nullptr)) {
      return static_cast<uint32_t>(position);
    }
    return queued_offset;
  }

  void ServeRead(const AsyncReadRequest& request) {
    auto* event = new velk_event::AsyncReadFileResult();
    VelkResult result = kSuccess;
    uint32_t start;
    {
      // Size, position and read as one step, so no other transfer moves
      // the position in between.
      std::lock_guard<platform::CriticalSection> lock(transfer_lock_);
      uint32_t size = GetSize();
      uint32_t chunk = std::min(size, request.length);
      start = TransferStart(read_offset_);
      std::vector<uint8_t> buffer;
      if (start < size && !Allocate(&buffer, chunk)) {
        // Up to 100 MiB may not be there: the request fails, the next
        // ones are still served.
        VELK_LOG_TRACE(
            "[VelkRemoteStorage][AsyncFileReadCallBack]new buffer failed");
        result = kErrorReadFailed;
      } else if (start < size) {
        uint32_t count = Read(buffer.data(), chunk, &result);
        if (count == 0 || result != kSuccess) {
          VELK_LOG_TRACE(
              "[VelkRemoteStorage][AsyncFileReadCallBack]read number != "
              "bytes_to_read");
        } else if (!event->data.assign(
                       reinterpret_cast<const char*>(buffer.data()), count)) {
          result = kErrorReadFailed;
        }
        read_offset_ = start + count;
      }
    }
    event->result = result;
    event->filename = file_name_;
    event->offset = start;
    event->try_read_length = request.length;
    event->user_data = request.user_data.c_str();
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][AsyncFileReadCallBack]result:%d, "
        "try_read_length:%d, start_pos:%d, user_data:%s, filename:%s",
        static_cast<int>(result), request.length, start,
        request.user_data.c_str(), file_name_.c_str());
    CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
  }

  void ServeWrite(const AsyncWriteRequest& request) {
    VelkResult result = kSuccess;
    uint32_t length = static_cast<uint32_t>(request.bytes.size());
    uint32_t start;
    uint32_t written;
    {
      std::lock_guard<platform::CriticalSection> lock(transfer_lock_);
      start = TransferStart(write_offset_);
      written = Write(request.bytes.data(), length, &result);
      write_offset_ = start + written;
      // The bytes go to the disk here, on the worker, so the Close on the
      // game's thread that saves them has no data left to wait for; a
      // failure shows there, where the save is told. Once for a run of
      // queued writes, after the last: a sync per chunk would hold the
      // game's calls on this lock once a chunk.
      if (written > 0 && file_.valid() && writes_.ServingLast()) {
        file_.Flush(nullptr);
      }
    }
    if (written == 0 || result != kSuccess) {
      VELK_LOG_TRACE(
          "[VelkRemoteStorage][[AsyncFileWriteCallBack] Write Failed");
    }
    auto* event = new velk_event::AsyncWriteFileResult();
    event->result = result;
    event->filename = file_name_;
    event->offset = start;
    event->try_write_length = length;
    event->written_length = written;
    event->user_data = request.user_data.c_str();
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][AsyncFileWriteCallBack]result:%d, "
        "try_write_length:%d, start_pos:%d, user_data:%s,written_length:%d, "
        "filename:%s",
        static_cast<int>(result), length, start, request.user_data.c_str(),
        written, file_name_.c_str());
    CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
  }

  StorageXkqHelper* const helper_;
  // Written by initialize on the game's thread before any transfer thread
  // exists; read-only afterwards.
  VelkString file_name_;
  std::u16string wide_name_;
  std::u16string full_path_;
  uint32_t last_system_error_ = 0;

  platform::CriticalSection transfer_lock_;
  platform::ReadWriteFile file_;  // guarded by transfer_lock_
  uint32_t read_offset_ = 0;      // reader thread only
  uint32_t write_offset_ = 0;     // writer thread only

  // Last, so their threads end before anything they use goes.
  TransferQueue<AsyncReadRequest> reads_{"AsyncFileReadCallBack"};
  TransferQueue<AsyncWriteRequest> writes_{"AsyncFileWriteCallBack"};
};

VelkStorageFile::VelkStorageFile(StorageXkqHelper* helper,
                                 const VelkString& file_name)
    : pimpl_(std::make_shared<Pimpl>(helper, file_name)) {}

VelkStorageFile::~VelkStorageFile() = default;

VelkResult VelkStorageFile::Initialize(bool create) {
  return ForwardOr(pimpl_, &Pimpl::initialize, create);
}

uint32_t VelkStorageFile::last_system_error() const {
  return ForwardOr(pimpl_, &Pimpl::last_system_error);
}

uint64_t VelkStorageFile::GetComponentVersion() { return 0; }

int32_t VelkStorageFile::Release() {
  // The implementation then ends on the game's thread at the start of a
  // later frame, outside any handler.
  if (pimpl_ && pimpl_->StopServingForALaterEnd() &&
      Async_task_mgr::Instance().PostToMainThread(nullptr, pimpl_)) {
    pimpl_.reset();
  }
  delete this;
  return 0;
}

const VelkString& VelkStorageFile::GetFilename() {
  return pimpl_ ? pimpl_->GetFilename() : empty_name_;
}

uint32_t VelkStorageFile::Read(void* buffer, uint32_t size,
                               VelkResult* result) {
  return ForwardOr(pimpl_, &Pimpl::Read, buffer, size, result);
}

uint32_t VelkStorageFile::Write(const void* buffer, uint32_t size,
                                VelkResult* result) {
  return ForwardOr(pimpl_, &Pimpl::Write, buffer, size, result);
}

VelkResult VelkStorageFile::AsyncRead(uint32_t bytes_to_read,
                                      const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncRead, bytes_to_read, user_data);
}

VelkResult VelkStorageFile::AsyncWrite(const void* buffer,
                                       uint32_t bytes_to_write,
                                       const VelkString& user_data) {
  return ForwardOr(pimpl_, &Pimpl::AsyncWrite, buffer, bytes_to_write,
                   user_data);
}

uint32_t VelkStorageFile::GetSize() { return pimpl_ ? pimpl_->GetSize() : 0; }

void VelkStorageFile::Close() { ForwardOr(pimpl_, &Pimpl::Close); }

}  // namespace velk
