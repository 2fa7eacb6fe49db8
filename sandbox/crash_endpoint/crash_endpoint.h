// The stand-in for the crash-report upload service: an HTTPS server on
// loopback that keeps every upload under one folder per crash GUID, so a
// test can read back what the sender sent. It can be told to fail.
#ifndef VELK_SANDBOX_CRASH_ENDPOINT_CRASH_ENDPOINT_H_
#define VELK_SANDBOX_CRASH_ENDPOINT_CRASH_ENDPOINT_H_

#include <memory>
#include <string>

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
  CrashUploadAnswer answer = CrashUploadAnswer::kOk;
  int port = 0;  // 0 picks a free one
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
