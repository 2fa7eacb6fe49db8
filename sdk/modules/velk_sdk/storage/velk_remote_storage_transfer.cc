/*
 * Moves one storage file at a time between the local working copy and the storage service, cut
 * into pieces of kSliceBytes. The two VelkRemoteStorage methods pick the local path, fill a job
 * from the current run, hand it to UploadInSlices or DownloadInRanges, and report the outcome
 * through FireSyncOperation. Both loops send through a StorageCall that CallWithAttempts retries.
 * An upload goes wherever the reply's next_offset points until the reply's flag is 1, while a
 * download counts its own blocks and stops when the file on disk has the expected size. A nonzero
 * result tells which check or step ended the transfer.
 */
#include "sdk/modules/velk_sdk/storage/velk_remote_storage_transfer.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "sdk/common/qos/sha1_digest.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_sdk/storage/storage_file_name.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage.h"
#include "sdk/modules/velk_sdk/storage/velk_remote_storage_conf.h"
#include "sdk/modules/velk_share/service/invoke.h"
#include "sdk/modules/velk_share/service/service_call.h"

namespace velk::remote_storage {
namespace {

// Stays in the reply's retcode once all attempts have failed, so a call that got no answer cannot
// be read as retcode 0.
constexpr int32_t kPresetRetcode = -1000;

std::string NativePathOf(const std::u16string& path) {
  // "\\" and "\" both separate; doubled separators name the same file.
  return platform::WidePathToNative(path);
}

// The result is 16 raw bytes, not hex text, and may hold zero bytes, so it must be handled by
// length.
std::string Md5Raw(const std::string& bytes) {
  uint8_t digest[16];
  Md5Digest(bytes.data(), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

// One slice as the file holds it: its bytes and their MD5, or a failed read;
// none once its bytes went into a request.
struct FileSlice {
  // True while the fields below describe the slice at `offset`, including one whose read failed.
  bool held = false;
  uint64_t offset = 0;
  std::string data;
  std::string md5;
  bool bad = false;
};

// Sizes the buffer for a full slice, then trims it to what arrived: in a file of one and a half
// slices, the second call keeps half a slice. An offset at or past the end gives empty data and is
// not marked bad.
void ReadSlice(std::ifstream* in, uint64_t offset, FileSlice* slice) {
  slice->held = true;
  slice->offset = offset;
  slice->data.assign(kSliceBytes, '\0');
  // A short read leaves the fail bit set, and seekg does nothing while it is set, so a later read
  // at an earlier offset would bring no bytes.
  in->clear();
  in->seekg(static_cast<std::streamoff>(offset));
  in->read(slice->data.data(), static_cast<std::streamsize>(kSliceBytes));
  // Only bad() counts as a failure, because reaching the end of the file in the last slice also
  // sets the fail bit.
  slice->bad = in->bad();
  if (slice->bad) return;
  slice->data.resize(
      static_cast<size_t>(std::max<std::streamsize>(in->gcount(), 0)));
  slice->md5 = Md5Raw(slice->data);
}

// One request, up to 3 attempts; `reset` presets the reply before each.
template <typename Reply, typename Reset>
bool CallWithAttempts(const StorageCall& call, const char* log_name,
                      const std::string& method,
                      const google::protobuf::MessageLite& request,
                      Reply* reply, Reset reset) {
  // Attempts follow each other without a pause and send the same request. Success here means only
  // that the exchange went through; the reply's retcode is left to the caller.
  for (int attempt = 1; attempt <= kTransferAttempts; ++attempt) {
    // Drops whatever an earlier attempt left in the reply, the preset values included.
    reply->Clear();
    service::ServiceCall exchange;
    if (exchange.Run([&](int* http_status, int* error_code) {
          return call(method, request, reply, http_status, error_code);
        })) {
      return true;
    }
    VELK_LOGF_ERROR("[VelkRemoteStorage::%s] invoke index=%d is Fail:%d;",
                    log_name, attempt, exchange.http_status());
    // After the last attempt this is what the caller finds in the reply: the preset retcode and an
    // empty message.
    reset(reply);
  }
  return false;
}

}  // namespace

StorageCall ServiceCall() {
  return [](const std::string& method,
            const google::protobuf::MessageLite& request,
            google::protobuf::MessageLite* response, int* http_status,
            int* error_code) {
    return service::Invoke(method, request, response, http_status, error_code);
  };
}

StorageCall ServiceTransferCall() {
  return [](const std::string& method,
            const google::protobuf::MessageLite& request,
            google::protobuf::MessageLite* response, int* http_status,
            int* error_code) {
    return service::InvokeTransfer(method, request, response, http_status,
                                   error_code);
  };
}

// The credential belongs to the stamp, which creates it on first access, so it must not be freed
// here.
void StampFor(uint64_t user_id, uint64_t game_id, SessionStamp* stamp) {
  Credential* credential = stamp->mutable_credential();
  credential->set_userid(user_id);
  credential->set_gameid(game_id);
}

// Follows symbolic links and accepts regular files only; *size is 0 whenever this returns false.
// DownloadInRanges also uses it to measure how far the output file has grown.
bool LocalFileSize(const std::u16string& path, uint64_t* size) {
  *size = 0;
  struct stat st {};
  const std::string native = NativePathOf(path);
  if (stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::CalculateFileSize] CreateFile:%s fail,"
        "getlastError = %d;",
        native.c_str(), errno);
    return false;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// Gives 20 raw bytes, and writes *digest only on success. An empty file is no error and yields the
// digest of no input.
bool LocalFileSha1(const std::u16string& path, std::string* digest) {
  std::ifstream in(NativePathOf(path), std::ios::binary);
  if (!in.is_open()) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][GetFileSha] CreateFile fail, getlastError = %d;",
        errno);
    return false;
  }
  Sha1State state;
  std::vector<char> chunk(64 * 1024);
  // The last read usually falls short and fails although it delivered bytes, hence the gcount
  // test. A 100 KiB file gives 65536 bytes, then 36864 with the stream failed, then 0, which ends
  // the loop.
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) ||
         in.gcount() > 0) {
    Sha1Update(&state, chunk.data(), static_cast<size_t>(in.gcount()));
  }
  // The loop also ends on a read error, and only bad() tells that from the end of the file.
  if (in.bad()) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::GetFileSha] ReadFile fail, getlastError = %d;",
        errno);
    return false;
  }
  uint8_t out[20];
  Sha1Final(&state, out);
  digest->assign(reinterpret_cast<const char*>(out), sizeof(out));
  return true;
}

