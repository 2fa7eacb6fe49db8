// The stand-in for the platform's cloud object store: a real HTTPS server on
// loopback that keeps objects per storage id, answers only requests signed
// with a signature it issued for that path and method, serves the small
// objects of a game branch by signed URL, and can be told to fail as the real
// store fails. The sandbox backend hands out its signatures
// ("UserSpaceServer.BatchGetTicket",
// "SimpleObjectService.FetchArcaReadSignature") through the shared state; tests
// may also run the store alone.
#ifndef VELK_SANDBOX_OBJECT_STORE_SANDBOX_OBJECT_STORE_H_
#define VELK_SANDBOX_OBJECT_STORE_SANDBOX_OBJECT_STORE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velk::sandbox {

// How a request signed with an expired signature is refused.
enum class ExpiredAnswer {
  kXml,       // 403, <Error><Code>ExpiredToken</Code>...</Error>
  kJson,      // 403, {"code":-96,"message":"..."}
  kEmpty403,  // 403 without a body
};

// How the next requests to objects fail. Each count is used up by one
// request; the store answers normally once it is 0.
struct ObjectStoreFailures {
  // The connection ends in the middle of the reply (a HEAD, which has no
  // body to cut, is answered as usual).
  int drop_connection = 0;
  // Held before answering until ReleaseStalls (one called after these were
  // set, also before the request came) or Stop, then answered 503.
  int stall = 0;
  int status_503 = 0;  // 503 with a short text
  // Listings never end: every page says listover false with the same
  // context; with `empty_pages`, pages also carry no entries.
  bool endless_listing = false;
  bool empty_pages = false;
};

// How "UserSpaceServer.BatchGetTicket" bends its answer.
struct TicketSwitches {
  int32_t retcode = 0;     // of the whole answer
  bool drop_last = false;  // one entry fewer than asked
  int empty_sign_at = -1;  // the entry of this index has an empty sign
  int empty_url_at = -1;   // ... an empty url
  int bad_seg_at = -1;     // ... seg `bad_seg`
  uint32_t bad_seg = 0;
  int entry_retcode_at = -1;  // ... retcode 5
};

// How "SimpleObjectService.FetchArcaReadSignature" bends its answer.
struct ReadSignatureSwitches {
  uint32_t result = 0;    // not 0: this result and no signature set
  bool two_sets = false;  // the branch's set twice
  bool upper_case_md5 = false;
};

// How the upload operations bend their answers. Each count is used up by one
// request of those it names.
struct UploadSwitches {
  int code_96 = 0;   // any upload request: {"code":-96}, a refused ticket
  int code_181 = 0;  // any upload request: {"code":-181}, busy
  int non_json = 0;  // any upload request: a body that is not JSON
  // The slice at `refused_offset` refused with {"code":-1} this many times.
  int slice_refusals = 0;
  uint64_t refused_offset = 0;
  // Not empty: the "listparts" a listing answers, as JSON text.
  std::string listparts_json;
  int slice_delay_ms = 0;  // each slice is held this long before its answer
  // Each slice first waits, at most this long, until a second one is in
  // flight: whether two overlap then does not hang on how soon a busy
  // machine delivers the second one's bytes.
  int slice_pair_wait_ms = 0;
  double stat_filesize = -1;  // not negative: the "filesize" a stat reports
  bool stat_without_sha = false;
};

// One signed-store request as it arrived.
struct StoreRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string authorization;
  std::string range;
  std::string copy_source;
  std::string content_length;
  bool has_expect = false;
  bool has_transfer_encoding = false;
  std::string body;
  // The text parts of a multipart form; the file part's size apart.
  std::map<std::string, std::string> form;
  size_t file_part_size = 0;
};

// One BatchGetTicket entry the store signs.
struct IssuedTicket {
  int32_t retcode = 0;
  uint32_t seg = 0;
  std::string sign;
  std::string url;
};

// One small object of a branch, as the read-signature answer lists it.
struct IssuedReadSlot {
  uint32_t slot_id = 0;
  std::string url;
  std::string sign;
  std::string md5;
  uint64_t size = 0;
};

class ObjectStoreState;

class SandboxObjectStore {
 public:
  struct Options {
    std::string cert_path;  // PEM; both empty: plain http
    std::string key_path;
    std::string bind_address = "127.0.0.1";
    std::string host = "localhost";  // the name the issued URLs carry
    int port = 0;                    // 0 picks a free one
  };

  explicit SandboxObjectStore(Options options);
  ~SandboxObjectStore();
  SandboxObjectStore(const SandboxObjectStore&) = delete;
  SandboxObjectStore& operator=(const SandboxObjectStore&) = delete;

  bool Start(std::string* error);
  void Stop();
  int port() const;
  // "https://localhost:PORT", no "/" at its end.
  std::string BaseUrl() const;

  // The seven signed entries of BatchGetTicket for `path` of `sw_id`, seg 1
  // to 7, bent by the ticket switches (all but `drop_last`, which is the
  // answer's business).
  std::vector<IssuedTicket> IssueTickets(uint64_t sw_id,
                                         const std::string& path);
  int32_t TicketRetcode() const;
  // A write signature for every object of `sw_id` whose path begins with
  // `prefix` ("/" for the whole space): uploads, copies, stats and access
  // rights take it in "Authorization".
  std::string IssueWriteTicket(uint64_t sw_id, const std::string& prefix);
  // The slots of a branch with fresh read signatures; empty when the
  // branch has none.
  std::vector<IssuedReadSlot> IssueReadSlots(uint64_t game_id,
                                             uint64_t branch_id);

  // A read signature for every object of a space work, served by GET at
  // WorkUrl(sw_id) + path + "?sign=" + the signature (the path
  // percent-encoded as stored); the address a work's item names as its
  // download address.
  std::string IssueWorkReadSign(uint64_t sw_id);
  std::string WorkUrl(uint64_t sw_id) const;

  // Every signature issued so far now counts as expired.
  void ExpireSignatures(ExpiredAnswer answer);

  // Objects, by storage id and path below it ("/StreamFile/a").
  void PutObject(uint64_t sw_id, const std::string& path, std::string bytes);
  bool Object(uint64_t sw_id, const std::string& path,
              std::string* bytes) const;
  std::vector<std::string> ObjectPaths(uint64_t sw_id) const;
  // The small objects of a branch, by slot.
  void SeedSmallObject(uint64_t game_id, uint64_t branch_id, uint32_t slot,
                       std::string bytes);

  void SetFailures(const ObjectStoreFailures& failures);
  void ReleaseStalls();
  void SetTicketSwitches(const TicketSwitches& switches);
  TicketSwitches ticket_switches() const;
  void SetReadSignatureSwitches(const ReadSignatureSwitches& switches);
  ReadSignatureSwitches read_signature_switches() const;
  // Listing pages hold at most this many entries (1000 at start).
  void SetPageSize(size_t entries);

  void SetUploadSwitches(const UploadSwitches& switches);
  // The most slice transfers the store has held at once.
  int MaxSlicesInFlight() const;
  // The access rights an update set on an object ("" when none).
  std::string ObjectAuthority(uint64_t sw_id, const std::string& path) const;
  // Sliced uploads begun and not finished.
  size_t UnfinishedUploads() const;

  std::vector<StoreRequest> Requests() const;
  void ClearRequests();

  std::shared_ptr<ObjectStoreState> state() const { return state_; }

 private:
  std::shared_ptr<ObjectStoreState> state_;
};

}  // namespace velk::sandbox

#endif  // VELK_SANDBOX_OBJECT_STORE_SANDBOX_OBJECT_STORE_H_
