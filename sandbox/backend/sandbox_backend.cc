#include "sandbox/backend/sandbox_backend.h"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <stb/stb_image_write.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "sandbox/backend/backend_state.h"
#include "sandbox/backend/services/rpc_services.h"
#include "sdk/common/json_text.h"
#include "sdk/common/tea_cipher.h"
#include "sdk/modules/velk_share/auth/base64.h"
#include "sdk/modules/velk_share/auth/content_length_crc.h"
#include "velk/share/proto/cs/online_message.pb.h"
#include "velk/share/proto/velk_common_message.pb.h"

namespace velk::sandbox {
namespace {

constexpr size_t kServerThreads = 64;
// Requests one kept-alive connection serves before the server closes it. The
// library's own cap (5) would make a client that keeps its connection, as a
// game's QoS reporter does at about a post a second, handshake again every
// few calls, which a production server never asks for.
constexpr size_t kKeepAliveRequests = 1000;
constexpr int kListenBacklog = 128;
constexpr char kCredentialHeader[] = "X-Velk-Credential";

// The server library ends a kept-alive connection only when its idle time
// (5 s) runs out, and its stop waits for that. Shutting the reading side of
// every connection accepted on `port` ends the idle ones at once and lets an
// answer being written still go out.
void EndAcceptedConnections(int port) {
  // Each entry of this directory is named after an open descriptor of this process. The entries
  // "." and ".." turn into 0 through atoi, so the test for descriptors up to 2 skips them along
  // with the standard streams. The directory's own descriptor is skipped too, as the loop is still
  // reading from it.
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return;
  while (dirent* entry = readdir(fds)) {
    int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == dirfd(fds)) continue;
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    // This fails for descriptors that are not sockets, such as files and pipes, which drops them
    // here.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      continue;
    }
    // The local port tells the two ends apart when client and server share a process. With the
    // server on 8080, an accepted socket has local port 8080, while the client's end has some
    // other local port and 8080 only as its peer, so it stays open. Other address families keep 0,
    // which matches nothing because Stop calls this only for a port above 0.
    int local_port = 0;
    if (local.ss_family == AF_INET) {
      local_port = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    } else if (local.ss_family == AF_INET6) {
      local_port = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    }
    sockaddr_storage peer{};
    length = sizeof(peer);
    // Only connected sockets have a peer: the listening one is left alone.
    if (local_port == port &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
      shutdown(fd, SHUT_RD);
    }
  }
  closedir(fds);
}
constexpr char kProtoType[] = "text/x-proto-pbstring";

// The key starts as all zeros, so shorter input is padded with zero bytes and longer input is cut
// to the key's size.
share::TeaKey KeyOf(const std::string& bytes) {
  share::TeaKey key{};
  std::memcpy(key.data(), bytes.data(), std::min(bytes.size(), key.size()));
  return key;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps both indexes within 0 to 15: byte 0xAF gives 10 and 15, so "af". With
  // a signed char the shift of a high byte would give a negative index.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// An absent or non-numeric parameter comes out as 0, which is why the routes using this refuse 0
// as an id. Parsing stops at the first character that is no digit, so "12ab" gives 12.
uint64_t NumberParam(const httplib::Request& req, const char* name) {
  return std::strtoull(req.get_param_value(name).c_str(), nullptr, 10);
}

// For these methods HandleRpc takes the body as it came and sends the reply unencrypted, with a
// sealed validator in a header instead. The match is a substring search, so it holds wherever the
// text stands in the method name.
bool IsPlainMethod(const std::string& method) {
  return method.find("StorageServer.UploadFile") != std::string::npos ||
         method.find("StorageServer.DownLoadFile") != std::string::npos;
}

bool SameName(const std::string& a, const std::string& b) {
  // Comparing the sizes first means the bounded comparison covers both names whole, so a name that
  // merely begins with the other does not match.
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

// `size` bytes of the pattern, streamed; the connection ends after
// `drop_after` of them.
void ServePattern(uint64_t size, uint64_t drop_after, httplib::Response& res) {
  res.set_content_provider(
      size, "application/octet-stream",
      [drop_after](size_t offset, size_t length, httplib::DataSink& sink) {
        // Returning false makes the library end the connection although `size` bytes were
        // announced. With size 100000 and drop_after 50000, the first call sends min(100000,
        // 65536, 50000) = 50000 bytes and the second, at offset 50000, stops here. Callers wanting
        // the whole body pass UINT64_MAX, which no offset reaches.
        if (offset >= drop_after) return false;
        // At most 64 KiB is built per call, so a large body never sits in memory whole. A full
        // answer of 200000 bytes goes out as three chunks of 65536 and one of 3392.
        std::string chunk(
            std::min<uint64_t>({length, 64 * 1024, drop_after - offset}), '\0');
        for (size_t i = 0; i < chunk.size(); ++i) {
          // The byte depends on its absolute offset, not on its place in the chunk, so the body is
          // the same however the calls split it.
          chunk[i] = static_cast<char>(SandboxBackend::PatternByte(offset + i));
        }
        return sink.write(chunk.data(), chunk.size());
      });
}

// The sample picture, encoded once.
const std::string& SamplePng() {
  // The initialization of a function-local static runs once even when several server threads
  // arrive together; the later ones wait for it. The returned reference stays good until the
  // process ends.
  static const std::string png = [] {
    const int w = SandboxBackend::kSampleImageWidth;
    const int h = SandboxBackend::kSampleImageHeight;
    std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint32_t p = SandboxBackend::SamplePixel(x, y);
        std::memcpy(&rgba[(static_cast<size_t>(y) * w + x) * 4], &p, 4);
      }
    }
    std::string out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
          static_cast<std::string*>(context)->append(
              static_cast<const char*>(data), static_cast<size_t>(size));
        },
        &out, w, h, 4, rgba.data(), w * 4);
    return out;
  }();
  return png;
}

}  // namespace

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
  return out;
}

