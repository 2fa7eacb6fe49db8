// The store's upload protocol: whole-file uploads, the four steps of a sliced
// upload (init, list, data, finish), copies, stats and access rights, all
// answered as {"code","data"} JSON. Each slice is checked against its
// announced running SHA-1 state once the bytes before it are held, and the
// whole file against its sha when the upload finishes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <json/json.h>
#include <openssl/sha.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "sandbox/object_store/object_store_state.h"

namespace velk::sandbox {
namespace {

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// A refusal without details still carries "data", as an empty object. The HTTP status is not
// touched here, so an error code travels in the body alone unless the caller sets a status too.
void Answer(httplib::Response& res, int32_t code,
            const Json::Value& data = Json::Value(Json::objectValue)) {
  Json::Value root(Json::objectValue);
  root["code"] = code;
  root["data"] = data;
  res.set_content(Compact(root), "application/json");
}

std::string ShaHex(const std::string& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
       digest);
  return Hex(digest, sizeof(digest));
}

// The chaining value after every complete block, least significant byte of
// each word first: how the client names the state after a slice.
std::string ChainHex(const SHA_CTX& ctx) {
  unsigned char bytes[20];
  const SHA_LONG words[5] = {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
  // The first word before any input is 0x67452301 and comes out as the bytes 01 23 45 67. Bytes
  // short of a full 64-byte block wait in the context's buffer: after 100 bytes these words cover
  // the first 64 only.
  for (int w = 0; w < 5; ++w) {
    for (int b = 0; b < 4; ++b) {
      bytes[w * 4 + b] = static_cast<unsigned char>(words[w] >> (8 * b));
    }
  }
  return Hex(bytes, sizeof(bytes));
}

std::string Field(const httplib::Request& req, const char* name) {
  auto found = req.files.find(name);
  return found == req.files.end() ? std::string() : found->second.content;
}

// Reading stops at the first character that is not a digit: "12ab" gives 12, and an empty or
// missing field gives 0.
uint64_t Number(const std::string& text) {
  return std::strtoull(text.c_str(), nullptr, 10);
}

// "https://host:port/{sw}/path" or "/{sw}/path" into its storage id and path.
bool SplitDestination(std::string dest, uint64_t* sw_id, std::string* path) {
  size_t scheme = dest.find("://");
  if (scheme != std::string::npos) {
    size_t slash = dest.find('/', scheme + 3);
    if (slash == std::string::npos) return false;
    dest.erase(0, slash);
  }
  dest = PathOf(dest);
  // In "/7/a/b" the second slash is at 2: the id is 7 and the path "/a/b", its leading slash kept.
  // A destination without a second slash is refused.
  size_t second = dest.find('/', 1);
  if (dest.size() < 2 || dest[0] != '/' || second == std::string::npos) {
    return false;
  }
  *sw_id = Number(dest.substr(1, second - 1));
  *path = dest.substr(second);
  return true;
}

}  // namespace

// False means the request is no upload call and the response is untouched; true means an answer
// was set, refusals included. The lock is taken once the operation is known and held to the end,
// except while a slice waits or sleeps.
bool ObjectStoreState::ServeUpload(const httplib::Request& req,
                                   httplib::Response& res, uint64_t sw_id,
                                   const std::string& object) {
  std::string op;
  Json::Value json_body;
  if (req.method == "GET") {
    const auto query = RawQuery(req.target);
    if (!query.count("op") || query.at("op") != "stat") return false;
    op = "stat";
  } else if (req.method == "POST" && req.is_multipart_form_data()) {
    op = Field(req, "op");
  } else if (req.method == "POST" &&
             req.get_header_value("Content-Type") == "application/json") {
    Json::CharReaderBuilder builder;
    std::istringstream in(req.body);
    std::string errors;
    if (!Json::parseFromStream(builder, in, &json_body, &errors) ||
        !json_body.isObject()) {
      Answer(res, -4001);
      return true;
    }
    op = json_body.get("op", "").asString();
  } else {
    return false;
  }
  // This return comes before the switches below, so a request that names no operation uses up none
  // of their counts.
  if (op.empty()) return false;

  const auto key = std::make_pair(sw_id, object);
  std::unique_lock<std::mutex> hold(lock);
  UploadSwitches& sw = upload_switches;
  // Each count answers one request and goes down by one, in the order of these tests. With
  // non_json and code_96 at 1 and code_181 at 0, the first request gets the HTML page, the second
  // -96, and the third goes on.
  if (sw.non_json > 0) {
    --sw.non_json;
    res.set_content("<html>gateway busy</html>", "text/html");
    return true;
  }
  if (sw.code_96 > 0) {
    --sw.code_96;
    Answer(res, -96);
    return true;
  }
  if (sw.code_181 > 0) {
    --sw.code_181;
    Answer(res, -181);
    return true;
  }

  if (op == "upload_slice_data") {
    // The session alone names the upload; slices carry no ticket.
    if (sw.slice_refusals > 0 &&
        Number(Field(req, "offset")) == sw.refused_offset) {
      --sw.slice_refusals;
      Answer(res, -1);
      return true;
    }
    ++slices_in_flight;
    max_slices_in_flight = std::max(max_slices_in_flight, slices_in_flight);
    slices_cv.notify_all();
    // Copied here because the sleep runs without the lock that guards the switches.
    const int delay = sw.slice_delay_ms;
    if (sw.slice_pair_wait_ms > 0) {
      // The wait gives up the lock, so a second slice can get in and raise the count to 2. After
      // the set time the slice goes on alone.
      slices_cv.wait_for(hold, std::chrono::milliseconds(sw.slice_pair_wait_ms),
                         [this] { return slices_in_flight >= 2; });
    }
    hold.unlock();
    if (delay > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    hold.lock();
    --slices_in_flight;
    // Looked up only now: while the lock was free, another request could have finished or replaced
    // the session, so nothing found before the wait could be relied on.
    auto session = sessions.find(Field(req, "session"));
    if (session == sessions.end() || session->second.key != key) {
      Answer(res, -4011);
      return true;
    }
    UploadSession& s = session->second;
    const uint64_t offset = Number(Field(req, "offset"));
    auto part = s.parts.find(offset);
    const std::string bytes = Field(req, "filecontent");
    // The offset must be one announced at init and the length exactly the announced one; the sha
    // is that of the whole file, not of this slice.
    if (part == s.parts.end() || part->second.first != bytes.size() ||
        Field(req, "sha") != s.sha) {
      Answer(res, -4012);
      return true;
    }
    s.held[offset] = bytes;
    // Check every slice whose prefix is now whole, this one among them.
    if (!s.chain) {
      auto fresh = std::make_shared<SHA_CTX>();
      SHA1_Init(fresh.get());
      s.chain = fresh;
    }
    SHA_CTX& ctx = *static_cast<SHA_CTX*>(s.chain.get());
    // Slices may come in any order. With parts at 0, 64 and 128, slice 64 arriving first is held
    // and answered 0, still unchecked; when slice 0 comes, both are checked and checked_upto moves
    // to 128.
    for (auto at = s.parts.find(s.checked_upto); at != s.parts.end(); ++at) {
      auto have = s.held.find(at->first);
      if (have == s.held.end()) break;
      // The slice is hashed into a copy, so a wrong one leaves the running state at the last good
      // slice, and a resend can be checked from there.
      SHA_CTX after = ctx;
      SHA1_Update(&after, have->second.data(), have->second.size());
      std::string state;
      if (std::next(at) == s.parts.end()) {
        // The last slice is announced with the finished digest of the whole file, the others with
        // a chaining value. Finishing pads and changes the context, hence one more copy.
        SHA_CTX copy = after;
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1_Final(digest, &copy);
        state = Hex(digest, sizeof(digest));
      } else {
        state = ChainHex(after);
      }
      if (state != at->second.second) {
        // The wrong slice may be one held from an earlier request. It is dropped so that the list
        // no longer shows it and it has to be sent again.
        s.held.erase(have);
        Answer(res, -4013);
        return true;
      }
      ctx = after;
      s.checked_upto = at->first + at->second.first;
    }
    Answer(res, 0);
    return true;
  }

  auto grant = write_grants.find(req.get_header_value("Authorization"));
  // The search at position 0 asks whether the object path begins with the granted prefix; a grant
  // also holds for one storage id only.
  if (grant == write_grants.end() || grant->second.sw_id != sw_id ||
      object.rfind(grant->second.prefix, 0) != 0) {
    res.status = 403;
    Answer(res, -97);
    return true;
  }
  if (expired.count(grant->first)) {
    Answer(res, -96);
    return true;
  }

  auto existing = objects.find(key);
  if (op == "upload") {
    const std::string bytes = Field(req, "filecontent");
    const std::string sha = ShaHex(bytes);
    if (Field(req, "sha") != sha) {
      Answer(res, -4008);
      return true;
    }
    if (Field(req, "insertOnly") == "1" && existing != objects.end() &&
        existing->second != bytes) {
      Answer(res, -4020);
      return true;
    }
    objects[key] = bytes;
    // Only the sha is written, so an authority set earlier by "update" survives a new upload.
    stored[key].sha = sha;
    Answer(res, 0);
  } else if (op == "upload_slice_init") {
    const uint64_t filesize = Number(Field(req, "filesize"));
    const std::string sha = Field(req, "sha");
    Json::Value parts;
    Json::CharReaderBuilder builder;
    std::istringstream in(Field(req, "uploadparts"));
    std::string errors;
    std::map<uint64_t, std::pair<uint64_t, std::string>> announced;
    uint64_t next = 0;
    bool valid = Json::parseFromStream(builder, in, &parts, &errors) &&
                 parts.isArray() && !parts.empty();
    // Parts must come in order and leave no gap: lengths 64, 64 and 22 need the offsets 0, 64 and
    // 128 and a filesize of 150.
    for (const auto& p : parts) {
      if (!valid) break;
      valid = p.isObject() && p["datalen"].isUInt64() &&
              p["offset"].isDouble() && p["datasha"].isString() &&
              static_cast<uint64_t>(p["offset"].asDouble()) == next;
      if (!valid) break;
      announced[next] = {p["datalen"].asUInt64(), p["datasha"].asString()};
      next += p["datalen"].asUInt64();
    }
    if (!valid || next != filesize || sha.size() != 40) {
      Answer(res, -4003);
      return true;
    }
    if (existing != objects.end() && stored[key].sha == sha) {
      Answer(res, -4018);  // held already
      return true;
    }
    const bool replace = Field(req, "insertOnly") == "0";
    // An object has at most one session. One found here is resumed when its sha agrees; otherwise
    // it refuses the call or, with insertOnly given as "0", is thrown away with its slices.
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
      if (it->second.key != key) continue;
      if (it->second.sha == sha) {
        Json::Value data(Json::objectValue);
        data["session"] = it->first;
        Answer(res, -4019, data);  // unfinished: resume it
        return true;
      }
      if (!replace) {
        Answer(res, -4020);
        return true;
      }
      sessions.erase(it);
      // The erase has made the iterator invalid, so the loop must not go on.
      break;
    }
    if (existing != objects.end() && !replace) {
      Answer(res, -4020);
      return true;
    }
    UploadSession s;
    s.key = key;
    s.filesize = filesize;
    s.sha = sha;
    s.parts = std::move(announced);
    const std::string id = "sess" + NewSignature();
    sessions[id] = std::move(s);
    Json::Value data(Json::objectValue);
    data["session"] = id;
    Answer(res, 0, data);
  } else if (op == "upload_slice_list") {
    Json::Value data(Json::objectValue);
    // Without a session the answer is code 0 with empty data. Held slices are listed even when an
    // earlier one is missing and they are still unchecked.
    for (const auto& [id, s] : sessions) {
      if (s.key != key) continue;
      data["session"] = id;
      data["listparts"] = Json::Value(Json::arrayValue);
      for (const auto& [offset, bytes] : s.held) {
        Json::Value entry(Json::objectValue);
        entry["offset"] = Json::UInt64(offset);
        entry["datalen"] = Json::UInt64(bytes.size());
        data["listparts"].append(entry);
      }
      if (!sw.listparts_json.empty()) {
        Json::CharReaderBuilder builder;
        std::istringstream in(sw.listparts_json);
        std::string errors;
        Json::parseFromStream(builder, in, &data["listparts"], &errors);
      }
    }
    Answer(res, 0, data);
  } else if (op == "upload_slice_finish") {
    auto session = sessions.find(Field(req, "session"));
    if (session == sessions.end() || session->second.key != key ||
        Field(req, "sha") != session->second.sha) {
      Answer(res, -4011);
      return true;
    }
    std::string whole;
    for (const auto& [offset, announced] : session->second.parts) {
      auto have = session->second.held.find(offset);
      if (have == session->second.held.end()) {
        Answer(res, -4016);  // a slice is missing
        return true;
      }
      whole += have->second;
    }
    if (ShaHex(whole) != session->second.sha) {
      Answer(res, -4014);
      return true;
    }
    // The object is stored only now, so a stat during the upload sees the former object or none.
    // The session is erased last because its sha is still read here.
    objects[key] = std::move(whole);
    stored[key].sha = session->second.sha;
    sessions.erase(session);
    Answer(res, 0);
  } else if (op == "copy") {
    uint64_t dest_sw = 0;
    std::string dest_path;
    if (!SplitDestination(Field(req, "dest_fileid"), &dest_sw, &dest_path)) {
      Answer(res, -4003);
      return true;
    }
    if (existing == objects.end()) {
      Answer(res, -4004);
      return true;
    }
    objects[{dest_sw, dest_path}] = existing->second;
    stored[{dest_sw, dest_path}].sha = ShaHex(existing->second);
    Answer(res, 0);
  } else if (op == "stat") {
    if (existing == objects.end()) {
      Answer(res, -4004);
      return true;
    }
    Json::Value data(Json::objectValue);
    // A negative stat_filesize means the true size; zero or more is answered in its place.
    data["filesize"] = sw.stat_filesize >= 0
                           ? Json::Value(sw.stat_filesize)
                           : Json::Value(Json::UInt64(existing->second.size()));
    if (!sw.stat_without_sha) data["sha"] = ShaHex(existing->second);
    if (!stored[key].authority.empty()) {
      data["authority"] = stored[key].authority;
    }
    Answer(res, 0, data);
  } else if (op == "update") {
    // After a multipart request json_body is still null, so the authority reads as empty and is
    // refused.
    const std::string authority = json_body.get("authority", "").asString();
    if (existing == objects.end() ||
        (authority != "eWRPrivate" && authority != "eWPrivateRPublic")) {
      Answer(res, -4003);
      return true;
    }
    stored[key].authority = authority;
    Answer(res, 0);
  } else {
    Answer(res, -4002);
  }
  return true;
}

}  // namespace velk::sandbox
