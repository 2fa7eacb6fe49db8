/*
 * Runs an HTTP server whose one handler records a request, then sends it by path prefix to
 * ServeSmall, ServeWork or Serve. Each of these first lets Fails use up a planned failure, then
 * checks the signature, where one is needed, against the maps that the Issue methods fill. Server
 * threads and the SandboxObjectStore methods share one ObjectStoreState, whose `lock` guards those
 * maps, the stored bytes and the switches. Options and port are settled before the listener thread
 * runs and are read without it. Start must succeed before URLs are issued, since they carry the
 * bound port.
 */
#include "sandbox/object_store/sandbox_object_store.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "sandbox/object_store/object_store_state.h"

namespace velk::sandbox {
namespace {

// Serves both as the "op" value that marks a listing and as the method name a listing signature is
// held under, so it must equal the "list" that IssueTickets grants.
constexpr char kListOp[] = "list";

}  // namespace

// Two lower-case digits a byte, high half first: the byte 0xAF gives "af".
std::string Hex(const unsigned char* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// MD5 fills 16 bytes of the buffer, so the result is 32 digits; empty input has a digest too.
std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  return Hex(digest, size);
}

// Signatures hold "+", "/" and "=" as the real ones (base64) do, so a client
// that puts one into a query without encoding it is refused.
std::string NewSignature() {
  // 12 random bytes become 24 digits, so a signature is 28 characters long and two issued ones do
  // not collide in practice.
  unsigned char random[12];
  RAND_bytes(random, sizeof(random));
  return "s+" + Hex(random, sizeof(random)) + "/=";
}

// The query part of a target, split into its raw pairs.
std::map<std::string, std::string> RawQuery(const std::string& target) {
  // Nothing is decoded here. "?append&position=5" gives "append" with an empty value and
  // "position" with "5"; "a=b=c" splits at the first "=" only, and of a repeated name the last
  // value stays.
  std::map<std::string, std::string> out;
  size_t q = target.find('?');
  if (q == std::string::npos) return out;
  std::string rest = target.substr(q + 1);
  size_t start = 0;
  // A last pair ends at rest.size(), which sets `start` one past it and ends the loop.
  while (start <= rest.size()) {
    size_t end = rest.find('&', start);
    if (end == std::string::npos) end = rest.size();
    std::string pair = rest.substr(start, end - start);
    size_t eq = pair.find('=');
    if (!pair.empty()) {
      out[pair.substr(0, eq)] =
          eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    }
    start = end + 1;
  }
  return out;
}

// Without a "?" find gives npos, and substr then returns the whole target.
std::string PathOf(const std::string& target) {
  return target.substr(0, target.find('?'));
}

// Quotes the text and puts a backslash before a quote or backslash, so the name a"b is written as
// "a\"b".
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void ObjectStoreState::Route() {
  // The request is copied into the log before it is dispatched, so Requests() also shows those
  // that are later stalled, refused or cut off.
  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    StoreRequest r;
    r.method = req.method;
    r.target = req.target;
    r.authorization = req.get_header_value("Authorization");
    r.range = req.get_header_value("Range");
    r.copy_source = req.get_header_value("X-arca-copy-source");
    r.content_length = req.get_header_value("Content-Length");
    r.has_expect = req.has_header("Expect");
    r.has_transfer_encoding = req.has_header("Transfer-Encoding");
    r.body = req.body;
    for (const auto& [name, part] : req.files) {
      // The file part of an upload is logged by its size alone; the other parts keep their text.
      if (name == "filecontent") {
        r.file_part_size = part.content.size();
      } else {
        r.form[name] = part.content;
      }
    }
    {
      // Held only for the push: the handlers below and Fails take the same lock themselves, and a
      // std::mutex must not be locked twice by one thread.
      std::lock_guard<std::mutex> hold(lock);
      requests.push_back(std::move(r));
    }
    // rfind from position 0 can match only at the start, so this is a prefix test. The words
    // "small" and "work" cannot be mistaken for a storage id, which Serve wants in digits.
    if (PathOf(req.target).rfind("/small/", 0) == 0) {
      ServeSmall(req, res);
    } else if (PathOf(req.target).rfind("/work/", 0) == 0) {
      ServeWork(req, res);
    } else {
      Serve(req, res);
    }
  };
  server->Get(".*", serve);
  server->Post(".*", serve);
  server->Put(".*", serve);
  server->Delete(".*", serve);
  // HEAD goes through the Get route: the server library sends the headers
  // of the GET answer without its body.
}

