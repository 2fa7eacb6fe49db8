/*
 * Pins the install-state text in two layers. The first tests call the free writer and reader on
 * texts alone and check the exact JSON types, a fixture file and odd input. The
 * InstallStateFileTest cases then go through VelkDlcHelper over a temporary folder: Init reads the
 * file, UpdateDlcInfo fills the list, SaveDlcInstallFile writes it back, and a second helper or
 * the plain reader checks the result. Init must run before a save, since it tells the helper the
 * user data folder.
 */
#include "sdk/modules/velk_sdk/dlc/dlc_install_file.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sdk/modules/velk_sdk/dlc/dlc_test_support.h"
#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper.h"

namespace velk {
namespace {

using testing_dlc::Entry;
using testing_dlc::ReadAll;

namespace fs = std::filesystem;

constexpr uint64_t kGame = 2100;

TEST(DlcInstallFileTest, WrittenTextHasTheFileTypesOnOneLine) {
  VelkDlcStateInfo record;
  // 2^53 + 1: a reader going through a double would give ...992, so the string comparison below
  // catches lost digits.
  record.dlc_id = 9007199254740993ull;  // not exact as a double
  record.game_id = kGame;
  record.version = "1.2.3.4";
  record.version_num = 281483566841860ull;
  record.product_id = 3;
  record.install_path = "/games/g/dlc/ä";
  record.sub_path = "dlc/a";
  record.name = "not written";
  // The entry of player 0 must vanish, which leaves one entry, so index 0 of the written list is
  // the second player here. That id is 2^56 + 7, again beyond what a double holds exactly.
  record.install_infos = {Entry(0, true, "dropped"),
                          Entry(72057594037927943ull, true, "t")};
  VelkDlcStateInfo bare;
  bare.dlc_id = 5;
  std::string text = WriteDlcInstallFile({record, bare});
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // The first line feed is also the last character, so the JSON itself takes a single line.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  Json::Value root;
  std::istringstream in(text);
  ASSERT_TRUE(
      Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr));
  const Json::Value& first = root["dlc_install_list"][0];
  EXPECT_EQ(first["dlc_id"], "9007199254740993");
  EXPECT_EQ(first["version_num"], "281483566841860");
  EXPECT_TRUE(first["product_id"].isUInt());
  EXPECT_EQ(first["product_id"].asUInt(), 3u);
  EXPECT_EQ(first["install_path"], "/games/g/dlc/ä");
  EXPECT_FALSE(first.isMember("name"));
  ASSERT_EQ(first["install_list"].size(), 1u);
  EXPECT_EQ(first["install_list"][0]["user_id"], "72057594037927943");
  EXPECT_TRUE(first["install_list"][0]["is_installed"].isBool());
  // A record without players writes null rather than an empty array, just as an empty list of
  // records does below.
  EXPECT_TRUE(root["dlc_install_list"][1]["install_list"].isNull());

  EXPECT_EQ(WriteDlcInstallFile({}), "{\"dlc_install_list\":null}\n");
}

TEST(DlcInstallFileTest, FileOfThePlatformClientReadsBack) {
  std::ifstream in(std::string(VELK_DLC_TESTDATA) + "/InstallFile.conf");
  std::stringstream text;
  text << in.rdbuf();
  std::vector<VelkDlcStateInfo> records;
  // A fixture that cannot be opened leaves the text empty, which reads as kNotJson, so the test
  // stops here and never indexes an empty vector.
  ASSERT_EQ(ReadDlcInstallFile(text.str(), kGame, &records),
            DlcInstallFileRead::kOk);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].dlc_id, 9007199254740993ull);
  EXPECT_EQ(records[0].game_id, kGame);
  EXPECT_EQ(records[0].version_num, 281483566841860ull);
  EXPECT_EQ(records[0].product_id, 3u);
  EXPECT_STREQ(records[0].sub_path.c_str(), "dlc/a");
  ASSERT_EQ(records[0].install_infos.size(), 1u);
  EXPECT_EQ(records[0].install_infos[0].user_id, 72057594037927943ull);
  EXPECT_TRUE(records[0].install_infos[0].is_installed);
  EXPECT_STREQ(records[0].install_infos[0].install_time.c_str(),
               "2026-12-01 10:00:00");
  // Written again, it reads the same.
  std::vector<VelkDlcStateInfo> again;
  ASSERT_EQ(ReadDlcInstallFile(WriteDlcInstallFile(records), kGame, &again),
            DlcInstallFileRead::kOk);
  // Comparing the two texts covers all that the writer stores, without a comparison for each
  // field.
  EXPECT_EQ(WriteDlcInstallFile(again), WriteDlcInstallFile(records));
}

