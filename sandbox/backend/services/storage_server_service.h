// "StorageServer": a player's stored file and how the calls bend.
// What tests seed and switch; the handlers live in storage_server_service.cc.
#ifndef VELK_SANDBOX_BACKEND_SERVICES_STORAGE_SERVER_SERVICE_H_
#define VELK_SANDBOX_BACKEND_SERVICES_STORAGE_SERVER_SERVICE_H_

#include <cstdint>
#include <string>

namespace velk::sandbox {

// A file of a player's "StorageServer" store: the size CreateFile declared,
// the bytes received so far and whether the upload finished.
struct StorageServerFile {
  std::string data;
  uint64_t size = 0;
  std::string sha;  // 20 raw bytes, as CreateFile declared them
  bool complete = false;
};

// How "StorageServer" bends its answers, until switched back (nothing at
// start).
struct StorageServerSwitches {
  bool never_complete = false;  // UploadFile never answers flag 1
  bool empty_blocks = false;    // DownLoadFile answers retcode 0, no data
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SERVICES_STORAGE_SERVER_SERVICE_H_
