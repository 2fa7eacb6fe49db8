/*
 * Runs HTTPS servers that take crash uploads and write them below the store folder. Start makes
 * one server with its own listener thread for each address; all of them share one port and one
 * State, whose methods answer the requests. Upload handlers check the form fields before they
 * build a path from them, while the config and hosts handlers answer from files found in the store
 * folder. File access goes through one lock, because requests arrive on several threads.
 */
#include "sandbox/crash_endpoint/crash_endpoint.h"

#include <httplib.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace velk::sandbox {
namespace {

// The text becomes a folder name, and with hexadecimal digits and '-' alone it can hold neither a
// separator nor a dot. The grouping of a GUID is not checked: "ab-1" passes.
bool IsGuidText(const std::string& text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

// The name becomes a file name. Refusing a leading dot rules out "." and "..", and without '/'
// among the allowed characters the file stays directly in its folder.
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

// Written beside its place and renamed into it: the tests wait for a stored
// file to appear and then read it, so it must never appear half written.
bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::path part = path;
  part += ".part";
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The close comes first because it flushes: a write that fails late, as on a full disk, then
  // shows in the stream's state and the rename is skipped. On either failure the partial file is
  // removed.
  if (out) std::filesystem::rename(part, path, ec);
  if (!out || ec) {
    std::filesystem::remove(part, ec);
    return false;
  }
  return true;
}

// When the file cannot be opened, *bytes keeps its old value; Config relies on this for its
// default answer.
bool ReadFile(const std::filesystem::path& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

}  // namespace

struct CrashEndpoint::State {
  CrashEndpointOptions options;
  std::vector<std::unique_ptr<httplib::SSLServer>> servers;
  std::vector<std::thread> listeners;
  // 0 until the first address is bound, then the port that the further addresses must take as
  // well.
  int port = 0;
  std::mutex store_lock;  // guards the files below store_dir

  std::filesystem::path Store(const char* name) const {
    return std::filesystem::path(options.store_dir) / name;
  }

  // Takes store_lock itself, and std::mutex is not recursive, so a handler must call this before
  // it locks.
  void Record(const httplib::Request& req) {
    std::lock_guard<std::mutex> hold(store_lock);
    std::ofstream(Store("requests.log"), std::ios::app)
        << req.local_addr << " " << req.path << "\n";
  }

  void Config(const httplib::Request& req, httplib::Response& res) {
    Record(req);
    // The answer when the store has no "config_answer" file. The file is read anew for each
    // request, so a test can change the answer while the server runs.
    std::string body = R"({"result":0,"config":{}})";
    {
      std::lock_guard<std::mutex> hold(store_lock);
      ReadFile(Store("config_answer"), &body);
    }
    res.set_content(body, "application/json");
  }

  void Hosts(const httplib::Request& req, httplib::Response& res) {
    Record(req);
    std::string body;
    std::lock_guard<std::mutex> hold(store_lock);
    // Unlike Config there is no default: without the file the client gets 404.
    if (!ReadFile(Store("hosts.js"), &body)) {
      res.status = 404;
      return;
    }
    res.set_content(body, "application/javascript");
  }

  // Answers the failure the endpoint was told to give; true when it did.
  bool Fail(httplib::Response& res) {
    switch (options.answer) {
      case CrashUploadAnswer::kStatus500:
        res.status = 500;
        res.set_content("upload refused", "text/plain");
        return true;
      case CrashUploadAnswer::kDropConnection:
        // The reply announces 64 bytes, but the provider gives up at its first call without
        // writing one, so the client sees the connection end before the body is complete.
        res.set_content_provider(
            64, "text/plain",
            [](size_t, size_t, httplib::DataSink&) { return false; });
        return true;
      default:
        return false;
    }
  }