TEST(DlcInstallFileTest, OddTextsAreRefusedOrReadLeniently) {
  struct Case {
    const char* text;
    DlcInstallFileRead result;
    size_t records;
  } kCases[] = {
      {"", DlcInstallFileRead::kNotJson, 0},
      {"{\"dlc_install_list\":[", DlcInstallFileRead::kNotJson, 0},
      {"[1,2]", DlcInstallFileRead::kNoList, 0},
      {"{}", DlcInstallFileRead::kNoList, 0},
      {"{\"dlc_install_list\":7}", DlcInstallFileRead::kNoList, 0},
      {"{\"dlc_install_list\":null}", DlcInstallFileRead::kOk, 0},
      // Comments are allowed; wrong member types read as missing.
      {"// state\n{\"dlc_install_list\":[{\"dlc_id\":12,\"version\":[],"
       "\"install_list\":[1,{\"user_id\":\"x\"}]}, 3]}",
       DlcInstallFileRead::kOk, 1},
  };
  // The last case yields one record: the list element 3 is no object and is skipped, while the
  // object before it counts although its members have wrong types.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<VelkDlcStateInfo> records;
    EXPECT_EQ(ReadDlcInstallFile(c.text, kGame, &records), c.result);
    EXPECT_EQ(records.size(), c.records);
  }
  std::vector<VelkDlcStateInfo> records;
  // Index 6 is the case with the wrong member types, so a case inserted before it must move this
  // index. The number 12 is not a decimal string and reads as id 0; of the two players, the bare 1
  // is skipped and the one with id "x" stays as player 0.
  ReadDlcInstallFile(kCases[6].text, kGame, &records);
  EXPECT_EQ(records[0].dlc_id, 0u);
  ASSERT_EQ(records[0].install_infos.size(), 1u);
  EXPECT_EQ(records[0].install_infos[0].user_id, 0u);
}

// The helper in the platform role over a user data folder of its own.
class InstallStateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart, and the removal below
    // clears what an earlier process with the same id may have left.
    dir_ = fs::temp_directory_path() /
           ("velk_dlc_state_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "user");
    // Only the user folder exists at this point; the dlc folder below it is left for
    // SaveDlcInstallFile or WriteFile to create.
    file_ = dir_ / "user" / "dlc" / "InstallFile.conf";
  }
  void TearDown() override { fs::remove_all(dir_); }

  bool Init(VelkDlcHelper* helper, bool reparse) {
    DlcHelperInitParam param;
    param.is_platform = 1;
    param.reparse = reparse ? 1 : 0;
    param.game_id = kGame;
    // No test creates velk.dat: the helper needs only the folder it lies in, and the state file is
    // then expected in the dlc folder beside it.
    std::string path = (dir_ / "user" / "velk.dat").string();
    std::copy(path.begin(), path.end(), param.path);
    return helper->Init(param);
  }

  void WriteFile(const std::string& text) {
    fs::create_directories(file_.parent_path());
    std::ofstream(file_) << text;
  }

  VelkDlcStateInfo Installed(uint64_t dlc_id, const fs::path& folder) {
    VelkDlcStateInfo record;
    record.dlc_id = dlc_id;
    record.game_id = kGame;
    record.version = "1.0.0.0";
    record.version_num = 1ull << 48;
    record.install_path = folder.string().c_str();
    record.name = "Kept name";
    record.install_infos = {Entry(11, true, "t")};
    return record;
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(InstallStateFileTest, SavedStateReadsBackInAFreshHelper) {
  fs::create_directories(dir_ / "dlc_a");
  VelkDlcHelper helper;
  // Init reports the missing file as false, yet the user data folder is known from then on, and
  // the save below depends on that.
  EXPECT_FALSE(Init(&helper, false));  // no file yet
  helper.UpdateDlcInfo(Installed(1, dir_ / "dlc_a"), true);
  // Both records sit in the same list; only the game id keeps the second one out of the file saved
  // for kGame.
  VelkDlcStateInfo other_game = Installed(2, dir_ / "dlc_a");
  other_game.game_id = kGame + 1;
  helper.UpdateDlcInfo(other_game, true);
  ASSERT_TRUE(helper.SaveDlcInstallFile(kGame));
  // Replaced whole: nothing but the file in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()),
                          fs::directory_iterator()),
            1);

  VelkDlcHelper fresh;
  ASSERT_TRUE(Init(&fresh, false));
  // One and not two, as the record of the other game was never written.
  EXPECT_EQ(fresh.GetDlcCount(VelkID(0)), 1u);
  VelkDlcStateInfo read;
  ASSERT_TRUE(fresh.GetDlcInfoById(1, &read));
  EXPECT_STREQ(read.install_path.c_str(), (dir_ / "dlc_a").c_str());
  EXPECT_EQ(read.version_num, 1ull << 48);
  ASSERT_EQ(read.install_infos.size(), 1u);
  EXPECT_TRUE(read.install_infos[0].is_installed);
  EXPECT_TRUE(read.name.size() == 0);  // names come from the store
}