// Uses up at most one planned failure per request, in the order drop, stall, 503. True means the
// reply is already set and the caller must return. It releases the lock on return, so callers take
// theirs only afterwards.
bool ObjectStoreState::Fails(httplib::Response& res) {
  std::unique_lock<std::mutex> hold(lock);
  if (failures.drop_connection > 0) {
    --failures.drop_connection;
    // Announces 64 bytes, then the provider gives up without sending one, so the server library
    // closes the connection with the body incomplete.
    res.set_content_provider(
        64, "application/octet-stream",
        [](size_t, size_t, httplib::DataSink&) { return false; });
    return true;
  }
  if (failures.stall > 0) {
    // Held here, before any header leaves, so a HEAD stalls too.
    --failures.stall;
    // A test sees the request recorded before it gets here and may release
    // at once; waiting for the next release from now would hold it forever.
    const uint64_t armed_at = stall_armed_at;
    // The wait gives up the lock while it sleeps, so other requests go on and ReleaseStalls can
    // raise the counter. If the counter was 4 when the stall was set and is 5 by now, the
    // condition holds at once and nothing sleeps.
    stop_cv.wait(hold, [&] { return stopping || stall_releases != armed_at; });
    res.status = 503;
    res.set_content("stalled", "text/plain");
    return true;
  }
  if (failures.status_503 > 0) {
    --failures.status_503;
    res.status = 503;
    res.set_content("store busy", "text/plain");
    return true;
  }
  return false;
}

// Reads `expired_answer` without locking, so the caller must hold `lock`, as Serve and ServeSmall
// do.
void ObjectStoreState::RefuseExpired(httplib::Response& res) {
  res.status = 403;
  switch (expired_answer) {
    case ExpiredAnswer::kXml:
      res.set_content(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>"
          "ExpiredToken</Code><Message>the signature has expired</Message>"
          "</Error>",
          "application/xml");
      break;
    case ExpiredAnswer::kJson:
      res.set_content("{\"code\":-96,\"message\":\"signature expired\"}",
                      "application/json");
      break;
    case ExpiredAnswer::kEmpty403:
      break;
  }
}