uint32_t RandomWord() {
  uint32_t v = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof(v));
  return v;
}

// A note travels from a handler to the request logger without a parameter. It works because one
// server thread carries a request from the pre-routing hook through the handler to the logger. The
// hook clears it at the start, so a note left on the thread cannot show up under a later request.
std::string& ServedNote() {
  thread_local std::string note;
  return note;
}

uint8_t SandboxBackend::PatternByte(uint64_t offset) {
  // The multiplication alone would repeat every 256 bytes, and a block put in the wrong place
  // could go unnoticed. The shifted part changes every 512 bytes: offset 88 gives 8 ^ 0 = 8, while
  // offset 600, which has the same low byte after the multiplication, gives 8 ^ 1 = 9. The whole
  // pattern repeats after 131072 bytes.
  return static_cast<uint8_t>((offset * 131) ^ (offset >> 9));
}

uint32_t SandboxBackend::SamplePixel(int x, int y) {
  // Red comes from x, green from y, blue from their sum, and alpha is full. Pixel (3, 2) is
  // 0xFF050203, which a little-endian machine stores as the bytes 03 02 05 FF, the RGBA order the
  // PNG writer reads in SamplePng.
  return static_cast<uint32_t>(x & 0xFF) |
         static_cast<uint32_t>(y & 0xFF) << 8 |
         static_cast<uint32_t>((x + y) & 0xFF) << 16 | 0xFF000000u;
}

// Returns the first match in recorded order, ignoring case. An absent header and one with an empty
// value both give an empty string; HeaderCount tells them apart.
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

void SandboxBackend::State::HandleQos(const httplib::Request& req,
                                      httplib::Response& res) {
  // The lock is a unique_lock because the hang case below waits on it. The wait releases lock_, so
  // other requests and Stop can go on while this one is held.
  std::unique_lock<std::mutex> hold(lock_);
  if (req.has_file("vitalz")) {
    std::string content = req.get_file_value("vitalz").content;
    const std::string prefix = "vitalz=";
    // The text "vitalz=" may be repeated at the start of the part's content; it is cut so that
    // qos_reports_ holds just the report.
    if (content.compare(0, prefix.size(), prefix) == 0) {
      content.erase(0, prefix.size());
    }
    qos_reports_.push_back(content);
  }
  QosAnswer answer = QosAnswer::kOk;
  // Queued answers are used up in the order AnswerNextQos added them, one per post. With none left
  // a post gets "ok". The report above is stored before the answer is chosen, so posts that are
  // refused or held are still listed.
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
  // The target is the request line's text with its query string, which `path` lacks. It is
  // preferred so that tests can see the parameters as they were sent.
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
  // Kept in step with requests_: entry i is the peer port of request i. Both are appended under
  // one lock, and ClearRequests empties both together; RecordBody relies on the matching indexes.
  record_connections_.push_back(req.get_header_value("REMOTE_PORT"));
}

