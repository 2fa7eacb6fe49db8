/*
 * Checks the offline cache on real files in a folder of its own under the system's temporary
 * directory. A fresh QosOfflineCache object stands for a new run of the game, since path and
 * document live in the object. Tests save through one object or write prepared files, let another
 * report them to a counting or collecting sink, then look at what was posted and what remains on
 * disk.
 */
#include "sdk/common/qos/qos_offline_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sdk/common/qos/qos_report_text.h"
#include "sdk/common/qos/qos_test_support.h"
#include "sdk/common/string_cipher.h"

namespace velk::qos {
namespace {

namespace fs = std::filesystem;

class QosOfflineCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's folder.
    folder_ = fs::temp_directory_path() /
              ("velk_qos_cache_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run may have left. The folder is not created again here, so a save
    // has to make it itself.
    fs::remove_all(folder_);
    options_.folder = folder_.string() + "/";
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string Encipher(const std::string& plain) {
    std::string cipher = plain;
    EncryptString(&cipher);
    return cipher;
  }
  // The stream is a temporary, so the file is flushed and closed by the end of the statement,
  // before the cache reads it.
  void WriteFile(const std::string& name, const std::string& bytes) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }

  static QOSRep Body(int32_t qos_id, int32_t value) {
    QOSRep body;
    body.QosList[0].QosID = qos_id;
    body.QosList[0].Comm.IntNum = 1;
    body.QosList[0].Comm.IntList[0] = value;
    // The count is set by hand, as in the cache's own parsing: SetQosString is given an index, and
    // the caller keeps StrNum.
    body.QosList[0].Comm.StrNum = 1;
    SetQosString(&body, 0, "s");
    return body;
  }

  fs::path folder_;
  QosCacheOptions options_;
};

TEST_F(QosOfflineCacheTest, SavesOfOneRunShareOneEncipheredFile) {
  QosOfflineCache cache(options_);
  cache.SaveOfflineQosData(Body(1, 10));
  cache.SaveOfflineQosData(Body(2, 20));
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder_)) files.push_back(e);
  ASSERT_EQ(files.size(), 1u);
  std::string name = files[0].filename().string();
  // rfind with start 0 can match only at the beginning, so this tests for a prefix.
  EXPECT_EQ(name.rfind("velk.qos.", 0), 0u);
  EXPECT_EQ(files[0].extension(), ".info");

  Json::Value doc;
  ASSERT_TRUE(QosOfflineCache::ReadDataFromCfg(files[0].string(), &doc));
  // JsonCpp keeps object members sorted by key, which gives the fixed order iarr, qos_id, sarr.
  EXPECT_EQ(CompactJson(doc),
            "[{\"iarr\":[10],\"qos_id\":1,\"sarr\":[\"s\"]},"
            "{\"iarr\":[20],\"qos_id\":2,\"sarr\":[\"s\"]}]");
  // What is on disk is no readable JSON.
  std::ifstream in(files[0], std::ios::binary);
  std::stringstream raw;
  raw << in.rdbuf();
  EXPECT_EQ(raw.str().find("qos_id"), std::string::npos);
}