// Checks in a fixed order: planned failure, storage id, upload, signature, expiry, and only then
// the object itself. A request with a wrong signature thus gets 403 whether or not the object
// exists.
void ObjectStoreState::Serve(const httplib::Request& req,
                             httplib::Response& res) {
  if (Fails(res)) return;
  const std::string path = PathOf(req.target);
  // "/{sw_id}/StreamFile/...": the storage id, then the object's path.
  size_t second = path.find('/', 1);
  uint64_t sw_id = 0;
  // The first two tests come first because the digit check builds an iterator from `second`, which
  // must not be npos.
  if (path.size() < 2 || second == std::string::npos ||
      !std::all_of(path.begin() + 1, path.begin() + second,
                   [](char c) { return c >= '0' && c <= '9'; })) {
    res.status = 404;
    res.set_content("no such space", "text/plain");
    return;
  }
  // For "/42/StreamFile/a" `second` is 3, so the id is 42 and the object is "/StreamFile/a", with
  // its leading slash kept as part of the key.
  sw_id = std::strtoull(path.substr(1, second - 1).c_str(), nullptr, 10);
  const std::string object = path.substr(second);
  // Uploads name objects percent-encoded; they are kept under the decoded
  // names, which reads of a work's files look up.
  if (ServeUpload(req, res, sw_id,
                  httplib::detail::decode_url(object, false))) {
    // ServeUpload runs before the lock is taken here; once it returns true the request is done.
    return;
  }
  const auto query = RawQuery(req.target);
  const bool listing = query.count("op") && query.at("op") == kListOp;
  std::string method = req.method;
  // IssueTickets grants methods in lower case, while requests name them in upper case.
  std::transform(method.begin(), method.end(), method.begin(),
                 [](char c) { return static_cast<char>(std::tolower(c)); });
  // A listing gets a method name of its own, so a "get" signature cannot list and a "list"
  // signature cannot read an object.
  if (listing) method = kListOp;

  std::lock_guard<std::mutex> hold(lock);
  const std::string sign = req.get_header_value("Authorization");
  auto found = signatures.find(sign);
  // A signature counts only for the storage id, method and path it was issued for. Listings skip
  // the path test, because their grant has an empty path and covers any folder of the storage id.
  if (found == signatures.end() || found->second.sw_id != sw_id ||
      found->second.method != method ||
      (!listing && found->second.path != object)) {
    res.status = 403;
    res.set_content(
        "<Error><Code>AccessDenied</Code><Message>signature does not match"
        "</Message></Error>",
        "application/xml");
    return;
  }
  // Comes after the match above, so the expired answer goes only to a signature that would
  // otherwise have been accepted.
  if (expired.count(sign)) {
    RefuseExpired(res);
    return;
  }
  const auto key = std::make_pair(sw_id, object);
  // This local iterator hides the member map `stored` that ServeWork reads. The lock is held to
  // the end of the method, so no other thread can erase what it points to.
  auto stored = objects.find(key);
  if (listing) {
    List(sw_id, object, query, res);
  } else if (req.method == "HEAD" || req.method == "GET") {
    if (stored == objects.end()) {
      res.status = 404;
      res.set_content("<Error><Code>NoSuchKey</Code></Error>",
                      "application/xml");
      return;
    }
    // With a Range header the server library answers 206 with those bytes.
    res.set_content(stored->second, "application/octet-stream");
  } else if (req.method == "POST") {
    if (!query.count("append")) {
      res.status = 400;
      res.set_content("only appends are posted", "text/plain");
      return;
    }
    // An append must start exactly at the current end, and an absent object counts as 0 bytes
    // long. For a 5-byte object "position=5" with 3 new bytes is taken and the header then says 8,
    // while "position=0" gets 409.
    const uint64_t size = stored == objects.end() ? 0 : stored->second.size();
    const uint64_t position = std::strtoull(
        query.count("position") ? query.at("position").c_str() : "0", nullptr,
        10);
    if (position != size) {
      res.status = 409;
      res.set_content(
          "<Error><Code>PositionNotEqualToLength</Code><Message>append at "
          "the end</Message></Error>",
          "application/xml");
      return;
    }
    // The index operator creates the object when this is its first append.
    objects[key] += req.body;
    res.set_header("x-arca-next-append-position",
                   std::to_string(objects[key].size()));
  } else if (req.method == "DELETE") {
    if (stored == objects.end()) {
      res.status = 404;
      res.set_content("<Error><Code>NoSuchKey</Code></Error>",
                      "application/xml");
      return;
    }
    objects.erase(stored);
    res.status = 204;
  } else if (req.method == "PUT") {
    // "X-arca-copy-source": [scheme://]host[:port]/{sw_id}/path of the source.
    std::string source = req.get_header_value("X-arca-copy-source");
    size_t scheme = source.find("://");
    if (scheme != std::string::npos) source.erase(0, scheme + 3);
    size_t slash = source.find('/');
    std::string source_path =
        slash == std::string::npos ? std::string() : source.substr(slash);
    // With no "/" after the host the source path is empty, the search finds nothing, and the copy
    // ends in 404. A PUT that lacks the header takes the same way, since PUT only copies here.
    size_t sw_end = source_path.find('/', 1);
    auto origin =
        sw_end == std::string::npos
            ? objects.end()
            : objects.find(
                  {std::strtoull(source_path.substr(1, sw_end - 1).c_str(),
                                 nullptr, 10),
                   source_path.substr(sw_end)});
    if (origin == objects.end()) {
      res.status = 404;
      res.set_content("<Error><Code>NoSuchKey</Code></Error>",
                      "application/xml");
      return;
    }
    objects[key] = origin->second;
  }
}

