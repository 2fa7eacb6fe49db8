// Two machines of one player as two runs of velk_sandbox_storage_host over
// two folders, against one sandbox backend (with its object store) and the
// player's credential: the first machine's saves reach the second, in the
// storage-service mode and in the save-space-work mode.
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/backend/test_backend.h"
#include "sandbox/object_store/sandbox_object_store.h"
#include "sandbox/storage_host/storage_host_test_support.h"
#include "sdk/common/log_test_support.h"
#include "velk/share/proto/cs/user_space_message.pb.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using storage_host_test::HostRun;
using storage_host_test::Step;
using storage_host_test::Wait;

constexpr uint64_t kPlayer = 7;
constexpr int kWaitMs = 60000;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 31 + seed + i / 997) & 0xFF);
  }
  return bytes;
}

// The saves of machine A: the files below "files" and a description that
// says what the mode's check must find.
struct Mode {
  const char* name;
  uint64_t game_id;
  // The description beside "files", by name, and its text.
  const char* description_name;
  std::string (*description)();
  int32_t first_status;  // A's check at game start
  const char* a_action;  // what A's "follow" does
  // Where B's saves land below its storage folder: "" for the folder
  // itself, else the save space work's content folder.
  bool in_save_work;
};

// Test names and messages show the mode by its name.
void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

// Storage service: every file changed, so the check asks for an upload.
std::string ServiceDescription() {
  return "[slot1.sav]\nsize=512001\nversion=0\nmd5=\nmodify=1\nremove=0\n"
         "noupload=0\ntimestamp=\n[slots\\b.sav]\nsize=3000\nversion=0\n"
         "md5=\nmodify=1\nremove=0\nnoupload=0\ntimestamp=\n";
}

// Save space work: nothing pending, so the first run creates the work and
// uploads the folder as it is.
std::string SaveWorkDescription() {
  return "{\"DescriptionList\":[{\"FileBlocks\":null,\"Filename\":"
         "\"slot1.sav\",\"IsStreamFile\":0,\"Modify\":\"0\",\"NoUpload\":"
         "\"0\",\"Size\":\"512001\",\"Timestamp\":\"\"},{\"FileBlocks\":"
         "null,\"Filename\":\"slots\\\\b.sav\",\"IsStreamFile\":0,"
         "\"Modify\":\"0\",\"NoUpload\":\"0\",\"Size\":\"3000\","
         "\"Timestamp\":\"\"}]}";
}

const Mode kModes[] = {
    {"StorageService", 2000001, "files_description.conf", ServiceDescription,
     1203, "upload", false},
    {"SaveSpaceWork", 4301, "files_description.json", SaveWorkDescription, 0,
     "none", true},
};

class TwoMachinesTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    host_ = storage_host_test::HostProgram();
    if (host_.empty()) GTEST_SKIP() << "velk_sandbox_storage_host is not built";
    std::string error;
    backend_ = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
    ASSERT_TRUE(backend_) << error;
    const auto& pki = sandbox::SharedTestPki();
    sandbox::SandboxObjectStore::Options options;
    options.cert_path = pki.server.cert_path;
    options.key_path = pki.server.key_path;
    store_ = std::make_unique<sandbox::SandboxObjectStore>(options);
    ASSERT_TRUE(store_->Start(&error)) << error;
    backend_->UseObjectStore(store_.get());
    dir_ = fs::path(temp_.path());
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    FetchCredential();
  }
  void TearDown() override {
    if (backend_) {
      backend_->UseObjectStore(nullptr);
      backend_->Stop();
    }
    if (store_) store_->Stop();
  }

  // The player's credential as a signed-in platform client holds it, in a
  // file only the owner reads.
  void FetchCredential() {
    httplib::SSLClient client("localhost", backend_->port());
    client.set_ca_cert_path(sandbox::SharedTestPki().ca.ca_path().c_str());
    client.enable_server_certificate_verification(true);
    auto reply = client.Get(
        "/sandbox/credentials?xkqid=5001&velkid=" + std::to_string(kPlayer) +
        "&game_id=" + std::to_string(GetParam().game_id));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    Json::Value issued;
    std::istringstream in(reply->body);
    in >> issued;
    session_key_hex_ = issued["game_session_key"].asString();
    ticket_hex_ = issued["encrypted_game_ticket"].asString();
    credential_ = dir_ / "credential.json";
    WriteAll(credential_, reply->body);
    fs::permissions(credential_,
                    fs::perms::owner_read | fs::perms::owner_write);
  }

  fs::path StorageFolder(const char* machine) const {
    return dir_ / machine / "u" / "cloud_storage";
  }

  // One run of machine `machine`: the check at game start and what its
  // status asks for, and with `check_again` a second check.
  HostRun Machine(const char* machine, bool check_again) {
    fs::create_directories(StorageFolder(machine));
    Json::Value script;
    script["game_id"] = Json::UInt64(GetParam().game_id);
    script["user_id"] = Json::UInt64(kPlayer);
    script["session_id"] = 1;
    script["total_quota"] = 1 << 24;
    script["file_path"] = StorageFolder(machine).string();
    Json::Value begin = Step("begin_sync");
    begin["first_time"] = true;
    Json::Value follow = Step("follow");
    follow["timeout_ms"] = kWaitMs;
    std::vector<Json::Value> steps = {Step("initial"), begin,
                                      Wait(210001, kWaitMs), follow};
    if (check_again) {
      steps.push_back(begin);
      steps.push_back(Wait(210001, kWaitMs));
    }
    steps.push_back(Step("release"));
    for (const Json::Value& step : steps) script["steps"].append(step);
    const std::string base =
        "https://127.0.0.1:" + std::to_string(backend_->port());
    const std::string run = (dir_ / "run").string();
    return storage_host_test::RunHost(
        host_, dir_, machine, script,
        {"--backend_url=" + base,
         "--backend_ca=" + sandbox::SharedTestPki().ca.ca_path(),
         "--credential=" + credential_.string(),
         "--platform_path=" + sandbox_platform_folder()},
        {"XDG_RUNTIME_DIR=" + run, "VELK_LOG_DIR=" + (dir_ / "log").string(),
         "VELK_QOS_CACHE_DIR=" + (dir_ / "qos").string(),
         "VELK_QOS_ENDPOINT_URL=" + base + "/",
         "XDG_DATA_HOME=" + (dir_ / "home").string(),
         "XDG_CONFIG_HOME=" + (dir_ / "home").string()},
        2 * kWaitMs + 30000);
  }

  // The build folder: the downloader library lies below it as below a
  // platform client's folder.
  static std::string sandbox_platform_folder() {
    const char* bin = std::getenv("VELK_TEST_BIN_DIR");
    return std::string(bin != nullptr ? bin : ".") + "/..";
  }

  // "event:sync_result" of the results and "follow:action" of the follows,
  // in order.
  static std::vector<std::string> Story(const HostRun& run) {
    std::vector<std::string> story;
    for (const Json::Value& line : run.lines) {
      const int event = line["event"].asInt();
      const std::string op = line["op"].asString();
      if (op == "timeout") {
        story.push_back("timeout:" + std::to_string(event));
      } else if (op == "follow") {
        story.push_back("follow:" + line["action"].asString());
      } else if (event >= 210001 && event <= 210003) {
        story.push_back(std::to_string(event) + ":" +
                        std::to_string(line["sync_result"].asInt()));
        EXPECT_EQ(line["velk_id"].asUInt64(), kPlayer);
        EXPECT_EQ(line["game_id"].asUInt64(), GetParam().game_id);
      }
    }
    return story;
  }

  // The folder B's saves are in: the storage folder, or the content folder
  // of the one save space work below it.
  fs::path SavesOf(const char* machine) const {
    const fs::path storage = StorageFolder(machine);
    if (!GetParam().in_save_work) return storage;
    std::vector<fs::path> works;
    std::error_code ec;
    for (const auto& entry :
         fs::directory_iterator(storage / "user_space", ec)) {
      works.push_back(entry.path());
    }
    EXPECT_EQ(works.size(), 1u) << "save space works below " << storage;
    return works.empty() ? storage : works[0] / "formal" / "content";
  }

  // Neither secret of the credential shows in what the host printed or
  // logged.
  void ExpectNoSecretIn(const HostRun& run) {
    for (const std::string* secret : {&session_key_hex_, &ticket_hex_}) {
      ASSERT_FALSE(secret->empty());
      EXPECT_EQ(run.output.find(*secret), std::string::npos);
      EXPECT_EQ(run.errors.find(*secret), std::string::npos);
      std::error_code ec;
      for (const auto& entry :
           fs::recursive_directory_iterator(dir_ / "log", ec)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(ReadAll(entry.path()).find(*secret), std::string::npos)
            << entry.path();
      }
    }
  }

  std::string host_;
  testing::ScopedTempDir temp_;
  fs::path dir_;
  std::unique_ptr<sandbox::SandboxBackend> backend_;
  std::unique_ptr<sandbox::SandboxObjectStore> store_;
  fs::path credential_;
  std::string session_key_hex_;
  std::string ticket_hex_;
};

