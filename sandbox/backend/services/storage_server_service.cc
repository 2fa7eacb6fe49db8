// "StorageServer": a player's save files of a game, in one level of folders
// below the root, each file uploaded in slices after CreateFile registered
// it and read back by byte range.
#include "sandbox/backend/services/storage_server_service.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>

#include "sandbox/backend/services/rpc_services.h"
#include "sandbox/backend/services/serve_call.h"
#include "velk/share/proto/cs/storage_message.pb.h"

namespace velk::sandbox {
namespace {

// Answers the storage calls from state.storage_server_, where players are keyed by game and velk
// id and hold a set of folder names and a map of files keyed "folder/name". A save takes its calls
// in order: CreateDir makes the root and then the folder, CreateFile registers the file and hands
// out a check key, UploadFile finds the file by that key and appends slices, and DownLoadFile
// reads it by path. ServeStorageCall wraps these handlers with the owner check, the scripted
// retcodes and the lock. The SandboxBackend methods at the end script, seed and inspect the same
// state under the same lock.
constexpr int32_t kNoSuchPath = -45078;
// Also answers a CreateDir path of more than one level.
constexpr int32_t kParentMissing = -45077;
constexpr int32_t kFolderExists = -45043;
constexpr int32_t kFileExists = -45020;
constexpr int32_t kBadRequest = -45011;
// Covers a slice whose length or MD5 is off as well as a finished file whose SHA-1 is off.
constexpr int32_t kDigestMismatch = -45031;
// A stamp without a credential gets this code too.
constexpr int32_t kNotTheCaller = -45001;
// Also answers a check key that was issued to another owner.
constexpr int32_t kUnknownUpload = -45050;

using Owner = StorageServerState::Owner;
using Player = StorageServerState::Player;

// The result is the raw digest, 16 bytes for MD5 and 20 for SHA-1, not hex text, so it compares
// directly with the md5 and sha fields of the requests.
std::string Digest(const std::string& bytes, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), size);
}

// The velk id behind the call's credential: a game credential names it, a
// platform ticket names the account.
uint64_t CallerOf(const SandboxBackend::State& state, const DecodedCall& call) {
  // A nonzero game id marks a game credential, whose userid is already the velk id.
  if (call.gameid != 0) return call.userid;
  // Needs state.lock_ held, since the map is shared between calls. An account without a mapping is
  // taken under its own id.
  auto found = state.velkid_of_xkqid_.find(call.userid);
  return found == state.velkid_of_xkqid_.end() ? call.userid : found->second;
}

// The owner the stamp names, or nothing when it names someone else than
// the caller (a player reads and writes only their own saves).
bool OwnerOf(const SandboxBackend::State& state, const DecodedCall& call,
             const velk::SessionStamp& stamp, Owner* owner) {
  // *owner is written only on success. The game half of the owner comes from the stamp; the user
  // half must equal CallerOf.
  if (!stamp.has_credential()) return false;
  const velk::Credential& c = stamp.credential();
  if (c.userid() != CallerOf(state, call)) return false;
  *owner = {c.gameid(), c.userid()};
  return true;
}

// "/", "/x/" and "x" name folders "" and "x"; a path of more levels has
// none.
bool FolderOf(const std::string& path, std::string* folder) {
  // Slashes at both ends are dropped before the name is judged: "//x//" gives "x", while "/a/b"
  // leaves "a/b", whose inner slash refuses it. *folder is untouched on refusal.
  size_t begin = path.find_first_not_of('/');
  if (begin == std::string::npos) {
    folder->clear();
    return true;
  }
  size_t end = path.find_last_not_of('/');
  std::string name = path.substr(begin, end - begin + 1);
  if (name.find('/') != std::string::npos || name == "." || name == "..") {
    return false;
  }
  *folder = name;
  return true;
}

