// faultmail end to end: a description packed as the handler packs it, the
// real faultmail program, and the sandbox's crash-report endpoint over HTTPS.
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/named_semaphore.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "sdk/common/crash/crash_desc_layout.h"
#include "sdk/common/crash/crash_description.h"
#include "sdk/common/crash/crash_test_support.h"
#include "sdk/common/crash/crash_utils.h"
#include "sdk/common/crash/faultmail/crash_report.h"
#include "sdk/common/crash/faultmail/report_uploader.h"
#include "sdk/common/log_test_support.h"
#include "sdk/common/string_util.h"

namespace velk::crash {
namespace {

namespace fs = std::filesystem;

// The sandbox endpoint, started for one test with the answer it gives.
class Endpoint {
 public:
  // Runs the endpoint program and learns its address and CA path from the two lines of the ready
  // file. False means that the program did not start or that a line is missing.
  bool Start(const std::string& dir, const std::string& answer) {
    store_ = dir + "/store";
    std::string ready = dir + "/ready";
    std::string error;
    if (!process_.Start(TestBinDir() + "/velk_crash_endpoint",
                        {"--make-ca", dir + "/ca", "--store", store_,
                         "--answer", answer, "--ready-file", ready},
                        &error)) {
      return false;
    }
    // Polls at most 200 times, 50 ms apart, so about 10 seconds. If the file never appears, the
    // reads below fail and Start answers false.
    for (int i = 0; i < 200 && !fs::exists(ready); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(ready);
    return static_cast<bool>(std::getline(in, url_) && std::getline(in, ca_));
  }
  const std::string& url() const { return url_; }
  const std::string& ca() const { return ca_; }
  // The store has one folder per report GUID, with "meta.json" in it and the other entries under
  // "files/".
  std::string Stored(const std::string& guid, const std::string& file) const {
    return testing::ReadFile(store_ + "/" + guid + "/" + file);
  }
  bool HasUpload(const std::string& guid) const {
    return fs::exists(store_ + "/" + guid);
  }

 private:
  platform::ChildProcess process_;
  std::string store_;
  std::string url_;
  std::string ca_;
};

// Gives each test its own folder for logs, kept reports and the endpoint. The usual order is
// StartEndpoint, Pack, RunFaultmail, then a look at the store and the unsent folder.
class FaultmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = platform::TempDir() + "/faultmail_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the writable buffer of the string.
    dir_ = mkdtemp(pattern.data());
    unsent_ = dir_ + "/unsent";
    fs::create_directories(dir_ + "/logs");
    std::ofstream(dir_ + "/logs/game.log") << "last words\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Has to run before Pack, which copies url_ into the description. A description packed earlier
  // would carry no usable address.
  bool StartEndpoint(const std::string& answer) {
    if (!endpoint_.Start(dir_ + "/endpoint", answer)) return false;
    setenv("VELK_CA_BUNDLE", endpoint_.ca().c_str(), 1);
    url_ = endpoint_.url();
    return true;
  }

  // Packs a description as the handler does at a crash, under a new GUID.
  std::string Pack(CCrashSharedMemory* area, CrashDescription* description,
                   uint32_t flags, bool resend = false) {
    // Answers the GUID, or an empty text when packing fails. The tests keep `area` and
    // `description` alive until faultmail has ended, because faultmail opens the area by name.
    std::string guid;
    CreateGuidText(nullptr, &guid);
    CrashDescriptionSettings settings;
    settings.flags = flags;
    settings.project_id = 2024;
    settings.uin = 77;
    settings.log_level = 4;
    settings.app_name = u"VelkPlatformGame_2024";
    settings.app_version = u"1.0.0.1";
    settings.unsent_reports_folder = Utf8ToWide(unsent_);
    settings.meta_upload_url =
        Utf8ToWide(url_ + "/crash/upload_crash_meta.php");
    settings.file_upload_url =
        Utf8ToWide(url_ + "/crash/upload_crash_file.php");
    const std::u16string config = u"{\"config\":{\"dump\":1}}";
    // Replaces as many characters as it puts in, so the zero padding after the text stays and
    // DescriptionJson has to cut it off.
    settings.config_text.replace(0, config.size(), config);
    CrashFileMap files;
    files[u"game.log"] = {Utf8ToWide(dir_ + "/logs/game.log"), u"game.log",
                          u"extra file"};
    data_[u"comment"].buffer.assign(64, 0);
    // The item points into the buffer beside it, so that buffer must not be reallocated after
    // this. Its valid length starts at 0 because nothing has been written yet.
    data_[u"comment"].item = {data_[u"comment"].buffer.data(), 64, 0};
    if (description->PackCrashInfoIntoSharedMem(area, resend, Utf8ToWide(guid),
                                                0, settings, files, &data_,
                                                nullptr) == nullptr) {
      return "";
    }
    // The bytes arrive only after packing, as they would at a crash. Ten characters, a zero and
    // "here" make 15, so a copy that stops at the zero would be noticed.
    std::memcpy(data_[u"comment"].buffer.data(), "it crashed\0here", 15);
    data_[u"comment"].item.valid_length = 15;
    // Without this call the packed description would not learn of the 15 bytes written since.
    description->RefreshAtCrash(nullptr, data_);
    return guid;
  }