// Builds one page of the direct children of `folder`. The caller must hold `lock`, since `entries`
// points into the stored bytes. `folder` needs its closing "/"; without it the rest of a child's
// path starts with "/" and its name comes out empty.
void ObjectStoreState::List(uint64_t sw_id, const std::string& folder,
                            const std::map<std::string, std::string>& query,
                            httplib::Response& res) {
  std::map<std::string, const std::string*> entries;  // name -> bytes or null
  for (const auto& [key, bytes] : objects) {
    // Objects of other storage ids and those outside the folder are passed over.
    if (key.first != sw_id || key.second.rfind(folder, 0) != 0) continue;
    std::string rest = key.second.substr(folder.size());
    size_t slash = rest.find('/');
    if (slash == std::string::npos) {
      // With folder "/StreamFile/", the objects "a", "d/b" and "d/c" below it give two entries:
      // the file "a" and, once, the folder "d". A file and a folder of the same name share one
      // entry, and the file wins because this assignment overwrites while emplace does not.
      entries[rest] = &bytes;
    } else {
      entries.emplace(rest.substr(0, slash), nullptr);
    }
  }
  const size_t num = std::strtoull(
      query.count("num") ? query.at("num").c_str() : "1000", nullptr, 10);
  // The context a client sends back is the index of the next entry. This works across requests
  // because the map keeps names sorted.
  const size_t start = std::strtoull(
      query.count("context") ? query.at("context").c_str() : "0", nullptr, 10);
  // The smallest of the client's wish, the set page size and 1000 decides.
  const size_t take = std::min({num, page_size, size_t{1000}});
  std::string infos;
  size_t index = 0;
  size_t next = start;
  if (!failures.empty_pages) {
    for (const auto& [name, bytes] : entries) {
      if (index++ < start) continue;
      // With 5 entries and pages of 2, contexts 0, 2 and 4 yield the next contexts 2, 4 and 5, and
      // the last page says it is over.
      if (next - start >= take) break;
      if (!infos.empty()) infos += ",";
      infos += "{\"name\":" + JsonText(name);
      // Only files carry "filesize"; its absence is what marks a folder.
      if (bytes != nullptr)
        infos += ",\"filesize\":" + std::to_string(bytes->size());
      infos += "}";
      ++next;
    }
  }
  // Also true for an empty folder and for a start past the end, so such a listing finishes at once
  // with no entries.
  bool over = !failures.endless_listing && next >= entries.size();
  // "again" is not a number and is read back as 0, so a client that follows it gets the first page
  // each time.
  std::string context =
      failures.endless_listing ? std::string("again") : std::to_string(next);
  if (failures.empty_pages) {
    // Each page names a new context but brings nothing.
    over = false;
    // Overrides the context of an endless listing: here it grows by one a page, so a client cannot
    // end the loop by noticing a repeated context.
    context = std::to_string(start + 1);
  }
  res.set_content("{\"data\":{\"context\":" + JsonText(context) +
                      ",\"listover\":" + (over ? "true" : "false") +
                      ",\"infos\":[" + infos + "]}}",
                  "application/json");
}

// Serves one slot of a branch; unlike in Serve, the signature comes in the query and not in a
// header.
void ObjectStoreState::ServeSmall(const httplib::Request& req,
                                  httplib::Response& res) {
  if (Fails(res)) return;
  const std::string path = PathOf(req.target);
  std::lock_guard<std::mutex> hold(lock);
  // The server library decodes the query, so "+" arrives as a space unless
  // the client encoded it.
  auto found = read_signs.find(req.get_param_value("sign"));
  // The signature is tied to the exact path text IssueReadSlots recorded, so it opens one slot and
  // no other.
  if (found == read_signs.end() || found->second != path) {
    res.status = 403;
    res.set_content("<Error><Code>AccessDenied</Code></Error>",
                    "application/xml");
    return;
  }
  if (expired.count(found->first)) {
    RefuseExpired(res);
    return;
  }
  // "/small/{game}/{branch}/{slot}".
  unsigned long long game = 0, branch = 0;
  unsigned slot = 0;
  // All three numbers must be read. "/small/3/8/2" gives game 3, branch 8 and slot 2.
  if (std::sscanf(path.c_str(), "/small/%llu/%llu/%u", &game, &branch, &slot) !=
      3) {
    res.status = 404;
    return;
  }
  auto set = branches.find({game, branch});
  if (set == branches.end() || !set->second.count(slot)) {
    res.status = 404;
    res.set_content("<Error><Code>NoSuchKey</Code></Error>", "application/xml");
    return;
  }
  res.set_content(set->second.at(slot).bytes, "application/octet-stream");
}

