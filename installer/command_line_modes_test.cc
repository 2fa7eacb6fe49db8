// The command-line modes: how a line is read, and what setup does with each
// line the builder (or anyone) starts it with, run as the builder runs it.
#include "installer/command_line_modes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "installer/engine_test_support.h"
#include "installer/startup_check.h"
#include "installer/template_fields.h"
#include "installer/test_support.h"
#include "platform/process.h"
#include "sandbox/installer_builder/crateworks.h"

namespace setup {
namespace {

using nlohmann::json;
using testing::BinDir;
using testing::JsonLines;
using testing::TempFolder;

namespace fs = std::filesystem;

// A missing file reads as an empty text, so an unwritten log or journal needs no check of its own
// before it is compared.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the classifier alone on given file facts, without a process or a disk. Several lines sit on
// either side of a limit: a second part of 11 characters exports, one of 10 is a normal run;
// "120tail" counts as 120; and an empty middle part reads as 0, which equals the length recorded
// for a missing template.
TEST(ClassifyCommandLineTest, EachLineSelectsItsMode) {
  PreviewFiles all{120, true, true};
  // Only the builder program is absent, the last of the five checks, so just the fifth mark turns
  // to 假.
  PreviewFiles no_forge{120, true, false};
  struct Case {
    const char* line;
    PreviewFiles files;
    CommandLineMode mode;
    std::string detail;  // the token, or the checks
  } kCases[] = {
      {"/opt/game/setup", all, CommandLineMode::kNormal, ""},
      {"setup --help x", all, CommandLineMode::kNormal, ""},
      {"a GetVersion b", all, CommandLineMode::kVersionLog, ""},
      {"Output configuration file,GetVersion1", all,
       CommandLineMode::kVersionLog, ""},
      {"Output configuration file,12345678901", all, CommandLineMode::kExport,
       ""},
      {"Output configuration file,1234567890", all, CommandLineMode::kNormal,
       ""},
      {"Output configuration file,abc", all, CommandLineMode::kNormal, ""},
      {"Output configuration file,12345678901,x", all,
       CommandLineMode::kPreviewRefused, "假假假真真"},
      {"test_verydata,120,tokentoken1", all, CommandLineMode::kPreview,
       "tokentoken1"},
      {"test_verydata,120tail,tokentoken1", all, CommandLineMode::kPreview,
       "tokentoken1"},
      {"test_verydata ,120,tokentoken1", all, CommandLineMode::kPreviewRefused,
       "假真真真真"},
      {"test_verydata,120,tokentoken", all, CommandLineMode::kPreviewRefused,
       "真真假真真"},
      {"test_verydata,121,tokentoken1", all, CommandLineMode::kPreviewRefused,
       "真假真真真"},
      {"test_verydata,120,tokentoken1", no_forge,
       CommandLineMode::kPreviewRefused, "真真真真假"},
      {"test_verydata,,tokentoken1", PreviewFiles{0, true, true},
       CommandLineMode::kPreview, "tokentoken1"},
      {",,", all, CommandLineMode::kPreviewRefused, "假假假真真"},
  };
  for (const Case& c : kCases) {
    ModeDecision decision = ClassifyCommandLine(c.line, c.files);
    EXPECT_EQ(decision.mode, c.mode) << c.line;
    // For a preview the token is compared, otherwise the checks, which must be empty in every mode
    // but the refused one.
    EXPECT_EQ(
        c.mode == CommandLineMode::kPreview ? decision.token : decision.checks,
        c.detail)
        << c.line;
  }
}

// Text after the digits is ignored, a leading space is not skipped and so gives 0, and a number
// too long for 64 bits stops at the maximum instead of wrapping.
TEST(ClassifyCommandLineTest, LeadingIntegersSaturate) {
  EXPECT_EQ(LeadingInteger("42abc"), 42);
  EXPECT_EQ(LeadingInteger("-7"), -7);
  EXPECT_EQ(LeadingInteger(" 5"), 0);
  EXPECT_EQ(LeadingInteger("99999999999999999999999"),
            std::numeric_limits<int64_t>::max());
}

// RC4 combines the data with a key stream by XOR, so one function both encrypts and decrypts,
// provided each call starts the stream anew. The inequality rules out a cipher that merely hands
// back its input.
TEST(PackListTest, TheCipherTwiceGivesTheInput) {
  std::string sample = SamplePackList();
  std::vector<uint8_t> plain(sample.begin(), sample.end());
  std::vector<uint8_t> once = Rc4CryptInstaller(plain, PackListKey());
  EXPECT_NE(once, plain);
  EXPECT_EQ(Rc4CryptInstaller(once, PackListKey()), plain);
  EXPECT_EQ(PackListKey().size(), 36u);
  EXPECT_TRUE(Rc4CryptInstaller({}, PackListKey()).empty());
}

// setup started by the builder's library, in a builder's folder (or in a
// bare one), each run with its own journals.
class SetupModesTest : public ::testing::Test {
 protected:
  // The dumped text is both the content of the template file and the source of the length that a
  // preview line must name.
  void SetUp() override { templ_ = testing::OneRecordTemplate().dump(); }

