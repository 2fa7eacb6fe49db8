// The stand-in for the platform's backend services: a real HTTP(S) server on
// loopback that answers the backend calls from a small state of its own, can
// be told to fail in the ways a real backend fails, and records every request
// so a test can see what a client sent.
#ifndef VELK_SANDBOX_BACKEND_SANDBOX_BACKEND_H_
#define VELK_SANDBOX_BACKEND_SANDBOX_BACKEND_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velk::sandbox {

struct BackendOptions {
  // PEM files of the server certificate and key; both empty serve plain http.
  std::string cert_path;
  std::string key_path;
  std::string bind_address = "127.0.0.1";
  int port = 0;  // 0 picks a free one
};

// How the next backend calls fail. Each applies to "/rpc/velk." requests.
enum class BackendFailure {
  kNone,
  kStatus502,          // answers 502 Bad Gateway
  kDropConnection,     // closes the connection in the middle of the reply
  kGarbageCiphertext,  // 200 with a body that is no ciphertext
  kMissingHeader,      // a plain call's reply without the credential header
  kNoResult,           // a well-encrypted reply whose message lacks `result`
};

// How the next posts to the QoS endpoint ("/") are answered.
enum class QosAnswer {
  kOk,         // 200 "ok"
  kStatus500,  // 500 with a short text
  kHang,       // no answer until the backend stops
};

struct RecordedRequest {
  std::string method;
  std::string path;  // as it arrived, an absolute URL when sent to a proxy
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of a header (any letter case), empty when absent.
  std::string Header(const std::string& name) const;
  int HeaderCount(const std::string& name) const;
};

// Thread-safe: the server threads and the test share it under one lock.
class SandboxBackend {
 public:
  explicit SandboxBackend(BackendOptions options);
  ~SandboxBackend();
  SandboxBackend(const SandboxBackend&) = delete;
  SandboxBackend& operator=(const SandboxBackend&) = delete;

  bool Start(std::string* error);
  void Stop();
  int port() const;
  bool is_https() const;

  // The next `count` backend calls fail as `failure`.
  void FailNext(BackendFailure failure, int count = 1);

  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();

  // The QoS endpoint: the next `count` posts are answered as `answer`.
  void AnswerNextQos(QosAnswer answer, int count = 1);
  // The report texts that arrived at the QoS endpoint (the form part
  // "vitalz" without its "vitalz=" prefix), in arrival order.
  std::vector<std::string> QosReports() const;

  class State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_BACKEND_SANDBOX_BACKEND_H_