TEST_P(TwoMachinesTest, SavesOfTheFirstMachineReachTheSecond) {
  const Mode& mode = GetParam();
  const std::string slot = Pattern(512001, 1);
  const std::string nested = Pattern(3000, 2);
  const fs::path a = StorageFolder("a");
  WriteAll(a / "files" / "slot1.sav", slot);
  WriteAll(a / "files" / "slots" / "b.sav", nested);
  WriteAll(a / mode.description_name, mode.description());

  const HostRun first = Machine("a", false);
  EXPECT_EQ(first.exit_code, 0) << first.errors;
  std::vector<std::string> expected = {
      "210001:" + std::to_string(mode.first_status),
      std::string("follow:") + mode.a_action};
  if (std::string(mode.a_action) == "upload") expected.push_back("210003:0");
  ASSERT_EQ(Story(first), expected) << first.output << first.errors;
  ExpectNoSecretIn(first);
  // What A holds now is what B must end up with.
  const fs::path a_saves = SavesOf("a");
  EXPECT_EQ(ReadAll(a_saves / "files" / "slot1.sav"), slot);
  const std::string description = ReadAll(a_saves / mode.description_name);
  ASSERT_FALSE(description.empty());
  if (mode.in_save_work) {
    // One private save work, made for this first upload.
    std::vector<CreateSpaceWorkRequest> created;
    for (const auto& call : backend_->Calls()) {
      if (call.method != "UserSpaceServer.CreateSpaceWork") continue;
      ASSERT_TRUE(created.emplace_back().ParseFromString(call.body));
    }
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].item().type(), SPACE_WORK_TYPE_GAME_SAVE);
    EXPECT_EQ(created[0].item().version(), "1.0.0.1");
    EXPECT_EQ(created[0].item().share_level(), SPACE_WORK_SHARE_LEVEL_PRIVATE);
  } else {
    const auto files = backend_->StorageServerFiles(mode.game_id, kPlayer);
    ASSERT_TRUE(
        files.contains("velk_storage_sign_folder/1_files_description.conf"));
    EXPECT_TRUE(
        files.at("velk_storage_sign_folder/1_files_description.conf").complete);
  }

  const HostRun second = Machine("b", true);
  EXPECT_EQ(second.exit_code, 0) << second.errors;
  EXPECT_EQ(Story(second),
            (std::vector<std::string>{"210001:1202", "follow:download",
                                      "210002:0", "210001:0"}))
      << second.output << second.errors;
  ExpectNoSecretIn(second);
  const fs::path b_saves = SavesOf("b");
  EXPECT_EQ(ReadAll(b_saves / "files" / "slot1.sav"), slot);
  EXPECT_EQ(ReadAll(b_saves / "files" / "slots" / "b.sav"), nested);
  EXPECT_EQ(ReadAll(b_saves / mode.description_name), description);
}

INSTANTIATE_TEST_SUITE_P(Modes, TwoMachinesTest, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velk