// "/work/{sw_id}/{path}": a space work's description, content and preview,
// read with the work's signature.
void ObjectStoreState::ServeWork(const httplib::Request& req,
                                 httplib::Response& res) {
  if (Fails(res)) return;
  const std::string raw = PathOf(req.target);
  unsigned long long sw_id = 0;
  int consumed = 0;
  // %n stores how many characters were read and does not count in the result.
  // "/work/42/StreamFile/a" sets it to 9, leaving "StreamFile/a"; if the "/" after the id is
  // missing, %n is not reached, `consumed` stays 0 and the request gets 404.
  if (std::sscanf(raw.c_str(), "/work/%llu/%n", &sw_id, &consumed) != 1 ||
      consumed == 0) {
    res.status = 404;
    return;
  }
  // Objects are kept under their decoded names.
  std::string path =
      "/" + httplib::detail::decode_url(raw.substr(consumed), false);
  std::lock_guard<std::mutex> hold(lock);
  auto found = work_signs.find(req.get_param_value("sign"));
  // An object made readable by anyone (a preview) needs no signature.
  auto rights = stored.find({sw_id, path});
  const bool public_read =
      rights != stored.end() && rights->second.authority == "eWPrivateRPublic";
  // One signature opens the whole work but no other work. The test comes before the lookup of the
  // object, so an unsigned reader gets 403 even where nothing is stored.
  if (!public_read && (found == work_signs.end() || found->second != sw_id)) {
    res.status = 403;
    res.set_content("<Error><Code>AccessDenied</Code></Error>",
                    "application/xml");
    return;
  }
  auto object = objects.find({sw_id, path});
  if (object == objects.end()) {
    res.status = 404;
    res.set_content("<Error><Code>NoSuchKey</Code></Error>", "application/xml");
    return;
  }
  res.set_content(object->second, "application/octet-stream");
}

// Each call adds a signature and leaves earlier ones working. A client must percent-encode it in
// the query, or its "+" arrives as a space and matches nothing.
std::string SandboxObjectStore::IssueWorkReadSign(uint64_t sw_id) {
  std::lock_guard<std::mutex> hold(state_->lock);
  std::string sign = NewSignature();
  state_->work_signs[sign] = sw_id;
  return sign;
}

// The closing "/" is the one ServeWork needs after the id; the object's path is joined without a
// second one.
std::string SandboxObjectStore::WorkUrl(uint64_t sw_id) const {
  return BaseUrl() + "/work/" + std::to_string(sw_id) + "/";
}

// The state is shared, so a holder of state() can keep it beyond the life of this object.
SandboxObjectStore::SandboxObjectStore(Options options)
    : state_(std::make_shared<ObjectStoreState>()) {
  state_->options = std::move(options);
}

// The listener must be joined before its std::thread is destroyed, as destroying a joinable thread
// ends the program.
SandboxObjectStore::~SandboxObjectStore() { Stop(); }

// Sets up the server, its socket options and routes, binds, and only then starts the listener. On
// false, `error` holds the reason; it must not be null.
bool SandboxObjectStore::Start(std::string* error) {
  ObjectStoreState& s = *state_;
  if (s.options.cert_path.empty()) {
    s.server = std::make_unique<httplib::Server>();
  } else {
    auto tls = std::make_unique<httplib::SSLServer>(s.options.cert_path.c_str(),
                                                    s.options.key_path.c_str());
    if (!tls->is_valid()) {
      *error = "certificate " + s.options.cert_path + " or key " +
               s.options.key_path + " not usable";
      return false;
    }
    s.server = std::move(tls);
  }
  // A stalled request keeps its worker for as long as it waits, so several workers are needed for
  // others to be answered meanwhile.
  s.server->new_task_queue = [] { return new httplib::ThreadPool(16); };
  s.server->set_tcp_nodelay(true);
  // A callback set here replaces the library's own, so its defaults are applied first. Port reuse
  // is then turned off, so a port that is already taken makes the bind fail and is not shared
  // silently.
  s.server->set_socket_options([](socket_t sock) {
    httplib::default_socket_options(sock);
    int no = 0;
    setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &no, sizeof(no));
  });
  s.Route();
  // Cleared so that the message below adds a system reason only if binding left one.
  errno = 0;
  if (s.options.port == 0) {
    s.port = s.server->bind_to_any_port(s.options.bind_address);
  } else {
    s.port = s.server->bind_to_port(s.options.bind_address, s.options.port)
                 ? s.options.port
                 : -1;
  }
  if (s.port <= 0) {
    *error = "cannot listen on " + s.options.bind_address + ":" +
             std::to_string(s.options.port) +
             (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
    return false;
  }
  // The port is already bound, so the thread only accepts. Start then waits until the server
  // reports that it runs, so a caller can connect at once and Stop finds a running server. The
  // reference stays valid because Stop joins the thread.
  s.listener = std::thread([&s] { s.server->listen_after_bind(); });
  while (!s.server->is_running()) std::this_thread::yield();
  return true;
}