// Completes the entry that Record made before the body had been read. A kept-alive connection
// leaves several entries with the same port, and it serves one request at a time, so the newest
// match is the current one; hence the walk from the back. If ClearRequests has removed the entry
// in between and no other has this port, nothing is written.
void SandboxBackend::State::RecordBody(const httplib::Request& req) {
  std::string port = req.get_header_value("REMOTE_PORT");
  std::lock_guard<std::mutex> hold(lock_);
  // Testing and then decreasing lets the unsigned index reach 0 without wrapping, and an empty
  // list skips the loop.
  for (size_t i = requests_.size(); i-- > 0;) {
    if (record_connections_[i] == port) {
      requests_[i].body = req.body;
      return;
    }
  }
}

void SandboxBackend::State::Route() {
  httplib::Server& s = *server_;
  // A client with many posts in flight (the QoS reporter at quit) opens a
  // connection for each and keeps it alive after the answer; with a thread
  // for each, none waits for another one's keep-alive to run out.
  s.new_task_queue = [this] {
    auto* pool = new httplib::ThreadPool(kServerThreads);
    // Set only after the pool's constructor has returned, so Start, which polls this flag, does
    // not report success before the threads exist.
    serving_.store(true);
    return pool;
  };
  // This hook runs for each request before its route is looked up and before its body is read.
  // Requests that match no route are therefore recorded too, while a body appears only where a
  // handler calls RecordBody. Unhandled lets the normal routing go on.
  s.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response&) {
        ServedNote().clear();
        Record(req);
        return httplib::Server::HandlerResponse::Unhandled;
      });
  // A request sent through a proxy names the whole URL; this server then
  // plays the proxy and answers for the far host.
  s.Get(R"(http://.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("proxied", "text/plain");
  });
  auto echo = [this](const httplib::Request& req, httplib::Response& res) {
    RecordBody(req);
    res.set_header("X-Sandbox-Method", req.method);
    res.set_content(req.body, "application/octet-stream");
  };
  s.Get("/echo", echo);
  s.Post("/echo", echo);
  s.Get("/blank", echo);
  s.Post("/blank", echo);
  auto status = [](const httplib::Request& req, httplib::Response& res) {
    // The route's pattern admits exactly three digits, so the conversion cannot throw.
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
    if (req.has_param("cookie")) {
      res.set_header("Set-Cookie", req.get_param_value("cookie"));
    }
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
  s.Get(R"(/bytes/(\d+))",
        [](const httplib::Request& req, httplib::Response& res) {
          ServePattern(std::stoull(req.matches[1]), UINT64_MAX, res);
        });
  // Held by a shared pointer because the handler outlives this function. The mutex in the pair
  // guards the set, as several server threads can run the handler at once.
  auto flaky_seen =
      std::make_shared<std::pair<std::mutex, std::set<std::string>>>();
  s.Get(R"(/flaky/(\d+))", [flaky_seen](const httplib::Request& req,
                                        httplib::Response& res) {
    uint64_t size = std::stoull(req.matches[1]);
    std::lock_guard<std::mutex> hold(flaky_seen->first);
    // The insertion succeeds only the first time a key is seen. So /flaky/1000?key=a breaks off
    // after 500 bytes at first and gives all 1000 on later requests with that key. Requests
    // without a key share the empty one, so a test that wants its own first failure needs its own
    // key.
    bool first = flaky_seen->second.insert(req.get_param_value("key")).second;
    ServePattern(size, first ? size / 2 : UINT64_MAX, res);
  });
  s.Get("/stall", [this](const httplib::Request& req, httplib::Response& res) {
    // The leading "0" makes a missing parameter read as 0 instead of throwing, and leaves the
    // value of a given number unchanged.
    size_t sent = std::stoull("0" + req.get_param_value("bytes"));
    res.set_content_provider(
        sent + 1024, "application/octet-stream",
        [this, sent](size_t offset, size_t, httplib::DataSink& sink) {
          if (offset < sent) {
            std::string head(sent - offset, 'x');
            return sink.write(head.data(), head.size());
          }
          std::unique_lock<std::mutex> hold(lock_);
          stop_cv_.wait(hold, [this] { return stopping_; });
          return false;
        });
  });
  s.Get("/fields", [](const httplib::Request&, httplib::Response& res) {
    // The library adds a header line per call instead of replacing the earlier one. The answer
    // thus carries two lines whose names differ only in case and two cookies, for clients that
    // must keep repeated headers.
    res.set_header("X-Mixed-Case", "first");
    res.set_header("x-MIXED-case", "second");
    res.set_header("Set-Cookie", "velk_a=1; Path=/");
    res.set_header("Set-Cookie", "velk_b=2; Path=/");
    res.set_content("fields", "text/plain");
  });
  s.Get("/web/server/unix_time",
        [this](const httplib::Request&, httplib::Response& res) {
          uint32_t now = 0;
          {
            std::lock_guard<std::mutex> hold(lock_);
            now = server_unix_time_;
          }
          // A set time of 0 stands for the real clock; another value from SetServerUnixTime is
          // served unchanged and does not advance.
          if (now == 0) now = static_cast<uint32_t>(time(nullptr));
          res.set_content(std::to_string(now), "text/plain");
        });
  // sample.jpg: the 4 x 2 picture of the image tests' fixture rgb_4x2.jpg,
  // encoded the same way, so the bytes match.
  static const auto sample_jpeg = []() -> const std::string& {
    static const std::string jpeg = [] {
      static const unsigned char rgb[] = {
          255, 0, 0, 0,   255, 0, 0, 0,   255, 255, 255, 255,
          0,   0, 0, 255, 255, 0, 0, 255, 255, 128, 128, 128};
      std::string out;
      stbi_write_jpg_to_func(
          [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(
                static_cast<const char*>(data), static_cast<size_t>(size));
          },
          &out, 4, 2, 3, rgb, 100);
      return out;
    }();
    return jpeg;
  };
  s.Get(R"(/images/(.+))",
        [](const httplib::Request& req, httplib::Response& res) {
          if (req.matches[1] == "sample.jpg") {
            res.set_content(sample_jpeg(), "image/jpeg");
            return;
          }
          if (req.matches[1] != "sample.png") {
            res.status = 404;
            res.set_content("no such image", "text/plain");
            return;
          }
          res.set_content(SamplePng(), "image/png");
        });
  auto online_time = [this](const httplib::Request& req,
                            httplib::Response& res) {
    AnswerOnlineTimeQuery(*this, req, res);
  };
  s.Get("/game_status/fcg-bin/game_time_query", online_time);
  s.Post("/game_status/fcg-bin/game_time_query", online_time);
  s.Get("/accumulate_count/fcg-bin/query_subitem_list.fcg",
        [this](const httplib::Request& req, httplib::Response& res) {
          AnswerSubscribeListQuery(*this, req, res);
        });
  s.Post("/", [this](const httplib::Request& req, httplib::Response& res) {
    // The body is recorded first because HandleQos may hold the post until Stop, and a test can
    // then still find it. Both take lock_ themselves, so neither may be called with it held.
    RecordBody(req);
    HandleQos(req, res);
  });
  // For the sandbox's other programs (the platform stand-in): a signed-in
  // user's platform ticket and game credential, as the start-up data would
  // carry them. Loopback only, like the whole server.
  s.Get("/sandbox/credentials", [this](const httplib::Request& req,
                                       httplib::Response& res) {
    uint64_t xkqid = NumberParam(req, "xkqid");
    uint64_t velkid = NumberParam(req, "velkid");
    uint64_t game_id = NumberParam(req, "game_id");
    if (xkqid == 0 || velkid == 0 || game_id == 0) {
      res.status = 400;
      res.set_content("xkqid, velkid and game_id are needed", "text/plain");
      return;
    }
    IssuedPlatformTicket t = IssuePlatformTicket(xkqid, velkid);
    IssuedGameCredential c = IssueGameCredential(velkid, game_id);
    // The name the platform's start-up data gives the player.
    std::string nick_name;
    // The helper writes the name as a JSON string, so the text below puts no quotes around it. The
    // keys and tickets are binary and go through Hex instead, which leaves nothing to escape.
    AppendJsonString(&nick_name, SignInNickName(*this, velkid));
    res.set_content(
        "{\"xkqid\":" + std::to_string(xkqid) + ",\"velkid\":" +
            std::to_string(velkid) + ",\"game_id\":" + std::to_string(game_id) +
            ",\"key_id\":" + std::to_string(c.key_id) +
            ",\"game_session_key\":\"" + Hex(c.session_key) +
            "\",\"encrypted_game_ticket\":\"" + Hex(c.encrypted_ticket) +
            "\",\"server_random\":" + std::to_string(c.server_random) +
            ",\"ticket_expire_time\":" + std::to_string(c.ticket_expire_time) +
            ",\"platform_session_key\":\"" + Hex(t.session_key) +
            "\",\"platform_ticket\":\"" + Hex(t.ticket) +
            "\",\"nick_name\":" + nick_name + "}",
        "application/json");
  });
  // For the sandbox platform client: the room notices or player push
  // messages queued for one player, taken, as a JSON list of hexadecimal
  // message bodies.
  auto serve_queue = [this](std::vector<std::string> (State::*take)(uint64_t)) {
    return [this, take](const httplib::Request& req, httplib::Response& res) {
      const uint64_t velkid = NumberParam(req, "velkid");
      if (velkid == 0) {
        res.status = 400;
        res.set_content("velkid is needed", "text/plain");
        return;
      }
      const std::vector<std::string> bodies = (this->*take)(velkid);
      std::string body = "[";
      for (size_t i = 0; i < bodies.size(); ++i) {
        body += (i == 0 ? "\"" : ",\"") + Hex(bodies[i]) + "\"";
      }
      res.set_content(body + "]", "application/json");
    };
  };
  s.Get("/sandbox/room_notices", serve_queue(&State::TakeRoomNotices));
  s.Get("/sandbox/push_messages", serve_queue(&State::TakePushMessages));
  // The capture leaves out the "velk." prefix: /rpc/velk.StorageServer.UploadFile reaches
  // HandleRpc as StorageServer.UploadFile, the form used for handler lookup, scripted failures and
  // recorded calls.
  s.Post(R"(/rpc/velk\.(.+))",
         [this](const httplib::Request& req, httplib::Response& res) {
           RecordBody(req);
           HandleRpc(req, res);
         });
}

