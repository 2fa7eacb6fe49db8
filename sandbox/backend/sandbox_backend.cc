#include "sandbox/backend/sandbox_backend.h"

#include <httplib.h>
#include <strings.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace velk::sandbox {
namespace {

constexpr char kRpcPrefix[] = "/rpc/velk.";

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Headers announce a body that never comes: the client sees the connection
// end in the middle of the reply.
void DropMidReply(httplib::Response& res) {
  res.set_content_provider(
      64, "application/octet-stream",
      [](size_t, size_t, httplib::DataSink&) { return false; });
}

}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) return value;
  }
  return std::string();
}

int RecordedRequest::HeaderCount(const std::string& name) const {
  int n = 0;
  for (const auto& [key, value] : headers) n += SameName(key, name) ? 1 : 0;
  return n;
}

class SandboxBackend::State {
 public:
  explicit State(BackendOptions options) : options_(std::move(options)) {}

  bool Start(std::string* error);
  void Stop();

  BackendOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  int port_ = 0;

  mutable std::mutex lock_;  // guards the fields below
  std::deque<BackendFailure> failures_;
  std::vector<RecordedRequest> requests_;
  std::deque<QosAnswer> qos_answers_;
  std::vector<std::string> qos_reports_;
  bool stopping_ = false;
  std::condition_variable stop_cv_;

  BackendFailure TakeFailure() {
    std::lock_guard<std::mutex> hold(lock_);
    if (failures_.empty()) return BackendFailure::kNone;
    BackendFailure f = failures_.front();
    failures_.pop_front();
    return f;
  }

 private:
  void Record(const httplib::Request& req);
  void Route();
  void HandleRpc(const httplib::Request& req, httplib::Response& res);
  void HandleQos(const httplib::Request& req, httplib::Response& res);
};

void SandboxBackend::State::HandleQos(const httplib::Request& req,
                                      httplib::Response& res) {
  std::unique_lock<std::mutex> hold(lock_);
  if (req.has_file("vitalz")) {
    std::string content = req.get_file_value("vitalz").content;
    const std::string prefix = "vitalz=";
    if (content.compare(0, prefix.size(), prefix) == 0) {
      content.erase(0, prefix.size());
    }
    qos_reports_.push_back(content);
  }
  QosAnswer answer = QosAnswer::kOk;
  if (!qos_answers_.empty()) {
    answer = qos_answers_.front();
    qos_answers_.pop_front();
  }
  if (answer == QosAnswer::kHang) {
    // Held until Stop, so the client's own limits are what ends the post.
    stop_cv_.wait(hold, [this] { return stopping_; });
    return;
  }
  if (answer == QosAnswer::kStatus500) {
    res.status = 500;
    res.set_content("qos down", "text/plain");
    return;
  }
  res.set_content("ok", "text/plain");
}

void SandboxBackend::State::Record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.target.empty() ? req.path : req.target;
  r.body = req.body;
  for (const auto& [key, value] : req.headers) {
    // The server library adds these itself; they never came from the peer.
    if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" ||
        key == "LOCAL_PORT") {
      continue;
    }
    r.headers.emplace_back(key, value);
  }
  std::lock_guard<std::mutex> hold(lock_);
  requests_.push_back(std::move(r));
}

void SandboxBackend::State::Route() {
  httplib::Server& s = *server_;
  s.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response&) {
        Record(req);
        return httplib::Server::HandlerResponse::Unhandled;
      });
  // A request sent through a proxy names the whole URL; this server then
  // plays the proxy and answers for the far host.
  s.Get(R"(http://.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("proxied", "text/plain");
  });
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Sandbox-Method", req.method);
    res.set_content(req.body, "application/octet-stream");
  };
  s.Get("/echo", echo);
  s.Post("/echo", echo);
  s.Get("/blank", echo);
  s.Post("/blank", echo);
  auto status = [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("status " + std::string(req.matches[1]), "text/plain");
  };
  s.Get(R"(/status/(\d{3}))", status);
  s.Post(R"(/status/(\d{3}))", status);
  // "/redirect?to=URL&code=N": answers N (302 by default) towards URL.
  auto redirect = [](const httplib::Request& req, httplib::Response& res) {
    int code =
        req.has_param("code") ? std::stoi(req.get_param_value("code")) : 302;
    res.status = code;
    res.set_header("Location", req.get_param_value("to"));
    res.set_content("moved", "text/plain");
  };
  s.Get("/redirect", redirect);
  s.Post("/redirect", redirect);
  // "/header?name=N&value=V": answers with that header line as written.
  s.Get("/header", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header(req.get_param_value("name").c_str(),
                   req.get_param_value("value"));
    res.set_content("header", "text/plain");
  });
  s.Get("/drop", [](const httplib::Request&, httplib::Response& res) {
    DropMidReply(res);
  });
  s.Post("/", [this](const httplib::Request& req, httplib::Response& res) {
    HandleQos(req, res);
  });
  s.Post(R"(/rpc/velk\.(.+))",
         [this](const httplib::Request& req, httplib::Response& res) {
           HandleRpc(req, res);
         });
}

void SandboxBackend::State::HandleRpc(const httplib::Request& req,
                                      httplib::Response& res) {
  switch (TakeFailure()) {
    case BackendFailure::kStatus502:
      res.status = 502;
      res.set_content("bad gateway", "text/plain");
      return;
    case BackendFailure::kDropConnection:
      DropMidReply(res);
      return;
    default:
      break;
  }
  res.status = 404;
  res.set_content(
      std::string("unknown method ") + req.path.substr(sizeof(kRpcPrefix) - 1),
      "text/plain");
}

bool SandboxBackend::State::Start(std::string* error) {
  if (options_.cert_path.empty()) {
    server_ = std::make_unique<httplib::Server>();
  } else {
    auto tls = std::make_unique<httplib::SSLServer>(options_.cert_path.c_str(),
                                                    options_.key_path.c_str());
    if (!tls->is_valid()) {
      *error = "certificate or key not usable";
      return false;
    }
    server_ = std::move(tls);
  }
  Route();
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.bind_address);
  } else {
    port_ = server_->bind_to_port(options_.bind_address, options_.port)
                ? options_.port
                : -1;
  }
  if (port_ <= 0) {
    *error = "cannot bind " + options_.bind_address;
    return false;
  }
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop that comes before the loop runs would be lost, and the loop would
  // never end.
  while (!server_->is_running()) std::this_thread::yield();
  return true;
}

void SandboxBackend::State::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (server_) server_->stop();
  if (listener_.joinable()) listener_.join();
}

SandboxBackend::SandboxBackend(BackendOptions options)
    : state_(std::make_shared<State>(std::move(options))) {}

SandboxBackend::~SandboxBackend() { Stop(); }

bool SandboxBackend::Start(std::string* error) { return state_->Start(error); }
void SandboxBackend::Stop() { state_->Stop(); }
int SandboxBackend::port() const { return state_->port_; }
bool SandboxBackend::is_https() const {
  return !state_->options_.cert_path.empty();
}

void SandboxBackend::FailNext(BackendFailure failure, int count) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  for (int i = 0; i < count; ++i) state_->failures_.push_back(failure);
}

std::vector<RecordedRequest> SandboxBackend::Requests() const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  return state_->requests_;
}

void SandboxBackend::ClearRequests() {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->requests_.clear();
}

void SandboxBackend::AnswerNextQos(QosAnswer answer, int count) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  for (int i = 0; i < count; ++i) state_->qos_answers_.push_back(answer);
}

std::vector<std::string> SandboxBackend::QosReports() const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  return state_->qos_reports_;
}

}  // namespace velk::sandbox