// Returns 0 only after a reply with flag 1. *size is filled in as soon as the file has been
// measured, so it is set even when a later step fails.
int32_t UploadInSlices(const SliceUpload& job, const StorageCall& call,
                       UploadFileResponse* reply, uint64_t* size) {
  *size = 0;
  // With the quota unknown, both this check and the one against the total are skipped.
  if (job.quota_known && job.available_quota <= 0) {
    VELK_LOGF_ERROR("[VelkRemoteStorage::DoUploadFile] nVailableQuato <= 0");
    return 19;
  }
  const std::string native = NativePathOf(job.local_path);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(native, ec)) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::DoUploadFile] cur_upload_file_: %s is not exsit",
        native.c_str());
    return 23;
  }
  if (!LocalFileSize(job.local_path, size)) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::DoUploadFile] CalculateFileSize false");
    return 25;
  }
  if (*size == 0) {
    VELK_LOGF_ERROR("[VelkRemoteStorage::DoUploadFile] File Size is 0");
    return 26;
  }
  // The file's own size against the quota: a file the whole quota cannot
  // hold is refused before anything is sent.
  if (job.quota_known &&
      (job.total_quota < 0 || static_cast<uint64_t>(job.total_quota) < *size)) {
    // The negative test comes before the cast, which would turn a total of -1 into an enormous
    // quota.
    VELK_LOGF_ERROR("[VelkRemoteStorage::DoUploadFile] file of %" PRIu64
                    " bytes over the quota of %d",
                    *size, job.total_quota);
    return 19;
  }
  // The division drops a partial last slice, so that slice and any offset asked for again come out
  // of kExtraSlices: two and a half slices allow 2 + kExtraSlices requests.
  const uint64_t limit = *size / kSliceBytes + kExtraSlices;

  // One request serves the whole upload; only data, data_len, offset and md5 change from slice to
  // slice.
  UploadFileRequest request;
  StampFor(job.user_id, job.game_id, request.mutable_stamp());
  request.set_check_key(job.check_key);
  request.set_server_name(job.server_name);
  request.set_server_port(job.server_port);
  std::string sha;
  // Size and SHA-1 are taken in passes of their own before the slices are read, so the file must
  // stay unchanged until the upload ends for them to match the bytes sent.
  if (!LocalFileSha1(job.local_path, &sha)) return 28;
  request.set_sha(sha);
  request.set_file_size(*size);
  VELK_LOGF_TRACE("[VelkRemoteStorage::DoUploadFile]upload begin filenameis:%s",
                  native.c_str());

  std::ifstream in(native, std::ios::binary);
  if (!in.is_open()) {
    VELK_LOGF_ERROR("[VelkRemoteStorage::DoUploadFile] _tfopen file fail!");
    return 27;
  }
  auto preset = [](UploadFileResponse* r) {
    r->set_retcode(kPresetRetcode);
    r->set_retmsg("");
  };
  reply->Clear();
  reply->set_flag(0);
  reply->set_next_offset(0);
  preset(reply);
  uint64_t offset = reply->next_offset();
  FileSlice next;
  ReadSlice(&in, offset, &next);
  // The slice after the one out is read and summed while the service takes
  // that one, so the MD5s cost the upload no time of its own. Only this
  // task touches `in` and `next` while it runs; its future, destroyed
  // first, waits for it on every way out.
  std::future<void> ahead;
  for (uint64_t count = 1;; ++count) {
    // Waits for the read-ahead before this thread looks at `next`, and rethrows anything the task
    // threw. There is nothing to wait for in the first round or when no task was started.
    if (ahead.valid()) ahead.get();
    // The service may ask for another offset than the one read ahead.
    if (!next.held || next.offset != offset) ReadSlice(&in, offset, &next);
    if (next.bad) {
      VELK_LOGF_TRACE("[VelkRemoteStorage::DoUploadFile]fread error!");
      return 28;
    }
    // Must come before the swap below, which takes the bytes out of `next`.
    request.set_data_len(next.data.size());
    request.set_offset(offset);
    request.set_md5(next.md5);
    // Swapped, not copied: the read-ahead refills the request's old block.
    request.mutable_data()->swap(next.data);
    // With no read-ahead, next.offset still names the slice just sent. If the service asked for
    // that offset again, the swapped-in old block would pass for its bytes.
    next.held = false;
    // Assumes the service will want the next bytes in order. For two and a half slices, the third
    // slice ends exactly at *size and starts no read-ahead.
    const uint64_t following = offset + request.data_len();
    if (following < *size) {
      try {
        // `following` is captured by value because the task may still be running when this round's
        // scope ends; it is waited for at the top of the next round.
        ahead = std::async(std::launch::async, [&in, &next, following] {
          ReadSlice(&in, following, &next);
        });
      } catch (const std::system_error&) {
        // No thread to spare: the next slice is read when it is due.
      }
    }
    if (!CallWithAttempts(call, "DoUploadFile", "StorageServer.UploadFile",
                          request, reply, preset)) {
      return 29;
    }
    if (reply->flag() == 1) {
      VELK_LOGF_TRACE(
          "[VelkRemoteStorage::DoUploadFile]upload end filenameis:%s",
          native.c_str());
      return 0;
    }
    // Stops a service that keeps asking for offsets without ever setting the flag. The test
    // follows the reply, so `limit` requests do go out.
    if (count >= limit) {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage::DoUploadFile]nBlockCountis to big;"
          "nBlockCount:%" PRIu64 "; nTocalBlockCount:%" PRIu64,
          count, limit);
      return 30;
    }
    // Has to be taken now, since the next CallWithAttempts clears the reply.
    offset = reply->next_offset();
    preset(reply);
  }
}