void SandboxBackend::State::HandleRpc(const httplib::Request& req,
                                      httplib::Response& res) {
  const std::string method = req.matches[1];
  // Failures queued for whatever call comes next go before those scripted for this method. The
  // choice is made before the credential is looked at, so a broken transport can be shown even to
  // a caller that would get a 401.
  BackendFailure failure = TakeFailure();
  if (failure == BackendFailure::kNone) {
    std::lock_guard<std::mutex> hold(lock_);
    failure = script_.TakeFailure(method);
  }
  switch (failure) {
    case BackendFailure::kStatus502:
      res.status = 502;
      res.set_content("bad gateway", "text/plain");
      return;
    case BackendFailure::kDropConnection:
      DropMidReply(res);
      return;
    case BackendFailure::kGarbageCiphertext:
      res.set_content("this is no ciphertext", kProtoType);
      return;
    // The remaining kinds need a reply to spoil and take effect further down: kNoResult replaces
    // the reply, while kMissingHeader and kBadCredential change the credential header. Only plain
    // methods send that header, so those two do not alter an encrypted reply.
    default:
      break;
  }
  // Who calls: the credential names the ticket, the ticket the session key.
  velk::Credential credential;
  std::string raw =
      share::Base64Decode(req.get_header_value(kCredentialHeader));
  if (raw.empty() || !credential.ParseFromString(raw)) {
    res.status = 401;
    res.set_content("no credential", "text/plain");
    return;
  }
  const std::string& ticket =
      credential.userid_type() == velk::EnumUserIdTypeVelkId
          ? credential.encrypted_game_ticket()
          : credential.encrypted_xkq_ticket();
  Session session;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = sessions_.find(ticket);
    // A known ticket is not enough: it must belong to the user the credential names, or one
    // player's ticket could be used under another's id.
    if (found == sessions_.end() ||
        found->second.userid != credential.userid()) {
      res.status = 401;
      res.set_content("unknown ticket", "text/plain");
      return;
    }
    // Copied so that the lock can be released before the decryption and the handler; a reference
    // into the map would need it for that whole time.
    session = found->second;
  }
  share::TeaKey key = KeyOf(session.session_key);
  const bool plain = IsPlainMethod(method);
  std::string body;
  if (plain) {
    body = req.body;
  } else if (!share::TeaDecrypt(req.body, key, req.body.size() + 64, &body)) {
    res.status = 400;
    res.set_content("body does not decrypt", "text/plain");
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Recorded decrypted and before the handler is looked up, so Calls also lists unknown methods
    // that end in a 404. Calls answered by a failure above, refused for their credential or not
    // decryptable do not appear.
    calls_.push_back({method, credential.userid(), credential.gameid(), body});
  }

  std::string reply;
  if (failure == BackendFailure::kNoResult) {
    // Not empty (an empty plain text never decrypts), but no `result`.
    velk::HeartbeatResponse partial;
    partial.set_heartbeat_interval(60);
    // The partial form serializes without insisting on required fields, which is what lets a
    // message lacking one go out. The handler is not run in this case.
    reply = partial.SerializePartialAsString();
  } else if (RpcHandler handler = FindRpcHandler(method)) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      // Holds one call of the named method. The name is cleared at once, so the next call of that
      // method passes. The wait comes before the handler, so nothing the handler does is visible
      // while the call is held; a release or Stop lets it go on. The block ends before the handler
      // is called, which gives lock_ back.
      if (!hold_next_method_.empty() && hold_next_method_ == method) {
        hold_next_method_.clear();
        method_reply_held_ = true;
        stop_cv_.wait(hold,
                      [this] { return !method_reply_held_ || stopping_; });
      }
    }
    reply = handler(*this,
                    {method, credential.userid(), credential.gameid(), body});
  } else if (plain) {
    reply = "stored " + std::to_string(body.size()) + " bytes";
  } else {
    res.status = 404;
    res.set_content("unknown method " + method, "text/plain");
    return;
  }

  if (plain) {
    // The reply vouches for itself with the caller's validator echoed.
    velk::TicketValidator asked;
    std::string validator_bytes;
    if (!share::TeaDecrypt(credential.encrypted_validator(), key, 8192,
                           &validator_bytes) ||
        !asked.ParseFromString(validator_bytes)) {
      res.status = 400;
      res.set_content("bad validator", "text/plain");
      return;
    }
    if (failure != BackendFailure::kMissingHeader) {
      velk::TicketValidator echo;
      echo.set_userid(asked.userid());
      echo.set_gameid(asked.gameid());
      // The echoed random comes from the credential of this call, which ties the reply to the
      // request it answers.
      echo.set_random(credential.random());
      // The comparison adds 0 or 1. For kBadCredential the checksum then covers a wrong length:
      // "stored 5 bytes" has 14 characters, and the header vouches for 15.
      size_t vouched =
          reply.size() + (failure == BackendFailure::kBadCredential);
      echo.set_content_len_crc(
          share::ContentLengthCrc(static_cast<int32_t>(vouched)));
      std::string sealed;
      // Sealed with the session key, so a client holding the same key can open the validator and
      // compare its length checksum with the body it received.
      share::TeaEncrypt(echo.SerializeAsString(), key, &sealed);
      velk::Credential back;
      back.set_userid(credential.userid());
      back.set_random(credential.random());
      back.set_encrypted_validator(sealed);
      res.set_header(kCredentialHeader,
                     share::Base64Encode(back.SerializeAsString()));
    }
    res.set_content(reply, kProtoType);
    return;
  }
  std::string sealed;
  // Ordinary replies are encrypted whole with the key that opened the request, and carry no
  // credential header.
  share::TeaEncrypt(reply, key, &sealed);
  res.set_content(sealed, kProtoType);
}