// "/folder/name" as the key "folder/name".
bool FilePathOf(const std::string& path, std::string* folder,
                std::string* key) {
  // The last slash splits folder from name. "/saves/12" has begin 1 and cut 6, so the folder is
  // "saves" and the key "saves/12". "/12" has cut 0 before begin 1 and is refused, so a file
  // cannot sit in the root; "/saves/" is refused for its empty name.
  size_t begin = path.find_first_not_of('/');
  size_t cut = path.rfind('/');
  if (begin == std::string::npos || cut == std::string::npos ||
      cut + 1 >= path.size() || cut < begin) {
    return false;
  }
  // FolderOf normalizes the folder part, so "/a//b" and "a/b" reach the same key "a/b".
  if (!FolderOf(path.substr(0, cut), folder) || folder->empty()) return false;
  *key = *folder + "/" + path.substr(cut + 1);
  return true;
}

// Reads the leading decimal digits of a file name: "12.sav" gives 12, and a name that starts with
// no number gives 0.
uint64_t VersionOf(const std::string& name) {
  return std::strtoull(name.c_str(), nullptr, 10);
}

// Returns void, so a handler can write "return Answer(...)" to fill the reply and leave in one
// step.
template <typename Response>
void Answer(Response* out, int32_t retcode, const char* message) {
  out->set_retcode(retcode);
  out->set_retmsg(message);
}

// The message depends on the code alone, so a script that asks for -45011 also reads "malformed
// request".
template <typename Response>
void AnswerCode(Response& out, int64_t code) {
  Answer(&out, static_cast<int32_t>(code),
         code == kBadRequest ? "malformed request" : "scripted");
}

// Every call but the version query: a stamp that is not the caller's, then
// a scripted retcode, end the call before `serve(in, out, owner)` runs
// under the lock.
template <typename Request, typename Response, typename Serve>
std::string ServeStorageCall(SandboxBackend::State& state,
                             const DecodedCall& call, Serve serve) {
  return ServeCall<Request, Response>(
      state, call,
      {.bad_request = kBadRequest,
       .answer_code = AnswerCode<Response>,
       .serve_answers_code = true},
      [&](const Request& in, Response& out, const ScriptedAnswer& script) {
        // The lock is taken before OwnerOf, which reads the shared id map, and stays held through
        // serve. Handlers may therefore keep references into the player maps, but must not lock
        // state.lock_ again: std::mutex is not recursive.
        std::lock_guard<std::mutex> hold(state.lock_);
        Owner owner;
        if (!OwnerOf(state, call, in.stamp(), &owner)) {
          return Answer(&out, kNotTheCaller, "stamp names another player");
        }
        // A scripted 0 falls through, so that call is served as usual.
        if (script.code != 0) return AnswerCode(out, script.code);
        serve(in, out, owner);
      });
}

}  // namespace

std::string StorageServerList(SandboxBackend::State& state,
                              const DecodedCall& call) {
  return ServeStorageCall<velk::ListRequest, velk::ListResponse>(
      state, call,
      [&](const velk::ListRequest& in, velk::ListResponse& out,
          const Owner& owner) {
        std::string folder;
        if (!FolderOf(in.dirpath(), &folder)) {
          return Answer(&out, kNoSuchPath, "no such folder");
        }
        // The subscript creates the player's entry on first use.
        Player& player = state.storage_server_.players[owner];
        if (!player.folders.contains(folder)) {
          return Answer(&out, kNoSuchPath, "no such folder");
        }
        // Folders exist only directly below the root, so only a listing of the root has any to
        // name. The root's own entry "" is left out.
        if (folder.empty()) {
          for (const std::string& f : player.folders) {
            if (!f.empty()) out.add_dirs()->set_name(f);
          }
        }
        // The pointers reach into player.files, which does not change while the lock is held.
        std::vector<std::pair<std::string, const StorageServerFile*>> files;
        const std::string prefix = folder + "/";
        // Keys begin with their folder, so the prefix "saves/" picks the files of "saves" and
        // leaves out those of "saves2". What remains after the prefix is the bare name.
        for (const auto& [key, file] : player.files) {
          if (key.starts_with(prefix)) {
            files.push_back({key.substr(prefix.size()), &file});
          }
        }
        // Newest upload first when asked in order.
        std::stable_sort(
            files.begin(), files.end(), [&](const auto& a, const auto& b) {
              // Names are compared as numbers, so "10" counts as later than "9", which text order
              // would reverse. Names of equal number keep the key order of the map, as the sort is
              // stable.
              uint64_t va = VersionOf(a.first), vb = VersionOf(b.first);
              return in.order() ? va > vb : va < vb;
            });
        // A count that is absent or 0 lists everything. The cut comes after the sort, so in
        // descending order a count of 3 yields the three highest versions.
        const size_t count = in.has_count() && in.count() > 0
                                 ? std::min<size_t>(in.count(), files.size())
                                 : files.size();
        for (size_t i = 0; i < count; ++i) {
          velk::FileItem* item = out.add_files();
          item->set_name(files[i].first);
          // file_size is the size declared to CreateFile and file_length the bytes received so
          // far; the two differ while an upload is under way.
          item->set_file_size(files[i].second->size);
          item->set_file_length(files[i].second->data.size());
          item->set_sha(files[i].second->sha);
        }
        return Answer(&out, 0, "ok");
      });
}

