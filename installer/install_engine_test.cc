// The install engine against the stand-in core library, loaded the way a
// built installer loads it: what each operation sends, in which order, and
// what it makes of the answers.
#include "installer/install_engine.h"

#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "installer/core_commands.h"
#include "installer/engine_test_support.h"
#include "installer/install_progress.h"
#include "installer/kit/clock.h"
#include "installer/kit/window_thread.h"
#include "installer_helper/md5_text.h"
#include "platform/thread_id.h"

namespace setup {
namespace {

using nlohmann::json;
using testing::EngineTest;
using testing::KitCalls;
using testing::OneRecordTemplate;
using testing::ProgramEnded;
using testing::TempFolder;
using testing::WriteAll;

namespace fs = std::filesystem;

std::vector<std::string> BoxTexts() {
  std::vector<std::string> texts;
  for (const json& box : KitCalls("MessageBox")) texts.push_back(box["text"]);
  return texts;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFileOfSize(const std::string& path, size_t size) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << std::string(size, 'x');
}

TEST_F(EngineTest, NoCoreLibraryAnswersZeroToEveryCommand) {
  SetCoreEntry(0);
  for (int32_t code : {kCheckFiles, kTakeRecords, kPrepareFile, kFinishFiles})
    EXPECT_EQ(CallCoreCommand(code, {1, 2}), 0) << code;
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(EngineTest, AFailedCheckSaysSoAndEnds) {
  UseTemplate(OneRecordTemplate());
  setenv("SETUP_TEST_CHECK_ANSWER", "-3", 1);
  InstallerEngine& engine = NewEngine();
  try {
    engine.Initialize(0, &window_records_, &value4_, &kind_, &selected_,
                      nullptr, nullptr, nullptr, nullptr);
    FAIL() << "the program went on";
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.code, 0);
  }
  EXPECT_EQ(BoxTexts(),
            std::vector<std::string>{std::string("Error:0x00E1130") +
                                     kDamagedBlocksHelp});
  EXPECT_EQ(KitCalls("MessageBox")[0]["icon"], "error");
}

// A template the core library cannot read (a text that is not JSON, as a
// template made from a name that is not UTF-8): the box says so and the
// program fails, where it used to end at once with status 0 and no word.
TEST_F(EngineTest, ARefusedTemplateIsReportedAndFails) {
  struct Case {
    const char* what;
    std::string res;
  } kCases[] = {
      {"answered -2", OneRecordTemplate().dump()},
      {"not UTF-8", "{\"kind\": 1, \"records\": [{\"name\": \"\xff\xfe\"}]}"},
  };
  json refusing = OneRecordTemplate();
  refusing["answers"]["1024550"] = -2;
  kCases[0].res = refusing.dump();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    kit::Journal::Get().Redirect("");
    if (engine_ != nullptr) CoreStandInClear();
    std::string text = c.res + std::string(128, ' ');
    WriteAll(folder_.Path("res.json"), testing::Bytes(text));
    setenv("SETUP_TEST_RES_FILE", folder_.Path("res.json").c_str(), 1);
    try {
      NewEngine().Initialize(0, &window_records_, &value4_, &kind_, &selected_,
                             &OnProgressStub, &DeclareTemplateFields,
                             &ReadTemplateFields, nullptr);
      FAIL() << "the program went on";
    } catch (const ProgramEnded& end) {
      EXPECT_EQ(end.code, 1);
    }
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kTemplateRefusedText});
    EXPECT_EQ(KitCalls("MessageBox")[0]["icon"], "error");
    EXPECT_EQ(CoreCodes(), std::vector<int32_t>{kLoadTemplate});
  }
}

TEST_F(EngineTest, IncompleteStartValuesAnswerMinusOneAndCopyNothing) {
  struct Case {
    const char* what;
    const char* key;
    json value;
  } kCases[] = {
      {"kind 0", "kind", 0},
      {"selected 0", "selected", 0},
      {"value4 0", "value4", 0},
      {"no records", "records", json::array()},
  };
  for (const Case& c : kCases) {
    json templ = OneRecordTemplate();
    templ[c.key] = c.value;
    intptr_t answer = 0;
    InstallerEngine& engine = Started(templ, &answer);
    EXPECT_EQ(answer, -1) << c.what;
    EXPECT_EQ(engine.records().count(), 0u) << c.what;
    EXPECT_EQ(window_records_.count(), 0u) << c.what;
    EXPECT_EQ(kind_, -5) << c.what;
    EXPECT_EQ(CoreCodes(), std::vector<int32_t>{kLoadTemplate}) << c.what;
  }
}