  // Starts faultmail for `name`, checks that it signals the hand-over, and
  // answers its exit code.
  int RunFaultmail(const std::string& name, bool* signalled) {
    platform::NamedSemaphore event;
    std::string event_name = "Local\\CrashRptEvent_" + name;
    // Created before the program starts, since SignalHandOver only opens the event and does not
    // create it. The name uses the full area name, including any "-tmp".
    EXPECT_TRUE(event.Create(event_name, 0, nullptr));
    platform::ChildProcess sender;
    std::string error;
    EXPECT_TRUE(sender.Start(TestBinDir() + "/faultmail", {name}, &error))
        << error;
    // As the handler does: the event, or the sender's end, whichever first.
    int exit_code = -1;
    bool ended = false;
    *signalled = false;
    // Ends at the signal, at the program's exit or after 300 rounds. The exit is polled only in a
    // round without a signal.
    for (int i = 0; i < 300 && !*signalled && !ended; ++i) {
      *signalled = event.Wait(100);
      ended = !*signalled && sender.Wait(0, &exit_code);
    }
    // The program may signal and exit between the wait and the exit poll of one round. This last
    // look keeps such a signal from being reported as missing.
    if (!*signalled) *signalled = event.Wait(0);
    // When the loop already saw the end, exit_code is set and there is nothing left to wait for.
    if (!ended) {
      EXPECT_TRUE(sender.Wait(60000, &exit_code));
    }
    platform::NamedSemaphore::Unlink(event_name);
    return exit_code;
  }

  // Must match the path that KeepOffline builds.
  std::string Kept(const std::string& guid) const {
    return unsent_ + "/Offline/" + guid + ".bin";
  }