// May be called twice, or without a Start that succeeded: the server and the thread are both
// tested first.
void SandboxObjectStore::Stop() {
  ObjectStoreState& s = *state_;
  {
    // `stopping` is set under the lock, or a request in Fails could test it, miss the wake-up and
    // then sleep for good. Stalled requests must wake before the join below, which waits for the
    // server to finish them.
    std::lock_guard<std::mutex> hold(s.lock);
    s.stopping = true;
  }
  s.stop_cv.notify_all();
  if (s.server) s.server->stop();
  if (s.listener.joinable()) s.listener.join();
}

// The bound port, also when the options asked for 0; -1 after a failed bind.
int SandboxObjectStore::port() const { return state_->port; }

std::string SandboxObjectStore::BaseUrl() const {
  return std::string(state_->options.cert_path.empty() ? "http" : "https") +
         "://" + state_->options.host + ":" + std::to_string(state_->port);
}

// Seg 1 to 5 each get one method on `path`, seg 6 gets "read" and seg 7 "list", each with a
// signature of its own.
std::vector<IssuedTicket> SandboxObjectStore::IssueTickets(
    uint64_t sw_id, const std::string& path) {
  static const char* const kMethods[] = {"get", "post", "head", "delete",
                                         "put"};
  const std::string space = BaseUrl() + "/" + std::to_string(sw_id);
  std::lock_guard<std::mutex> hold(state_->lock);
  const TicketSwitches& sw = state_->ticket_switches;
  std::vector<IssuedTicket> out;
  for (uint32_t seg = 1; seg <= 7; ++seg) {
    IssuedTicket t;
    t.seg = seg;
    t.sign = NewSignature();
    ObjectStoreState::Signed granted{sw_id, path, ""};
    if (seg <= 5) {
      // Seg is counted from 1 and the table from 0: seg 3 takes kMethods[2], "head".
      granted.method = kMethods[seg - 1];
      t.url = space + path;
    } else if (seg == 6) {
      granted.method = "read";
      t.url = space + "/";
    } else {
      granted.method = "list";
      granted.path.clear();
      // The listing URL ends with "/": the client joins the folder to it.
      t.url = space + "/";
    }
    // Recorded before the switches bend the entry, so a blanked sign or changed seg alters only
    // what the client is told, not what the store accepts.
    state_->signatures[t.sign] = granted;
    // Switches name entries from 0, so index 2 bends seg 3; their default of -1 matches none.
    const int index = static_cast<int>(seg - 1);
    if (index == sw.empty_sign_at) t.sign.clear();
    if (index == sw.empty_url_at) t.url.clear();
    if (index == sw.bad_seg_at) t.seg = sw.bad_seg;
    if (index == sw.entry_retcode_at) t.retcode = 5;
    out.push_back(t);
  }
  return out;
}

int32_t SandboxObjectStore::TicketRetcode() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->ticket_switches.retcode;
}

// Lists the slots as they are now. An unknown branch gives an empty list and issues no signature.
std::vector<IssuedReadSlot> SandboxObjectStore::IssueReadSlots(
    uint64_t game_id, uint64_t branch_id) {
  const std::string base = BaseUrl();
  std::lock_guard<std::mutex> hold(state_->lock);
  std::vector<IssuedReadSlot> out;
  auto set = state_->branches.find({game_id, branch_id});
  if (set == state_->branches.end()) return out;
  for (const auto& [slot, object] : set->second) {
    IssuedReadSlot r;
    r.slot_id = slot;
    // ServeSmall compares this text with the request path and parses it again, so both must keep
    // the same form.
    std::string path = "/small/" + std::to_string(game_id) + "/" +
                       std::to_string(branch_id) + "/" + std::to_string(slot);
    r.url = base + path;
    r.sign = NewSignature();
    r.md5 = Md5Hex(object.bytes);
    if (state_->read_switches.upper_case_md5) {
      std::transform(r.md5.begin(), r.md5.end(), r.md5.begin(),
                     [](char c) { return static_cast<char>(std::toupper(c)); });
    }
    r.size = object.bytes.size();
    state_->read_signs[r.sign] = path;
    out.push_back(r);
  }
  return out;
}

// Copies the signatures known now into `expired`; one issued afterwards is not in that set and
// works. There is a single answer for all, so a later call also changes how earlier expired
// signatures are refused.
void SandboxObjectStore::ExpireSignatures(ExpiredAnswer answer) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->expired_answer = answer;
  for (const auto& [sign, granted] : state_->signatures) {
    state_->expired.insert(sign);
  }
  for (const auto& [sign, path] : state_->read_signs) {
    state_->expired.insert(sign);
  }
  for (const auto& [sign, grant] : state_->write_grants) {
    state_->expired.insert(sign);
  }
}