// Returns 0 once the file on disk is exactly expected_size bytes long. An error part way leaves
// the blocks already written in place.
int32_t DownloadInRanges(const RangedDownload& job, const StorageCall& call,
                         DownLoadFileResponse* reply) {
  const std::string native = NativePathOf(job.local_path);
  const std::string folder = platform::DirName(native);
  std::error_code ec;
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    bool made = std::filesystem::create_directories(folder, ec);
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage::DoDownloadFile] Directory: %s is not exist,"
        "SmartCreateDirectory = %d",
        folder.c_str(), made ? 1 : 0);
    // create_directories also returns false when it had nothing to create, so the folder itself is
    // checked again instead of relying on `made`.
    if (!std::filesystem::is_directory(folder, ec)) return 8;
  }
  VELK_LOGF_TRACE(
      "[VelkRemoteStorage::DoDownloadFile] download file: %s bengin",
      native.c_str());
  // Empties an existing file before the first request is sent; the size checks below rely on
  // starting from zero.
  std::FILE* out = std::fopen(native.c_str(), "wb");
  if (out == nullptr) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage][WriteDate]open file fail, getlastError = %d;",
        errno);
    return 10;
  }
  // Closes the file on every return below.
  struct Closer {
    std::FILE* file;
    ~Closer() { std::fclose(file); }
  } closer{out};
  reply->Clear();
  reply->set_retcode(0);
  // The file just created is already the complete result, so no request is needed.
  if (job.expected_size == 0) {
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage][WriteDate]cur_downloadfile_size_ == 0");
    return 0;
  }
  DownLoadFileRequest request;
  StampFor(job.user_id, job.game_id, request.mutable_stamp());
  request.set_path(job.server_path);
  auto preset = [](DownLoadFileResponse* r) {
    r->set_retcode(kPresetRetcode);
    r->set_retmsg("");
  };
  uint64_t held = 0;
  for (uint64_t block = 0;; ++block) {
    char range[64];
    // Both ends of a byte range are inclusive, hence the -1: block 1 runs from kSliceBytes to 2 *
    // kSliceBytes - 1. Two 20-digit numbers make at most 47 characters, which fits the buffer.
    std::snprintf(range, sizeof(range), "bytes=%" PRIu64 "-%" PRIu64,
                  block * kSliceBytes, block * kSliceBytes + kSliceBytes - 1);
    VELK_LOGF_TRACE("[VelkRemoteStorage::DoDownloadFile] szRange: %s", range);
    request.set_range(range);
    preset(reply);
    if (!CallWithAttempts(call, "DoDownloadFile", "StorageServer.DownLoadFile",
                          request, reply, preset)) {
      return 11;
    }
    VELK_LOGF_TRACE(
        "[VelkRemoteStorage::DoDownloadFile] invoke  is Success!"
        "m_Downloadresp.retcode = %d;retmsg = %s",
        reply->retcode(), reply->retmsg().c_str());
    // A refusal that arrived as a proper reply is final; only failed exchanges are retried.
    if (reply->retcode() != 0) return 12;
    // The flush matters because the size is next read from the file system, which does not see
    // bytes still in the stdio buffer.
    const std::string& data = reply->data();
    if (!data.empty() &&
        (std::fwrite(data.data(), 1, data.size(), out) != data.size() ||
         std::fflush(out) != 0)) {
      return 10;
    }
    uint64_t size = 0;
    if (!LocalFileSize(job.local_path, &size)) {
      VELK_LOGF_ERROR(
          "[VelkRemoteStorage::DoDownloadFile] CalculateFileSize Fail!");
      return 13;
    }
    // With two and a half slices expected and full blocks arriving, the size goes through one, two
    // and two and a half slices, and the third request is the last.
    if (size == job.expected_size) return 0;
    // A block that brought nothing would be asked for forever, and one past
    // the expected size never meets it.
    if (size <= held || size > job.expected_size) {
      VELK_LOGF_ERROR("[VelkRemoteStorage::DoDownloadFile] block %" PRIu64
                      " leaves %" PRIu64 " of %" PRIu64 " bytes",
                      block, size, job.expected_size);
      return 12;
    }
    held = size;
  }
}

}  // namespace velk::remote_storage