  std::string dir_;
  std::string unsent_;
  std::string url_;  // where the packed descriptions send to
  Endpoint endpoint_;
  // A member and not a local of Pack, so the buffers that the items point to outlive that call.
  CrashDataMap data_;
};

TEST_F(FaultmailTest, UploadsTheDescriptionFilesAndDataBytes) {
  ASSERT_TRUE(StartEndpoint("ok"));
  CCrashSharedMemory area;
  CrashDescription description;
  // These flags contain neither of the two bits that the offline test below uses, so Send takes
  // the upload path.
  std::string guid = Pack(&area, &description, 0x1FFF);
  ASSERT_FALSE(guid.empty());
  bool signalled = false;
  EXPECT_EQ(RunFaultmail(guid, &signalled), 0);
  EXPECT_TRUE(signalled);

  Json::Value meta;
  std::istringstream(endpoint_.Stored(guid, "meta.json")) >> meta;
  EXPECT_EQ(meta["guid"].asString(), guid);
  EXPECT_EQ(meta["app_name"].asString(), "VelkPlatformGame_2024");
  EXPECT_EQ(meta["app_version"].asString(), "1.0.0.1");
  EXPECT_EQ(meta["project_id"].asString(), "2024");
  EXPECT_EQ(meta["uin"].asString(), "77");
  EXPECT_EQ(meta["config_text"].asString(), "{\"config\":{\"dump\":1}}");
  EXPECT_EQ(meta["shared_memory_name"].asString(), guid);
  // Content from the log on disk, read by faultmail and not by the code that packed the
  // description.
  EXPECT_EQ(endpoint_.Stored(guid, "files/game.log"), "last words\n");
  // The explicit length keeps the zero and the "here" behind it in the expected value.
  EXPECT_EQ(endpoint_.Stored(guid, "files/comment.dat"),
            std::string("it crashed\0here", 15));
  // Uploaded: nothing kept, no working folder left.
  EXPECT_FALSE(fs::exists(Kept(guid)));
  EXPECT_FALSE(fs::exists(unsent_ + "/" + guid));
}

TEST_F(FaultmailTest, OfflineReportIsKeptAndAResendUploadsIt) {
  ASSERT_TRUE(StartEndpoint("ok"));
  std::string guid;
  // Each of the two flags must be enough by itself to keep the report. After the loop, `guid`
  // names the second report, which the checks below follow.
  for (uint32_t flags : {0x100000u, 0x8000u}) {
    CCrashSharedMemory area;
    CrashDescription description;
    guid = Pack(&area, &description, flags);
    bool signalled = false;
    EXPECT_EQ(RunFaultmail(guid, &signalled), 0) << flags;
    EXPECT_TRUE(signalled);
    EXPECT_TRUE(fs::exists(Kept(guid))) << flags;
    EXPECT_FALSE(endpoint_.HasUpload(guid));
  }
  CCrashSharedMemory area;
  CrashDescription description;
  // Creates no report of its own; it only carries the folder and the addresses that Resend needs.
  std::string resend_guid = Pack(&area, &description, 0, /*resend=*/true);
  bool signalled = false;
  // Exit code 0 means that no upload failed, since one failed resend would turn the result into 3.
  EXPECT_EQ(RunFaultmail(resend_guid + "-tmp", &signalled), 0);
  EXPECT_TRUE(signalled);
  EXPECT_FALSE(fs::exists(Kept(guid)));
  EXPECT_EQ(endpoint_.Stored(guid, "files/game.log"), "last words\n");
  // The resent report goes out under its original GUID, which Resend takes from the name of the
  // .bin file.
  EXPECT_NE(endpoint_.Stored(guid, "meta.json").find(guid), std::string::npos);
  // Covers the first kept report as well, which is not checked by name.
  EXPECT_TRUE(fs::is_empty(unsent_ + "/Offline"));
  // The resend description itself is no report.
  EXPECT_FALSE(endpoint_.HasUpload(resend_guid));
}

TEST_F(FaultmailTest, FailedUploadKeepsTheReport) {
  for (const char* answer : {"500", "drop"}) {
    // A separate endpoint and folder per answer, so url_ and the CA path are set here by hand
    // instead of through StartEndpoint.
    Endpoint failing;
    ASSERT_TRUE(failing.Start(dir_ + "/endpoint_" + answer, answer));
    setenv("VELK_CA_BUNDLE", failing.ca().c_str(), 1);
    url_ = failing.url();
    CCrashSharedMemory area;
    CrashDescription description;
    std::string guid = Pack(&area, &description, 0);
    bool signalled = false;
    // Exit code 3 tells a failed upload from a report kept on request, which ends with 0.
    EXPECT_EQ(RunFaultmail(guid, &signalled), 3) << answer;
    EXPECT_TRUE(signalled);
    EXPECT_TRUE(fs::exists(Kept(guid))) << answer;
    EXPECT_FALSE(failing.HasUpload(guid)) << answer;
  }
}

// Calls UploadCrashReport directly because faultmail would refuse such a GUID and clean such a
// file name before sending. The refusal therefore has to come from the other end.
TEST_F(FaultmailTest, EndpointRefusesNamesThatLeaveItsStore) {
  ASSERT_TRUE(StartEndpoint("ok"));
  std::string meta = url_ + "/crash/upload_crash_meta.php";
  std::string files = url_ + "/crash/upload_crash_file.php";
  CrashReport report;
  report.guid = "../../escaped";
  report.entries = {{kDescriptionEntry, "{}"}};
  std::string error;
  EXPECT_FALSE(UploadCrashReport(report, meta, files, &error));
  EXPECT_NE(error.find("answered 400"), std::string::npos) << error;
  // With a well-formed GUID, the entry name is the only thing left to refuse.
  report.guid = "0A1B2C3D-0000-4000-8000-00000000000F";
  report.entries.push_back({"../outside.log", "x"});
  EXPECT_FALSE(UploadCrashReport(report, meta, files, &error));
  EXPECT_FALSE(fs::exists(dir_ + "/endpoint/outside.log"));
  // Two levels up from "endpoint/store" is the test folder itself, where "../../escaped" would
  // have landed.
  EXPECT_FALSE(fs::exists(dir_ + "/escaped"));
  // Only http and https addresses are followed.
  report.entries.pop_back();
  // The bad entry was removed first, so the address is the remaining reason to fail.
  EXPECT_FALSE(UploadCrashReport(report, "file:///etc/passwd", files, &error));
}

TEST_F(FaultmailTest, UnusableDescriptionsAreRefused) {
  bool signalled = false;
  // The name has only letters, digits and hyphens, so it passes IsReportGuid and fails when the
  // area is opened: 2 and not 1.
  EXPECT_EQ(RunFaultmail("no-such-area-0001", &signalled), 2);
  // The hand-over is signalled only after a description was read, so a handler learns of this
  // failure from the program's exit.
  EXPECT_FALSE(signalled);
  platform::ChildProcess sender;
  int exit_code = -1;
  ASSERT_TRUE(sender.Start(TestBinDir() + "/faultmail", {"../etc"}, nullptr));
  ASSERT_TRUE(sender.Wait(10000, &exit_code));
  // The slash and dots fail the name check before any area is opened.
  EXPECT_EQ(exit_code, 1);
  // An area that is no description: garbage where the header belongs.
  CCrashSharedMemory area;
  std::string guid;
  CreateGuidText(nullptr, &guid);
  ASSERT_EQ(area.Create(Utf8ToWide(guid), 4096), 0u);
  uint8_t* bytes = area.MapRange(0, 4096);
  std::memset(bytes, 0xAB, 4096);
  area.UnmapRange(bytes);
  // The area exists and can be opened, so this refusal concerns its content or size, and again no
  // signal is sent.
  EXPECT_EQ(RunFaultmail(guid, &signalled), 2);
  EXPECT_FALSE(signalled);
}

}  // namespace
}  // namespace velk::crash
