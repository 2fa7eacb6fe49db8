// The state the sandbox object store's request handlers share; private to
// sandbox/object_store/.
#ifndef VELK_SANDBOX_OBJECT_STORE_OBJECT_STORE_STATE_H_
#define VELK_SANDBOX_OBJECT_STORE_OBJECT_STORE_STATE_H_

#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sandbox/object_store/sandbox_object_store.h"

namespace velk::sandbox {

std::string Hex(const unsigned char* bytes, size_t n);
std::string NewSignature();
std::map<std::string, std::string> RawQuery(const std::string& target);
std::string PathOf(const std::string& target);
std::string JsonText(const std::string& text);

class ObjectStoreState {
 public:
  struct Signed {
    uint64_t sw_id = 0;
    std::string path;    // empty for a listing signature: the whole space
    std::string method;  // "get", "post", "head", "delete", "put", "list"
  };

  SandboxObjectStore::Options options;
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  int port = 0;

  mutable std::mutex lock;  // guards the fields below
  bool stopping = false;
  uint64_t stall_releases = 0;
  // `stall_releases` when the stalls were set: a release that comes before
  // the request reaches its stall still frees it.
  uint64_t stall_armed_at = 0;
  std::condition_variable stop_cv;
  std::map<std::pair<uint64_t, std::string>, std::string> objects;
  std::map<std::string, Signed> signatures;       // by sign
  std::map<std::string, std::string> read_signs;  // sign -> small path
  std::map<std::string, uint64_t> work_signs;     // sign -> sw_id
  std::set<std::string> expired;
  ExpiredAnswer expired_answer = ExpiredAnswer::kXml;
  struct Slot {
    std::string bytes;
  };
  std::map<std::pair<uint64_t, uint64_t>, std::map<uint32_t, Slot>> branches;
  ObjectStoreFailures failures;
  TicketSwitches ticket_switches;
  ReadSignatureSwitches read_switches;
  size_t page_size = 1000;
  std::vector<StoreRequest> requests;

  // Uploads: the write signatures by sign (their path is a prefix), the
  // unfinished sliced uploads by sign-free session, and each stored
  // object's sha and access rights.
  struct WriteGrant {
    uint64_t sw_id = 0;
    std::string prefix;
  };
  struct UploadSession {
    std::pair<uint64_t, std::string> key;
    uint64_t filesize = 0;
    std::string sha;
    std::map<uint64_t, std::pair<uint64_t, std::string>> parts;  // datalen, sha
    std::map<uint64_t, std::string> held;  // offset -> bytes, each checked
    // The running SHA-1 over the slices checked so far, which end at
    // `checked_upto`; a slice is checked once the bytes before it are.
    std::shared_ptr<void> chain;
    uint64_t checked_upto = 0;
  };
  struct Stored {
    std::string sha;
    std::string authority;
  };
  std::map<std::string, WriteGrant> write_grants;
  std::map<std::string, UploadSession> sessions;
  std::map<std::pair<uint64_t, std::string>, Stored> stored;
  UploadSwitches upload_switches;
  int slices_in_flight = 0;
  int max_slices_in_flight = 0;
  std::condition_variable slices_cv;  // slices_in_flight went up

  void Route();
  // The upload protocol: multipart "op" posts, the JSON access-rights
  // update and GET "?op=stat". False when the request is none of these.
  bool ServeUpload(const httplib::Request& req, httplib::Response& res,
                   uint64_t sw_id, const std::string& object);
  void Serve(const httplib::Request& req, httplib::Response& res);
  void ServeSmall(const httplib::Request& req, httplib::Response& res);
  void ServeWork(const httplib::Request& req, httplib::Response& res);
  bool Fails(httplib::Response& res);
  void RefuseExpired(httplib::Response& res);
  void List(uint64_t sw_id, const std::string& folder,
            const std::map<std::string, std::string>& query,
            httplib::Response& res);
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_OBJECT_STORE_OBJECT_STORE_STATE_H_