// Needs no signature and replaces the bytes already held; access rights live in a separate map and
// stay as they were.
void SandboxObjectStore::PutObject(uint64_t sw_id, const std::string& path,
                                   std::string bytes) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->objects[{sw_id, path}] = std::move(bytes);
}

// Copies the bytes out under the lock; when the object is absent, `*bytes` is left untouched.
bool SandboxObjectStore::Object(uint64_t sw_id, const std::string& path,
                                std::string* bytes) const {
  std::lock_guard<std::mutex> hold(state_->lock);
  auto found = state_->objects.find({sw_id, path});
  if (found == state_->objects.end()) return false;
  *bytes = found->second;
  return true;
}

std::vector<std::string> SandboxObjectStore::ObjectPaths(uint64_t sw_id) const {
  std::lock_guard<std::mutex> hold(state_->lock);
  std::vector<std::string> out;
  for (const auto& [key, bytes] : state_->objects) {
    if (key.first == sw_id) out.push_back(key.second);
  }
  return out;
}

// Creates the branch and slot if needed. Bytes are read when a request is served, so replacing a
// slot leaves its issued URL working but makes the MD5 and size issued with it stale.
void SandboxObjectStore::SeedSmallObject(uint64_t game_id, uint64_t branch_id,
                                         uint32_t slot, std::string bytes) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->branches[{game_id, branch_id}][slot].bytes = std::move(bytes);
}

// Replaces all counts at once, so what is left of an earlier plan is dropped.
void SandboxObjectStore::SetFailures(const ObjectStoreFailures& failures) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->failures = failures;
  // Only a release after this point lets the new stalls go. Requests already waiting hold their
  // own copy of the old value and still wait for the next release.
  state_->stall_armed_at = state_->stall_releases;
}

// Raises a counter and sets no flag, so nothing has to be reset before the next stall; all
// requests waiting now are let go together.
void SandboxObjectStore::ReleaseStalls() {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    ++state_->stall_releases;
  }
  state_->stop_cv.notify_all();
}

void SandboxObjectStore::SetTicketSwitches(const TicketSwitches& switches) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->ticket_switches = switches;
}

TicketSwitches SandboxObjectStore::ticket_switches() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->ticket_switches;
}

void SandboxObjectStore::SetReadSignatureSwitches(
    const ReadSignatureSwitches& switches) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->read_switches = switches;
}

ReadSignatureSwitches SandboxObjectStore::read_signature_switches() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->read_switches;
}

void SandboxObjectStore::SetPageSize(size_t entries) {
  std::lock_guard<std::mutex> hold(state_->lock);
  // A page of 0 entries would hand back the context it was given, and a client would never get
  // past it.
  state_->page_size = std::max<size_t>(entries, 1);
}

// The grant holds a storage id and a path prefix but no method, unlike the entries of
// IssueTickets.
std::string SandboxObjectStore::IssueWriteTicket(uint64_t sw_id,
                                                 const std::string& prefix) {
  std::lock_guard<std::mutex> hold(state_->lock);
  std::string sign = NewSignature();
  state_->write_grants[sign] = {sw_id, prefix};
  return sign;
}

void SandboxObjectStore::SetUploadSwitches(const UploadSwitches& switches) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->upload_switches = switches;
}

int SandboxObjectStore::MaxSlicesInFlight() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->max_slices_in_flight;
}

// "eWPrivateRPublic" is the value that lets ServeWork answer without a signature.
std::string SandboxObjectStore::ObjectAuthority(uint64_t sw_id,
                                                const std::string& path) const {
  std::lock_guard<std::mutex> hold(state_->lock);
  auto found = state_->stored.find({sw_id, path});
  return found == state_->stored.end() ? std::string()
                                       : found->second.authority;
}

size_t SandboxObjectStore::UnfinishedUploads() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->sessions.size();
}

// Returns a copy in the order the requests were logged, so a caller can inspect it while the
// server goes on adding to the log.
std::vector<StoreRequest> SandboxObjectStore::Requests() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->requests;
}

void SandboxObjectStore::ClearRequests() {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->requests.clear();
}

}  // namespace velk::sandbox