std::string StorageServerCreateDir(SandboxBackend::State& state,
                                   const DecodedCall& call) {
  return ServeStorageCall<velk::DirCreateRequest, velk::DirCreateResponse>(
      state, call,
      [&](const velk::DirCreateRequest& in, velk::DirCreateResponse& out,
          const Owner& owner) {
        std::string folder;
        if (!FolderOf(in.path(), &folder)) {
          return Answer(&out, kParentMissing, "one level of folders only");
        }
        Player& player = state.storage_server_.players[owner];
        // The root is an entry like any other, stored as "". It has to exist before a named folder
        // can be made, and creating "/" is what adds it.
        if (!folder.empty() && !player.folders.contains("")) {
          return Answer(&out, kParentMissing, "no root folder");
        }
        // insert reports false in second when the name was already there, so the check and the
        // insertion are one step.
        if (!player.folders.insert(folder).second) {
          return Answer(&out, kFolderExists, "folder exists");
        }
        return Answer(&out, 0, "ok");
      });
}

std::string StorageServerCreateFile(SandboxBackend::State& state,
                                    const DecodedCall& call) {
  return ServeStorageCall<velk::FileCreateRequest, velk::FileCreateResponse>(
      state, call,
      [&](const velk::FileCreateRequest& in, velk::FileCreateResponse& out,
          const Owner& owner) {
        std::string folder, key;
        if (!FilePathOf(in.path(), &folder, &key)) {
          return Answer(&out, kNoSuchPath, "no file name");
        }
        Player& player = state.storage_server_.players[owner];
        if (!player.folders.contains(folder)) {
          return Answer(&out, kNoSuchPath, "no such folder");
        }
        // Only a complete file blocks its path. An unfinished one can be registered again without
        // to_over_write, which starts its upload anew.
        auto existing = player.files.find(key);
        if (existing != player.files.end() && existing->second.complete &&
            !in.to_over_write()) {
          return Answer(&out, kFileExists, "file exists");
        }
        // A fresh record is built and later replaces whatever stood under the key, including
        // slices already received.
        StorageServerFile file;
        file.size = in.file_size();
        file.sha = in.sha();
        // Content the player already stores is taken as it is.
        for (const auto& [other_key, other] : player.files) {
          // Both size and SHA-1 must agree, and the other file must be complete, or partial bytes
          // would be passed off as a whole file. The scan includes the path being overwritten, so
          // saving unchanged content again finishes at once.
          if (other.complete && other.size == file.size &&
              other.sha == file.sha) {
            file.data = other.data;
            file.complete = true;
            out.set_file_exists(true);
            break;
          }
        }
        // An empty file has no bytes to send, so it is complete here if the declared sha is that
        // of no bytes. Any other sha leaves it open.
        if (file.size == 0 && Digest("", EVP_sha1()) == file.sha) {
          file.complete = true;
        }
        player.files[key] = std::move(file);
        // The key is the only link from a later slice back to its owner and path. It is issued
        // even when the content was already known, so UploadFile can still be called and then
        // answers with the full offset.
        const std::string check_key = RandomBytes(16);
        state.storage_server_.uploads[check_key] = {owner, key};
        out.set_check_key(check_key);
        // Slices are to be sent to this same backend, on the port it listens on.
        out.set_server_name("127.0.0.1");
        out.set_server_port(static_cast<uint32_t>(state.port_));
        out.set_sha(in.sha());
        return Answer(&out, 0, "ok");
      });
}