  // A builder layout with `with_template`; the installer gets the stand-in
  // libraries beside it.
  crateworks::Layout Builder(bool with_template) {
    std::span<const uint8_t> bytes(
        reinterpret_cast<const uint8_t*>(templ_.data()), templ_.size());
    const std::string beside[] = {"libVardata.so", "libSetup_Call_VNR.so"};
    auto layout = crateworks::LayOutBuilder(
        root_.path(), BinDir() + "/setup",
        with_template ? std::optional(bytes) : std::nullopt, beside);
    // A fatal assertion cannot be used in a function that returns a value, so a failed layout is
    // recorded here and an empty one is returned.
    EXPECT_TRUE(layout.has_value());
    return layout.value_or(crateworks::Layout{});
  }

  struct Run {
    int code = -1;
    std::vector<json> kit;
    std::vector<json> core;
    std::vector<json> vardata;
  };

  // Runs setup once as a child process and gathers its exit code and three journals. The journal
  // paths travel in environment variables, which the child inherits when it starts. The journals
  // are read after the wait, so a run that ended has written all its lines.
  Run Start(const crateworks::Layout& layout, const std::string& line,
            const std::vector<std::string>& args = {}) {
    std::string journals = layout.installer_folder + "/journal.";
    // The cases of one test share this folder, so a journal left by an earlier run would be
    // counted as part of this one.
    for (const char* name : {"kit", "core", "vardata"})
      fs::remove(journals + name);
    setenv("SETUP_KIT_JOURNAL", (journals + "kit").c_str(), 1);
    setenv("SETUP_CORE_JOURNAL", (journals + "core").c_str(), 1);
    setenv("VARDATA_JOURNAL", (journals + "vardata").c_str(), 1);
    setenv("TMPDIR", tmp_.path().c_str(), 1);
    // A window that opens runs its flow in no time and ends once idle.
    setenv("SETUP_KIT_CLOCK", "virtual", 1);
    velk::platform::ChildProcess child;
    std::string error;
    Run run;
    // Without arguments the builder's library starts setup; with them the child is started
    // directly and gets them besides the line.
    bool started = args.empty()
                       ? crateworks::StartInstaller(layout.setup_path, line,
                                                    &child, &error)
                       : child.StartAs(layout.setup_path, line, args,
                                       layout.installer_folder, &error);
    // The child has its own copy by now. Clearing them before the early return below keeps them
    // out of later runs even when the start failed.
    for (const char* name : {"SETUP_KIT_JOURNAL", "SETUP_CORE_JOURNAL",
                             "VARDATA_JOURNAL", "TMPDIR", "SETUP_KIT_CLOCK"})
      unsetenv(name);
    EXPECT_TRUE(started) << error;
    if (!started) return run;
    EXPECT_TRUE(child.Wait(60000, &run.code));
    run.kit = JsonLines(ReadText(journals + "kit"));
    run.core = JsonLines(ReadText(journals + "core"));
    run.vardata = JsonLines(ReadText(journals + "vardata"));
    return run;
  }

