/*
 * Runs the adjuster on template files in a temporary folder and inspects the output from outside:
 * data blocks, resources, permissions and the names in the folder. Tests start from the fixture's
 * Request, which succeeds as it stands, and change the few fields they are about. Comparing the
 * folder's names is how stray working files are caught, so a test must write its own inputs before
 * it takes that list.
 */
#include "installer_helper/executable_adjuster.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "installer_helper/integrity_check.h"
#include "installer_helper/md5_text.h"
#include "installer_helper/named_data_block.h"
#include "installer_helper/pe_image.h"
#include "installer_helper/test_files.h"

namespace quarvel {
namespace {

using testing::Bytes;
using testing::ReadAll;
using testing::TempFolder;
using testing::Testdata;

const ResourceKey kVersionKey{ResourceName::Id(kRtVersion), ResourceName::Id(1),
                              0x0804};
// ReplaceIcon stores its image under this id, 3, so finding the key shows that the icon step ran.
const ResourceKey kIconKey{ResourceName::Id(kRtIcon), ResourceName::Id(3), 0};

// A global, as the request's routine is a plain function pointer and has no argument to carry a
// counter.
int routine_calls = 0;
void CountingRoutine() { ++routine_calls; }

class ExecutableAdjusterTest : public ::testing::Test {
 protected:
  AdjustRequest Request(
      const std::string& template_name = "with_resources.exe") {
    AdjustRequest r;
    r.template_path = Testdata(template_name);
    r.output_path = dir_.Path("setup.exe");
    r.key_text = "builder key";
    // `res` and `bid` are spans over the fixture's vectors, so a request must not outlive the
    // fixture.
    r.res = res_;
    r.bid = bid_;
    r.icon_path = Testdata("two_images.ico");
    for (size_t i = 0; i < r.version.size(); ++i) {
      r.version[i] = "value " + std::to_string(i);
    }
    r.version[3] = "1,2,0,8";
    r.version[10] = "1,2,0,8";
    return r;
  }

  std::vector<uint8_t> Block(const std::string& name, std::string_view key) {
    std::vector<uint8_t> payload;
    // The result is dropped: a block that is not there comes back as an empty payload, which the
    // empty-key test relies on.
    ReadNamedDataBlock(dir_.Path("setup.exe"), name, &payload, key);
    return payload;
  }

  TempFolder dir_;
  std::vector<uint8_t> res_ = Bytes("[Setup]\r\nTitle=Patch\r\n");
  std::vector<uint8_t> bid_ = Bytes("core installer library image");
};

TEST_F(ExecutableAdjusterTest, BuiltInstallerPassesTheCheck) {
  routine_calls = 0;
  AdjustRequest r = Request();
  r.routine = &CountingRoutine;
  ASSERT_EQ(AdjustTheExternalExecutableProgram(r), kAdjustDone);
  EXPECT_EQ(routine_calls, 1);
  // A PE output has no companion files, so a lone name also shows that the working file was
  // renamed.
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"setup.exe"});

  EXPECT_EQ(Block("Key", ""), Bytes("builder key"));
  EXPECT_EQ(Block("Res", "builder key"), res_);
  // The Md5 block covers the core library too.
  EXPECT_EQ(Block("Md5", "builder key"), Bytes(Md5Text(res_) + Md5Text(bid_)));
  EXPECT_EQ(Block("BiD", "builder key"), bid_);

  std::vector<uint8_t> res, bid;
  // The start-up check gets only the path, so it must find the key and both payloads in the file
  // itself.
  EXPECT_EQ(CheckNamedFileBlocks(dir_.Path("setup.exe"), &res, &bid),
            kCheckPassed);
  EXPECT_EQ(res, res_);
  EXPECT_EQ(bid, bid_);

  auto image = PeImage::Parse(ReadAll(dir_.Path("setup.exe")));
  ASSERT_TRUE(image.has_value());
  EXPECT_TRUE(image->resources().contains(kVersionKey));
  EXPECT_TRUE(image->resources().contains(kIconKey));
}

TEST_F(ExecutableAdjusterTest, EmptyKeyAndEmptyResChangeWhatIsWritten) {
  AdjustRequest r = Request();
  // With no key text no "Key" block is written, and the others are then stored under the empty
  // key.
  r.key_text = "";
  r.res = {};
  ASSERT_EQ(AdjustTheExternalExecutableProgram(r), kAdjustDone);
  EXPECT_TRUE(Block("Key", "").empty());
  EXPECT_TRUE(Block("Res", "").empty());
  // Empty `res` writes no "Res" block but still adds a digest: the literal is the MD5 of zero
  // bytes.
  EXPECT_EQ(Block("Md5", ""),
            Bytes("D41D8CD98F00B204E9800998ECF8427E" + Md5Text(bid_)));
  EXPECT_EQ(Block("BiD", ""), bid_);
  std::vector<uint8_t> res, bid;
  EXPECT_EQ(CheckNamedFileBlocks(dir_.Path("setup.exe"), &res, &bid),
            kCheckNoKey);
}