std::string StorageServerQueryVersion(SandboxBackend::State& state,
                                      const DecodedCall& call) {
  using Reply = velk::QueryVersionResponse;
  // No retcode in this reply: a refusal is version 0.
  return ServeCall<velk::QueryVersionRequest, Reply>(
      state, call,
      {.answer_code = [](Reply& out, int64_t) { out.set_version_number(0); }},
      [&](const velk::QueryVersionRequest& in, Reply& out) {
        // Taken before OwnerOf, which reads the shared id map; this call does not pass through
        // ServeStorageCall and has to lock for itself.
        std::lock_guard<std::mutex> hold(state.lock_);
        Owner owner;
        if (!OwnerOf(state, call, in.stamp(), &owner)) {
          return out.set_version_number(0);
        }
        // Hands out the current number and moves the counter on, so each served query of an owner
        // gets a number one higher than the last.
        out.set_version_number(
            state.storage_server_.players[owner].next_version++);
      });
}

std::string StorageServerUploadFile(SandboxBackend::State& state,
                                    const DecodedCall& call) {
  return ServeStorageCall<velk::UploadFileRequest, velk::UploadFileResponse>(
      state, call,
      [&](const velk::UploadFileRequest& in, velk::UploadFileResponse& out,
          const Owner& owner) {
        // The key must be known and belong to the caller, so a key issued for one game or player
        // does not open another's file.
        auto upload = state.storage_server_.uploads.find(in.check_key());
        if (upload == state.storage_server_.uploads.end() ||
            upload->second.owner != owner) {
          return Answer(&out, kUnknownUpload, "unknown check key");
        }
        StorageServerFile& file =
            state.storage_server_.players[owner].files[upload->second.path];
        // Checked before anything is appended, so a damaged slice leaves the file as it was and
        // can be sent again at the same offset.
        if (in.data_len() != in.data().size() ||
            Digest(in.data(), EVP_md5()) != in.md5()) {
          return Answer(&out, kDigestMismatch,
                        "slice does not match its digest");
        }
        // Only a slice that starts exactly at the end of the received bytes is appended. With 4 of
        // 10 bytes stored, offset 4 is taken, while a repeat of offset 0 changes nothing and is
        // answered with next offset 4. A complete file takes no more slices.
        if (!file.complete && in.offset() == file.data.size()) {
          // data.size() never exceeds size here, because this check refuses any slice that would
          // pass it, so the subtraction cannot wrap. With 4 of 10 bytes stored, a slice of 7
          // exceeds the remaining 6 and is refused whole.
          if (in.data().size() > file.size - file.data.size()) {
            return Answer(&out, kBadRequest, "slice past the declared size");
          }
          file.data += in.data();
          if (file.data.size() == file.size) {
            // The whole file is verified once its last byte is in. On a mismatch the bytes are
            // dropped, so the upload starts over at offset 0.
            if (Digest(file.data, EVP_sha1()) != file.sha) {
              file.data.clear();
              return Answer(&out, kDigestMismatch,
                            "file does not match its sha");
            }
            file.complete = true;
          }
        }
        // A slice elsewhere is not taken: the next offset asks for the right
        // one.
        out.set_next_offset(file.data.size());
        // never_complete changes only the flag in the reply; the stored file is still marked
        // complete.
        out.set_flag(file.complete &&
                             !state.storage_server_.switches.never_complete
                         ? 1
                         : 0);
        return Answer(&out, 0, "ok");
      });
}

