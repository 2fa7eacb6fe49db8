// The component loader against the stand-in component library: which switch
// decides, where the library is found, what it is called with, and the QoS
// records of the load and unload times.
#include "sdk/modules/velk_sdk_game/component_loader/game_component_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/common/process_log_reader.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Folders a case can point the loader at.
enum Folder { kNone, kEmpty, kFull, kWithoutSetOpenID };

// Gives a case its own directory with three folders the loader can be pointed at: one without a
// library, one with the full library and one with the variant that lacks SetOpenID. The library's
// calls are checked through a journal file, which the cases read back line by line.
class ComponentLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart; clearing the directory
    // first drops what an earlier process with the same id left behind.
    dir_ = fs::temp_directory_path() /
           ("velk_component_test_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    std::string bin = std::getenv("VELK_TEST_BIN_DIR");
    for (const char* sub : {"empty", "full", "bare"}) {
      fs::create_directories(dir_ / sub);
    }
    fs::copy_file(bin + "/libTrelvox64.so", dir_ / "full" / "libTrelvox64.so");
    // The variant takes the ordinary file name because the loader asks for that name only. The
    // bare folder therefore passes the file check and differs only in what the library exports.
    fs::copy_file(bin + "/libTrelvoxWithoutSetOpenID.so",
                  dir_ / "bare" / "libTrelvox64.so");
    journal_ = (dir_ / "journal.txt").string();
    setenv("VELK_TRELVOX_JOURNAL", journal_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // kNone ends in the default branch and gives an empty string, which Load skips as an unknown
  // folder without logging an attempt.
  std::string FolderPath(Folder f) const {
    switch (f) {
      case kEmpty:
        return (dir_ / "empty").string();
      case kFull:
        return (dir_ / "full").string();
      case kWithoutSetOpenID:
        return (dir_ / "bare").string();
      default:
        return "";
    }
  }
  // A journal that does not exist yields no lines, so a row in which nothing is called compares
  // equal to an empty list.
  std::vector<std::string> Journal() const {
    std::ifstream in(journal_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path dir_;
  std::string journal_;
};

// Each row builds a new loader, feeds it the lists, loads and unloads, and compares the state, the
// journal and the records after both steps. Switches from one row can't reach the next, since they
// live in the loader.
TEST_F(ComponentLoaderTest, SwitchesFoldersAndTimingRecords) {
  struct Case {
    const char* name;
    std::vector<const char*> lists;  // switch lists, in arrival order
    bool cfg;                        // velk.cfg says "TRUE"
    // Indexed by folder kind: the SDK library's, the executable's, then the application folder.
    Folder folders[3];
    bool loaded;
    std::vector<std::string> journal_after_load;
    bool record_at_start;
    bool record_at_end;
  } kCases[] = {
      {"list off beats cfg",
       {R"([{"name":"WNM","load":false}])"},
       true,
       {kFull, kNone, kNone},
       false,
       {},
       false,
       false},
      {"no list, cfg on",
       {},
       true,
       {kFull, kNone, kNone},
       true,
       {"SetOpenID 4400123"},
       true,
       true},
      {"no list, cfg off",
       {},
       false,
       {kFull, kNone, kNone},
       false,
       {},
       false,
       false},
      {"first entry wins",
       {R"([{"name":"WNM","load":false},{"name":"WNM","load":true}])"},
       false,
       {kFull, kNone, kNone},
       false,
       {},
       false,
       false},
      {"first list wins",
       {R"([{"name":"WNM","load":true}])", R"([{"name":"WNM","load":false}])"},
       false,
       {kFull, kNone, kNone},
       true,
       {"SetOpenID 4400123"},
       true,
       true},
      {"text false is false",
       {R"([{"name":"WNM","load":"False"}])"},
       true,
       {kFull, kNone, kNone},
       false,
       {},
       false,
       false},
      {"text 0 is false",
       {R"([{"name":"WNM","load":"0"}])"},
       true,
       {kFull, kNone, kNone},
       false,
       {},
       false,
       false},
      {"other text is true",
       {R"([{"name":"WNM","load":"yes"}])"},
       false,
       {kFull, kNone, kNone},
       true,
       {"SetOpenID 4400123"},
       true,
       true},
      {"entry without load skipped, cfg decides",
       {R"([{"name":"WNM"}])"},
       true,
       {kFull, kNone, kNone},
       true,
       {"SetOpenID 4400123"},
       true,
       true},
      {"list that is no array, cfg decides",
       {R"({"name":"WNM"})"},
       false,
       {kFull, kNone, kNone},
       false,
       {},
       false,
       false},
      {"same folder twice, then the app folder",
       {R"([{"name":"WNM","load":true}])"},
       false,
       {kEmpty, kEmpty, kFull},
       true,
       {"SetOpenID 4400123"},
       true,
       true},
      {"library without SetOpenID",
       {R"([{"name":"WNM","load":true}])"},
       false,
       {kWithoutSetOpenID, kNone, kNone},
       true,
       {},
       true,
       true},
      {"found nowhere still timed at start",
       {R"([{"name":"WNM","load":true}])"},
       false,
       {kEmpty, kNone, kEmpty},
       false,
       {},
       true,
       false},
  };
  for (const Case& c : kCases) {
    // The journal is shared by all rows, so lines of the previous row must go before this one is
    // compared.
    fs::remove(journal_);
    std::vector<qos::QosRecord> records;
    GameComponentLoader::Outside outside;
    outside.places.folder = [&](int kind) {
      return FolderPath(c.folders[kind]);
    };
    outside.places.velk_id = [] { return uint64_t{4400123}; };
    outside.cfg_enabled = [&](const std::string& name) {
      return c.cfg && name == "WNM";
    };
    uint32_t tick = 100;
    // Every reading moves the clock on by 7. Two successive readings, 107 and 114, give the "7"
    // expected in the start record; a further reading between them would make it 14.
    outside.tick_ms = [&] { return tick += 7; };
    outside.report = [&](const qos::QosRecord& r) { records.push_back(r); };
    GameComponentLoader loader(outside);
    // The list goes in as a JSON string value holding the text, not as a parsed array, which is
    // the form LoadOssConfig accepts.
    for (const char* list : c.lists) loader.LoadOssConfig(Json::Value(list));
    loader.LoadAll();
    EXPECT_EQ(loader.IsLoaded(u"WNM"), c.loaded) << c.name;
    EXPECT_EQ(Journal(), c.journal_after_load) << c.name;
    // An assertion rather than an expectation, because records[0] is read next. A failure ends the
    // whole test, so the rows after it don't run.
    ASSERT_EQ(records.size(), c.record_at_start ? 1u : 0u) << c.name;
    if (c.record_at_start) {
      EXPECT_EQ(records[0].qos_id, 16402);
      EXPECT_EQ(records[0].int_values, std::vector<int32_t>({1}));
      EXPECT_EQ(records[0].str_values, std::vector<std::string>({"WNM", "7"}))
          << c.name;
    }
    // Emptied so that the record of the unload is again at index 0.
    records.clear();
    loader.UnloadAll();
    EXPECT_FALSE(loader.IsLoaded(u"WNM"));
    ASSERT_EQ(records.size(), c.record_at_end ? 1u : 0u) << c.name;
    if (c.record_at_end) {
      EXPECT_EQ(records[0].int_values, std::vector<int32_t>({2}));
      // Unloading must add exactly one line after those of the load. In the row without SetOpenID
      // the load wrote nothing, so "Finalize" is the only line.
      std::vector<std::string> journal = c.journal_after_load;
      journal.push_back("Finalize");
      EXPECT_EQ(Journal(), journal) << c.name;
    }
  }
}

// The library's folder and the executable's are often one: it is tried
// there once, then in the platform's application folder.
TEST_F(ComponentLoaderTest, SharedFolderIsTriedOnce) {
  velk::testing::ProcessLogReader log;
  ASSERT_TRUE(log.started());
  GameComponentLoader::Outside outside;
  // Kinds 0 and 1 name the same empty folder, so the second is skipped as already tried and kind 2
  // supplies the library.
  outside.places.folder = [&](int kind) {
    return kind == 2 ? FolderPath(kFull) : FolderPath(kEmpty);
  };
  outside.places.velk_id = [] { return uint64_t{1}; };
  outside.tick_ms = [] { return 0u; };
  outside.report = [](const qos::QosRecord&) {};
  GameComponentLoader loader(outside);
  loader.LoadOssConfig(Json::Value(R"([{"name":"WNM","load":true}])"));
  loader.LoadAll();
  EXPECT_TRUE(loader.IsLoaded(u"WNM"));
  loader.UnloadAll();
  std::string text = log.ReadThrough("component loader test done");
  // Load writes one line per attempted path, and success and failure lines both begin this way.
  // Counting the prefix therefore counts attempts; the closing "finally failed" line has no "from"
  // and can't match.
  std::string tried = "Load WNM from " + FolderPath(kEmpty) + "/";
  size_t n = 0;
  for (size_t at = text.find(tried); at != std::string::npos;
       at = text.find(tried, at + 1)) {
    ++n;
  }
  EXPECT_EQ(n, 1u);
  EXPECT_NE(text.find("Load WNM from " + FolderPath(kFull) +
                      "/libTrelvox64.so success"),
            std::string::npos);
}

// The array says false for WNM while velk.cfg says true. WNM ends up loaded only if the array is
// ignored, so the result shows which source decided.
TEST_F(ComponentLoaderTest, ConfigThatIsNoTextIsIgnored) {
  GameComponentLoader::Outside outside;
  outside.places.folder = [&](int kind) {
    return kind == 0 ? FolderPath(kFull) : "";
  };
  outside.cfg_enabled = [](const std::string&) { return true; };
  outside.tick_ms = [] { return 0u; };
  outside.report = [](const qos::QosRecord&) {};
  GameComponentLoader loader(outside);
  Json::Value list(Json::arrayValue);
  Json::Value entry;
  entry["name"] = "WNM";
  entry["load"] = false;
  list.append(entry);
  loader.LoadOssConfig(list);  // the list itself, not its text
  loader.LoadAll();
  EXPECT_TRUE(loader.IsLoaded(u"WNM"));
  loader.UnloadAll();
}

// The entries come out by time, 35, 5, 2, 1, whatever the order of the Add calls. The long name
// has the smallest time and so is reached last. Its time is left out as well, although "35#5#2#1"
// would easily fit, so names and times still pair up by position.
TEST(ComponentTimingReportTest, LargestFirstAndTextsBounded) {
  ComponentTimingReport report;
  report.Add("A", 5);
  report.Add("B", 35);
  report.Add(std::string(122, 'C'), 1);
  report.Add("D", 2);
  qos::QosRecord record;
  ASSERT_TRUE(report.Pack(1, &record));
  // "B#A#D#" is 6 long; the 122 C's would reach 128 and end the walk.
  EXPECT_EQ(record.str_values, std::vector<std::string>({"B#A#D", "35#5#2"}));
  ComponentTimingReport empty;
  EXPECT_FALSE(empty.Pack(2, &record));
}

}  // namespace
}  // namespace velk