bool SandboxBackend::State::Start(std::string* error) {
  if (options_.cert_path.empty()) {
    server_ = std::make_unique<httplib::Server>();
  } else {
    auto tls = std::make_unique<httplib::SSLServer>(options_.cert_path.c_str(),
                                                    options_.key_path.c_str());
    if (!tls->is_valid()) {
      *error = "certificate " + options_.cert_path + " or key " +
               options_.key_path +
               " not usable (not PEM, or the key is not the certificate's)";
      return false;
    }
    server_ = std::move(tls);
  }
  Route();
  // Without it each answer waits on the client's delayed ACK (about 40 ms a
  // call); accepted sockets take the option from the listening one.
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(kKeepAliveRequests);
  server_->set_socket_options([this](socket_t sock) {
    httplib::default_socket_options(sock);
    // The library also sets SO_REUSEPORT, with which a second backend on a
    // port in use would bind quietly and share the first one's requests.
    int no = 0;
    setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &no, sizeof(no));
    listen_socket_ = sock;
  });
  if (options_.request_log) {
    server_->set_logger(
        [this](const httplib::Request& req, const httplib::Response& res) {
          std::string line =
              req.method + " " + req.path + " " + std::to_string(res.status);
          if (!ServedNote().empty()) line += " " + ServedNote();
          ServedNote().clear();
          options_.request_log(line);
        });
  }
  errno = 0;
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.bind_address);
  } else {
    port_ = server_->bind_to_port(options_.bind_address, options_.port)
                ? options_.port
                : -1;
  }
  if (port_ <= 0) {
    *error = "cannot listen on " + options_.bind_address + ":" +
             std::to_string(options_.port) +
             (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
    return false;
  }
  // The library listens with a queue of 5: a burst of connections (the QoS
  // posts at quit) would overflow it and be reset. Listening again on the
  // bound socket only lengthens the queue.
  if (listen_socket_ >= 0) ::listen(listen_socket_, kListenBacklog);
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop that comes before the loop runs would be lost, and the loop would
  // never end. The loop makes its threads before its first accept: under a
  // thread sanitizer and load that took seconds, and the first request of a
  // caller that took the start as done ran out of time.
  while (!server_->is_running() || !serving_.load()) {
    std::this_thread::yield();
  }
  return true;
}