std::string StorageServerDownLoadFile(SandboxBackend::State& state,
                                      const DecodedCall& call) {
  return ServeStorageCall<velk::DownLoadFileRequest,
                          velk::DownLoadFileResponse>(
      state, call,
      [&](const velk::DownLoadFileRequest& in, velk::DownLoadFileResponse& out,
          const Owner& owner) {
        std::string folder, key;
        Player& player = state.storage_server_.players[owner];
        // A malformed path and an absent file both become end() and share one answer.
        auto found = FilePathOf(in.path(), &folder, &key)
                         ? player.files.find(key)
                         : player.files.end();
        if (found == player.files.end()) {
          return Answer(&out, kNoSuchPath, "no such file");
        }
        unsigned long long first = 0, last = 0;
        char tail = 0;
        // The trailing %c catches leftovers: "bytes=0-9" converts two values and passes,
        // "bytes=0-9x" converts three and "bytes=5-" only one, and both are refused.
        if (std::sscanf(in.range().c_str(), "bytes=%llu-%llu%c", &first, &last,
                        &tail) != 2 ||
            first > last) {
          return Answer(&out, kBadRequest, "bad range");
        }
        const std::string& data = found->second.data;
        // A range that starts at or past the end is no error: it gets retcode 0 with empty data,
        // the same reply the empty_blocks switch forces.
        if (!state.storage_server_.switches.empty_blocks &&
            first < data.size()) {
          // Both ends of the range are inclusive, hence the + 1. For 100 stored bytes,
          // "bytes=90-199" asks for 110 and is cut to the 10 that remain.
          out.set_data(
              data.substr(first, std::min<unsigned long long>(
                                     last - first + 1, data.size() - first)));
        } else {
          out.set_data("");
        }
        return Answer(&out, 0, "ok");
      });
}

void SandboxBackend::SetStorageServerSwitches(
    const StorageServerSwitches& switches) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  // Replaces the whole set, so a switch left at its default in the argument is turned off.
  state_->storage_server_.switches = switches;
}

void SandboxBackend::ScriptStorageServerRetcodes(
    const std::string& method, std::vector<int32_t> retcodes) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  const std::string full = "StorageServer." + method;
  // Earlier scripts of the method are cleared first, so the list given here replaces them, and an
  // empty list only clears. Each retcode then becomes a run of its own, in list order.
  state_->script_.Clear(full);
  for (int32_t retcode : retcodes) {
    ScriptedRun run;
    run.answer.code = retcode;
    state_->script_.Add(full, run);
  }
}

// The path must be given in key form, "folder/name" without a leading slash, because it is used as
// the map key unchecked. The client then reads it as "/folder/name". Root and folder are added as
// well, so List and CreateFile find them, and the file counts as complete.
void SandboxBackend::SeedStorageServerFile(uint64_t game_id, uint64_t velk_id,
                                           const std::string& path,
                                           const std::string& data) {
  std::lock_guard<std::mutex> hold(state_->lock_);
  Player& player = state_->storage_server_.players[{game_id, velk_id}];
  player.folders.insert("");
  player.folders.insert(path.substr(0, path.find('/')));
  StorageServerFile& file = player.files[path];
  file.data = data;
  file.size = data.size();
  file.sha = Digest(data, EVP_sha1());
  file.complete = true;
}

std::map<std::string, StorageServerFile> SandboxBackend::StorageServerFiles(
    uint64_t game_id, uint64_t velk_id) const {
  std::lock_guard<std::mutex> hold(state_->lock_);
  // Uses find because the subscript would add a player, which a const method cannot do. An unknown
  // player gives an empty map; otherwise the caller gets a copy that later calls do not change.
  auto found = state_->storage_server_.players.find({game_id, velk_id});
  if (found == state_->storage_server_.players.end()) return {};
  return found->second.files;
}

}  // namespace velk::sandbox