TEST_F(QosOfflineCacheTest, NextRunPostsAndRemovesItsFiles) {
  QosOfflineCache(options_).SaveOfflineQosData(Body(3812, 5));
  // The upper-case extension must be accepted as well. The second element lacks sarr and the third
  // qos_id; both are skipped, yet the file is still removed.
  WriteFile("velk.qos.other.1.INFO",
            Encipher("[{\"qos_id\":7,\"iarr\":[1,2.9,true,\"x\"],\"sarr\":[]},"
                     "{\"qos_id\":8,\"iarr\":[]},"
                     "{\"iarr\":[],\"sarr\":[]}]\n"));
  std::vector<QOSRep> posted;
  QosOfflineCache next(options_);
  next.ReportOfflineQosData([&](const QOSRep& body) {
    posted.push_back(body);
    return true;
  });
  ASSERT_EQ(posted.size(), 2u);
  std::vector<int32_t> ids = {posted[0].QosList[0].QosID,
                              posted[1].QosList[0].QosID};
  // The order in which the folder lists its files is not fixed, so the ids are compared sorted.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int32_t>{7, 3812}));
  for (const QOSRep& body : posted) {
    if (body.QosList[0].QosID != 7) continue;
    const QosComm& comm = body.QosList[0].Comm;
    ASSERT_EQ(comm.IntNum, 4);
    EXPECT_EQ(comm.IntList[1], 2);  // cut toward zero
    EXPECT_EQ(comm.IntList[2], 1);  // true
    EXPECT_EQ(comm.IntList[3], 0);  // a text
  }
  // With both files deleted the folder was empty, so the cache could remove it too.
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(QosOfflineCacheTest, ForeignAndCorruptFilesAreNotTrusted) {
  WriteFile("notes.txt", "keep me");
  WriteFile("velk.qos.a.1.info", "not a cipher text at all");
  // Sits beside an unreadable file to show that one bad file does not keep a good one from being
  // posted.
  WriteFile("velk.qos.b.2.info",
            Encipher("[{\"qos_id\":9,\"iarr\":[],\"sarr\":[]}]\n"));
  int posts = 0;
  QosOfflineCache(options_).ReportOfflineQosData([&](const QOSRep&) {
    ++posts;
    return true;
  });
  EXPECT_EQ(posts, 1);
  // Lacks the mark in its name, so it is neither read nor renamed, and its presence keeps the
  // folder from being removed.
  EXPECT_TRUE(fs::exists(folder_ / "notes.txt"));
  EXPECT_TRUE(fs::exists(folder_ / "velk.qos.a.1.info.corrupt"));
  EXPECT_FALSE(fs::exists(folder_ / "velk.qos.a.1.info"));
  EXPECT_FALSE(fs::exists(folder_ / "velk.qos.b.2.info"));
  // A second run neither posts nor reads the set-aside file again.
  QosOfflineCache(options_).ReportOfflineQosData([&](const QOSRep&) {
    ++posts;
    return true;
  });
  EXPECT_EQ(posts, 1);
}

// Three objects play three runs: one saves, one has its post refused, and one finds the same
// report again and gets it taken.
TEST_F(QosOfflineCacheTest, FileWhoseReportsWereRefusedStays) {
  QosOfflineCache(options_).SaveOfflineQosData(Body(1, 1));
  QosOfflineCache(options_).ReportOfflineQosData(
      [](const QOSRep&) { return false; });
  int posts = 0;
  QosOfflineCache(options_).ReportOfflineQosData([&](const QOSRep&) {
    ++posts;
    return true;
  });
  EXPECT_EQ(posts, 1);
}

TEST_F(QosOfflineCacheTest, ElementsAreCutToTheBodyLimits) {
  Json::Value doc(Json::arrayValue);
  // Starts as null; JsonCpp turns it into an object at the first key, and each list into an array
  // at the first append.
  Json::Value element;
  element["qos_id"] = 4;
  for (int i = 0; i < 35; ++i) element["iarr"].append(i);
  for (int i = 0; i < 12; ++i) element["sarr"].append(std::string(200, 'a'));
  doc.append(element);
  std::vector<QOSRep> posted;
  EXPECT_TRUE(QosOfflineCache::ParseOfflineQosData(doc, [&](const QOSRep& b) {
    posted.push_back(b);
    return true;
  }));
  // Cutting is no error: the element is posted once, with 30 of 35 numbers, 10 of 12 strings and
  // 127 of 200 characters in the last string kept.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].QosList[0].Comm.IntNum, 30);
  EXPECT_EQ(posted[0].QosList[0].Comm.StrNum, 10);
  EXPECT_EQ(QosString(posted[0], 9).size(), 127u);
  EXPECT_EQ(posted[0].QosList[0].AppendDescFlag, 2);
}

}  // namespace
}  // namespace velk::qos
