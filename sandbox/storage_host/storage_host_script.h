// The script of velk_sandbox_storage_host: the settings record it hands to a
// remote storage and the operations it drives, in order. A JSON object:
//
//   {"game_id": 1234, "user_id": 7, "session_id": 1,
//    "file_path": "/data/u/cloud_storage", "total_quota": 1048576,
//    "fixed_file_path": "", "use_fixed_path": false, "offline": false,
//    "steps": [{"op": "initial"}, {"op": "begin_sync", "first_time": true},
//              {"op": "wait", "event": 210001}, {"op": "follow"}, ...]}
//
// Ops: initial, begin_sync (first_time), server_sync, download, upload,
// cancel, stop (flag), quota, wait (event 210001..210004, timeout_ms),
// follow (the download or upload the last status asks for, and its wait),
// pump (ms), release.
#ifndef VELK_SANDBOX_STORAGE_HOST_STORAGE_HOST_SCRIPT_H_
#define VELK_SANDBOX_STORAGE_HOST_STORAGE_HOST_SCRIPT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace velk::sandbox {

enum class StorageOp {
  kInitial,
  kBeginSync,
  kServerSync,
  kDownload,
  kUpload,
  kCancel,
  kStop,
  kQuota,
  kWait,
  kFollow,
  kPump,
  kRelease,
};

struct StorageStep {
  StorageOp op = StorageOp::kInitial;
  bool flag = false;            // begin_sync: first_time; stop: the flag
  int32_t event = 0;            // wait
  uint32_t timeout_ms = 30000;  // wait, follow
  uint32_t ms = 0;              // pump
};

struct StorageHostScript {
  uint64_t game_id = 0;
  uint64_t user_id = 0;
  uint64_t session_id = 0;
  std::u16string file_path;
  uint32_t total_quota = 0;
  std::u16string fixed_file_path;
  bool use_fixed_path = false;
  bool offline = false;
  std::vector<StorageStep> steps;
};

// False with `error` naming the member and what was wrong; `script` is
// then unspecified. Folders longer than the record's field are refused, not
// cut.
bool ParseStorageHostScript(const std::string& text, StorageHostScript* script,
                            std::string* error);

// The player's game credential, in the form the sandbox backend's
// "/sandbox/credentials" answers it (its other members are not read):
//
//   {"velkid": 7, "game_id": 2000001, "key_id": 3,
//    "game_session_key": "<32 hex digits>",
//    "encrypted_game_ticket": "<hex>", "server_random": 9,
//    "ticket_expire_time": 0}
struct StorageHostCredential {
  uint64_t velk_id = 0;
  uint64_t game_id = 0;
  uint64_t key_id = 0;
  std::string session_key;  // 16 bytes
  std::string ticket;       // 1 to 1024 bytes
  uint32_t server_random = 0;
  uint32_t ticket_expire_time = 0;
};

// False with `error` naming the member; the error never quotes a secret.
bool ParseStorageHostCredential(const std::string& text,
                                StorageHostCredential* credential,
                                std::string* error);

// "https://HOST:PORT" or "http://HOST:PORT", an optional "/" after it.
struct BackendAddress {
  std::string scheme;
  std::string host;
  uint16_t port = 0;
};

bool ParseBackendUrl(const std::string& url, BackendAddress* address,
                     std::string* error);

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_STORAGE_HOST_STORAGE_HOST_SCRIPT_H_
