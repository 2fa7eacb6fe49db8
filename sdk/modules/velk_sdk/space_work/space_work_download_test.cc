// The download end to end without a platform pipe: the work's transfers go
// through this process's download proxy and download manager, which fetch
// from the sandbox object store over HTTPS with the test CA; the backend
// answers the item and the read ticket.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "sandbox/fetchwell/fetchwell_sandbox_control.h"
#include "sandbox/object_store/sandbox_object_store.h"
#include "sdk/common/qos/sha1_digest.h"
#include "sdk/modules/velk_sdk/download/download_mgr_pimpl.h"
#include "sdk/modules/velk_sdk/download/download_pipe_proxy_pimpl.h"
#include "sdk/modules/velk_sdk/space_work/space_work_test_rig.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using downloader::Download_mgr;
using sandbox::FetchwellSandbox;
using space_work_test::Rig;
using testing::ReadFile;

class SpaceWorkDownloadTest : public user_space_test::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    ASSERT_TRUE(fetchwell_.loaded()) << fetchwell_.error();
    const auto& pki = sandbox::SharedTestPki();
    setenv("VELK_CA_BUNDLE", pki.ca.ca_path().c_str(), 1);
    sandbox::SandboxObjectStore::Options options;
    options.cert_path = pki.server.cert_path;
    options.key_path = pki.server.key_path;
    store_ = std::make_unique<sandbox::SandboxObjectStore>(options);
    std::string error;
    ASSERT_TRUE(store_->Start(&error)) << error;
    backend_->UseObjectStore(store_.get());
    ClearSpaceWorkCacheForTesting();

    Download_mgr::Pimpl::Outside manager_outside;
    manager_outside.tick = [this] { return now_.load(); };
    manager_outside.module = downloader::Fetchwell_module::LibraryOutside();
    std::string folder = FetchwellSandbox::InstallFolder();
    manager_outside.module.platform_install_path = [folder] {
      return Utf8ToWide(folder);
    };
    manager_outside.next_task_id = &ids_;
    manager_pimpl_ = std::make_shared<Download_mgr::Pimpl>(manager_outside);
    manager_pimpl_->init();
    manager_ = std::make_unique<Download_mgr>(manager_pimpl_);
    DownloadPipeProxy::Pimpl::Outside proxy_outside;
    proxy_outside.manager = manager_.get();
    proxy_outside.send = [](uint32_t,
                            const velk_game_protocol::VelkGameMessage&) {
      return true;
    };
    proxy_outside.platform_pipe_id = [] { return 0u; };
    proxy_pimpl_ = std::make_shared<DownloadPipeProxy::Pimpl>(proxy_outside);
    manager_->add_listener(proxy_pimpl_);
    proxy_ = std::make_unique<DownloadPipeProxy>(proxy_pimpl_);
  }
  void TearDown() override {
    proxy_.reset();
    manager_.reset();
    manager_pimpl_.reset();
    backend_->UseObjectStore(nullptr);
    store_->Stop();
    unsetenv("VELK_CA_BUNDLE");
    BackendTest::TearDown();
  }

  // Publishes version `version_id` of work 42 with `files` and a preview.
  void Publish(const std::map<std::string, std::string>& files,
               const std::set<std::string>& empty, uint32_t version_id) {
    const std::string v = std::to_string(version_id);
    SpaceWorkItem item = user_space_test::Work(42, "w");
    item.set_download_url(store_->WorkUrl(42));
    item.set_preview_url(store_->WorkUrl(42) + "previews/p.png");
    item.set_version_id(version_id);
    SpaceWorkDescription d;
    d.base_info.version = "v" + v;
    d.base_info.internal_version = version_id;
    d.content.root_dir = "content_" + v + "/";
    uint64_t size = 0;
    for (const auto& [path, bytes] : files) {
      ContentFileEntry e;
      e.path = path;
      e.size = bytes.size();
      e.sha = Sha1Hex(bytes.data(), bytes.size());
      d.content.AddEntry(e);
      store_->PutObject(42, "/content_" + v + "/" + path, bytes);
      size += bytes.size();
    }
    for (const auto& path : empty) {
      ContentFileEntry e;
      e.path = path;
      e.is_empty = true;
      d.content.AddEntry(e);
    }
    item.set_file_size(size);
    store_->PutObject(42, "/description_" + v + ".json", d.ToText());
    store_->PutObject(42, "/previews/p.png", "PNG");
    Seed(item);
    pimpl_->RemoveMetadataCache(user_space_test::kPlayer, 42);
  }

  std::shared_ptr<SpaceWork::Pimpl> Open() {
    SpaceWorkOutside outside = rig_.Make();
    outside.proxy_package = [this](const velk_game_protocol::VelkGameMessage& m,
                                   std::weak_ptr<INamedPipeListener> channel) {
      return proxy_->HandleChannelPackage(&m, std::move(channel));
    };
    outside.http_get = SpaceWorkOutside::Library().http_get;
    return rig_.NewWork(42, {}, pimpl_, &outside);
  }

  // Pumps the pool and the download manager until a sync result arrives.
  velk_event::SyncSpaceWorkResult* Sync(SpaceWork::Pimpl* work) {
    const size_t before = rig_.base.EventCount();
    if (work->StartSync("") != kSuccess) return nullptr;
    for (int i = 0; i < 5000 && rig_.base.EventCount() == before; ++i) {
      rig_.base.RunPosted();
      now_ += 30;
      manager_->update();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return rig_.base.Last<velk_event::SyncSpaceWorkResult>();
  }

  FetchwellSandbox fetchwell_;
  std::unique_ptr<sandbox::SandboxObjectStore> store_;
  std::atomic<uint32_t> now_{5000};
  std::atomic<uint32_t> ids_{0};
  std::shared_ptr<Download_mgr::Pimpl> manager_pimpl_;
  std::unique_ptr<Download_mgr> manager_;
  std::shared_ptr<DownloadPipeProxy::Pimpl> proxy_pimpl_;
  std::unique_ptr<DownloadPipeProxy> proxy_;
  Rig rig_;
};

