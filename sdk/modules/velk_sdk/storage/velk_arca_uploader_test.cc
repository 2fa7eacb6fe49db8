/*
 * Runs the uploader against a sandbox object store and checks whole uploads, sliced uploads,
 * copies, stats and the slice digest cache. A test takes a space and a write ticket from the
 * shared environment, may bend the store's answers through switches, makes facade calls, and then
 * compares result codes, stored bytes, listener events and the requests the store recorded.
 * Requests are filtered by space number, which keeps one test's traffic out of another's counts.
 * The store and its switches outlive each fixture, so switches are cleared on both sides of a test
 * and tables that need a clean slate call SetUp again per row.
 */
#include "sdk/modules/velk_sdk/storage/velk_arca_uploader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "sdk/common/process_log_reader.h"
#include "sdk/modules/velk_sdk/storage/arca_upload_request.h"
#include "sdk/modules/velk_sdk/storage/arca_upload_test_support.h"
#include "sdk/modules/velk_sdk/storage/velk_arca_uploader_pimpl.h"

namespace velk {
namespace {

using testing_upload::Pattern;
using testing_upload::RecordingListener;
using testing_upload::UploadStore;

// Serves both as the slice length and as the point where slicing starts: 1048575 bytes go up
// whole, 1048576 go up as one slice.
constexpr uint64_t kMiB = 1048576;

class ArcaUploaderTest : public ::testing::Test {
 protected:
  // Several table tests call this by hand for each row, giving the row its own space, ticket and
  // listener. It does not touch cancel_, so a row that sets the flag has to clear it before the
  // next one.
  void SetUp() override {
    ASSERT_TRUE(env().ok()) << env().error();
    sw_ = env().NextSpace();
    ticket_ = store().IssueWriteTicket(sw_, "/");
    store().SetUploadSwitches({});
    listener_ = std::make_shared<RecordingListener>();
  }
  // The switches live in the shared store, not in the fixture; left set, they would change the
  // answers the next test gets.
  void TearDown() override { store().SetUploadSwitches({}); }
  static void TearDownTestSuite() { UploadStore::StopIfStarted(); }

  static UploadStore& env() { return UploadStore::Get(); }
  static sandbox::SandboxObjectStore& store() { return env().store(); }

  // Fills content and leaves source_path alone. Tests that upload from a file set source_path
  // afterwards, and it then takes precedence over content.
  ArcaUploadParam Param(const std::string& path, const std::string& bytes) {
    ArcaUploadParam p;
    p.content = bytes;
    p.ticket = ticket_;
    p.destination_url = env().Url(sw_, path);
    return p;
  }
  uint64_t Upload(ArcaUploader& uploader, const ArcaUploadParam& p) {
    return uploader.UploadFile(p, &cancel_, listener_);
  }
  // Drops the result of Object, so it cannot tell a missing object from an empty one. Tests that
  // need to prove absence call Object themselves.
  std::string Stored(const std::string& path) {
    std::string bytes;
    store().Object(sw_, path, &bytes);
    return bytes;
  }
  // One OnFinished per facade call, carrying the call's outcome.
  void ExpectFinishedOnce(bool ok, int32_t operation) {
    // Stops the helper before the indexing below when nothing was recorded. The operation is 0 for
    // UploadFile and 1 for CopyArcaFile.
    ASSERT_EQ(listener_->finished.size(), 1u);
    EXPECT_EQ(listener_->finished[0].first, ok);
    EXPECT_EQ(listener_->finished[0].second, operation);
  }