// The order matters. Held handlers are woken first, because the listening thread ends only after
// its pool's threads have finished, and a handler still waiting would block the join for good. The
// server then stops accepting, the idle connections are ended, and the join comes last.
void SandboxBackend::State::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under lock_ so that a handler between testing the flag and going to sleep cannot miss
    // the notification. Nothing here sets it back, so an answer that would be held after this
    // returns at once.
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (server_) server_->stop();
  if (port_ > 0) EndAcceptedConnections(port_);
  if (listener_.joinable()) listener_.join();
}

SandboxBackend::SandboxBackend(BackendOptions options)
    : state_(std::make_shared<State>(std::move(options))) {}

// Stopping here is needed for the listening thread: destroying a std::thread that is still
// joinable ends the process.
SandboxBackend::~SandboxBackend() { Stop(); }

bool SandboxBackend::Start(std::string* error) { return state_->Start(error); }
void SandboxBackend::Stop() { state_->Stop(); }
int SandboxBackend::port() const { return state_->port_; }
bool SandboxBackend::is_https() const {
  return !state_->options_.cert_path.empty();
}

// Adds to the failures already queued instead of replacing them. A count of 0 or less adds
// nothing.
void SandboxBackend::FailNext(BackendFailure failure, int count) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  for (int i = 0; i < count; ++i) state_->failures_.push_back(failure);
}