  void Meta(const httplib::Request& req, httplib::Response& res) {
    // Comes before the fields are checked, so a told failure is given even to a malformed upload
    // and nothing is stored.
    if (Fail(res)) return;
    std::string guid =
        req.has_file("guid") ? req.get_file_value("guid").content : "";
    if (!IsGuidText(guid)) {
      res.status = 400;
      return;
    }
    Json::Value fields(Json::objectValue);
    // Each form part becomes a string member under its own name, the guid included.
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
    // The stored name comes from the form field "name", not from the file name that the "file"
    // part may carry. All three parts must be present.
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

// Destroying a std::thread that is still joinable ends the process, so the listeners must be
// joined before the state goes.
CrashEndpoint::~CrashEndpoint() { Stop(); }

bool CrashEndpoint::Start(std::string* error) {
  State& s = *state_;
  // The handlers hold this bare pointer, which stays good because Stop joins the listener threads
  // before the state is released.
  State* state = state_.get();
  for (const std::string& address : s.options.addresses) {
    auto server = std::make_unique<httplib::SSLServer>(
        s.options.cert_path.c_str(), s.options.key_path.c_str());
    if (!server->is_valid()) {
      *error = "certificate or key not usable";
      return false;
    }
    // The leading ".*" lets the script sit below any folder, so the client's base path does not
    // matter.
    server->Post(R"(.*/upload_crash_meta\.php)",
                 [state](const httplib::Request& req, httplib::Response& res) {
                   state->Meta(req, res);
                 });
    server->Post(R"(.*/upload_crash_file\.php)",
                 [state](const httplib::Request& req, httplib::Response& res) {
                   state->File(req, res);
                 });
    auto config = [state](const httplib::Request& req, httplib::Response& res) {
      state->Config(req, res);
    };
    server->Post(R"(.*/query_crash_config\.php)", config);
    server->Get(R"(.*/query_crash_config\.php)", config);
    server->Get(R"(.*/bin_res/ossjson/velk_hosts\.js)",
                [state](const httplib::Request& req, httplib::Response& res) {
                  state->Hosts(req, res);
                });
    // Answers that a client must not take for success.
    server->Get("/status/204",
                [](const httplib::Request&, httplib::Response& res) {
                  res.status = 204;
                });
    server->Get("/redirect_404",
                [](const httplib::Request&, httplib::Response& res) {
                  res.set_redirect("/missing");
                });
    server->Get("/missing",
                [](const httplib::Request&, httplib::Response& res) {
                  res.status = 404;
                  res.set_content("not here", "text/plain");
                });
    // The first address takes the configured port, or a free one for 0; later ones must take the
    // same. With port 0 and two addresses, if the first gets 40123, the second is bound to 40123
    // too, and Start fails if that is taken there.
    int wanted = s.port != 0 ? s.port : s.options.port;
    int port = wanted == 0
                   ? server->bind_to_any_port(address)
                   : (server->bind_to_port(address, wanted) ? wanted : -1);
    if (port <= 0) {
      *error = "cannot bind " + address;
      // Servers already started for earlier addresses keep running until Stop or the destructor
      // ends them.
      return false;
    }
    s.port = port;
    // The server object stays where it is on the heap when its unique_ptr is moved or the vector
    // grows, so the thread's pointer remains valid.
    httplib::SSLServer* raw = server.get();
    s.servers.push_back(std::move(server));
    s.listeners.emplace_back([raw] { raw->listen_after_bind(); });
  }
  if (s.servers.empty()) {
    *error = "no address to serve";
    return false;
  }
  return true;
}

void CrashEndpoint::Stop() {
  // Stopping makes listen_after_bind return, which lets the joins finish. The servers are
  // destroyed last because the threads use them. A second call finds both vectors empty and does
  // nothing, so the destructor may follow an explicit Stop.
  for (auto& server : state_->servers) server->stop();
  for (auto& listener : state_->listeners) {
    if (listener.joinable()) listener.join();
  }
  state_->listeners.clear();
  state_->servers.clear();
}

int CrashEndpoint::port() const { return state_->port; }

}  // namespace velk::sandbox