namespace velk {

// Needs the current file name and file_create_info_ in run_ beforehand. Every branch, early
// refusals included, ends in FireSyncOperation.
void VelkRemoteStorage::DoUploadFile() {
  upload_start_tick_ = outside().tick_ms ? outside().tick_ms() : 0;
  int32_t result = 0;
  if (run_.cur_upload_file_.empty()) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::DoUploadFile] cur_upload_file_ length:%zu",
        run_.cur_upload_file_.size());
    result = 20;
  } else if (run_.cur_upload_file_ != kDescriptionConfName &&
             !IsStorageNameInsideFolder(run_.cur_upload_file_)) {
    VELK_LOGF_ERROR(
        "VelkRemoteStorage::DoUploadFile]filesystem_error: %s leaves the "
        "working copy",
        WideToUtf8(run_.cur_upload_file_).c_str());
    result = 24;
  } else {
    remote_storage::SliceUpload job;
    // The description file lies at the root of the working copy, all other files under its files
    // folder.
    job.local_path = run_.cur_upload_file_ == kDescriptionConfName
                         ? copy_dir_ + u"/" + kDescriptionConfName
                         : copy_dir_ + u"/files/" + run_.cur_upload_file_;
    job.user_id = user_id_;
    job.game_id = game_id_;
    job.check_key = run_.file_create_info_.check_key;
    job.server_name = run_.file_create_info_.server_name;
    job.server_port = run_.file_create_info_.server_port;
    // When GetQuota returns false, UploadInSlices runs without its quota checks.
    job.quota_known = GetQuota(&job.total_quota, &job.available_quota);
    uint64_t size = 0;
    result = remote_storage::UploadInSlices(
        job, remote_storage::ServiceTransferCall(), &upload_resp_, &size);
    // Keeps the low 32 bits only: 5368709120 bytes are stored as 1073741824. It is 0 if the file
    // was never measured.
    upload_total_size_ = size & 0xFFFFFFFFu;
  }
  VELK_LOGF_TRACE("[VelkRemoteStorage::DoUploadFile]retcode:%d; retMsg:%s",
                  upload_resp_.retcode(), upload_resp_.retmsg().c_str());
  FireSyncOperation(kRemoteStorageOpUploadFile, result, &upload_resp_);
}

