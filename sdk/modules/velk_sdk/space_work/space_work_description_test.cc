// The description document, the folder and file-list builders, the file
// admission rule, the folder walker and the sync's QoS record.
#include "sdk/modules/velk_sdk/space_work/space_work_description.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sdk/common/json_text.h"
#include "sdk/common/log_test_support.h"
#include "sdk/modules/velk_sdk/space_work/space_work_records.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::ScopedTempDir;
using testing::WriteFile;

// EXPECT_TRUE does not end the test, so text that fails to parse is printed and the case goes on
// with whatever `root` holds.
Json::Value Parse(const std::string& text) {
  Json::Value root;
  EXPECT_TRUE(ParseJsonText(text, &root)) << text;
  return root;
}

TEST(SpaceWorkDescriptionTest, DocumentCases) {
  struct Case {
    const char* document;
    bool parses;
    std::vector<std::string> paths;
    const char* root_dir;
  } const kCases[] = {
      // base_info missing: no version.
      {R"({"content":{"root_dir":"c/","files":[]}})", false, {}, ""},
      // content of another type is ignored.
      {R"({"base_info":{"version":"1"},"content":[1]})", true, {}, ""},
      {R"({"base_info":{"version":"1.2"},"content":{"root_dir":"{version}/x/",)"
       R"("files":[{"file_path":"a","md5":"AB","file_size":"0123"}]}})",
       true,
       {"a"},
       "1.2/x/"},
      // neither digest.
      {R"({"base_info":{"version":"1"},"content":{"root_dir":"c/",)"
       R"("files":[{"file_path":"a","file_size":"1"}]}})",
       false,
       {},
       ""},
      // Paths that would leave the content folder.
      {R"({"base_info":{"version":"1"},"content":{"root_dir":"c/",)"
       R"("files":[{"file_path":"../x","sha":"aa","file_size":"1"}]}})",
       false,
       {},
       ""},
      {R"({"base_info":{"version":"1"},"content":{"root_dir":"c/",)"
       R"("files":[{"file_path":"/etc/x","sha":"aa","file_size":"1"}]}})",
       false,
       {},
       ""},
      {R"({"base_info":{"version":"1"},"content":{"root_dir":"c/",)"
       R"("files":[{"file_path":"C:x","sha":"aa","file_size":"1"}]}})",
       false,
       {},
       ""},
      {R"({"base_info":{"version":"1"},"content":{"root_dir":"c/",)"
       R"("files":[{"file_path":"a\\..\\..\\x","sha":"aa","file_size":"1"}]}})",
       false,
       {},
       ""},
      {R"({"base_info":{"version":"1"},"content":{"root_dir":"c/","files":[],)"
       R"("empty_files":[{"file_path":"d/../../e"}]}})",
       false,
       {},
       ""},
      {R"({"base_info":{"version":".."},"content":{"root_dir":"{version}/",)"
       R"("files":[]}})",
       false,
       {},
       ""},
      {R"({"base_info":{"version":"1"},"content":{"root_dir":"c/","files":[],)"
       R"("empty_files":[{"file_path":"d/e"}]}})",
       true,
       {"d/e"},
       "c/"},
  };
  for (const Case& c : kCases) {
    SpaceWorkDescription d;
    // The nullptr becomes an empty DescriptionLog, so the failing cases also show that error lines
    // may go nowhere.
    EXPECT_EQ(d.ParseFromJson(Parse(c.document), nullptr), c.parses)
        << c.document;
    // After a failure only the flag is checked, as the version and earlier entries may already be
    // in the object.
    if (!c.parses) {
      EXPECT_TRUE(d.not_loaded) << c.document;
      continue;
    }
    std::vector<std::string> paths;
    for (const auto& [path, entry] : d.content.files) paths.push_back(path);
    // The map yields its keys in sorted order, so a case that expects several paths must list them
    // sorted.
    EXPECT_EQ(paths, c.paths) << c.document;
    EXPECT_EQ(d.content.root_dir, c.root_dir) << c.document;
  }
}

