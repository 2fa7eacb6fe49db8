#include "sdk/common/velk_cache_data_mgr.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sdk/common/common_info.h"
#include "sdk/common/log_test_support.h"
#include "sdk/common/logger.h"
#include "sdk/common/string_cipher.h"

namespace velk {
namespace {

using velk_cache_data::VelkCacheData;
using velk_cache_data::VelkPersonalInfoList;

// Each test gets its own local application data folder and user id.
class VelkCacheDataMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    ASSERT_TRUE(g3log::logger::Instance()->InitInFolder(LogDir(), "cache"));
  }
  // The process logger starts once; its ring file holds every line since.
  static const std::string& LogDir() {
    static const testing::ScopedTempDir* dir = [] {
      auto* made = new testing::ScopedTempDir;
      testing::RemoveFolderAtExit(made->path());
      return made;
    }();
    return dir->path();
  }
  static bool Logged(const std::string& message) {
    return testing::ReadFile(LogDir() + "/velk.cache.log").find(message) !=
           std::string::npos;
  }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }

  void SetUserId(uint64_t id) {
    CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, id);
  }
  std::string CacheFile(const std::string& digest) const {
    return dir_.path() + "/velk/cache_data/" + digest + ".dat";
  }
  // The record a file holds, or nothing when it does not decipher and parse.
  static std::optional<VelkCacheData> ReadRecord(const std::string& path) {
    std::string bytes = testing::ReadFile(path);
    VelkCacheData record;
    if (!DecryptString(&bytes) || !record.ParseFromString(bytes)) return {};
    return record;
  }
  static void WriteRecordBytes(const std::string& path, std::string bytes) {
    std::filesystem::create_directories(
        std::filesystem::path(path).parent_path());
    ASSERT_TRUE(EncryptString(&bytes));
    testing::WriteFile(path, bytes);
  }
  static VelkPersonalInfoList OneEntry(uint64_t id, const std::string& name) {
    VelkPersonalInfoList list;
    auto* info = list.add_personal_info();
    info->set_velk_id(id);
    info->set_velk_level(3);
    info->set_velk_name(name);
    info->set_avatar_url("https://avatar.invalid/" + name);
    info->set_expire_time_stamp(1700021600);
    return list;
  }

  testing::ScopedTempDir dir_;
};

constexpr char kDigestOfZero[] = "7DEA362B3FAC8E00956A4952A3D4F474";
constexpr char kDigestOfOne[] = "33CDECCCCEBE80329F1FDBEE7F5874CB";

TEST_F(VelkCacheDataMgrTest, FirstStartFindsNoFileAndFirstWriteMakesIt) {
  SetUserId(1);
  VelkCacheDataMgr mgr;
  EXPECT_FALSE(mgr.Initialize());
  // A first run is not a failure: the missing file is noted, not an error.
  EXPECT_TRUE(
      Logged("[VelkCacheDataMgr]ReadDataFromCfg, file_path is not exist"));
  EXPECT_FALSE(Logged("[ERROR]"));
  ASSERT_TRUE(mgr.WritePersonalInfoCacheData(VelkPersonalInfoList()));

  const std::string path = CacheFile(kDigestOfOne);
  // An empty list is 2 bytes of record, 16 of cipher text.
  EXPECT_EQ(std::filesystem::file_size(path), 16u);
  const auto record = ReadRecord(path);
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->has_personal_info_list());
  EXPECT_FALSE(record->has_friends_list());
}

// A write a kill cut short leaves its fresh copy beside the cache files;
// the next open removes every such copy but one a live writer holds.
TEST_F(VelkCacheDataMgrTest, OpenRemovesTheCopiesAKillLeft) {
  SetUserId(1);
  VelkCacheData stored;
  *stored.mutable_personal_info_list() = OneEntry(5, "five");
  WriteRecordBytes(CacheFile(kDigestOfOne), stored.SerializeAsString());
  const std::string folder = dir_.path() + "/velk/cache_data/";
  const std::string own = folder + "." + kDigestOfOne + ".dat.Ab12Cd";
  const std::string other = folder + "." + kDigestOfZero + ".dat.x9Y8z7";
  const std::string held = folder + "." + kDigestOfZero + ".dat.HELD00";
  for (const std::string& path : {own, other, held}) {
    testing::WriteFile(path, std::string(4096, 'x'));
  }
  const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  VelkCacheDataMgr mgr;
  EXPECT_TRUE(mgr.Initialize());
  EXPECT_FALSE(std::filesystem::exists(own));
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_TRUE(std::filesystem::exists(held));
  EXPECT_TRUE(std::filesystem::exists(CacheFile(kDigestOfOne)));
  ::close(fd);
}

TEST_F(VelkCacheDataMgrTest, WriteBeforeInitializeGoesToUserZero) {
  SetUserId(1);
  VelkCacheDataMgr mgr;  // the id is taken only by Initialize
  ASSERT_TRUE(mgr.WritePersonalInfoCacheData(OneEntry(5, "five")));
  EXPECT_TRUE(std::filesystem::exists(CacheFile(kDigestOfZero)));
  EXPECT_FALSE(std::filesystem::exists(CacheFile(kDigestOfOne)));
}

