// Stores one file in the cloud object store, or copies one stored object, over
// the store's upload protocol: small files in one request, files of 1 MiB and
// more in slices that resume where an earlier attempt stopped.
#ifndef VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_ARCA_UPLOADER_H_
#define VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_ARCA_UPLOADER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/modules/velk_sdk/storage/arca_listener.h"

namespace velk {

// Access rights set on a stored object after its upload or copy.
enum ArcaAuthority : int32_t {
  kArcaAuthorityUnchanged = 0,
  kArcaAuthorityPrivate = 1,     // "eWRPrivate"
  kArcaAuthorityPublicRead = 2,  // "eWPrivateRPublic"
};

// The uploader's result codes (2 to 10 and 20 are unused).
enum ArcaUploadCode : int32_t {
  kArcaOk = 0,
  kArcaCanceled = 1,
  kArcaNoDestination = 11,
  kArcaEmptySource = 12,
  kArcaReadFailed = 13,
  kArcaBeyondLimits = 14,
  kArcaTransferFailed = 15,
  kArcaTimedOut = 16,
  kArcaNoTicket = 17,
  kArcaBadSliceList = 18,
  kArcaNoHandle = 19,
  kArcaTransferMapBroken = 21,
  kArcaRefused = 22,
  kArcaBadAuthority = 23,
  kArcaStatWithoutSha = 24,
};

struct ArcaUploadParam {
  std::string source_path;  // UTF-8; wins over `content`
  std::string content;
  std::string ticket;
  std::string destination_url;
  int32_t authority = kArcaAuthorityUnchanged;
};

// Input of a copy; `sha` and `size` come back filled after a stat.
struct ArcaCopyParam {
  std::string source_url;
  std::string destination;  // "dest_fileid", also the access-rights URL
  std::string ticket;
  std::string sha;  // lower-case hex; may be empty
  uint64_t size = 0;
  int32_t authority = kArcaAuthorityUnchanged;
  bool stat = false;  // fetch a missing size or sha first
};

struct ArcaStatInfo {
  std::string sha;
  uint64_t size = 0;
  int32_t authority = kArcaAuthorityUnchanged;
};

// One facade per operation, on the caller's thread; it starts no thread.
// The cancel flag belongs to the caller, which may set it from any thread.
class ArcaUploader {
 public:
  class Pimpl;

  ArcaUploader();
  ~ArcaUploader();
  ArcaUploader(const ArcaUploader&) = delete;
  ArcaUploader& operator=(const ArcaUploader&) = delete;

  // The stored size in bytes; 0 on failure.
  uint64_t UploadFile(const ArcaUploadParam& param,
                      const std::atomic<bool>* cancel,
                      std::weak_ptr<ArcaListener> listener);
  bool CopyArcaFile(ArcaCopyParam* param, const std::atomic<bool>* cancel,
                    std::weak_ptr<ArcaListener> listener);

  int32_t GetResultCode() const;
  std::string GetErrorText() const;
  std::string GetResultString1() const;  // the failed request's URL
  std::string GetResultString2() const;  // the failed response

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_STORAGE_VELK_ARCA_UPLOADER_H_