  static std::vector<std::string> Boxes(const Run& run) {
    std::vector<std::string> texts;
    for (const json& line : run.kit) {
      if (line["call"] == "MessageBox") texts.push_back(line["text"]);
    }
    return texts;
  }

  TempFolder root_, tmp_;
  std::string templ_;
};

// Runs each line end to end and tells the modes apart by boxes, files and the core journal, since
// the exit code is 0 in all cases. A version line or a refused preview goes on as a normal run,
// hence the same check-failed box as a plain start; only the export and the accepted preview show
// none.
TEST_F(SetupModesTest, EachCommandLineRunsItsMode) {
  crateworks::Layout layout = Builder(true);
  std::string length = std::to_string(templ_.size());
  const std::vector<std::string> kCheckFailed = {std::string(kCheckFailedText) +
                                                 kDamagedBlocksHelp};
  struct Case {
    std::string line;
    std::vector<std::string> args;
    std::vector<std::string> boxes;
    const char* temp_log;  // null: none written
    bool version_log;
    bool exported;
    bool previewed;  // the core library beside got the template file
  } kCases[] = {
      {"setup", {"--help", "x"}, kCheckFailed, nullptr, false, false, false},
      {"run GetVersion now", {}, kCheckFailed, nullptr, true, false, false},
      {"Output configuration file,12345678901",
       {},
       {},
       nullptr,
       false,
       true,
       false},
      {"Output configuration file,abc",
       {},
       kCheckFailed,
       nullptr,
       false,
       false,
       false},
      {"Output configuration file,GetVersion1234",
       {},
       kCheckFailed,
       nullptr,
       true,
       false,
       false},
      {"test_verydata," + length + ",tokentoken1",
       {},
       {},
       nullptr,
       false,
       false,
       true},
      {"test_verydata ," + length + ",tokentoken1",
       {},
       kCheckFailed,
       "假真真真真",
       false,
       false,
       false},
      {"test_verydata," + length + ",tokentoken",
       {},
       kCheckFailed,
       "真真假真真",
       false,
       false,
       false},
  };
  for (const Case& c : kCases) {
    std::string folder = layout.installer_folder;
    // Without the removal, a file written by one case would pass for output of the next.
    fs::remove(folder + "/temp.log");
    fs::remove(folder + "/setup.log");
    fs::remove(folder + "/Setup.TempSetup");
    Run run = Start(layout, c.line, c.args);
    EXPECT_EQ(run.code, 0) << c.line;
    EXPECT_EQ(Boxes(run), c.boxes) << c.line;
    if (c.temp_log != nullptr) {
      EXPECT_EQ(ReadText(folder + "/temp.log"), c.temp_log) << c.line;
    } else {
      EXPECT_FALSE(fs::exists(folder + "/temp.log")) << c.line;
    }
    std::string version = ReadText(folder + "/setup.log");
    // Searching backwards from position 0 is a prefix test; a missing log is an empty text and
    // gives false.
    EXPECT_EQ(version.rfind(kVersionLogText, 0) == 0, c.version_log) << c.line;
    if (c.version_log) {
      // What follows the fixed text is the tick count, which varies from run to run, so only its
      // form is checked.
      std::string tick = version.substr(std::strlen(kVersionLogText));
      EXPECT_FALSE(tick.empty());
      EXPECT_EQ(tick.find_first_not_of("0123456789"), std::string::npos);
    }
    EXPECT_EQ(fs::exists(folder + "/Setup.TempSetup"), c.exported) << c.line;
    // The empty test comes first, as indexing an empty vector is undefined. Equal byte counts show
    // that the template arrived in full length.
    bool previewed = !run.core.empty() && run.core[0]["code"] == 1024550 &&
                     run.core[0]["res_bytes"] == templ_.size();
    EXPECT_EQ(previewed, c.previewed) << c.line;
  }
}

TEST_F(SetupModesTest, TheExportDeclaresEveryFieldWithItsDefault) {
  crateworks::Layout layout = Builder(false);
  Run run = Start(layout, "Output configuration file,from-the-forge");
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(Boxes(run).empty());
  std::vector<std::string> calls;
  for (const json& line : run.vardata) calls.push_back(line["call"]);
  std::vector<std::string> expected = {"Data_SetReadAndWrite", "Data_fixed"};
  expected.insert(expected.end(), 12, "Data_interchange");
  expected.push_back("Data_Save");
  // Comparing the whole lists fixes the order as well: two opening calls, one call for each of the
  // twelve fields, then the save. A missing or extra call fails.
  EXPECT_EQ(calls, expected);

  json saved =
      json::parse(ReadText(layout.installer_folder + "/Setup.TempSetup"));
  EXPECT_EQ(saved["fixed"]["integers"], json::array({1, 1, 1}));
  const json& record = saved["fixed"]["records"][0];
  EXPECT_EQ(record[0], "请输入游戏名称");
  EXPECT_EQ(record[3], 1);
  EXPECT_EQ(record[5], "***.res_bin");
  EXPECT_EQ(record[6], "请输入部署密码");
  EXPECT_EQ(record[7], " ");
  EXPECT_EQ(record[10], "这里填写程序说明信息");
  EXPECT_EQ(record[11], "");

  // Stops the test on a wrong count, since the loop and the lookups below index up to 11.
  ASSERT_EQ(saved["fields"].size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(saved["fields"][i]["id"], "0x000013");
    EXPECT_EQ(saved["fields"][i]["name"], kTemplateFields[i].name);
    EXPECT_EQ(saved["fields"][i]["type"], kTemplateFields[i].type);
  }
  // Turns each pair of hex digits into one byte: "30" gives 0x30, the character 0. Adding 1 to the
  // index, instead of subtracting it from the size, keeps an empty text from wrapping below zero.
  auto bytes = [&](size_t i) {
    std::string hex = saved["fields"][i]["hex"];
    std::vector<uint8_t> out;
    for (size_t at = 0; at + 1 < hex.size(); at += 2)
      out.push_back(
          static_cast<uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)));
    return out;
  };
  // The pack list is saved encrypted; the same cipher call with the same key decrypts it.
  std::vector<uint8_t> pack_list = Rc4CryptInstaller(bytes(0), PackListKey());
  EXPECT_EQ(std::string(pack_list.begin(), pack_list.end()), SamplePackList());
  EXPECT_TRUE(bytes(1).empty());  // no preview picture beside the installer
  EXPECT_EQ(bytes(2), std::vector<uint8_t>{'0'});
  std::vector<uint8_t> finish = bytes(4);
  EXPECT_EQ(std::string(finish.begin(), finish.end()), "自己写一下");
  EXPECT_TRUE(bytes(11).empty());
}