TEST(SpaceWorkDescriptionTest, SizesAndDigestsReadAsWritten) {
  SpaceWorkDescription d;
  ASSERT_TRUE(d.ParseFromJson(
      Parse(
          R"({"base_info":{"version":"1"},"content":{"root_dir":"c/",)"
          R"("files":[{"file_path":"a","md5":"ABCDEF","file_size":"0123"}]}})"),
      nullptr));
  const ContentFileEntry& a = d.content.files.at("a");
  // The leading zero does not make it octal: the value runs 0, 1, 12, 123.
  EXPECT_EQ(a.size, 123u);
  EXPECT_EQ(a.md5, "abcdef");
  // The document has no "internal_version", which is no error and leaves the marker in place.
  EXPECT_EQ(d.base_info.internal_version, kNoInternalVersion);
}

TEST(SpaceWorkDescriptionTest, RoundTripKeepsEveryKey) {
  SpaceWorkDescription d;
  d.base_info.version = "2.0";
  d.content.root_dir = "content_7/";
  ContentFileEntry file;
  // The space and the "#" must come back untouched, since the document stores paths without any
  // URL escaping.
  file.path = "dir/a b#.txt";
  file.sha = "0123456789abcdef0123456789abcdef01234567";
  file.size = 9;
  d.content.AddEntry(file);
  ContentFileEntry empty;
  empty.path = "e";
  // With no sha and the flag set, this entry has to travel through "empty_files", the list that
  // asks for no digest.
  empty.is_empty = true;
  d.content.AddEntry(empty);

  // The marker must leave the member out of the document, while 7 must be written; in both cases
  // the value read back equals the one set.
  for (uint32_t internal : {kNoInternalVersion, 7u}) {
    d.base_info.internal_version = internal;
    const std::string text = d.ToText();
    ASSERT_EQ(text.back(), '\n');
    const Json::Value root = Parse(text);
    EXPECT_EQ(root["base_info"].isMember("internal_version"),
              internal != kNoInternalVersion);
    // Sizes are compared as text because ToJson writes them as strings, even a zero.
    EXPECT_EQ(root["content"]["empty_files"][0]["file_size"].asString(), "0");
    EXPECT_FALSE(root["content"]["empty_files"][0].isMember("sha"));
    EXPECT_EQ(root["content"]["files"][0]["file_size"].asString(), "9");

    // A fresh object per pass, because parsing adds to the entries already there and leftovers
    // could hide a lost one.
    SpaceWorkDescription back;
    ASSERT_TRUE(back.ParseFromJson(root, nullptr));
    EXPECT_EQ(back.base_info.version, "2.0");
    EXPECT_EQ(back.base_info.internal_version, internal);
    EXPECT_EQ(back.content.root_dir, "content_7/");
    ASSERT_EQ(back.content.files.size(), 2u);
    EXPECT_EQ(back.content.files.at("dir/a b#.txt").sha, file.sha);
    EXPECT_EQ(back.content.files.at("dir/a b#.txt").size, 9u);
    EXPECT_TRUE(back.content.files.at("e").is_empty);
  }
}

TEST(SpaceWorkDescriptionTest, PreviewRule) {
  ScopedTempDir dir;
  // Creates the parent folders first, which "a.b/file" needs, and returns the full path. The files
  // are written while the table below is being built, before the first check runs.
  auto make = [&](const std::string& name, size_t size) {
    fs::create_directories(fs::path(dir.path() + "/" + name).parent_path());
    WriteFile(dir.path() + "/" + name, std::string(size, 'x'));
    return dir.path() + "/" + name;
  };
  // The limit is inclusive: 1048576 bytes pass and one more is refused. "picture.PNG" and "x.Jpeg"
  // show that case does not matter, and "a.b/file" that a dot in a folder name does not supply a
  // picture extension.
  struct Case {
    std::string path;
    bool allowed;
  } const kCases[] = {
      {make("picture.PNG", 1048576), true}, {make("big.png", 1048577), false},
      {make("picture.webp", 10), false},    {make("noext", 10), false},
      {make("a.b/file", 10), false},        {make("x.Jpeg", 10), true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FileLimit(FileLimitRule::PreviewImage(), c.path, nullptr),
              c.allowed)
        << c.path;
  }
  // Passes although the path does not exist, because an empty rule answers before asking for the
  // size.
  EXPECT_TRUE(FileLimit(FileLimitRule(), "/no/such/file", nullptr));
}

