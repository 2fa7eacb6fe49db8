#include "sandbox/crash_endpoint/crash_endpoint.h"

#include <httplib.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace velk::sandbox {
namespace {

bool IsGuidText(const std::string& text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

bool IsSafeName(const std::string& name) {
  if (name.empty() || name.size() > 128 || name[0] == '.') return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' &&
        c != '-') {
      return false;
    }
  }
  return true;
}

bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

struct CrashEndpoint::State {
  CrashEndpointOptions options;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread listener;
  int port = 0;
  std::mutex store_lock;  // guards the files below store_dir

  // Answers the failure the endpoint was told to give; true when it did.
  bool Fail(httplib::Response& res) {
    switch (options.answer) {
      case CrashUploadAnswer::kStatus500:
        res.status = 500;
        res.set_content("upload refused", "text/plain");
        return true;
      case CrashUploadAnswer::kDropConnection:
        res.set_content_provider(
            64, "text/plain",
            [](size_t, size_t, httplib::DataSink&) { return false; });
        return true;
      default:
        return false;
    }
  }

  void Meta(const httplib::Request& req, httplib::Response& res) {
    if (Fail(res)) return;
    std::string guid =
        req.has_file("guid") ? req.get_file_value("guid").content : "";
    if (!IsGuidText(guid)) {
      res.status = 400;
      return;
    }
    Json::Value fields(Json::objectValue);
    for (const auto& [name, part] : req.files) fields[name] = part.content;
    Json::StreamWriterBuilder writer;
    std::lock_guard<std::mutex> hold(store_lock);
    if (!WriteFile(
            std::filesystem::path(options.store_dir) / guid / "meta.json",
            Json::writeString(writer, fields))) {
      res.status = 500;
      return;
    }
    res.set_content("ok", "text/plain");
  }

  void File(const httplib::Request& req, httplib::Response& res) {
    if (Fail(res)) return;
    std::string guid =
        req.has_file("guid") ? req.get_file_value("guid").content : "";
    std::string name =
        req.has_file("name") ? req.get_file_value("name").content : "";
    if (!IsGuidText(guid) || !IsSafeName(name) || !req.has_file("file")) {
      res.status = 400;
      return;
    }
    std::lock_guard<std::mutex> hold(store_lock);
    if (!WriteFile(
            std::filesystem::path(options.store_dir) / guid / "files" / name,
            req.get_file_value("file").content)) {
      res.status = 500;
      return;
    }
    res.set_content("ok", "text/plain");
  }
};

CrashEndpoint::CrashEndpoint(CrashEndpointOptions options)
    : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

CrashEndpoint::~CrashEndpoint() { Stop(); }

bool CrashEndpoint::Start(std::string* error) {
  State& s = *state_;
  s.server = std::make_unique<httplib::SSLServer>(s.options.cert_path.c_str(),
                                                  s.options.key_path.c_str());
  if (!s.server->is_valid()) {
    *error = "certificate or key not usable";
    return false;
  }
  State* state = state_.get();
  s.server->Post(R"(.*/upload_crash_meta\.php)",
                 [state](const httplib::Request& req, httplib::Response& res) {
                   state->Meta(req, res);
                 });
  s.server->Post(R"(.*/upload_crash_file\.php)",
                 [state](const httplib::Request& req, httplib::Response& res) {
                   state->File(req, res);
                 });
  s.port = s.options.port == 0
               ? s.server->bind_to_any_port("127.0.0.1")
               : (s.server->bind_to_port("127.0.0.1", s.options.port)
                      ? s.options.port
                      : -1);
  if (s.port <= 0) {
    *error = "cannot bind 127.0.0.1";
    return false;
  }
  s.listener = std::thread([state] { state->server->listen_after_bind(); });
  return true;
}

void CrashEndpoint::Stop() {
  if (state_->server) state_->server->stop();
  if (state_->listener.joinable()) state_->listener.join();
}

int CrashEndpoint::port() const { return state_->port; }

}  // namespace velk::sandbox