TEST_F(SpaceWorkDownloadTest, FilesEmptyFileAndPreviewInstalled) {
  Publish({{"a.txt", "alpha"},
           {"dir/b c#.bin", std::string(5000, 'b')},
           {"z", "zed"}},
          {"empty"}, 3);
  auto work = Open();
  auto* done = Sync(work.get());
  ASSERT_NE(done, nullptr);
  ASSERT_EQ(done->result, kSuccess) << rig_.base.Log();
  const auto formal = work->FormalPaths();
  EXPECT_EQ(ReadFile(formal.content_folder + "a.txt"), "alpha");
  EXPECT_EQ(ReadFile(formal.content_folder + "dir/b c#.bin"),
            std::string(5000, 'b'));
  EXPECT_EQ(ReadFile(formal.content_folder + "z"), "zed");
  EXPECT_EQ(fs::file_size(formal.content_folder + "empty"), 0u);
  EXPECT_EQ(ReadFile(formal.preview_folder + "p.png"), "PNG");
  VelkString local;
  ASSERT_EQ(work->GetLocalVersion(&local), kSuccess);
  EXPECT_STREQ(local.c_str(), "v3");

  store_->ClearRequests();
  done = Sync(work.get());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->result, kSuccess);
  EXPECT_TRUE(store_->Requests().empty());
}

TEST_F(SpaceWorkDownloadTest, MissingDescriptionEndsWith13003) {
  Publish({{"a", "alpha"}}, {}, 3);
  SpaceWorkItem item = user_space_test::Work(42, "w");
  item.set_download_url(store_->WorkUrl(42));
  item.set_version_id(9);  // no such description in the store
  Seed(item);
  pimpl_->RemoveMetadataCache(user_space_test::kPlayer, 42);
  auto work = Open();
  auto* done = Sync(work.get());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->result, kErrorUserSpaceDescFileInvalid) << rig_.base.Log();
}

TEST_F(SpaceWorkDownloadTest, FailingTransferLeavesTheInstalledCopy) {
  Publish({{"a", "old"}}, {}, 3);
  auto work = Open();
  auto* done = Sync(work.get());
  ASSERT_NE(done, nullptr);
  ASSERT_EQ(done->result, kSuccess) << rig_.base.Log();
  Publish({{"a", "new"}, {"b", "bee"}}, {}, 4);
  work->ApplySpaceWorkItem(user_space_test::Work(42, "w"));
  auto fresh = Open();
  fetchwell_.Set("fail_task_code", 22);
  done = Sync(fresh.get());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->result, kErrorUserSpaceDownloadError) << rig_.base.Log();
  EXPECT_EQ(ReadFile(fresh->FormalPaths().content_folder + "a"), "old");
  EXPECT_FALSE(fs::exists(fresh->FormalPaths().content_folder + "b"));
}

}  // namespace
}  // namespace velk