TEST_F(EngineTest, InitializeReadsTheFieldsThenHandsOverProgressAndRecords) {
  json templ = OneRecordTemplate();
  templ["answers"]["1024553"] = 1;
  templ["fields"] = {{"完成介绍语", "谢谢"},
                     {"图片左边", "12"},
                     {"轮番图片1", "first picture"},
                     {"轮番图片3", {{"hex", "00ff10"}}}};
  intptr_t answer = 0;
  InstallerEngine& engine = Started(templ, &answer);
  EXPECT_EQ(answer, 1);

  std::vector<int32_t> expected = {kLoadTemplate};
  expected.insert(expected.end(), 12, kReadTemplateField);
  expected.push_back(kSetProgressCallback);
  expected.push_back(kTakeRecords);
  EXPECT_EQ(CoreCodes(), expected);
  std::vector<json> journal = CoreJournal();
  for (size_t i = 0; i < 12; ++i) {
    const json& read = journal[1 + i];
    EXPECT_EQ(read["id"], "0x000013");
    EXPECT_EQ(read["name"], kTemplateFields[i].name);
    EXPECT_EQ(read["type"], "");
  }
  EXPECT_EQ(journal[13]["callback"], true);
  EXPECT_EQ(journal[14]["records"], json::array({"测试游戏"}));

  // The engine and the window hold copies of their own.
  EXPECT_EQ(engine.records().count(), 1u);
  ASSERT_EQ(window_records_.count(), 1u);
  EXPECT_NE(window_records_.record(1), engine.records().record(1));
  EXPECT_EQ(RecordText(window_records_.record(1), 1), "TestGame");
  EXPECT_EQ(RecordInteger(window_records_.record(1), 3), 3);
  EXPECT_EQ(value4_, 7);
  EXPECT_EQ(kind_, 1);
  EXPECT_EQ(selected_, 1);

  const TemplateFieldValues& fields = TheTemplateFields();
  EXPECT_EQ(std::string(fields.finish_text.begin(), fields.finish_text.end()),
            "谢谢");
  EXPECT_EQ(std::string(fields.picture_left.begin(), fields.picture_left.end()),
            "12");
  EXPECT_TRUE(fields.music.empty());
  // Carousel pictures 1 and 3 only, in that order.
  const ByteArrayList& carousel = *TheGlobals().carousel_pictures;
  ASSERT_EQ(carousel.size(), 2u);
  EXPECT_EQ(std::string(carousel[0].begin(), carousel[0].end()),
            "first picture");
  EXPECT_EQ(carousel[1], (std::vector<uint8_t>{0x00, 0xff, 0x10}));

  EXPECT_EQ(engine.path(), folder_.Path("data/Program Files/TestGame"));
}

// A drive letter means the user's data folder, whichever drive it names:
// never a folder "E:\..." below the working folder.
TEST_F(EngineTest, DriveLetterPathsNameFoldersBelowTheUsersDataFolder) {
  setenv("SETUP_WINDOWS_FOLDER", "E:\\Win", 1);
  InstallerEngine& engine = Started(OneRecordTemplate());
  EXPECT_EQ(engine.path(), folder_.Path("data/Program Files/TestGame"));
  unsetenv("SETUP_WINDOWS_FOLDER");
  std::string data = folder_.Path("data");
  struct Case {
    const char* text;
    std::string native;
  } kCases[] = {
      {"D:\\MyPatch", data + "/MyPatch"},
      {"d:/a\\b", data + "/a/b"},
      {"C:\\", data},
      {"/opt/MyPatch", "/opt/MyPatch"},
      {"MyPatch", "MyPatch"},
      {"1:\\x", "1:\\x"},
  };
  for (const Case& c : kCases) EXPECT_EQ(NativeInstallPath(c.text), c.native);
  unsetenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::string old_home = home != nullptr ? home : "";
  setenv("HOME", folder_.path().c_str(), 1);
  EXPECT_EQ(NativeInstallPath("D:\\MyPatch"),
            folder_.Path(".local/share/MyPatch"));
  setenv("HOME", old_home.c_str(), 1);
}

TEST_F(EngineTest, ChooseInstallPathByPresetModeAndChooser) {
  TempFolder target;
  fs::create_directories(target.Path("Taken/TestGame"));
  std::string script = folder_.Path("ui.json");
  json answers = {{"folder_choosers",
                   {{{"folder", "  " + target.path() + " "}},
                    {{"cancel", true}},
                    {{"folder", target.Path("Taken")}},
                    {{"folder", "/"}}}}};
  std::string text = answers.dump();
  WriteAll(script, std::vector<uint8_t>(text.begin(), text.end()));
  kit::LoadFolderChooserScript(script);

  InstallerEngine& engine = Started(OneRecordTemplate());
  std::string preset = folder_.Path("data/TestGame");
  EXPECT_EQ(engine.ChooseInstallPath(std::nullopt, "D:\\"), preset);
  EXPECT_EQ(engine.ChooseInstallPath(1), preset);
  EXPECT_TRUE(KitCalls("FolderChooser").empty());

  std::string chosen = target.path() + "/TestGame";
  EXPECT_EQ(engine.ChooseInstallPath(), chosen);  // spaces trimmed
  EXPECT_EQ(engine.ChooseInstallPath(), chosen);  // cancelled: kept
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(engine.ChooseInstallPath(), chosen);  // a folder already there
  ASSERT_EQ(BoxTexts(), std::vector<std::string>{"不能安装在有内容的目录下！"});
  EXPECT_EQ(KitCalls("MessageBox")[0]["title"], "无法安装");
  EXPECT_EQ(KitCalls("MessageBox")[0]["icon"], "error");
  EXPECT_EQ(engine.ChooseInstallPath(), "/TestGame");  // a root: one separator

  std::vector<json> choosers = KitCalls("FolderChooser");
  ASSERT_EQ(choosers.size(), 4u);
  EXPECT_EQ(choosers[0]["title"], "选择安装测试游戏目录：");
  EXPECT_EQ(choosers[0]["flags"], 0x40);
  // Each opens where the path then on show would install.
  EXPECT_EQ(choosers[0]["initial"], folder_.Path("data"));
  EXPECT_EQ(choosers[1]["initial"], target.path());
}