IssuedGameCredential SandboxBackend::IssueGameCredential(uint64_t velkid,
                                                         uint64_t game_id) {
  return state_->IssueGameCredential(velkid, game_id);
}

IssuedPlatformTicket SandboxBackend::IssuePlatformTicket(uint64_t xkqid,
                                                         uint64_t velkid) {
  return state_->IssuePlatformTicket(xkqid, velkid);
}

void SandboxBackend::SetHeartbeatInterval(uint32_t seconds) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->heartbeat_interval_ = seconds;
}

void SandboxBackend::SeedAchievementServer(uint64_t game_id,
                                           AchievementServerSeed seed) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->achievement_seeds_[game_id] = std::move(seed);
}

void SandboxBackend::SeedStatsServer(uint64_t game_id, StatsServerSeed seed) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->stats_seeds_[game_id] = std::move(seed);
}

// Reads the same seed structure that SeedStatsServer fills, picking out one player's values in
// their stored order. A game without a seed gives an empty list.
std::vector<SeededStatValue> SandboxBackend::StoredStats(
    uint64_t game_id, uint64_t velk_id) const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  std::vector<SeededStatValue> list;
  auto found = state_->stats_seeds_.find(game_id);
  if (found == state_->stats_seeds_.end()) return list;
  for (const auto& [player, value] : found->second.values) {
    if (player == velk_id) list.push_back(value);
  }
  return list;
}

void SandboxBackend::SeedPlayerAchievements(
    uint64_t game_id, uint64_t velk_id,
    const std::vector<SeededAchievementState>& states) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  auto& held = state_->player_achievements_[{game_id, velk_id}];
  // The given states replace the player's whole set instead of merging with it. If an id comes
  // twice in the list, the later one stays.
  held.clear();
  for (const SeededAchievementState& s : states) held[s.achievement_id] = s;
}

std::vector<SeededAchievementState> SandboxBackend::PlayerAchievements(
    uint64_t game_id, uint64_t velk_id) const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  std::vector<SeededAchievementState> list;
  auto found = state_->player_achievements_.find({game_id, velk_id});
  if (found == state_->player_achievements_.end()) return list;
  for (const auto& [id, s] : found->second) list.push_back(s);
  return list;
}

void SandboxBackend::SetPlayerAchievementSwitches(
    const PlayerAchievementSwitches& switches) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->player_achievement_switches_ = switches;
}

void SandboxBackend::SetIpCountryAnswer(uint32_t result,
                                        const std::string& country_code) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->ip_country_result_ = result;
  state_->ip_country_code_ = country_code;
}

void SandboxBackend::SetRelayAnswer(const RelayAnswer& answer) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->relay_answer_ = answer;
}

void SandboxBackend::SetFirstChannelId(uint64_t id) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->next_channel_id_ = id;
}

void SandboxBackend::SetClientConfigAnswer(const ClientConfigAnswer& answer) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->client_config_answer_ = answer;
}