// The builder's library and program are still there, so every check holds and no temp.log is due.
// The run then ends before the core library journals a command, and shows no box.
TEST_F(SetupModesTest, PreviewWithoutItsTemplateFileEndsSilently) {
  crateworks::Layout layout = Builder(false);
  // A missing file has length 0, so the line passes its checks.
  Run run = Start(layout, "test_verydata,0,tokentoken1");
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(Boxes(run).empty());
  EXPECT_TRUE(run.core.empty());
  EXPECT_FALSE(fs::exists(layout.installer_folder + "/temp.log"));
}

// An export line has two parts, so the builder's files are not looked at and the mode is chosen
// even in a bare folder. The run then stops at the absent library, names it in a single box and
// leaves no export file, yet still ends with code 0.
TEST_F(SetupModesTest, WithoutTheBuildersLibraryTheExportStops) {
  TempFolder bare;
  fs::copy_file(BinDir() + "/setup", bare.Path("setup"));
  crateworks::Layout layout{bare.path(), bare.path(), bare.Path("setup")};
  Run run = Start(layout, "Output configuration file,12345678901");
  EXPECT_EQ(run.code, 0);
  ASSERT_EQ(Boxes(run).size(), 1u);
  EXPECT_NE(Boxes(run)[0].find("libVardata.so"), std::string::npos);
  EXPECT_FALSE(fs::exists(bare.Path("Setup.TempSetup")));
}

}  // namespace
}  // namespace setup