TEST_F(EngineTest, ChooseInstallPathWithoutRecordsCannotGoOn) {
  InstallerEngine& engine = NewEngine();
  EXPECT_EQ(engine.ChooseInstallPath(), "程序无法执行下一步");
  EXPECT_EQ(engine.path(), "");
  EXPECT_TRUE(KitCalls("FolderChooser").empty());
}

TEST_F(EngineTest, CheckIntegrityAsksTheCoreLibraryOutsideKindTwo) {
  struct Case {
    int kind;
    json answer;  // the core library's text; absent: "1"
    bool check;
    std::string expected;
    bool asked;
  } kCases[] = {
      {2, "broken", true, "1", false},
      {1, nullptr, true, "", true},  // a null text reads as empty
      {1, "文件损坏", false, "文件损坏", true},
      {1, "1", true, "1", true},
  };
  for (const Case& c : kCases) {
    json templ = OneRecordTemplate(c.kind);
    templ["answers"]["1048267"] = c.answer;
    InstallerEngine& engine = Started(templ);
    EXPECT_EQ(engine.CheckIntegrity(c.check), c.expected);
    std::vector<json> journal = CoreJournal();
    bool asked = journal.back()["code"] == kCheckFiles;
    EXPECT_EQ(asked, c.asked) << c.kind;
    if (asked) {
      EXPECT_EQ(journal.back()["selected"], 1);
      EXPECT_EQ(journal.back()["flag"], c.check ? 1 : 0);
    }
  }
}

// An install on a window thread of the test's own, with the pack files the
// record names in the installer's folder.
class InstallTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    for (int i = 1; i <= 3; ++i)
      WriteFileOfSize(folder_.Path(std::to_string(i) + "**.res_bin"), 10 * i);
  }

  void TearDown() override {
    SetProgressWindow(nullptr, nullptr);
    EngineTest::TearDown();
  }

  kit::Clock clock_{kit::Clock::Mode::kVirtual};
  TempFolder target_;
};

// The bar moves over the whole install: its maximum the bytes of all the
// packs, its position what is installed so far, before and after each pack,
// and the text names the player's file (its path in the pack list) before
// and after it is installed.
TEST_F(InstallTest, ProgressRunsOverEveryPackAndNamesTheFile) {
  std::string list = "setup-pack-list 1\n";
  for (int i = 1; i <= 3; ++i) {
    std::string pack = std::to_string(i) + "**.res_bin";
    std::vector<uint8_t> bytes = testing::ReadAll(folder_.Path(pack));
    list += std::to_string(bytes.size()) + "\t" + quarvel::Md5Text(bytes) +
            "\t" + pack + "\t文件/第" + std::to_string(i) + "个.txt\n";
  }
  WriteAll(folder_.Path("packs.list"), testing::Bytes(list));
  static std::vector<std::pair<intptr_t, std::string>> reported;
  reported.clear();
  auto record = [](intptr_t type, intptr_t value) -> intptr_t {
    reported.emplace_back(type, type == 8
                                    ? TextOfBlock(static_cast<Cell>(value))
                                    : std::to_string(value));
    return type;
  };
  InstallerEngine& engine = Started(OneRecordTemplate(), nullptr, record);
  engine.ChooseInstallPath(std::nullopt, target_.Path("game") + "/");
  ASSERT_TRUE(engine.StartInstall());
  std::vector<std::pair<intptr_t, std::string>> expected;
  int64_t done = 0;
  for (int i = 1; i <= 3; ++i) {
    std::string file = "文件/第" + std::to_string(i) + "个.txt";
    expected.insert(
        expected.end(),
        {{2, "60"}, {4, std::to_string(done)}, {8, "正在安装 " + file}});
    done += 10 * i;
    expected.insert(
        expected.end(),
        {{2, "60"}, {4, std::to_string(done)}, {8, "已安装 " + file}});
  }
  EXPECT_EQ(reported, expected);
}