  // Space number; it is also the first segment of the request target, as in "/<sw_>/big".
  uint64_t sw_ = 0;
  std::string ticket_;
  // Handed to the uploader by pointer, so a test can set it before the call or from a progress
  // callback while the call is running.
  std::atomic<bool> cancel_{false};
  // The fixture holds the strong reference and the uploader receives only a weak one, which lets a
  // test make the listener vanish by resetting this.
  std::shared_ptr<RecordingListener> listener_;
};

// Each line of the committed vectors: size, then offset:length:datasha.
std::vector<SliceSha1> Vectors(uint64_t size) {
  std::ifstream in(std::string(VELK_STORAGE_TESTDATA) +
                   "/slice_sha_vectors.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    uint64_t n = 0;
    words >> n;
    if (n != size) continue;
    std::vector<SliceSha1> out;
    std::string entry;
    while (words >> entry) {
      SliceSha1 s;
      const size_t a = entry.find(':'), b = entry.rfind(':');
      s.offset = std::stoull(entry.substr(0, a));
      // The length taken here still ends in the second colon, where stoul stops reading. For
      // "1048576:1:ab", a is 7 and b is 9, so the piece is "1:" and the length is 1.
      s.length = static_cast<uint32_t>(std::stoul(entry.substr(a + 1, b - a)));
      s.digest = entry.substr(b + 1);
      out.push_back(s);
    }
    return out;
  }
  // Reached when no line carries the size, or when the vectors could not be opened.
  return {};
}

TEST_F(ArcaUploaderTest, SizeChoosesWholeOrSlicedUpload) {
  struct Case {
    uint64_t size;
    size_t whole_uploads;
    size_t slices;
  } const kCases[] = {{kMiB - 1, 1, 0}, {kMiB, 0, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    // A new space per row keeps the request counts below at this row's own traffic.
    SetUp();
    const std::string path = "/size_" + std::to_string(c.size);
    const std::string bytes = Pattern(c.size);
    ArcaUploader uploader;
    EXPECT_EQ(Upload(uploader, Param(path, bytes)), c.size);
    EXPECT_EQ(uploader.GetResultCode(), kArcaOk);
    EXPECT_EQ(Stored(path), bytes);
    EXPECT_EQ(env().Requests(sw_, "upload").size(), c.whole_uploads);
    EXPECT_EQ(env().Requests(sw_, "upload_slice_data").size(), c.slices);
    ExpectFinishedOnce(true, 0);
  }
  // The one slice of an exact mebibyte announces the whole file's digest.
  auto init = env().Requests(sw_, "upload_slice_init");
  // After the loop sw_ is still the space of the last row, the exact mebibyte, so its single init
  // request is the one examined here.
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].form["uploadparts"],
            "[{\"datalen\":1048576,\"datasha\":\"" + Vectors(kMiB)[0].digest +
                "\",\"offset\":0.0}]\n");
}

// The two texts differ in length, 13 bytes against 16, so the returned size alone already shows
// which source was used.
TEST_F(ArcaUploaderTest, AFileWinsOverContent) {
  const std::string file = env().WriteFile("wins.bin", "from the file");
  ArcaUploadParam p = Param("/wins", "from the content");
  p.source_path = file;
  ArcaUploader uploader;
  EXPECT_EQ(Upload(uploader, p), 13u);
  EXPECT_EQ(Stored("/wins"), "from the file");
  ExpectFinishedOnce(true, 0);
}

TEST_F(ArcaUploaderTest, FailuresGiveTheirResultCodes) {
  struct Case {
    const char* name;
    // Spoils one input of an otherwise good upload: the parameters, the store's switches or the
    // cancel flag.
    std::function<void(ArcaUploadParam*, sandbox::UploadSwitches*,
                       std::atomic<bool>*)>
        bend;
    int32_t code;
    std::string error_text;
    // Shows how far the upload got. Bad input and an early cancel send nothing. A busy answer is
    // tried three times in all, so two busy answers still succeed on the third request, while a
    // reply that is not JSON is not retried. With the bad authority the one request is the upload
    // itself; the value is rejected before an update goes out, and the call still reports failure.
    size_t requests;  // to this space
  } const kCases[] = {
      {"no destination",
       [](ArcaUploadParam* p, auto*, auto*) { p->destination_url.clear(); },
       kArcaNoDestination, "[UploadFile]dst url is empty", 0},
      {"no source",
       [](ArcaUploadParam* p, auto*, auto*) { p->content.clear(); },
       kArcaEmptySource, "[UploadFile]content empty", 0},
      {"missing file",
       [](ArcaUploadParam* p, auto*, auto*) {
         p->source_path = "/nonexistent/velk/upload.bin";
       },
       kArcaReadFailed, "[UploadFile]file_input not good", 0},
      {"canceled before", [](auto*, auto*, std::atomic<bool>* c) { *c = true; },
       kArcaCanceled, "", 0},
      {"busy three times",
       [](auto*, sandbox::UploadSwitches* s, auto*) { s->code_181 = 3; },
       kArcaTransferFailed, "[UploadFile]UploadSmallFile return false", 3},
      {"busy twice",
       [](auto*, sandbox::UploadSwitches* s, auto*) { s->code_181 = 2; },
       kArcaOk, "", 3},
      {"not json",
       [](auto*, sandbox::UploadSwitches* s, auto*) { s->non_json = 1; },
       kArcaTransferFailed, "[UploadFile]UploadSmallFile return false", 1},
      {"bad authority",
       [](ArcaUploadParam* p, auto*, auto*) { p->authority = 3; },
       kArcaBadAuthority, "[UploadFile]UpdateFileAuth return false", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ArcaUploadParam p = Param("/f", "small bytes");
    sandbox::UploadSwitches switches;
    c.bend(&p, &switches, &cancel_);
    store().SetUploadSwitches(switches);
    ArcaUploader uploader;
    const uint64_t stored = Upload(uploader, p);
    // "small bytes" is 11 bytes long; every failure returns 0, even where the upload request
    // itself went through.
    EXPECT_EQ(stored, c.code == kArcaOk ? 11u : 0u);
    EXPECT_EQ(uploader.GetResultCode(), c.code);
    EXPECT_EQ(uploader.GetErrorText(), c.error_text);
    size_t sent = 0;
    for (const auto& r : store().Requests()) {
      // Counts requests of whatever operation whose target starts with this space. The closing
      // slash matters: without it space 1 would also match space 12.
      sent += r.target.rfind("/" + std::to_string(sw_) + "/", 0) == 0;
    }
    EXPECT_EQ(sent, c.requests);
    // The listener hears the outcome even when the call failed before sending anything.
    ExpectFinishedOnce(c.code == kArcaOk, 0);
    // SetUp leaves the flag alone, so without this the rows after "canceled before" would be
    // canceled too.
    cancel_ = false;
  }
}

TEST_F(ArcaUploaderTest, RefusedTicketIsRenewedOnce) {
  struct Case {
    const char* name;
    bool fresh_is_good;
    bool listener_alive;
    int32_t code;
    std::string error_text;
  } const kCases[] = {
      {"renewed", true, true, kArcaOk, ""},
      {"renewal refused again", false, true, kArcaTransferFailed,
       "[UploadFile]UploadSmallFile return false"},
      {"listener gone", true, false, kArcaNoTicket,
       "[UploadFile]UploadSmallFile return false"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sandbox::UploadSwitches switches;
    // Number of requests to be refused over their ticket: 1 hits only the original ticket, 2 hits
    // the renewed one as well, which must end the upload rather than start another renewal.
    switches.code_96 = c.fresh_is_good ? 1 : 2;
    store().SetUploadSwitches(switches);
    listener_->fresh_ticket = store().IssueWriteTicket(sw_, "/");
    // Taken before the reset below, which drops the last strong reference. The uploader then holds
    // a pointer that has expired, not one that was empty from the start.
    std::weak_ptr<ArcaListener> weak = listener_;
    if (!c.listener_alive) listener_.reset();
    ArcaUploader uploader;
    const uint64_t stored =
        uploader.UploadFile(Param("/t", "ticketed"), &cancel_, weak);
    EXPECT_EQ(stored, c.code == kArcaOk ? 8u : 0u);
    EXPECT_EQ(uploader.GetResultCode(), c.code);
    EXPECT_EQ(uploader.GetErrorText(), c.error_text);
    auto sent = env().Requests(sw_, "upload");
    // With the listener gone nobody can supply a fresh ticket, so the upload ends after one
    // request. listener_ is null in that case and may only be used in this branch.
    if (c.listener_alive) {
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_EQ(sent[0].authorization, ticket_);
      EXPECT_EQ(sent[1].authorization, listener_->fresh_ticket);
      EXPECT_EQ(listener_->ticket_requests, 1);
    } else {
      EXPECT_EQ(sent.size(), 1u);
    }
  }
}

TEST_F(ArcaUploaderTest, AccessRightsFollowTheUpload) {
  struct Case {
    int32_t authority;
    std::string stored;
    // Leaving the rights unchanged must cost no request at all; the other two values each cost one
    // update after the upload.
    size_t updates;
  } const kCases[] = {{kArcaAuthorityUnchanged, "", 0},
                      {kArcaAuthorityPrivate, "eWRPrivate", 1},
                      {kArcaAuthorityPublicRead, "eWPrivateRPublic", 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.authority);
    SetUp();
    ArcaUploadParam p = Param("/a", "rights");
    p.authority = c.authority;
    ArcaUploader uploader;
    EXPECT_EQ(Upload(uploader, p), 6u);
    EXPECT_EQ(store().ObjectAuthority(sw_, "/a"), c.stored);
    auto updates = env().Requests(sw_, "update");
    ASSERT_EQ(updates.size(), c.updates);
    if (c.updates) {
      EXPECT_EQ(updates[0].body,
                "{\"authority\":\"" + c.stored + "\",\"op\":\"update\"}\n");
    }
  }
}

TEST_F(ArcaUploaderTest, CopyStatsOnlyWhatIsMissing) {
  {
    // Puts the copy's source into the space. The loop below must not call SetUp, because a new
    // space would not contain it.
    ArcaUploader uploader;
    ASSERT_EQ(Upload(uploader, Param("/src", "the source bytes")), 16u);
  }
  struct Case {
    const char* dest;
    std::string sha;
    uint64_t size;
    // Permits a stat, but does not force one: it is sent only if sha or size is missing. In the
    // last row both are missing, yet no stat goes out because none was asked for.
    bool stat;
    size_t stats;
  } const kCases[] = {
      {"both_given", "abc", 16, true, 0},
      {"size_missing", "abc", 0, true, 1},
      {"no_stat_asked", "", 0, false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dest);
    // Stands in for SetUp here: the rows share one space and one listener, so earlier requests and
    // finish events would otherwise be counted again.
    store().ClearRequests();
    listener_->finished.clear();
    ArcaCopyParam p;
    p.source_url = env().Url(sw_, "/src");
    p.destination = env().Url(sw_, std::string("/dst_") + c.dest);
    p.ticket = ticket_;
    p.sha = c.sha;
    p.size = c.size;
    p.stat = c.stat;
    p.authority = kArcaAuthorityPrivate;
    ArcaUploader uploader;
    EXPECT_TRUE(uploader.CopyArcaFile(&p, &cancel_, listener_));
    EXPECT_EQ(env().Requests(sw_, "stat").size(), c.stats);
    EXPECT_EQ(Stored(std::string("/dst_") + c.dest), "the source bytes");
    EXPECT_EQ(store().ObjectAuthority(sw_, std::string("/dst_") + c.dest),
              "eWRPrivate");
    // The parameters are passed by pointer and updated in place. In the "size_missing" row the
    // given "abc" gives way to the 40 hex digits of a SHA-1.
    if (c.stats) {
      // The stat's values replace both.
      EXPECT_EQ(p.size, 16u);
      EXPECT_EQ(p.sha.size(), 40u);
    }
    ExpectFinishedOnce(true, 1);
  }
}

TEST_F(ArcaUploaderTest, StatRefusesWhatItCannotTrust) {
  {
    ArcaUploader uploader;
    ASSERT_EQ(Upload(uploader, Param("/src", "stat me")), 7u);
  }
  // The size is held as a double, which represents every whole number exactly only up to 2^53.
  // From 9007199254740992 on, neighbouring values can collapse into one, so that size is refused
  // instead of being used.
  struct Case {
    const char* name;
    std::function<void(sandbox::UploadSwitches*)> bend;
    int32_t code;
  } const kCases[] = {
      {"size of 2^53", [](auto* s) { s->stat_filesize = 9007199254740992.0; },
       kArcaBeyondLimits},
      {"no sha", [](auto* s) { s->stat_without_sha = true; },
       kArcaStatWithoutSha},
      {"ticket refused, listener gone", [](auto* s) { s->code_96 = 1; },
       kArcaNoTicket},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts from defaults in each row, so one row's switch does not reach the next while the
    // uploaded source stays in place.
    sandbox::UploadSwitches switches;
    c.bend(&switches);
    store().SetUploadSwitches(switches);
    ArcaCopyParam p;
    p.source_url = env().Url(sw_, "/src");
    p.destination = env().Url(sw_, "/dst");
    p.ticket = ticket_;
    p.stat = true;
    ArcaUploader uploader;
    EXPECT_FALSE(
        uploader.CopyArcaFile(&p, &cancel_, std::weak_ptr<ArcaListener>()));
    EXPECT_EQ(uploader.GetResultCode(), c.code);
    EXPECT_EQ(uploader.GetErrorText(), "[CopyArcaFile]StatFile return false");
    std::string copied;
    // A failed stat must end the call before anything is copied. The rows share this destination,
    // so a copy made by one of them would show up here.
    EXPECT_FALSE(store().Object(sw_, "/dst", &copied));
  }
}

TEST_F(ArcaUploaderTest, GetWithoutFieldsEndsInQuestionMark) {
  ArcaRequest request;
  request.url = env().Url(sw_, "/bare");
  request.Perform();
  auto sent = store().Requests();
  ASSERT_FALSE(sent.empty());
  // The question mark is appended even with no fields to follow it. The last recorded request is
  // used because the store may still hold those of earlier tests.
  EXPECT_EQ(sent.back().target, "/" + std::to_string(sw_) + "/bare?");
}

// Sliced uploads.

TEST_F(ArcaUploaderTest, SlicesAreAnnouncedCheckedAndReassembled) {
  velk::testing::ProcessLogReader log;
  // One byte beyond two full slices, giving lengths 1048576, 1048576 and 1, so full slices and a
  // minimal tail are covered together.
  const uint64_t size = 2 * kMiB + 1;
  const std::string bytes = Pattern(size);
  ArcaUploadParam p = Param("/big", "");
  p.source_path = env().WriteFile("big.bin", bytes);
  p.authority = kArcaAuthorityPublicRead;
  ArcaUploader uploader;
  EXPECT_EQ(Upload(uploader, p), size);
  EXPECT_EQ(uploader.GetResultCode(), kArcaOk) << uploader.GetErrorText();
  // The store accepts a slice only when its running state matches the bytes,
  // and the finish only when the whole sha does.
  EXPECT_EQ(Stored("/big"), bytes);

  const auto vectors = Vectors(size);
  ASSERT_EQ(vectors.size(), 3u);
  auto init = env().Requests(sw_, "upload_slice_init");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].form["uploadparts"],
            "[{\"datalen\":1048576,\"datasha\":\"" + vectors[0].digest +
                "\",\"offset\":0.0},{\"datalen\":1048576,\"datasha\":\"" +
                vectors[1].digest +
                "\",\"offset\":1048576.0},{\"datalen\":1,\"datasha\":\"" +
                vectors[2].digest + "\",\"offset\":2097152.0}]\n");
  // The last slice's datasha equals the sha of the whole file, because the slice digests carry the
  // running hash forward instead of starting anew for each slice.
  EXPECT_EQ(init[0].form["sha"], vectors[2].digest);
  EXPECT_EQ(init[0].form["filesize"], "2097153");
  EXPECT_EQ(init[0].form["slice_size"], "1048576");
  auto slices = env().Requests(sw_, "upload_slice_data");
  ASSERT_EQ(slices.size(), 3u);
  // Slice requests carry no ticket; they name the upload through the session field instead.
  for (const auto& s : slices) EXPECT_EQ(s.authorization, "");
  ASSERT_EQ(env().Requests(sw_, "upload_slice_finish").size(), 1u);
  EXPECT_EQ(store().ObjectAuthority(sw_, "/big"), "eWPrivateRPublic");

  ASSERT_FALSE(listener_->progress.empty());
  for (const auto& [total, done] : listener_->progress) {
    EXPECT_EQ(total, size);
    EXPECT_LE(done, size);
  }
  EXPECT_EQ(listener_->progress.back().second, size);
  ExpectFinishedOnce(true, 0);

  const std::string text = log.ReadThrough("sliced upload log done");
  const std::string session = slices[0].form["session"];
  // Searching for an empty string finds it at position 0, so an empty session would make the log
  // check below fail for the wrong reason.
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(text.find(session), std::string::npos);
  EXPECT_EQ(text.find(ticket_), std::string::npos);
  EXPECT_EQ(text.find("/" + std::to_string(sw_) + "/big"), std::string::npos);
  // Proves that the log was really captured; otherwise the three absence checks above would also
  // pass on an empty text.
  EXPECT_NE(text.find("[ArcaUploader][UploadFile]FinishUpload"),
            std::string::npos);
}

TEST_F(ArcaUploaderTest, ResumeSendsOnlyTheMissingSlice) {
  const std::string bytes = Pattern(3 * kMiB);
  sandbox::UploadSwitches switches;
  // One first attempt plus three retries, all spent on the middle slice, is exactly what it takes
  // to make the upload give up.
  switches.slice_refusals = 4;
  switches.refused_offset = kMiB;
  store().SetUploadSwitches(switches);
  {
    ArcaUploader uploader;
    EXPECT_EQ(Upload(uploader, Param("/resume", bytes)), 0u);
    EXPECT_EQ(uploader.GetResultCode(), kArcaRefused);
    EXPECT_EQ(uploader.GetErrorText(),
              "[UploadFile]SendFileSlice return false");
    EXPECT_EQ(uploader.GetResultString1(), env().Url(sw_, "/resume"));
    EXPECT_NE(uploader.GetResultString2().find("-1"), std::string::npos);
  }
  // The failed upload stays open in the store, and this is what the second call picks up.
  EXPECT_EQ(store().UnfinishedUploads(), 1u);
  // Whether the third slice went out before the refusals ended the first
  // upload depends on timing; the resume must send exactly what the store
  // lacks, whichever it was.
  std::set<std::string> missing = {"0", "1048576", "2097152"};
  for (auto& slice : env().Requests(sw_, "upload_slice_data")) {
    // Offsets other than the refused one count as held once they were sent. The middle slice was
    // sent too, but never accepted, so it stays in the set.
    if (slice.form["offset"] != "1048576") missing.erase(slice.form["offset"]);
  }
  ASSERT_TRUE(missing.count("1048576"));
  store().ClearRequests();
  ArcaUploader uploader;
  // The switches are still set, but the first upload used up all four refusals, so the middle
  // slice now goes through at once.
  EXPECT_EQ(Upload(uploader, Param("/resume", bytes)), 3 * kMiB);
  std::set<std::string> sent;
  auto slices = env().Requests(sw_, "upload_slice_data");
  for (auto& slice : slices) sent.insert(slice.form["offset"]);
  // Equal counts mean that no offset was sent twice; the set alone would hide a repeat.
  EXPECT_EQ(slices.size(), sent.size());
  EXPECT_EQ(sent, missing);
  EXPECT_EQ(Stored("/resume"), bytes);
  // Progress counts what the store already held.
  EXPECT_EQ(listener_->progress.back().second, 3 * kMiB);
}

TEST_F(ArcaUploaderTest, SliceRetriesThreeTimesBeforeGivingUp) {
  sandbox::UploadSwitches switches;
  switches.slice_refusals = 3;
  store().SetUploadSwitches(switches);
  ArcaUploader uploader;
  const std::string bytes = Pattern(kMiB + 5);
  EXPECT_EQ(Upload(uploader, Param("/retry", bytes)), kMiB + 5);
  // Two slices need two accepted requests, and the three refused ones come on top. Even if all
  // three hit the same slice, its fourth attempt is still allowed.
  EXPECT_EQ(env().Requests(sw_, "upload_slice_data").size(), 5u);
  EXPECT_EQ(Stored("/retry"), bytes);
}

TEST_F(ArcaUploaderTest, HeldFileIsNotSentAgain) {
  const std::string bytes = Pattern(kMiB + 10);
  {
    ArcaUploader uploader;
    ASSERT_EQ(Upload(uploader, Param("/held", bytes)), kMiB + 10);
  }
  store().ClearRequests();
  ArcaUploadParam p = Param("/held", bytes);
  p.authority = kArcaAuthorityPrivate;
  ArcaUploader uploader;
  EXPECT_EQ(Upload(uploader, p), kMiB + 10);
  // The init request is enough to learn that the store already has these bytes. Everything after
  // it is skipped, including the separate update of the access rights, although this call asks for
  // private ones.
  EXPECT_EQ(env().Requests(sw_, "upload_slice_init").size(), 1u);
  EXPECT_EQ(env().Requests(sw_, "upload_slice_list").size(), 0u);
  EXPECT_EQ(env().Requests(sw_, "upload_slice_data").size(), 0u);
  EXPECT_EQ(env().Requests(sw_, "update").size(), 0u);
}

TEST_F(ArcaUploaderTest, AnotherFileUnderTheNameIsReplaced) {
  {
    ArcaUploader uploader;
    ASSERT_EQ(Upload(uploader, Param("/swap", Pattern(kMiB + 1))), kMiB + 1);
  }
  store().ClearRequests();
  const std::string other(kMiB + 2, 'x');
  ArcaUploader uploader;
  EXPECT_EQ(Upload(uploader, Param("/swap", other)), kMiB + 2);
  auto init = env().Requests(sw_, "upload_slice_init");
  // The first init leaves insertOnly out and meets different content under the name; the second
  // repeats the announcement with insertOnly "0" so that the old object may be replaced.
  ASSERT_EQ(init.size(), 2u);
  EXPECT_EQ(init[0].form.count("insertOnly"), 0u);
  EXPECT_EQ(init[1].form["insertOnly"], "0");
  EXPECT_EQ(Stored("/swap"), other);
}

TEST_F(ArcaUploaderTest, ListingIsReadWithCare) {
  struct Case {
    const char* name;
    std::string listparts;
    int32_t code;
    // The file of kMiB + 3 bytes has two slices, 1048576 bytes at offset 0 and 3 bytes at 1048576.
    // A slice is skipped only if both its offset and its length match a listed entry, so the last
    // row sends just the second one. Unusable entries stop the upload before any slice goes out.
    size_t slices_sent;
  } const kCases[] = {
      {"element without offset", "[{\"datalen\":1048576}]", kArcaBadSliceList,
       0},
      {"offset of 2^53", "[{\"datalen\":1,\"offset\":9007199254740992}]",
       kArcaBeyondLimits, 0},
      {"offset matching no slice", "[{\"datalen\":1,\"offset\":77}]", kArcaOk,
       2},
      // A slice held with another length is not ours: it is sent again.
      {"held with another length", "[{\"datalen\":5,\"offset\":0}]", kArcaOk,
       2},
      // Listed as an object's members; the store never had the slice, so
      // it refuses the finish.
      {"held as announced", "{\"a\":{\"datalen\":1048576,\"offset\":0}}",
       kArcaTransferFailed, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new space per row keeps unfinished uploads of "/list" from earlier rows out of this one.
    SetUp();
    sandbox::UploadSwitches switches;
    switches.listparts_json = c.listparts;
    store().SetUploadSwitches(switches);
    ArcaUploader uploader;
    Upload(uploader, Param("/list", Pattern(kMiB + 3)));
    EXPECT_EQ(uploader.GetResultCode(), c.code) << uploader.GetErrorText();
    EXPECT_EQ(env().Requests(sw_, "upload_slice_data").size(), c.slices_sent);
  }
}

TEST_F(ArcaUploaderTest, NoMoreThanTwoSlicesInFlight) {
  sandbox::UploadSwitches switches;
  // The pair wait lets two slices meet however late the second one's bytes
  // come; the hold after it gives a third time to show up.
  switches.slice_pair_wait_ms = 2000;
  switches.slice_delay_ms = 60;
  store().SetUploadSwitches(switches);
  ArcaUploader uploader;
  EXPECT_EQ(Upload(uploader, Param("/five", Pattern(5 * kMiB))), 5 * kMiB);
  // An exact match checks both sides: slices do travel in parallel, and a third never joins them.
  EXPECT_EQ(store().MaxSlicesInFlight(), 2);
}

TEST_F(ArcaUploaderTest, CancelDuringTransfersStopsTheUpload) {
  sandbox::UploadSwitches switches;
  // Keeps each slice busy long enough for the cancel to take effect before all four have been
  // sent.
  switches.slice_delay_ms = 30;
  store().SetUploadSwitches(switches);
  // Cancels from inside the upload at the first progress report, when transfers are already under
  // way.
  listener_->on_progress = [this](uint64_t) { cancel_ = true; };
  ArcaUploader uploader;
  EXPECT_EQ(Upload(uploader, Param("/cancel", Pattern(4 * kMiB))), 0u);
  EXPECT_EQ(uploader.GetResultCode(), kArcaCanceled);
  EXPECT_EQ(env().Requests(sw_, "upload_slice_finish").size(), 0u);
  EXPECT_LT(env().Requests(sw_, "upload_slice_data").size(), 4u);
  ExpectFinishedOnce(false, 0);
}

TEST_F(ArcaUploaderTest, UnchangedFileIsHashedOnce) {
  const std::string path = env().WriteFile("cached.bin", Pattern(kMiB + 7));
  SliceShaList slices;
  std::string sha;
  // The cache must not know the file yet, or the hit after the upload would not prove that the
  // upload filled it.
  ASSERT_FALSE(SliceShaCache::Find(path, &slices, &sha));
  ArcaUploadParam p = Param("/cached", "");
  p.source_path = path;
  {
    ArcaUploader uploader;
    ASSERT_EQ(Upload(uploader, p), kMiB + 7);
  }
  ASSERT_TRUE(SliceShaCache::Find(path, &slices, &sha));
  EXPECT_EQ(slices.size(), 2u);

  // Reading the file moves its access time only: still the same file.
  struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  // This also moves the file's change time, so the hit below shows that the cache does not depend
  // on that either.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_TRUE(SliceShaCache::Find(path, &slices, &sha));

  // A write within the same second still moves the nanoseconds.
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  struct timespec touched[2] = {{0, UTIME_OMIT}, before.st_mtim};
  // The remainder keeps the value within 0 to 999999999: 999999999 becomes 0, which still differs.
  // Size and bytes stay the same, so the modification time alone must cause the miss. This needs a
  // file system that stores nanoseconds.
  touched[1].tv_nsec = (touched[1].tv_nsec + 1) % 1000000000;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), touched, 0), 0);
  EXPECT_FALSE(SliceShaCache::Find(path, &slices, &sha));
}

}  // namespace
}  // namespace velk