// Changes only the fields that are set, so a seed with just a relay port keeps the rest of both
// answers. The one NAT port or host goes into the first and second server alike; different values
// for the two need SetClientConfigAnswer.
void SandboxBackend::SeedNetwork(const NetworkSeed& seed) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  if (seed.nat_online_port) {
    state_->client_config_answer_.first_port = *seed.nat_online_port;
    state_->client_config_answer_.second_port = *seed.nat_online_port;
  }
  if (seed.channel_relay_port) {
    state_->relay_answer_.relay_port = *seed.channel_relay_port;
  }
  if (seed.nat_online_host) {
    state_->client_config_answer_.first_domain = *seed.nat_online_host;
    state_->client_config_answer_.second_domain = *seed.nat_online_host;
  }
  if (seed.channel_relay_ip) {
    state_->relay_answer_.relay_ip = *seed.channel_relay_ip;
  }
  if (seed.other_configs) {
    state_->client_config_answer_.other_configs = *seed.other_configs;
  }
}

RelayAnswer SandboxBackend::CurrentRelayAnswer() const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  return state_->relay_answer_;
}

ClientConfigAnswer SandboxBackend::CurrentClientConfigAnswer() const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  return state_->client_config_answer_;
}

void SandboxBackend::SetServerUnixTime(uint32_t seconds) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->server_unix_time_ = seconds;
}

void SandboxBackend::SetOnlineTimeAnswer(uint32_t today_duration_seconds) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->today_duration_ = today_duration_seconds;
}

uint64_t SandboxBackend::SeedLeaderboard(uint64_t game_id,
                                         SeededLeaderboard board) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  // The id is taken before the counter moves on. One counter serves all games, so two boards never
  // share an id even when their games differ.
  const uint64_t id = state_->next_leaderboard_id_++;
  state_->leaderboards_.push_back({game_id, id, std::move(board)});
  return id;
}

void SandboxBackend::SetLeaderboardSwitches(
    const LeaderboardSwitches& switches) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->leaderboard_switches_ = switches;
}

void SandboxBackend::SeedFriends(uint64_t velk_id,
                                 std::vector<uint64_t> friends) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  // Replaces the list of this player only. Friendship is not mirrored, so a mutual one needs a
  // call for each side.
  state_->friends_of_[velk_id] = std::move(friends);
}

uint64_t SandboxBackend::SeedRoom(const SeededRoom& room) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  const uint64_t id = state_->next_room_id_++;
  state_->rooms_[id] = room;
  return id;
}

void SandboxBackend::SetRoomServiceSwitches(
    const RoomServiceSwitches& switches) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->room_switches_ = switches;
}

// When the room is unknown, `room` is left as it was, so the caller has to check the result before
// reading it.
bool SandboxBackend::RoomOf(uint64_t room_id, SeededRoom* room) const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  auto found = state_->rooms_.find(room_id);
  if (found == state_->rooms_.end()) return false;
  *room = found->second;
  return true;
}

void SandboxBackend::UseObjectStore(SandboxObjectStore* store) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  // Only the pointer is kept, so the store has to outlive its use by the server threads.
  state_->object_store_ = store;
}

std::vector<std::string> SandboxBackend::TakeRoomNotices(uint64_t velk_id) {
  return state_->TakeRoomNotices(velk_id);
}

std::vector<std::string> SandboxBackend::TakePushMessages(uint64_t velk_id) {
  return state_->TakePushMessages(velk_id);
}

void SandboxBackend::SeedZones(uint64_t game_id,
                               std::vector<SeededZone> zones) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->zones_[game_id] = std::move(zones);
}

// Hands out a copy made under the lock, so the caller can walk it while server threads go on
// adding calls.
std::vector<DecodedCall> SandboxBackend::Calls() const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  return state_->calls_;
}

std::vector<RecordedRequest> SandboxBackend::Requests() const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  return state_->requests_;
}

// Entry i belongs to entry i of Requests(), and equal ports in neighbouring entries point to a
// reused connection. The two lists are copied under separate locks, so they match in length only
// if no request arrives or is cleared between the calls.
std::vector<std::string> SandboxBackend::RequestPeerPorts() const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  return state_->record_connections_;
}

// Empties the three records in one locked step, which keeps requests and ports aligned. QoS
// reports, seeds and queued failures stay.
void SandboxBackend::ClearRequests() {
  std::lock_guard<std::mutex> hold(state_->lock_);
  state_->requests_.clear();
  state_->record_connections_.clear();
  state_->calls_.clear();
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