TEST(SpaceWorkDescriptionTest, FolderGivesSizesAndSha1s) {
  ScopedTempDir dir;
  fs::create_directories(dir.path() + "/sub/deeper");
  WriteFile(dir.path() + "/abc", "abc");
  WriteFile(dir.path() + "/sub/deeper/empty", "");
  WriteFile(dir.path() + "/sub/x", "hello");
  DescriptionContent content;
  // The trailing "/" is deliberate input: the local_path check further down expects a single
  // separator before "abc".
  ASSERT_EQ(
      ParseFromFolder(&content, dir.path() + "/", FileLimitRule(), nullptr),
      kSuccess);
  ASSERT_EQ(content.files.size(), 3u);
  // The published SHA-1 of "abc"; the one below is that of "hello".
  EXPECT_EQ(content.files.at("abc").sha,
            "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(content.files.at("sub/x").sha,
            "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d");
  EXPECT_TRUE(content.files.at("sub/deeper/empty").is_empty);
  EXPECT_TRUE(content.files.at("sub/deeper/empty").sha.empty());
  // 3 bytes of "abc", 5 of "hello" and 0 of the empty file.
  EXPECT_EQ(content.total_size, 8u);
  // Measured on the relative key, so the length of the temporary folder's own path plays no part.
  EXPECT_EQ(content.longest_path, "sub/deeper/empty");
  EXPECT_EQ(content.files.at("abc").local_path, dir.path() + "/abc");

  DescriptionContent none;
  EXPECT_EQ(
      ParseFromFolder(&none, dir.path() + "/missing", FileLimitRule(), nullptr),
      kSpaceWorkFolderInaccessible);
  DescriptionContent refused;
  // Directory order is not fixed, but none of the three files has a picture extension, so
  // whichever comes first is refused.
  EXPECT_EQ(ParseFromFolder(&refused, dir.path(), FileLimitRule::PreviewImage(),
                            nullptr),
            kSpaceWorkFileRefused);
}

TEST(SpaceWorkDescriptionTest, FileListStaysInsideItsBase) {
  ScopedTempDir dir;
  // Ends in "/" so that cutting it off leaves "d/x.sav" and not "/d/x.sav", which would be refused
  // as absolute.
  const std::string base = dir.path() + "/base/";
  fs::create_directories(base + "d");
  WriteFile(base + "d/x.sav", "save");
  WriteFile(dir.path() + "/outside.sav", "nope");
  DescriptionContent content;
  EXPECT_EQ(ParseFromFileList(&content, base, {base + "d/x.sav"},
                              FileLimitRule(), nullptr),
            kSuccess);
  EXPECT_EQ(content.files.at("d/x.sav").local_path, base + "d/x.sav");
  // The first path lacks the base as a prefix. The second has it, but leaves "../outside.sav",
  // which only the segment check catches. The file does exist, so its place is what gets it
  // refused.
  for (const std::string& bad :
       {dir.path() + "/outside.sav", base + "../outside.sav"}) {
    DescriptionContent other;
    EXPECT_EQ(ParseFromFileList(&other, base, {bad}, FileLimitRule(), nullptr),
              kSpaceWorkFolderInaccessible)
        << bad;
  }
  DescriptionContent missing;
  // "gone" lies below the base and the empty rule admits it, so the failure comes from reading its
  // size and gives 13029, not 13026.
  EXPECT_EQ(ParseFromFileList(&missing, base, {base + "gone"}, FileLimitRule(),
                              nullptr),
            kSpaceWorkFileUnreadable);
}