TEST_F(VelkCacheDataMgrTest, FileOfOneUserIsNotReadForAnother) {
  SetUserId(1);
  VelkCacheDataMgr first;
  first.Initialize();
  ASSERT_TRUE(first.WritePersonalInfoCacheData(OneEntry(5, "five")));

  SetUserId(2);
  VelkCacheDataMgr second;
  EXPECT_FALSE(second.Initialize());
}

TEST_F(VelkCacheDataMgrTest, FriendsListAndUnknownFieldsAreWrittenBack) {
  VelkCacheData stored;
  auto* friends = stored.mutable_friends_list();
  friends->set_account_type(2);
  friends->set_tag("qq");
  auto* one = friends->add_friends_list();
  one->set_friend_velk_id(77);
  one->set_friend_type(1);
  one->set_friend_online_state(1);
  one->set_game_playing_state(0);
  *stored.mutable_personal_info_list() = OneEntry(9, "old");
  // Field 15 of the record, written by a newer build.
  const std::string extra("\x78\x2a", 2);
  const std::string path = CacheFile(kDigestOfOne);
  WriteRecordBytes(path, stored.SerializeAsString() + extra);

  SetUserId(1);
  VelkCacheDataMgr mgr;
  ASSERT_TRUE(mgr.Initialize());
  ASSERT_TRUE(mgr.WritePersonalInfoCacheData(OneEntry(10, "new")));

  const auto record = ReadRecord(path);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->friends_list().SerializeAsString(),
            stored.friends_list().SerializeAsString());
  ASSERT_EQ(record->personal_info_list().personal_info_size(), 1);
  EXPECT_EQ(record->personal_info_list().personal_info(0).velk_name(), "new");
  const std::string bytes = record->SerializeAsString();
  EXPECT_EQ(bytes.substr(bytes.size() - extra.size()), extra);
}

TEST_F(VelkCacheDataMgrTest, DamagedFilesAreRefusedAndKeptUntilTheNextWrite) {
  VelkCacheData partial;  // an entry without its required fields
  partial.mutable_personal_info_list()->add_personal_info()->set_velk_id(4);
  std::string good = VelkCacheData().SerializeAsString() + "\x12\x00";
  ASSERT_TRUE(EncryptString(&good));
  std::string damaged_tail = good;
  damaged_tail[damaged_tail.size() - 2] ^= 0x10;

  struct Case {
    const char* what;
    std::string file;
    bool encipher;
    const char* message;
  } const kCases[] = {
      {"last block damaged", damaged_tail, false, "decode string failed"},
      {"required field missing", partial.SerializePartialAsString(), true,
       "parse pb data failed"},
      {"empty file", "", false, "decode string failed"},
      {"plain record", "\x12\x00", false, "decode string failed"},
  };
  const std::string path = CacheFile(kDigestOfOne);
  SetUserId(1);
  for (const Case& c : kCases) {
    if (c.encipher) {
      WriteRecordBytes(path, c.file);
    } else {
      std::filesystem::create_directories(
          std::filesystem::path(path).parent_path());
      testing::WriteFile(path, c.file);
    }
    const std::string before = testing::ReadFile(path);
    VelkCacheDataMgr mgr;
    EXPECT_FALSE(mgr.Initialize()) << c.what;
    EXPECT_TRUE(
        Logged(std::string("[VelkCacheDataMgr]ReadDataFromCfg, ") + c.message))
        << c.what;
    EXPECT_EQ(testing::ReadFile(path), before) << c.what;
    // The next write replaces it with a whole record, nothing half-parsed.
    ASSERT_TRUE(mgr.WritePersonalInfoCacheData(OneEntry(6, "six")));
    const auto record = ReadRecord(path);
    ASSERT_TRUE(record.has_value()) << c.what;
    EXPECT_EQ(record->personal_info_list().personal_info_size(), 1) << c.what;
  }
}

TEST_F(VelkCacheDataMgrTest, WritesFromManyPoolThreadsLeaveOneWholeRecord) {
  SetUserId(1);
  VelkCacheDataMgr mgr;
  mgr.Initialize();
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&mgr, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string name(40, static_cast<char>('a' + t));
        EXPECT_TRUE(mgr.WritePersonalInfoCacheData(OneEntry(t, name)));
      }
    });
  }
  for (std::thread& worker : workers) worker.join();

  const auto record = ReadRecord(CacheFile(kDigestOfOne));
  ASSERT_TRUE(record.has_value());
  ASSERT_EQ(record->personal_info_list().personal_info_size(), 1);
  const auto& info = record->personal_info_list().personal_info(0);
  EXPECT_EQ(info.velk_name(),
            std::string(40, static_cast<char>('a' + info.velk_id())));
  // No stray fresh files are left beside it.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(CacheFile(kDigestOfOne)).parent_path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace velk