TEST_F(InstallTest, PacksArePreparedThenInstalledThenFinished) {
  kit::WindowThread window("install", &clock_);
  kit::ComponentTree tree;
  for (const char* name : {kProgressBar, kPercentLabel, kStepLabel})
    ASSERT_TRUE(tree.Create(name, "label", "", {}));
  SetProgressWindow(&window, &tree);
  InstallerEngine& engine =
      Started(OneRecordTemplate(), nullptr, &OnCoreProgress);
  std::string path = target_.Path("game");
  engine.ChooseInstallPath(std::nullopt, path + "/");
  ASSERT_EQ(engine.path(), path + "/TestGame");
  path += "/TestGame";
  CoreStandInClear();
  ASSERT_TRUE(engine.StartInstall());

  std::vector<json> journal = CoreJournal();
  uint32_t window_thread = velk::platform::CurrentThreadId();
  std::vector<int32_t> codes;
  for (const json& line : journal) codes.push_back(line["code"]);
  EXPECT_EQ(codes,
            (std::vector<int32_t>{kPrepareFile, kPrepareFile, kPrepareFile,
                                  kInstallFile, kInstallFile, kInstallFile,
                                  kFinishFiles, kStartInstall}));
  for (size_t i = 0; i < 6; ++i) {
    // Only the first star becomes the pack's number.
    EXPECT_EQ(journal[i]["file"],
              folder_.Path(std::to_string(i % 3 + 1) + "**.res_bin"));
    EXPECT_EQ(journal[i]["path"], path);
    EXPECT_EQ(journal[i]["password"], "pa55-W0rd-secret");
    EXPECT_NE(journal[i]["thread"], window_thread);
  }
  EXPECT_EQ(journal[6]["path"], path);
  const json& start = journal[7];
  EXPECT_EQ(start["thread"], window_thread);
  EXPECT_EQ(start["path"], path);
  EXPECT_EQ(start["one"], 1);
  EXPECT_EQ(start["records"], json::array({"测试游戏"}));
  EXPECT_EQ(start["flags"], json::array({1, 1}));

  // Unfinished until the window's last step: the mark is the install's too.
  EXPECT_EQ(ReadText(path + "/Uninstall.dat"),
            "1**.res_bin\r\n2**.res_bin\r\n3**.res_bin\r\nUninstall.dat\r\n"
            "Uninstall.unfinished\r\n");
  EXPECT_TRUE(IsUnfinishedInstall(path));
  ASSERT_TRUE(engine.FinishInstall());
  EXPECT_FALSE(IsUnfinishedInstall(path));
  EXPECT_EQ(ReadText(path + "/Uninstall.dat"),
            "1**.res_bin\r\n2**.res_bin\r\n3**.res_bin\r\nUninstall.dat\r\n");
  // The worker's progress reached the window's components through its
  // thread: all three packs (60 bytes) installed.
  EXPECT_EQ(tree.Property(kProgressBar, kMaximumProperty), "60");
  EXPECT_EQ(tree.Property(kProgressBar, kPositionProperty), "60");
  EXPECT_EQ(tree.Property(kPercentLabel, kCaptionProperty), "100%");
  EXPECT_EQ(tree.Property(kStepLabel, kCaptionProperty), "已安装 3**.res_bin");
  // The deployment password stays between setup and the core library.
  for (const std::string& line : kit::Journal::Get().Lines())
    EXPECT_EQ(line.find("pa55-W0rd-secret"), std::string::npos) << line;
}

TEST_F(InstallTest, TheFileLoopFollowsTheRecordKind) {
  struct Case {
    int kind;
    int packs;
    std::vector<int32_t> codes;
    std::vector<std::string> files;
  } kCases[] = {
      {1, 0, {kFinishFiles}, {}},
      {2, 3, {kPrepareFile, kInstallFile, kFinishFiles}, {"setup", "setup"}},
  };
  kit::WindowThread window("install", &clock_);
  // Kind 2 installs the installer's own file.
  WriteFileOfSize(folder_.Path("setup"), 8);
  for (const Case& c : kCases) {
    InstallerEngine& engine = Started(OneRecordTemplate(c.kind, c.packs));
    engine.ChooseInstallPath(std::nullopt,
                             target_.Path("k") + std::to_string(c.kind) + "/");
    CoreStandInClear();
    ASSERT_TRUE(engine.StartInstall(0));
    std::vector<json> journal = CoreJournal();
    std::vector<int32_t> codes;
    std::vector<std::string> files;
    for (const json& line : journal) {
      if (line["code"] == kStartInstall) {
        EXPECT_EQ(line["flags"], json::array({0, 0}));
        continue;
      }
      codes.push_back(line["code"]);
      if (line.contains("file"))
        files.push_back(
            fs::path(line["file"].get<std::string>()).filename().string());
    }
    EXPECT_EQ(codes, c.codes) << c.kind;
    EXPECT_EQ(files, c.files) << c.kind;
  }
}

TEST_F(InstallTest, InstallLocalizationPackPreparesThenInstallsIt) {
  InstallerEngine& engine = Started(OneRecordTemplate());
  engine.ChooseInstallPath(std::nullopt, "/nowhere/");
  CoreStandInClear();
  engine.InstallLocalizationPack(folder_.Path("VNR_localization.bin"));
  std::vector<json> journal = CoreJournal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["code"], kPrepareFile);
  EXPECT_EQ(journal[1]["code"], kInstallLocalization);
  for (const json& line : journal) {
    EXPECT_EQ(line["file"], folder_.Path("VNR_localization.bin"));
    EXPECT_EQ(line["path"], "/nowhere/TestGame");
    EXPECT_EQ(line["password"], "pa55-W0rd-secret");
  }
}