TEST(SpaceWorkDescriptionTest, EscapePercent) {
  EXPECT_EQ(EscapePercent("a%b%c"), "a%25b%25c");
  EXPECT_EQ(EscapePercent("plain/name"), "plain/name");
}

TEST(SpaceWorkRecordsTest, WalkerReportsFoldersBeforeTheirEntries) {
  ScopedTempDir dir;
  fs::create_directories(dir.path() + "/a/b/d");
  WriteFile(dir.path() + "/a/b/f", "");
  WriteFile(dir.path() + "/a/b/d/g", "");
  // Given with a trailing "/", while the expected paths below are built from a root without one.
  DirectoryWalker walker(dir.path() + "/a/b/");
  std::vector<std::string> seen;
  std::string path;
  bool folder = false;
  while (walker.Next(&path, &folder)) seen.push_back(path);
  const std::string root = dir.path() + "/a/b";
  ASSERT_EQ(seen.size(), 3u);
  // Gives the position in `seen`, or 3 when the path is absent, so "less than 3" below means it
  // was reported.
  auto at = [&](const std::string& p) {
    return std::find(seen.begin(), seen.end(), p) - seen.begin();
  };
  // Only a folder before its own contents is checked. The order of the siblings "d" and "f" is up
  // to the file system.
  EXPECT_LT(at(root + "/d"), at(root + "/d/g"));
  EXPECT_LT(at(root + "/f"), 3);
  EXPECT_FALSE(walker.failed());

  DirectoryWalker missing(dir.path() + "/none");
  EXPECT_FALSE(missing.Next(&path, &folder));
  // Next() returns false both at the end and on an error; failed() tells the two apart.
  EXPECT_TRUE(missing.failed());
}

TEST(SpaceWorkRecordsTest, QosFillOrderAndTextCut) {
  SpaceWorkDownloadQos qos(1000);
  // Two different halves show how the ID is split: the record holds the low 32 bits, 7, ahead of
  // the high 32 bits, 5.
  qos.work_id = 0x0000000500000007ull;
  qos.success = false;
  qos.value2 = 22;
  qos.result = 13002;
  qos.value4 = 404;
  qos.start = 1000;
  // Against the start of 1000 this gives the 2500 expected in sixth place.
  qos.MeasureElapsed(3500);
  qos.file_size = 77;
  qos.bytes = 66;
  qos.kind = 4;
  qos.upload = true;
  qos.value13 = 9;
  // Longer than a text field may be: of the 200 characters, 127 are expected in the record.
  qos.text1 = std::string(200, 'a');
  qos.text2 = "b";
  const qos::QosRecord r = qos.Fill();
  EXPECT_EQ(r.qos_id, 6108);
  // The booleans are coded differently: success = false appears as 2 in first place, upload = true
  // as 1 in twelfth.
  EXPECT_EQ(r.int_values, (std::vector<int32_t>{2, 22, 13002, 404, 0, 2500, 7,
                                                5, 77, 66, 4, 1, 9}));
  ASSERT_EQ(r.str_values.size(), 4u);
  EXPECT_EQ(r.str_values[0], std::string(127, 'a'));
  EXPECT_EQ(r.str_values[1], "b");
  qos.text3 = "kept";
  // Reset puts the result back to 1 and empties text1 but leaves text3, so a value set there
  // carries over into the next record.
  qos.Reset();
  EXPECT_EQ(qos.result, 1);
  EXPECT_EQ(qos.text3, "kept");
  EXPECT_TRUE(qos.text1.empty());
}

TEST(SpaceWorkRecordsTest, SignatureIsCut) {
  // The "?" has to go along with the signature, and an address without a query comes back
  // unchanged.
  EXPECT_EQ(CutSignature("https://h/a?sign=SECRET"), "https://h/a");
  EXPECT_EQ(CutSignature("https://h/a"), "https://h/a");
}

}  // namespace
}  // namespace velk