void VelkRemoteStorage::DoDownloadFile() {
  download_start_tick_ = outside().tick_ms ? outside().tick_ms() : 0;
  int32_t result = 0;
  const bool description = run_.cur_download_file_ == kDescriptionConfName;
  // Only builds a string; the name is checked below before the path is used on disk.
  const std::u16string local =
      description ? copy_dir_ + u"/" + kDescriptionConfName
                  : copy_dir_ + u"/files/" + run_.cur_download_file_;
  if (run_.cur_download_file_.empty() || run_.download_version_.empty()) {
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::DoDownloadFile] cur_download_file_ =%s;"
        "download_version_=%s",
        WideToUtf8(run_.cur_download_file_).c_str(),
        run_.download_version_.c_str());
    result = run_.cur_download_file_.empty() ? 4 : 5;
  } else if (!description &&
             !IsStorageNameInsideFolder(run_.cur_download_file_)) {
    // A name from the server's description: nothing is written outside the
    // working copy's files folder.
    VELK_LOGF_ERROR(
        "[VelkRemoteStorage::DoDownloadFile]filesystem_error: %s leaves the "
        "working copy",
        WideToUtf8(run_.cur_download_file_).c_str());
    result = 8;
  } else if (description && run_.download_version_ == compared_version_ &&
             CalculateFileSize(local, nullptr)) {
    // The description of this version is already on disk, so the reply is filled in here without a
    // request. Clearing compared_version_ makes the shortcut work once.
    m_Downloadresp.Clear();
    m_Downloadresp.set_retcode(0);
    m_Downloadresp.set_retmsg("local file alreay exist");
    compared_version_.clear();
    result = 9;
  } else {
    const std::string server_name = EncodeServerName(run_.cur_download_file_);
    remote_storage::RangedDownload job;
    job.local_path = local;
    // The encoded name appears twice: for name N and version 7 the path is /N/7_N.
    job.server_path =
        "/" + server_name + "/" + run_.download_version_ + "_" + server_name;
    // A size of 0 makes DownloadInRanges create an empty file without asking the service.
    job.expected_size = run_.cur_downloadfile_size_;
    job.user_id = user_id_;
    job.game_id = game_id_;
    result = remote_storage::DownloadInRanges(
        job, remote_storage::ServiceTransferCall(), &m_Downloadresp);
  }
  VELK_LOGF_TRACE("[VelkRemoteStorage::DoDownloadFile]retcode:%d; retMsg:%s",
                  m_Downloadresp.retcode(), m_Downloadresp.retmsg().c_str());
  FireSyncOperation(kRemoteStorageOpDownLoadFile, result, &m_Downloadresp);
}

}  // namespace velk