TEST_F(InstallTest, AFolderOfMoreThanOneMebibyteIsRefused) {
  kit::WindowThread window("install", &clock_);
  struct Case {
    size_t bytes;
    bool accepted;
  } kCases[] = {{1 << 20, true}, {(1 << 20) + 1, false}};
  for (const Case& c : kCases) {
    std::string path = target_.Path("full" + std::to_string(c.bytes));
    WriteFileOfSize(path + "/TestGame/old/data.bin", c.bytes);
    InstallerEngine& engine = Started(OneRecordTemplate(1, 0));
    engine.ChooseInstallPath(std::nullopt, path + "/");
    kit::Journal::Get().Redirect("");
    CoreStandInClear();
    EXPECT_EQ(engine.StartInstall(), c.accepted) << c.bytes;
    EXPECT_EQ(CoreJournal().empty(), !c.accepted) << c.bytes;
    EXPECT_EQ(BoxTexts().size(), c.accepted ? 0u : 1u) << c.bytes;
    // Files that were there before the install are not the install's.
    if (c.accepted) {
      EXPECT_EQ(ReadText(path + "/TestGame/Uninstall.dat"),
                "Uninstall.dat\r\nUninstall.unfinished\r\n");
    }
  }
}

TEST_F(InstallTest, AnEmptyPathIsAskedForBeforeTheWorkerStarts) {
  kit::WindowThread window("install", &clock_);
  std::string script = folder_.Path("ui.json");
  std::string fresh = target_.Path("fresh");
  json answers = {
      {"folder_choosers", {{{"cancel", true}}, {{"folder", fresh}}}}};
  std::string text = answers.dump();
  WriteAll(script, std::vector<uint8_t>(text.begin(), text.end()));
  kit::LoadFolderChooserScript(script);
  json templ = OneRecordTemplate(1, 0);
  templ["records"][0]["english_name"] = "";
  InstallerEngine& engine = Started(templ);
  engine.ChooseInstallPath(std::nullopt, " ");
  CoreStandInClear();
  // Cancelled: still no path, so no worker and no list.
  EXPECT_FALSE(engine.StartInstall());
  EXPECT_TRUE(CoreJournal().empty());
  EXPECT_EQ(KitCalls("FolderChooser").size(), 1u);
  // Chosen: the install runs into it.
  EXPECT_TRUE(engine.StartInstall());
  EXPECT_EQ(engine.path(), fresh + "/");
  EXPECT_EQ(CoreCodes(), (std::vector<int32_t>{kFinishFiles, kStartInstall}));
  EXPECT_TRUE(fs::exists(fresh + "/Uninstall.dat"));
}

TEST_F(InstallTest, TheWindowThreadPumpsInFiftyMillisecondStepsMeanwhile) {
  kit::WindowThread window("install", &clock_);
  json templ = OneRecordTemplate(1, 1);
  std::string release = folder_.Path("release");
  templ["hold"] = {{"command", kPrepareFile}, {"release_file", release}};
  InstallerEngine& engine = Started(templ);
  engine.ChooseInstallPath(std::nullopt, target_.Path("held") + "/");
  static std::vector<uint32_t>* ticks;
  static std::string* release_path;
  std::vector<uint32_t> seen;
  ticks = &seen;
  release_path = &release;
  // The timer stands for the window's own work: it runs only while the
  // window's thread delivers messages.
  window.SetTimer(
      1, 50,
      [](velk::platform::WindowHandle, uint32_t, uintptr_t, uint32_t time) {
        ticks->push_back(time);
        if (ticks->size() == 3) std::ofstream(*release_path) << "go";
      });
  uint64_t started = clock_.NowMs();
  ASSERT_TRUE(engine.StartInstall());
  window.KillTimer(1);
  ASSERT_GE(seen.size(), 3u);
  for (size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i], started + 50 * (i + 1));
  EXPECT_EQ((clock_.NowMs() - started) % 50, 0u);
  std::vector<int32_t> codes = CoreCodes();
  EXPECT_EQ(codes.back(), kStartInstall);
}