TEST_F(ExecutableAdjusterTest, MissingIconFileSkipsTheIconStep) {
  AdjustRequest r = Request();
  // A path with no file behind it is a skipped step, not a failure.
  r.icon_path = dir_.Path("no.ico");
  ASSERT_EQ(AdjustTheExternalExecutableProgram(r), kAdjustDone);
  auto image = PeImage::Parse(ReadAll(dir_.Path("setup.exe")));
  ASSERT_TRUE(image.has_value());
  EXPECT_FALSE(image->resources().contains(kIconKey));
  EXPECT_TRUE(image->resources().contains(kVersionKey));
}

// Data after the template's image survives the version step but not the icon
// step, which rewrites the image without measuring what follows it.
TEST_F(ExecutableAdjusterTest, TemplateTailSurvivesOnlyTheVersionStep) {
  std::vector<uint8_t> exe = ReadAll(Testdata("with_resources.exe"));
  std::vector<uint8_t> tail = Bytes("TEMPLATE-TAIL-DATA");
  exe.insert(exe.end(), tail.begin(), tail.end());
  std::string template_path = dir_.Write("template.exe", exe);
  // The second round replaces the first one's setup.exe, so each search looks at its own round's
  // output.
  for (bool with_icon : {false, true}) {
    AdjustRequest r = Request();
    r.template_path = template_path;
    if (!with_icon) r.icon_path = "";
    ASSERT_EQ(AdjustTheExternalExecutableProgram(r), kAdjustDone);
    std::vector<uint8_t> out = ReadAll(dir_.Path("setup.exe"));
    bool kept = std::search(out.begin(), out.end(), tail.begin(), tail.end()) !=
                out.end();
    EXPECT_EQ(kept, !with_icon) << (with_icon ? "with icon" : "without icon");
  }
}

TEST_F(ExecutableAdjusterTest, FailuresLeaveNoOutputAndNoStrayFile) {
  std::string bad_icon = dir_.Write("bad.ico", "not an icon");
  std::string not_pe = dir_.Write("notes.txt", "not an executable");
  std::vector<std::string> before = dir_.Names();
  struct Case {
    const char* what;
    std::function<void(AdjustRequest*)> change;
    int32_t result;
  } kCases[] = {
      {"missing template",
       [&](AdjustRequest* r) { r->template_path = dir_.Path("none.exe"); },
       kAdjustCopyFailed},
      {"bad icon", [&](AdjustRequest* r) { r->icon_path = bad_icon; },
       kAdjustIconFailed},
      {"template is no executable",
       [&](AdjustRequest* r) {
         // With an icon set, the icon step would meet the bad file first and return
         // kAdjustIconFailed.
         r->template_path = not_pe;
         r->icon_path = "";
       },
       kAdjustVersionFailed},
      {"no room for the resource section",
       [&](AdjustRequest* r) {
         // Without an icon the version step is the first to need room in the image.
         r->template_path = Testdata("crowded.exe");
         r->icon_path = "";
       },
       kAdjustVersionFailed},
      {"output folder missing",
       [&](AdjustRequest* r) { r->output_path = dir_.Path("no/setup.exe"); },
       kAdjustCopyFailed},
  };
  for (const Case& c : kCases) {
    AdjustRequest r = Request();
    c.change(&r);
    EXPECT_EQ(AdjustTheExternalExecutableProgram(r), c.result) << c.what;
    EXPECT_EQ(dir_.Names(), before) << c.what;
  }
}

TEST_F(ExecutableAdjusterTest, FailedMoveLeavesTheOutputPathAlone) {
  // A folder at the output path cannot be replaced by the new installer.
  std::filesystem::create_directory(dir_.Path("setup.exe"));
  // The steps before the last rename succeed, so this reaches the clean-up with a fully built
  // working file.
  EXPECT_EQ(AdjustTheExternalExecutableProgram(Request()), kAdjustMoveFailed);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Path("setup.exe")));
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"setup.exe"});
}

TEST_F(ExecutableAdjusterTest, EarlierOutputIsReplacedOnlyOnSuccess) {
  dir_.Write("setup.exe", "previous installer");
  AdjustRequest bad = Request();
  // The missing template fails the run while only the working file has been touched.
  bad.template_path = dir_.Path("none.exe");
  EXPECT_EQ(AdjustTheExternalExecutableProgram(bad), kAdjustCopyFailed);
  EXPECT_EQ(ReadAll(dir_.Path("setup.exe")), Bytes("previous installer"));
  EXPECT_EQ(AdjustTheExternalExecutableProgram(Request()), kAdjustDone);
  EXPECT_NE(ReadAll(dir_.Path("setup.exe")), Bytes("previous installer"));
}

TEST_F(ExecutableAdjusterTest, OutputTakesTheTemplatesPermissions) {
  std::string template_path =
      dir_.Write("template.exe", ReadAll(Testdata("plain.exe")));
  // The mode is set explicitly so the expected bits do not depend on how Write creates files.
  ASSERT_EQ(chmod(template_path.c_str(), 0755), 0);
  AdjustRequest r = Request();
  r.template_path = template_path;
  ASSERT_EQ(AdjustTheExternalExecutableProgram(r), kAdjustDone);
  struct stat st {};
  ASSERT_EQ(stat(dir_.Path("setup.exe").c_str(), &st), 0);
  // The mask leaves out the file-type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

}  // namespace
}  // namespace quarvel