TEST_F(InstallStateFileTest, UnreadableFileResetsTheGamesDlcs) {
  struct Case {
    const char* name;
    const char* text;  // null: no file
  } kCases[] = {
      {"missing", nullptr},
      {"empty", ""},
      {"corrupt", "{\"dlc_install_list\":[{\"dlc_id\":"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file_.parent_path());
    if (c.text != nullptr) WriteFile(c.text);
    VelkDlcHelper helper;
    // Filled before Init, so that the reset has an installed record to work on.
    helper.UpdateDlcInfo(Installed(1, dir_), true);
    EXPECT_FALSE(Init(&helper, false));
    VelkDlcStateInfo held;
    ASSERT_TRUE(helper.GetDlcInfoById(1, &held));
    // The reset keeps the record and its player entry and clears just the installation, so index 0
    // is still valid here.
    EXPECT_FALSE(held.install_infos[0].is_installed);
    EXPECT_EQ(held.install_path.size(), 0u);
    EXPECT_EQ(held.version.size(), 0u);
    EXPECT_EQ(held.version_num, 0u);
    EXPECT_STREQ(held.name.c_str(), "Kept name");
  }
}

TEST_F(InstallStateFileTest, VanishedFolderMarksAKnownDlcNotInstalled) {
  fs::create_directories(dir_ / "present");
  VelkDlcHelper writer;
  Init(&writer, false);
  writer.UpdateDlcInfo(Installed(1, dir_ / "gone"), true);
  writer.UpdateDlcInfo(Installed(2, dir_ / "present"), true);
  writer.UpdateDlcInfo(Installed(3, dir_ / "gone"), true);
  ASSERT_TRUE(writer.SaveDlcInstallFile(kGame));

  VelkDlcHelper reader;
  // The reader knows DLCs 1 and 2 without a folder or players, so the folder, the entry and its
  // flag checked below can only come from the file. DLC 3 stays unknown to it.
  VelkDlcStateInfo known = Installed(1, "");
  known.install_infos.clear();
  reader.UpdateDlcInfo(known, true);
  VelkDlcStateInfo present = known;
  present.dlc_id = 2;
  reader.UpdateDlcInfo(present, true);
  ASSERT_TRUE(Init(&reader, false));
  struct Case {
    uint64_t dlc_id;
    bool installed;
  } kCases[] = {
      {1, false},  // known, folder gone: the text stays, the flag goes
      {2, true},
      {3, true},  // new to the list: taken as read
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.dlc_id);
    VelkDlcStateInfo held;
    ASSERT_TRUE(reader.GetDlcInfoById(c.dlc_id, &held));
    // The held record had no players, so the entry read from the file was appended, also where the
    // folder is gone.
    ASSERT_EQ(held.install_infos.size(), 1u);
    EXPECT_EQ(held.install_infos[0].is_installed, c.installed);
    EXPECT_GT(held.install_path.size(), 0u);
  }
}

TEST_F(InstallStateFileTest, FileIsReadOncePerFolderUnlessReparsed) {
  VelkDlcHelper helper;
  WriteFile("{\"dlc_install_list\":null}");
  ASSERT_TRUE(Init(&helper, false));
  std::vector<VelkDlcStateInfo> records = {Installed(4, dir_)};
  // The file changes behind the helper's back: the next Init still counts 0 DLCs because the
  // folder is marked as parsed, and only the one with reparse sees DLC 4.
  WriteFile(WriteDlcInstallFile(records));
  EXPECT_TRUE(Init(&helper, false));
  EXPECT_EQ(helper.GetDlcCount(VelkID(0)), 0u);
  EXPECT_TRUE(Init(&helper, true));
  EXPECT_EQ(helper.GetDlcCount(VelkID(0)), 1u);
}

TEST_F(InstallStateFileTest, RemoveDlcInfoForgetsTheInstallationAndSaves) {
  VelkDlcHelper helper;
  Init(&helper, false);
  EXPECT_FALSE(helper.RemoveDlcInfo(1));
  // An unknown id never reaches the save, so no file appears.
  EXPECT_FALSE(fs::exists(file_));
  VelkDlcStateInfo record = Installed(1, dir_);
  record.install_infos.push_back(Entry(0, true, "never written"));
  helper.UpdateDlcInfo(record, true);
  ASSERT_TRUE(helper.RemoveDlcInfo(1));
  std::vector<VelkDlcStateInfo> saved;
  ASSERT_EQ(ReadDlcInstallFile(ReadAll(file_), kGame, &saved),
            DlcInstallFileRead::kOk);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].install_path.size(), 0u);
  // Two entries were in memory, but the one of player 0 is dropped on writing.
  ASSERT_EQ(saved[0].install_infos.size(), 1u);
  EXPECT_EQ(saved[0].install_infos[0].user_id, 11u);
  EXPECT_FALSE(saved[0].install_infos[0].is_installed);
}

TEST_F(InstallStateFileTest, GameWithoutFolderHasNoFile) {
  // Init is never called, so no user data folder is known and both calls fail before they touch
  // the disk.
  VelkDlcHelper helper;
  EXPECT_FALSE(helper.SaveDlcInstallFile(kGame));
  EXPECT_FALSE(helper.ParseDlcInstallFile(kGame, false));
}

}  // namespace
}  // namespace velk