TEST_F(InstallTest, InPreviewTheInstallingCommandsAreRefusedWithABox) {
  // The builder's files around an installer folder of its own.
  TempFolder root;
  std::string folder = root.Path("setup");
  fs::create_directories(folder);
  WriteFileOfSize(root.Path("libCrateworks.so"), 1);
  WriteFileOfSize(root.Path("Pack&Forge"), 1);
  for (int i = 1; i <= 2; ++i)
    WriteFileOfSize(folder + "/" + std::to_string(i) + "**.res_bin", 4);
  std::string templ = OneRecordTemplate(1, 2).dump();
  WriteAll(folder + "/Template.#tempSetupConf#",
           std::vector<uint8_t>(templ.begin(), templ.end()));
  SetModeInputsForTesting(ModeInputs{
      "test_verydata," + std::to_string(templ.size()) + ",tokentoken1", folder,
      "setup"});
  // The helper hands over a Res that is no template: the builder's file is
  // what the core library gets.
  UseTemplate(json::array());
  kit::WindowThread window("install", &clock_);
  InstallerEngine& engine = NewEngine();
  ASSERT_EQ(engine.Initialize(0, &window_records_, &value4_, &kind_, &selected_,
                              nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(CoreJournal()[0]["res_bytes"], templ.size());
  EXPECT_EQ(PreviewToken(), "tokentoken1");
  engine.ChooseInstallPath(std::nullopt, target_.Path("p") + "/");
  CoreStandInClear();
  EXPECT_TRUE(engine.StartInstall());
  EXPECT_FALSE(fs::exists(engine.path()));  // a preview leaves no folder
  engine.InstallLocalizationPack(folder + "/VNR_localization.bin");
  EXPECT_EQ(CoreCodes(),
            (std::vector<int32_t>{kPrepareFile, kPrepareFile, kPrepareFile,
                                  kInstallLocalization}));
  std::vector<std::string> refused(4, kPreviewRefusedText);
  EXPECT_EQ(BoxTexts(), refused);  // two packs, the finish and the start
  EXPECT_EQ(CallCoreCommand(kInstallFile, {1, 2, 3}), 0);
}

// "Yes, exit" while a pack is being installed: the worker ends after that
// pack, the list names what is in the folder, and the install stays marked
// unfinished.
TEST_F(InstallTest, AnEndDuringTheInstallStopsAfterThePackInHand) {
  kit::WindowThread window("install", &clock_);
  json templ = OneRecordTemplate(1, 3);
  std::string release = folder_.Path("release");
  templ["hold"] = {{"command", kInstallFile}, {"release_file", release}};
  InstallerEngine& engine = Started(templ);
  engine.ChooseInstallPath(std::nullopt, target_.Path("game") + "/");
  std::string path = engine.path();
  static decltype(this) test;
  static kit::WindowThread* thread;
  test = this;
  thread = &window;
  window.SetTimer(
      1, 50, [](velk::platform::WindowHandle, uint32_t, uintptr_t, uint32_t) {
        for (const json& line : test->CoreJournal()) {
          if (line.contains("held")) thread->Quit();
        }
      });
  // The held pack is let go only once the engine knows it must stop.
  std::thread releaser([&] {
    for (int i = 0; i < 60000 && !engine.stopping(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::ofstream(release) << "go";
  });
  CoreStandInClear();
  EXPECT_FALSE(engine.StartInstall());
  releaser.join();
  EXPECT_EQ(CoreCodes(), (std::vector<int32_t>{kPrepareFile, kPrepareFile,
                                               kPrepareFile, kInstallFile}));
  EXPECT_TRUE(IsUnfinishedInstall(path));
  EXPECT_EQ(ReadText(path + "/Uninstall.dat"),
            "1**.res_bin\r\nUninstall.dat\r\nUninstall.unfinished\r\n");
}

// A folder cut off mid-install is the install's own: the next run installs
// over it (a full folder would be refused), keeps what was there before it
// off the list, and the finish takes the mark away.
TEST_F(InstallTest, AnUnfinishedInstallIsInstalledOverByTheNextRun) {
  kit::WindowThread window("install", &clock_);
  std::string path = target_.Path("game/TestGame");
  WriteFileOfSize(path + "/mine.txt", 1);
  WriteFileOfSize(path + "/1**.res_bin", (1 << 20) + 1);  // cut off before
  WriteAll(path + "/" + kUnfinishedMarkName, testing::Bytes("mine.txt\r\n"));
  InstallerEngine& engine = Started(OneRecordTemplate(1, 3));
  engine.ChooseInstallPath(std::nullopt, target_.Path("game") + "/");
  ASSERT_TRUE(engine.StartInstall());
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(KitCalls("UnfinishedInstallFound").size(), 1u);
  ASSERT_TRUE(engine.FinishInstall());
  EXPECT_EQ(ReadText(path + "/Uninstall.dat"),
            "1**.res_bin\r\n2**.res_bin\r\n3**.res_bin\r\nUninstall.dat\r\n");
  EXPECT_EQ(ReadText(path + "/1**.res_bin").size(), 10u);
}

// A finished install small enough to be installed over: the files its list
// named are still the install's own, the player's file is not.
TEST_F(InstallTest, AFinishedInstallInstalledOverKeepsItsFilesOnTheList) {
  kit::WindowThread window("install", &clock_);
  std::string path = target_.Path("game/TestGame");
  WriteFileOfSize(path + "/mine.txt", 1);
  WriteFileOfSize(path + "/1**.res_bin", 10);
  WriteAll(path + "/Uninstall.dat",
           testing::Bytes("Uninstall.dat\r\n1**.res_bin\r\n"));
  InstallerEngine& engine = Started(OneRecordTemplate(1, 3));
  engine.ChooseInstallPath(std::nullopt, target_.Path("game") + "/");
  ASSERT_TRUE(engine.StartInstall());
  EXPECT_TRUE(BoxTexts().empty());
  ASSERT_TRUE(engine.FinishInstall());
  EXPECT_EQ(ReadText(path + "/Uninstall.dat"),
            "1**.res_bin\r\n2**.res_bin\r\n3**.res_bin\r\nUninstall.dat\r\n");
}

// After a refused folder choice the path on show is not the player's: the
// install does nothing until a folder is chosen.
TEST_F(InstallTest, ARefusedChoiceInstallsNothingUntilAFolderIsChosen) {
  kit::WindowThread window("install", &clock_);
  fs::create_directories(target_.Path("Taken/TestGame"));
  std::string fresh = target_.Path("fresh");
  json answers = {{"folder_choosers",
                   {{{"folder", target_.Path("Taken")}}, {{"folder", fresh}}}}};
  std::string text = answers.dump();
  WriteAll(folder_.Path("ui.json"),
           std::vector<uint8_t>(text.begin(), text.end()));
  kit::LoadFolderChooserScript(folder_.Path("ui.json"));
  InstallerEngine& engine = Started(OneRecordTemplate(1, 0));
  std::string shown = engine.ChooseInstallPath();
  CoreStandInClear();
  EXPECT_FALSE(engine.StartInstall());
  EXPECT_TRUE(CoreJournal().empty());
  EXPECT_FALSE(fs::exists(shown));
  std::vector<std::string> boxes = BoxTexts();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "不能安装在有内容的目录下！");
  EXPECT_EQ(boxes[1].rfind("不能安装在有内容的目录下！\r\n", 0), 0u)
      << boxes[1];
  EXPECT_EQ(engine.ChooseInstallPath(), fresh + "/TestGame");
  EXPECT_TRUE(engine.StartInstall());
  EXPECT_TRUE(fs::exists(fresh + "/TestGame/Uninstall.dat"));
}

// Where no list could be kept nothing is installed: an uninstall would not
// know what went there.
TEST_F(InstallTest, AFolderThatCannotBeWrittenInstallsNothing) {
  kit::WindowThread window("install", &clock_);
  WriteFileOfSize(target_.Path("file"), 1);
  InstallerEngine& engine = Started(OneRecordTemplate(1, 3));
  engine.ChooseInstallPath(std::nullopt, target_.Path("file") + "/");
  CoreStandInClear();
  EXPECT_FALSE(engine.StartInstall());
  EXPECT_TRUE(CoreJournal().empty());
  std::vector<std::string> boxes = BoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("无法写入安装目录：" + engine.path(), 0), 0u)
      << boxes[0];
}

// A pack the core library refuses while installing (the integrity box left
// unticked, so nothing checked its digest before): the player is told what
// the library said, nothing after it is sent, and the folder stays marked
// unfinished with a list true to it, so that the next run installs over it.
TEST_F(InstallTest, ARefusedPackIsReportedAndLeavesTheInstallUnfinished) {
  const std::string help =
      "\r\n安装包已损坏或不完整：请重新下载完整的安装包后再安装。";
  struct Case {
    const char* what;
    bool listed;    // a pack list beside the packs, pack 2's digest wrong
    bool reported;  // the progress callback that keeps the library's text
    std::string box;
    std::string uninstall_list;  // what the folder holds
  } kCases[] = {
      {"same size, wrong digest", true, true,
       "文件已损坏：2**.res_bin（MD5 不符）" + help,
       "Uninstall.dat\r\nUninstall.unfinished\r\ndata/1.bin\r\n"},
      {"missing pack", false, true, "文件缺失：2**.res_bin" + help,
       "1**.res_bin\r\nUninstall.dat\r\nUninstall.unfinished\r\n"},
      {"refused without a word", true, false, "文件已损坏：2**.res_bin" + help,
       "Uninstall.dat\r\nUninstall.unfinished\r\ndata/1.bin\r\n"},
  };
  std::string list = "setup-pack-list 1\n";
  for (int i = 1; i <= 3; ++i) {
    std::string pack = std::to_string(i) + "**.res_bin";
    std::vector<uint8_t> bytes = testing::ReadAll(folder_.Path(pack));
    std::string md5 = i == 2 ? std::string(32, 'A') : quarvel::Md5Text(bytes);
    list += std::to_string(bytes.size()) + "\t" + md5 + "\t" + pack +
            "\tdata/" + std::to_string(i) + ".bin\n";
  }
  kit::WindowThread window("install", &clock_);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove(folder_.Path("packs.list"));
    if (c.listed) {
      WriteAll(folder_.Path("packs.list"), testing::Bytes(list));
    } else {
      fs::rename(folder_.Path("2**.res_bin"), folder_.Path("away"));
    }
    InstallerEngine& engine =
        Started(OneRecordTemplate(1, 3), nullptr,
                c.reported ? &OnCoreProgress : &OnProgressStub);
    engine.ChooseInstallPath(std::nullopt, target_.Path(c.what) + "/");
    std::string path = engine.path();
    kit::Journal::Get().Redirect("");
    CoreStandInClear();
    EXPECT_FALSE(engine.StartInstall());
    EXPECT_EQ(CoreCodes(),
              (std::vector<int32_t>{kPrepareFile, kPrepareFile, kPrepareFile,
                                    kInstallFile, kInstallFile}));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
    EXPECT_EQ(KitCalls("MessageBox")[0]["icon"], "error");
    EXPECT_TRUE(IsUnfinishedInstall(path));
    EXPECT_EQ(ReadText(path + "/Uninstall.dat"), c.uninstall_list);
    if (!c.listed)
      fs::rename(folder_.Path("away"), folder_.Path("2**.res_bin"));
  }
}

// While it lives, the calling thread and the threads it starts meet file
// permissions as a player does, also when the tests run as root: without the
// capability that overrides them.
class PlayersPermissions {
 public:
  PlayersPermissions() {
    if (geteuid() != 0 || syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    lowered_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~PlayersPermissions() {
    if (lowered_) syscall(SYS_capset, &header_, saved_);
  }
  PlayersPermissions(const PlayersPermissions&) = delete;
  PlayersPermissions& operator=(const PlayersPermissions&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool lowered_ = false;
};

// While it lives, no file of the process grows past `bytes`: a write cut
// short as on a full disk, without a disk of the test's own.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // The write past the limit fails with EFBIG instead of ending the test.
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
};

// A run over an earlier install (cut off, so installed over) meets that
// install's files: each is replaced whole with its pack's permissions, also
// when it is read-only, and a pack that cannot be written whole leaves the
// earlier file as it was, no cut file under any name, and a box that sends
// the player to the folder instead of to a new download.
TEST_F(InstallTest, AnEarlierInstallsFileIsReplacedWholeOrNotAtAll) {
  constexpr size_t kBigPack = 256 * 1024;
  WriteFileOfSize(folder_.Path("3**.res_bin"), kBigPack);
  ASSERT_EQ(chmod(folder_.Path("2**.res_bin").c_str(), 0444), 0);
  struct Case {
    const char* what;
    mode_t earlier_mode;  // of the earlier install's files
    rlim_t size_limit;    // 0: none
    bool installed;
    std::string box;
  } kCases[] = {
      {"read-only files of the earlier install", 0444, 0, true, ""},
      {"the third pack cut short", 0644, kBigPack / 2, false,
       "文件无法安装：3**.res_bin（File too large）\r\n"
       "无法写入安装目录：请确认磁盘空间足够、目录可以写入后再安装。"},
  };
  kit::WindowThread window("install", &clock_);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string path = target_.Path(c.what) + "/TestGame";
    for (int i = 1; i <= 3; ++i) {
      std::string file = path + "/" + std::to_string(i) + "**.res_bin";
      WriteFileOfSize(file, 5);
      ASSERT_EQ(chmod(file.c_str(), c.earlier_mode), 0);
    }
    WriteAll(path + "/" + kUnfinishedMarkName, testing::Bytes(""));
    InstallerEngine& engine =
        Started(OneRecordTemplate(1, 3), nullptr, &OnCoreProgress);
    engine.ChooseInstallPath(std::nullopt, target_.Path(c.what) + "/");
    kit::Journal::Get().Redirect("");
    bool installed;
    {
      PlayersPermissions players;
      std::optional<FileSizeLimit> limit;
      if (c.size_limit != 0) limit.emplace(c.size_limit);
      installed = engine.StartInstall();
    }
    EXPECT_EQ(installed, c.installed);
    EXPECT_EQ(BoxTexts(), c.installed ? std::vector<std::string>{}
                                      : std::vector<std::string>{c.box});
    struct stat st {};
    ASSERT_EQ(stat((path + "/2**.res_bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 20) << "the second pack replaced the earlier file";
    EXPECT_EQ(st.st_mode & 0777, 0444u) << "with the pack's permissions";
    EXPECT_EQ(ReadText(path + "/3**.res_bin").size(),
              c.installed ? kBigPack : 5u);
    std::string uninstall_list =
        "1**.res_bin\r\n2**.res_bin\r\n3**.res_bin\r\nUninstall.dat\r\n"
        "Uninstall.unfinished\r\n";
    EXPECT_EQ(ReadText(path + "/Uninstall.dat"), uninstall_list)
        << "no cut copy beside the files";
  }
}

TEST(UninstallListTest, ListsWhatTheInstallAddedAndItself) {
  TempFolder folder;
  std::string path = folder.path();
  WriteFileOfSize(path + "/old.txt", 1);
  WriteFileOfSize(path + "/a.txt", 1);
  WriteFileOfSize(path + "/sub/b.txt", 1);
  WriteFileOfSize(path + "/sub/deeper/c.txt", 1);
  WriteFileOfSize(path + "/sub/z.txt", 1);
  TempFolder elsewhere;
  WriteFileOfSize(elsewhere.Path("outside.txt"), 1);
  fs::create_directory_symlink(elsewhere.path(), path + "/link");
  // A folder whose path repeats the install path's: only the start is cut.
  std::string mirror = path.substr(1) + "/f.txt";
  WriteFileOfSize(path + "/sub/" + mirror, 1);

  ASSERT_TRUE(WriteUninstallList(path, {"old.txt"}));
  std::string text = ReadText(path + "/Uninstall.dat");
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos;
       at = end + 2)
    lines.push_back(text.substr(at, end - at));
  std::vector<std::string> expected = {"Uninstall.dat", "a.txt", "link",
                                       "sub/b.txt", "sub/z.txt"};
  // The subfolders of "sub" follow its files, by name.
  std::vector<std::string> below = {"sub/deeper/c.txt", "sub/" + mirror};
  std::sort(below.begin(), below.end());
  expected.insert(expected.end(), below.begin(), below.end());
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(text.find("outside.txt"), std::string::npos);
}

}  // namespace
}  // namespace setup
