// The stand-in for the crash-report upload service: an HTTPS server on
// loopback that keeps every upload under one folder per crash GUID, so a
// test can read back what the sender sent. It can be told to fail. It also
// serves the crash configuration and the upload host list, both scripted
// through files of the store folder, on one port of several loopback
// addresses, so a client's rotation over addresses can be watched.
#ifndef VELK_SANDBOX_CRASH_ENDPOINT_CRASH_ENDPOINT_H_
#define VELK_SANDBOX_CRASH_ENDPOINT_CRASH_ENDPOINT_H_

#include <memory>
#include <string>
#include <vector>

namespace velk::sandbox {

enum class CrashUploadAnswer {
  kOk,              // 200, the upload kept
  kStatus500,       // 500, nothing kept
  kDropConnection,  // the connection closed in the middle of the reply
};

struct CrashEndpointOptions {
  std::string cert_path;
  std::string key_path;
  // Uploads go to <store_dir>/<GUID>/: "meta.json" holds the description's
  // fields as one JSON object, "files/<name>" each uploaded file.
  std::string store_dir;
  // The configuration answer is the text of <store_dir>/config_answer (a
  // default success when missing), the host list that of <store_dir>/hosts.js
  // (404 when missing). Each request of these two adds one line
  // "<local address> <path>" to <store_dir>/requests.log.
  CrashUploadAnswer answer = CrashUploadAnswer::kOk;
  int port = 0;  // 0 picks a free one on the first address
  // Loopback addresses served on the one port.
  std::vector<std::string> addresses = {"127.0.0.1"};
};

// Started once, stopped once, from one thread; the server's own threads
// handle the requests.
class CrashEndpoint {
 public:
  explicit CrashEndpoint(CrashEndpointOptions options);
  ~CrashEndpoint();
  CrashEndpoint(const CrashEndpoint&) = delete;
  CrashEndpoint& operator=(const CrashEndpoint&) = delete;

  bool Start(std::string* error);
  void Stop();
  int port() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_CRASH_ENDPOINT_CRASH_ENDPOINT_H_
