// The window on a virtual clock, driven as a user would: the UI script's
// events at their times, message boxes answered by the script, and what the
// window showed read back from the kit's journal and components.
#include "installer/installer_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "installer/effects/test_pictures.h"
#include "installer/engine_test_support.h"
#include "installer/install_progress.h"
#include "installer/preview_channel.h"
#include "platform/process.h"
#include "sandbox/installer_builder/crateworks.h"

namespace setup {
namespace {

using json = nlohmann::json;
using testing::Bytes;
using testing::KitCalls;
using testing::ProgramEnded;
using testing::WriteAll;

// Shared fixture: the globals, a virtual clock, a window thread and the window under test. A test
// first places files and calls Script for the answers it needs, then Create, then Run with timed
// events, and reads the result from the kit journal, the kit's components and the core library's
// journal. Script comes before Create because an uninstall question or a failed start already
// shows its box inside OnCreated.
class InstallerWindowTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ConstructGlobals();
    // With the list emptied, a carousel appears only when a test's own template brings pictures;
    // the test without pictures expects control handle 0 on that basis.
    TheGlobals().carousel_pictures->clear();
    // The packs the template's record installs, in the installer's folder.
    for (int i = 1; i <= 3; ++i)
      WriteAll(folder_.Path(std::to_string(i) + "**.res_bin"), Bytes("x"));
  }

  void TearDown() override {
    // The window holds a raw pointer to the thread and works through the engine in the globals, so
    // it goes first, then the thread, then the globals. The mid-install close test has already
    // called DestroyGlobals when this runs, so that call has to tolerate a second time.
    window_.reset();
    thread_.reset();
    DestroyGlobals();
    ClearPreviewChannels();
    EngineTest::TearDown();
  }

  // The template: one record with an author and a site, a pack list of
  // three rows under its header and a finish text.
  static json WindowTemplate(
      const std::string& packs =
          "文件|说明\r\na.bin|第一\r\nb.bin\r\nc.bin|三|多余") {
    json templ = testing::OneRecordTemplate();
    templ["records"][0]["site"] = "http:\\\\www.example.test http://b.test";
    // RC4 is its own inverse: running the plain list through the cipher with the pack list key
    // gives the bytes that the window deciphers back into the same text.
    std::vector<uint8_t> list = Rc4CryptInstaller(
        std::vector<uint8_t>(packs.begin(), packs.end()), PackListKey());
    std::string hex;
    // Two digits per byte, with the leading zero kept: the byte 10 becomes "0a". The buffer's
    // third char holds the terminator.
    for (uint8_t b : list) {
      char two[3];
      std::snprintf(two, sizeof(two), "%02x", b);
      hex += two;
    }
    // Replaces the whole "fields" object, so a test that wants more fields (music, pictures, a
    // finish address) adds them to the returned template. A value is either plain text or an
    // object naming its source, such as "hex" here or "file" for the pictures.
    templ["fields"] = {{"文件列表", {{"hex", hex}}}, {"完成介绍语", "谢谢"}};
    return templ;
  }

  // A window created on `templ`; the program's end throws.
  void Create(const json& templ) {
    // The template and the start-up options have to be in place before OnCreated, which starts the
    // engine.
    UseTemplate(templ);
    StartupCheckOptions options;
    options.helper_image = helper_;
    options.preview_mode = [] { return ParseCommandLineModes(); };
    options.installer_folder = folder_.path();
    TheGlobals().engine->set_startup_check_options(options);
    thread_ = std::make_unique<kit::WindowThread>("setup", &clock_);
    thread_->Show();
    // window_ is assigned before OnCreated runs, so when the program's end is thrown out of
    // OnCreated the test still owns both the window and the thread and can drop them in the usual
    // order.
    window_ = std::make_unique<InstallerWindow>(thread_.get());
    window_->OnCreated();
  }

  // One file carries both the "message_boxes" and the "folder_choosers" answers, so both loaders
  // get the same path. The temporary stream closes at the end of its statement, which puts the
  // text on disk before the first loader opens it.
  void Script(const json& script) {
    std::string path = folder_.Path("ui.json");
    std::ofstream(path) << script.dump();
    kit::LoadUiScript(path);
    kit::LoadFolderChooserScript(path);
  }

  // The events, each `gap` ms after the window became usable (about 3.2 s
  // after creation on this flow).
  static std::vector<kit::ScriptedEvent> After(
      std::vector<kit::ScriptedEvent> events, uint64_t start = 5000) {
    // Event i is due at start + 100 * i, whatever time it carried before: with the default start,
    // four events fall at 5000, 5100, 5200 and 5300 ms. List order is therefore delivery order.
    for (size_t i = 0; i < events.size(); ++i)
      events[i].at_ms = start + 100 * i;
    return events;
  }

  // Runs the window's loop in 10 ms slices of the virtual clock until
  // `seen` holds, for at most 10 s of it.
  void RunUntilSeen(const std::function<bool()>& seen) {
    // The limit is a reading of the clock, not a span from the call, so successive calls share the
    // same 10000 ms. Running out of time reports nothing here; the caller's next expectation has
    // to catch it. `seen` is tested before the first slice, so a condition that already holds
    // moves no time.
    while (!seen() && clock_.NowMs() < 10000)
      thread_->RunUntil(clock_.NowMs() + 10);
  }

  // Builds an event without a time, which After fills in. For the pack list the arguments are the
  // row and then the column, so {3, 2} is row 3, column 2.
  static kit::ScriptedEvent Click(const std::string& component, int event,
                                  std::vector<intptr_t> args = {}) {
    kit::ScriptedEvent e;
    e.component = component;
    e.event = event;
    e.args = std::move(args);
    return e;
  }
  static kit::ScriptedEvent CloseBox() {
    kit::ScriptedEvent e;
    e.close = true;
    return e;
  }

  // The values a component's property took, in order.
  static std::vector<std::string> Writes(const std::string& name,
                                         const std::string& key) {
    // Collects from the SetProperty lines of the journal, so values written while the window was
    // being created come first. Numbers come back as text too, which is why the tests compare with
    // "440" or convert with stoi.
    std::vector<std::string> values;
    for (const json& line : KitCalls("SetProperty")) {
      if (line["name"] == name && line["key"] == key)
        values.push_back(line["value"]);
    }
    return values;
  }

  // The names of the journaled kit calls in the order they were made, for checks on sequence
  // rather than on content.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const std::string& line : kit::Journal::Get().Lines())
      calls.push_back(json::parse(line)["call"]);
    return calls;
  }

  // The core library's journal, as the window's engine loaded it.
  std::vector<json> CoreJournal() const {
    // Looks the journal function up in the very module the engine loaded, so the lines are those
    // of the commands this window sent. Without an engine, or when the export is not found, the
    // answer is an empty list; a check that merely loops over the lines then passes without
    // testing anything. Call it before DestroyGlobals, which takes the engine away.
    InstallerEngine* engine = TheGlobals().engine.get();
    uintptr_t read = engine == nullptr ? 0
                                       : FindExportByName(engine->core_module(),
                                                          "CoreStandInJournal");
    if (read == 0) return {};
    return testing::JsonLines(reinterpret_cast<const char* (*)()>(read)());
  }
  std::vector<int32_t> CoreCodes() const {
    std::vector<int32_t> codes;
    for (const json& line : CoreJournal()) {
      // A line with "held" reports that the core is holding a command, which the mid-install close
      // test waits for. Leaving it out means a code in this list comes from a line of the
      // command's own.
      if (!line.contains("held")) codes.push_back(line["code"]);
    }
    return codes;
  }

  // Declared before the thread, which keeps its address, so the clock is destroyed after both the
  // thread and the window. Being virtual, it lets seconds of animation pass without real waiting.
  kit::Clock clock_{kit::Clock::Mode::kVirtual};
  std::unique_ptr<kit::WindowThread> thread_;
  std::unique_ptr<InstallerWindow> window_;
};

TEST_F(InstallerWindowTest, CreationShowsTheRecordAndThePackList) {
  WriteAll(folder_.Path(kLocalizationPackName), Bytes("pack"));
  Create(WindowTemplate());
  kit::KitWindow& kit = window_->kit();
  // The window stays disabled from its creation until the opening flow has brought in the
  // selection page; the flow test checks the other end of this.
  EXPECT_FALSE(kit.enabled());
  EXPECT_EQ(kit.caption(), "测试游戏 安装程序");
  for (const char* title : {kFinishTitle, kTitle1, kHomeTitle})
    EXPECT_EQ(kit.Text(title, kCaptionProperty), "测试游戏");
  // Only the prefix written with two backslashes goes.
  EXPECT_EQ(kit.Text(kAuthorLabel, kCaptionProperty),
            "by：作者  /  www.example.test http://b.test");
  EXPECT_EQ(kit.Text(kDescriptionLabel, kCaptionProperty), "说明");
  EXPECT_EQ(kit.tree().Find(kDescriptionLabel)->place.y, 0);
  EXPECT_EQ(kit.Text(kFinishText, kCaptionProperty), "谢谢");
  EXPECT_EQ(kit.Text(kPathField, kCaptionProperty),
            folder_.Path("data/TestGame"));
  EXPECT_EQ(kit.Page(kPages), 1);

  // The third column has width 0: it keeps the pack file name in the row for the install to use
  // while the user sees just the tick and the description.
  const std::vector<kit::ListColumn>& columns = kit.Columns(kPackList);
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].width, 32);
  EXPECT_EQ(columns[1].width, 380);
  EXPECT_EQ(columns[1].header, "补丁");
  EXPECT_EQ(columns[2].width, 0);
  ASSERT_EQ(kit.RowCount(kPackList), 3);
  // Listed as the cells stand, description in column 2 and file in column 3, the reverse of
  // PackRow. The header row is gone, the row without "|" has an empty description, and the third
  // field of the last row is dropped.
  const char* kRows[][2] = {{"第一", "a.bin"}, {"", "b.bin"}, {"三", "c.bin"}};
  for (int row = 1; row <= 3; ++row) {
    EXPECT_EQ(kit.Cell(kPackList, row, 2), kRows[row - 1][0]);
    EXPECT_EQ(kit.Cell(kPackList, row, 3), kRows[row - 1][1]);
    EXPECT_FALSE(kit.Tick(kPackList, row));
  }
  EXPECT_EQ(kit.Number(kLocalizationBox, "14"), 1);
  EXPECT_EQ(kit.Number(kMusicButton, "11"), 0);  // no music
  EXPECT_TRUE(KitCalls("Mp3").empty());
  // Creation plays one effect, ending in 1. The close tests build on this count: a confirmed close
  // adds a second one ending in 2, a declined one adds nothing.
  std::vector<json> effects = KitCalls("WindowEffect");
  ASSERT_EQ(effects.size(), 1u);
  EXPECT_EQ(effects[0]["values"], json::array({20019, -3, 1}));
  std::vector<json> accent = KitCalls("WindowAccent");
  ASSERT_EQ(accent.size(), 1u);
  EXPECT_EQ(accent[0]["state"], 3);
  EXPECT_EQ(accent[0]["flags"], 1000);
}

TEST_F(InstallerWindowTest, PackListsGiveTheirRows) {
  // For "h\r\nx|y|z\r\nw" the split gives h, x|y|z and w: h is the header and is skipped, the next
  // row keeps x and y and loses z, and w has no description. "header\r\n" leaves one empty row,
  // which is skipped, whereas "|only text" is not an empty row and stays, with an empty file name.
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> rows;  // file, text
  } kCases[] = {
      {"header", {}},
      {"header\r\n", {}},
      {"", {}},
      {"h\r\nx|y|z\r\nw", {{"x", "y"}, {"w", ""}}},
      {"h\r\n|only text", {{"", "only text"}}},
  };
  for (const Case& c : kCases) {
    std::vector<PackRow> rows = ParsePackList(c.text);
    ASSERT_EQ(rows.size(), c.rows.size()) << c.text;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].file, c.rows[i].first) << c.text;
      EXPECT_EQ(rows[i].description, c.rows[i].second) << c.text;
    }
  }
}

TEST_F(InstallerWindowTest, WithMusicItPlaysFromAPrivatePlace) {
  json templ = WindowTemplate();
  // The field is plain text instead of real audio; the test needs just a non-empty value, since
  // the kit journals the play call with its file.
  templ["fields"]["背景音乐"] = "ID3 not really mp3";
  Create(templ);
  std::vector<json> mp3 = KitCalls("Mp3");
  ASSERT_EQ(mp3.size(), 1u);
  EXPECT_EQ(mp3[0]["action"], "play");
  std::string file = mp3[0]["file"];
  // The file must not lie under a name that starts with "temp" directly in the temporary folder;
  // this is the "private place" of the test's name.
  EXPECT_EQ(file.find(velk::platform::TempDir() + "/temp"), std::string::npos);
  // Without music the creation test reads 0 from this same property; with music that value must
  // not have been written.
  EXPECT_EQ(window_->kit().Text(kMusicButton, "11"), "");
}

TEST_F(InstallerWindowTest, TheFlowRunsToTheSelectionPageInOrder) {
  Create(WindowTemplate());
  kit::KitWindow& kit = window_->kit();
  // The background's right edge springs up to 290 before the home labels
  // come in, and back down to the window's height before page 2 shows.
  const BlurredBackground& background = *TheGlobals().background;
  // Both edges start at the window's height of 608. Just the second one moves during the flow:
  // 608, then 290 while the home labels are shown, then 608 again before page 2.
  EXPECT_EQ(background.heights(), (HeightPair{608, 608}));
  // Stops within a 10 ms slice of the first write of "15" on the home title. At that point its
  // left still has the single value 440, which proves that the background finished its move before
  // the labels began theirs.
  RunUntilSeen([] { return !Writes(kHomeTitle, "15").empty(); });
  EXPECT_EQ(background.heights(), (HeightPair{608, 290}));
  EXPECT_EQ(Writes(kHomeTitle, kLeftProperty),
            std::vector<std::string>{"440"});  // not yet moving
  RunUntilSeen([&] { return kit.Page(kPages) == 2; });
  EXPECT_EQ(background.heights(), (HeightPair{608, 608}));
  EXPECT_EQ(Writes(kHomeTitle, kLeftProperty).back(), "440");  // gone first
  // With no events to deliver, this runs what is left of the flow, the fade-in of the selection
  // page, after which the window has to be enabled.
  window_->Run({});
  EXPECT_EQ(background.heights(), (HeightPair{608, 608}));
  EXPECT_EQ(kit.Page(kPages), 2);
  EXPECT_TRUE(kit.enabled());
  // Creation sets the start-up timer to 100 ms, and the second write, 0, stops it, so the flow
  // cannot be started twice.
  std::vector<json> periods = KitCalls("TimerPeriod");
  ASSERT_EQ(periods.size(), 2u);
  EXPECT_EQ(periods[0]["period"], 100);
  EXPECT_EQ(periods[1]["period"], 0);  // fires once

  // In, hold, out: 440 → 72 → 440.
  std::vector<std::string> left = Writes(kHomeTitle, kLeftProperty);
  // More than the start, hold and end values must have been written; a label that jumped from 440
  // to 72 and back would fail here.
  ASSERT_GT(left.size(), 4u);
  EXPECT_EQ(left.front(), "440");
  auto at72 = std::find(left.begin(), left.end(), "72");
  ASSERT_NE(at72, left.end());
  EXPECT_EQ(left.back(), "440");
  EXPECT_EQ(Writes(kHomeTitle, "15"), std::vector<std::string>{"1"});

  // The selection page fades in from 0 to 255 at its left 100 → 0.
  std::vector<std::string> fade = Writes(kStartButton, kTransparencyProperty);
  std::vector<std::string> moves = Writes(kStartButton, kLeftProperty);
  ASSERT_FALSE(fade.empty());
  EXPECT_EQ(fade.back(), "255");
  EXPECT_EQ(moves.back(), "0");
  // The first fade value may already be above 0, since the first write comes from a step of the
  // tween; below 60 is enough to show that it began near the transparent end.
  EXPECT_LT(std::stoi(fade.front()), 60);
  // Enabled on the last step only, after the 2000 ms hold.
  std::vector<std::string> calls = Calls();
  // Searched from the back, so it finds the last WindowEnabled call of the flow.
  auto enabled = std::find(calls.rbegin(), calls.rend(), "WindowEnabled");
  ASSERT_NE(enabled, calls.rend());
  // The least time the flow can take: the 100 ms of the start-up timer plus the 2000 ms hold of
  // the home labels.
  EXPECT_GE(clock_.NowMs(), 2100u);
  std::vector<json> snapshots = KitCalls("Snapshot");
  ASSERT_GE(snapshots.size(), 3u);
  EXPECT_EQ(snapshots.back()["page"], 2);
  std::vector<json> commands = KitCalls("ElementCommand");
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back()["command"], "B");
  EXPECT_EQ(commands.back()["name"], kPages);
}

TEST_F(InstallerWindowTest, ClicksTickRowsToggleMusicAndChooseThePath) {
  std::string chosen = folder_.Path("games");
  Script({{"folder_choosers", {{{"folder", chosen}}}}});
  Create(WindowTemplate());
  // Row 2 is clicked twice in column 1 and ends unticked, row 3 is clicked in column 2 and stays
  // as it was, row 0 is the header and changes nothing, and row 1 is clicked once and ends ticked.
  window_->Run(After({Click(kPackList, 0, {2, 1}), Click(kPackList, 0, {3, 2}),
                      Click(kPackList, 0, {0, 1}), Click(kPackList, 0, {2, 1}),
                      Click(kPackList, 0, {1, 1}), Click(kMusicButton, 0),
                      Click(kMusicButton, 0), Click(kPathField, 5)}));
  kit::KitWindow& kit = window_->kit();
  EXPECT_TRUE(kit.Tick(kPackList, 1));
  EXPECT_FALSE(kit.Tick(kPackList, 2));  // twice
  EXPECT_FALSE(kit.Tick(kPackList, 3));  // column 2
  // The first "1" was written at creation; the two clicks then write "0" and "1". The template has
  // no music, yet the button still sends its pause and resume, as the next check shows.
  EXPECT_EQ(Writes(kMusicButton, kCheckedProperty),
            (std::vector<std::string>{"1", "0", "1"}));
  std::vector<json> mp3 = KitCalls("Mp3");
  ASSERT_EQ(mp3.size(), 2u);
  EXPECT_EQ(mp3[0]["action"], "pause");
  EXPECT_EQ(mp3[1]["action"], "resume");
  // The folder chooser answers with the parent folder; the game's name is appended to it, so the
  // install gets a folder of its own.
  EXPECT_EQ(kit.Text(kPathField, kCaptionProperty), chosen + "/TestGame");
}

TEST_F(InstallerWindowTest, InstallRunsTheTickedPacksThenShowsTheFinish) {
  for (const char* pack : {"a.bin", "b.bin", "c.bin"})
    WriteAll(folder_.Path(pack), Bytes("bytes of a pack"));
  WriteAll(folder_.Path(kLocalizationPackName), Bytes("pack"));
  std::string chosen = folder_.Path("games");
  Script({{"folder_choosers", {{{"folder", chosen}}}}});
  json templ = WindowTemplate();
  templ["fields"]["完成后打开网址"] = "https://example.test/done";
  Create(templ);
  kit::KitWindow& kit = window_->kit();
  // Sets the box directly in the kit, as a user's tick would leave it; the install reads the state
  // when the start button is pressed.
  kit.SetNumber(kLocalizationBox, kCheckedProperty, 1);
  // Path first, then the ticks on rows 1 and 3, then start at 5300 ms. Row 2 stays unticked, so
  // b.bin must not be sent although its file is there.
  window_->Run(After({Click(kPathField, 5), Click(kPackList, 0, {1, 1}),
                      Click(kPackList, 0, {3, 1}), Click(kStartButton, 4)}));
  EXPECT_EQ(kit.Page(kPages), 4);
  std::vector<json> core = CoreJournal();
  std::vector<json> packs;
  std::vector<int32_t> codes;
  for (const json& line : core) {
    codes.push_back(line["code"]);
    // The record's own packs are sent with the same command; the lines with a callback given are
    // the ones that come from the pack list.
    if (line["code"] == kInstallFile && line["callback_given"] == true)
      packs.push_back(line);
  }
  ASSERT_EQ(packs.size(), 2u);
  EXPECT_EQ(packs[0]["file"], folder_.Path("a.bin"));
  EXPECT_EQ(packs[1]["file"], folder_.Path("c.bin"));
  EXPECT_EQ(packs[0]["path"], chosen + "/TestGame");
  EXPECT_EQ(packs[0]["password"], "pa55-W0rd-secret");
  EXPECT_NE(std::find(codes.begin(), codes.end(), kInstallLocalization),
            codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), kCheckFiles), codes.end());
  // The ticked box installed the localization pack, and the list names it
  // and the ticked packs, which came after the engine's steps; the finished
  // install keeps no unfinished mark.
  EXPECT_EQ(testing::ReadAll(chosen + "/TestGame/" + kLocalizationPackName),
            Bytes("pack"));
  std::ifstream list(chosen + "/TestGame/Uninstall.dat", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(list), {}),
            "1**.res_bin\r\n2**.res_bin\r\n3**.res_bin\r\nUninstall.dat\r\n"
            "VNR_localization.bin\r\na.bin\r\nc.bin\r\n");
  EXPECT_FALSE(IsUnfinishedInstall(chosen + "/TestGame"));
  std::vector<std::string> steps = Writes(kStepLabel, kCaptionProperty);
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[0], "安装：");  // the design text
  EXPECT_EQ(steps[1], "校验安装文件完整性：");
  // The finish page came in 100 → 0.
  EXPECT_EQ(Writes(kFinishButton, kLeftProperty).back(), "0");
  EXPECT_TRUE(KitCalls("ElementCommand").size() >= 3);

  // The finish button ends the program, which the test set-up turns into a ProgramEnded exception.
  // The address must have been opened before that, so the journal is read after the catch.
  try {
    window_->OnEvent(kFinishButton, 4);
    FAIL() << "the finish button ends the program";
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.code, 0);
  }
  std::vector<json> opened = KitCalls("ShellOpen");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["target"], "https://example.test/done");
  EXPECT_EQ(opened[0]["verb"], "open");
}

// A click that comes due while the opening animation still holds the window
// disabled (a busy machine runs it late) is the player's click once the window
// takes clicks, not one lost in the animation.
TEST_F(InstallerWindowTest, AStartClickDuringTheOpeningStartsTheInstall) {
  WriteAll(folder_.Path(kLocalizationPackName), Bytes("pack"));
  std::string chosen = folder_.Path("games");
  Script({{"folder_choosers", {{{"folder", chosen}}}}});
  Create(WindowTemplate());
  kit::KitWindow& kit = window_->kit();
  kit.SetNumber(kLocalizationBox, kCheckedProperty, 1);
  ASSERT_FALSE(kit.enabled());
  // The click is due at 10 ms, about three seconds before the window is enabled, so it has to be
  // kept until then. No click goes to the path field: the install uses the folder the window was
  // created with.
  window_->Run(After({Click(kStartButton, 4)}, /*start=*/10));
  EXPECT_EQ(kit.Page(kPages), 4);
  std::vector<int32_t> codes = CoreCodes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), kInstallLocalization),
            codes.end());
}

TEST_F(InstallerWindowTest, TheCarouselIsShownAndRunsOnlyWhileInstalling) {
  json templ = WindowTemplate();
  for (int i = 1; i <= 2; ++i) {
    std::string file = folder_.Path("picture" + std::to_string(i) + ".jpg");
    // Two small pictures of one colour, with different red values (40 and 80) so that they are not
    // the same file. With any picture at all the carousel has a control handle, which is what the
    // next check needs.
    WriteAll(file, testing::SolidJpeg(8, 8, 40 * i, 0, 0));
    templ["fields"]["轮番图片" + std::to_string(i)] = {{"file", file}};
  }
  Script({{"folder_choosers", {{{"folder", folder_.Path("games")}}}}});
  Create(templ);
  ImageCarousel& carousel = *TheGlobals().carousel;
  int32_t element = carousel.GetControlHandle();
  ASSERT_NE(element, 0);
  window_->Run(After({Click(kPathField, 5), Click(kStartButton, 4)}));
  std::vector<std::string> commands;
  // Commands to the carousel carry its "element" handle, those to the kit's own components a
  // "name", so this filter keeps just the carousel's. Command and value are joined: command A with
  // value -1 becomes "A-1".
  for (const json& line : KitCalls("ElementCommand")) {
    if (line.contains("element") && line["element"] == element)
      commands.push_back(line["command"].get<std::string>() +
                         std::to_string(line["value"].get<int>()));
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"A-1", "B1", "C1"}));
  EXPECT_EQ(window_->kit().Page(kPages), 4);
  // The tween's interval is back to 0 once the finish page is up, so the carousel no longer ticks
  // behind it.
  EXPECT_EQ(carousel.tween().GetInterval(), 0);  // stopped at the end
}

TEST_F(InstallerWindowTest, WithoutPicturesTheCarouselIsLeftOut) {
  Script({{"folder_choosers", {{{"folder", folder_.Path("games")}}}}});
  Create(WindowTemplate());
  window_->Run(After({Click(kPathField, 5), Click(kStartButton, 4)}));
  // The install still has to reach page 4 with no carousel: handle 0, and no element command sent
  // to it.
  EXPECT_EQ(TheGlobals().carousel->GetControlHandle(), 0);
  for (const json& line : KitCalls("ElementCommand"))
    EXPECT_FALSE(line.contains("element"));
  EXPECT_EQ(window_->kit().Page(kPages), 4);
}

TEST_F(InstallerWindowTest, OnlyWebAddressesAreOpenedAtFinish) {
  struct Case {
    const char* address;
    bool opened;
  } kCases[] = {{"http://a.test", true},        {"HTTPS://a.test/x", true},
                {"file:///etc/passwd", false},  {"/usr/bin/xterm", false},
                {"javascript:alert(1)", false}, {"http:/a", false}};
  for (const Case& c : kCases)
    EXPECT_EQ(kit::IsOpenableAddress(c.address), c.opened) << c.address;
  // The same rule seen through the button: the refused address is journaled as refused and not
  // opened, and the program still ends as usual.
  json templ = WindowTemplate();
  templ["fields"]["完成后打开网址"] = "/usr/bin/xterm";
  Create(templ);
  EXPECT_THROW(window_->OnEvent(kFinishButton, 4), ProgramEnded);
  EXPECT_TRUE(KitCalls("ShellOpen").empty());
  EXPECT_EQ(KitCalls("ShellOpenRefused").size(), 1u);
}

TEST_F(InstallerWindowTest, AFailedIntegrityCheckShowsItsTextAndEnds) {
  json templ = WindowTemplate();
  // The core's answer to this command is replaced by a text; a non-empty text counts as the
  // failure and is shown as it stands.
  templ["answers"]["1048267"] = "文件已损坏";
  Script({{"folder_choosers", {{{"folder", folder_.Path("games")}}}}});
  Create(templ);
  try {
    window_->Run(After({Click(kPathField, 5), Click(kStartButton, 4)}));
    FAIL() << "the failed check ends the program";
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.code, 0);
  }
  std::vector<json> boxes = KitCalls("MessageBox");
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back()["text"], "文件已损坏");
  EXPECT_EQ(boxes.back()["icon"], "error");
  // The check runs before the packs, so no install command may have been sent once it has failed.
  for (int32_t code : CoreCodes()) EXPECT_NE(code, kInstallFile);
}

// A refused folder (one that holds more than 1 MiB, one that cannot be
// written) puts nothing into it, and the window stays for the player to
// choose another: the selection page comes back, usable, and the next folder
// chosen installs. One window per test: its virtual clock ends far ahead.
class RefusedFolderTest : public InstallerWindowTest {
 protected:
  // The path first names `preset` + the English name; the refusal's box
  // begins with `box`.
  void RefuseThenChooseAgain(const std::string& preset,
                             const std::string& box_text) {
    // The one pack this test ticks. It must be missing from the refused folder and present in the
    // other one at the end.
    WriteAll(folder_.Path("a.bin"), Bytes("pack"));
    // The name is joined on without a separator, so `preset` has to end in "/".
    std::string refused = preset + "TestGame";
    std::string other = folder_.Path("other");
    Script({{"folder_choosers", {{{"folder", other}}}}});
    Create(WindowTemplate());
    // Points the engine at the folder to be refused without going through the chooser, whose
    // single scripted answer is kept for the second choice. The path field is then set to match,
    // as the window itself took no part.
    TheGlobals().engine->ChooseInstallPath(std::nullopt, preset);
    window_->kit().Set(kPathField, kCaptionProperty, refused);
    std::vector<kit::ScriptedEvent> events =
        After({Click(kPackList, 0, {1, 1}), Click(kStartButton, 4)});
    // The second round starts at 20000 ms, well after the first at 5000, so that the refusal's box
    // and the slide back are over by then. It does not tick the row again: a.bin arriving in the
    // other folder shows that the tick survived the refusal.
    std::vector<kit::ScriptedEvent> again =
        After({Click(kPathField, 5), Click(kStartButton, 4)}, 20000);
    events.insert(events.end(), again.begin(), again.end());
    try {
      window_->Run(events);
    } catch (const ProgramEnded& end) {
      FAIL() << "a refused folder ends the program with " << end.code;
    }
    // Between the refusal's box and the next choice the selection page is
    // back, in place and usable.
    std::vector<json> seen;
    // Reduces the journal to the kinds of entry whose order matters here. Of the property writes
    // just the start button's left is kept, as the sign of where the selection page stands.
    for (const std::string& line : kit::Journal::Get().Lines()) {
      json entry = json::parse(line);
      if (entry["call"] == "MessageBox" || entry["call"] == "Event" ||
          entry["call"] == "WindowEnabled" || entry["call"] == "Snapshot" ||
          (entry["call"] == "SetProperty" && entry["name"] == kStartButton &&
           entry["key"] == "left"))
        seen.push_back(entry);
    }
    auto box = std::find_if(seen.begin(), seen.end(), [](const json& e) {
      return e["call"] == "MessageBox";
    });
    ASSERT_NE(box, seen.end());
    // rfind with position 0 tests for a prefix: the box's text may go on after `box_text`, for
    // instance with the folder's name.
    EXPECT_EQ((*box)["text"].get<std::string>().rfind(box_text, 0), 0u)
        << (*box)["text"];
    auto next_event = std::find_if(
        box, seen.end(), [](const json& e) { return e["call"] == "Event"; });
    ASSERT_NE(next_event, seen.end());
    EXPECT_EQ((*next_event)["name"], kPathField);
    // The last kept entry before the player's next event must be a snapshot of page 2: the page
    // has finished returning by then and nothing more is moving or being enabled.
    auto before_choice = std::prev(next_event);
    EXPECT_EQ((*before_choice)["call"], "Snapshot");
    EXPECT_EQ((*before_choice)["page"], 2);
    // Walks backwards from the next event to the box, so it meets the last left written in
    // between. The value "0" is the page's resting place; any other would mean the slide stopped
    // on its way.
    auto last_left = std::find_if(
        std::make_reverse_iterator(next_event), std::make_reverse_iterator(box),
        [](const json& e) { return e["call"] == "SetProperty"; });
    ASSERT_NE(last_left, std::make_reverse_iterator(box));
    EXPECT_EQ((*last_left)["value"], "0");
    EXPECT_FALSE(std::filesystem::exists(refused + "/a.bin"));
    EXPECT_TRUE(std::filesystem::exists(other + "/TestGame/a.bin"));
    EXPECT_EQ(window_->kit().Page(kPages), 4);
  }
};

TEST_F(RefusedFolderTest, AFolderWithContentLeavesTheWindowToChooseAgain) {
  std::string taken = folder_.Path("games/TestGame");
  std::filesystem::create_directories(taken);
  // 2 << 20 is 2097152 bytes, twice the 1 MiB above which a folder counts as having content.
  WriteAll(taken + "/big", std::vector<uint8_t>(2 << 20, 1));
  RefuseThenChooseAgain(folder_.Path("games/"), "不能安装在有内容的目录下！");
}

TEST_F(RefusedFolderTest, AnUnwritableFolderLeavesTheWindowToChooseAgain) {
  // Below a file: no folder can be made there, whoever runs the test.
  WriteAll(folder_.Path("a file"), Bytes("x"));
  RefuseThenChooseAgain(folder_.Path("a file/"), "无法写入安装目录：");
}

// A pack the core library refuses, one of the record's on the worker or a
// ticked one of the pack list: the damage box, no finish page, and the
// install left marked unfinished for the next run to install over.
TEST_F(InstallerWindowTest, ARefusedPackShowsTheDamageBoxInsteadOfTheFinish) {
  const std::string help =
      "\r\n安装包已损坏或不完整：请重新下载完整的安装包后再安装。";
  struct Case {
    const char* what;
    const char* missing;  // the pack taken away from the installer's folder
    std::string box;
    // When a record's pack is missing, the install stops before the list is reached, so 0 rows are
    // sent. When c.bin is missing, a.bin goes first and c.bin is sent and refused, which makes 2.
    size_t ticked_sent;  // pack rows sent to the core library
  } kCases[] = {
      {"the record's", "2**.res_bin", "文件缺失：2**.res_bin" + help, 0},
      {"a ticked", "c.bin", "文件缺失：c.bin" + help, 2},
  };
  // c.bin is not written here: the first case stops before the list, and the second wants it
  // missing. Removing a file that does not exist is no error for std::filesystem::remove.
  WriteAll(folder_.Path("a.bin"), Bytes("bytes of a pack"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The journal starts afresh for this case; otherwise the box of the case before would be
    // counted too.
    kit::Journal::Get().Redirect("");
    std::filesystem::remove(folder_.Path(c.missing));
    std::string chosen = folder_.Path(std::string("games ") + c.what);
    Script({{"folder_choosers", {{{"folder", chosen}}}}});
    Create(WindowTemplate());
    try {
      // The virtual clock runs on from the case before, so the events are placed 5000 ms after its
      // present reading instead of at the fixed default, which may already have passed.
      window_->Run(After({Click(kPathField, 5), Click(kPackList, 0, {1, 1}),
                          Click(kPackList, 0, {3, 1}), Click(kStartButton, 4)},
                         clock_.NowMs() + 5000));
      FAIL() << "a refused pack ends the program";
    } catch (const ProgramEnded& end) {
      EXPECT_EQ(end.code, 0);
    }
    std::vector<json> boxes = KitCalls("MessageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]["text"], c.box);
    EXPECT_EQ(boxes[0]["icon"], "error");
    EXPECT_NE(window_->kit().Page(kPages), 4);
    size_t ticked = 0;
    for (const json& line : CoreJournal())
      ticked += line["code"] == kInstallFile && line["callback_given"] == true;
    EXPECT_EQ(ticked, c.ticked_sent);
    EXPECT_TRUE(IsUnfinishedInstall(chosen + "/TestGame"));
    // Puts the pack back so that the next case lacks just its own, then drops window, thread and
    // globals in the order of TearDown. New globals give the next case an engine without traces of
    // this one.
    WriteAll(folder_.Path(c.missing), Bytes("x"));
    window_.reset();
    thread_.reset();
    DestroyGlobals();
    ConstructGlobals();
  }
}

TEST_F(InstallerWindowTest, TheCloseBoxAsksAndOnlyYesCloses) {
  // Both entries match the same question and are used up in order: the first close is answered
  // with no, the second with yes.
  Script({{"message_boxes",
           {{{"text_holds", "您确定要退出吗"}, {"answer", kit::kAnswerNo}},
            {{"text_holds", "您确定要退出吗"}, {"answer", kit::kAnswerYes}}}}});
  Create(WindowTemplate());
  // Both in the middle of the home page's animation.
  window_->Run({[] {
                  // Timed by hand rather than with After, because the close box must work at 300
                  // and 400 ms, while the window is still disabled and a click on a label would
                  // have to wait.
                  kit::ScriptedEvent e;
                  e.close = true;
                  e.at_ms = 300;
                  return e;
                }(),
                [] {
                  kit::ScriptedEvent e;
                  e.close = true;
                  e.at_ms = 400;
                  return e;
                }()});
  std::vector<json> boxes = KitCalls("MessageBox");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0]["text"], kCloseQuestion);
  EXPECT_EQ(boxes[0]["title"], "询问");
  EXPECT_EQ(boxes[0]["buttons"], "yes_no");
  EXPECT_EQ(boxes[0]["icon"], "question");
  EXPECT_TRUE(window_->ended());
  std::vector<json> effects = KitCalls("WindowEffect");
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(effects[1]["values"], json::array({20019, -3, 2}));
  // The confirmed close cuts the flow short: the page is still the home page, and the clock stands
  // far below the roughly 3200 ms that the opening needs.
  EXPECT_EQ(window_->kit().Page(kPages), 1);  // stopped where it was
  EXPECT_LT(clock_.NowMs(), 1000u);
}

TEST_F(InstallerWindowTest, WithoutAScriptTheCloseQuestionKeepsTheWindow) {
  Create(WindowTemplate());
  EXPECT_FALSE(window_->OnCloseQuery());  // "否" is the default
  EXPECT_FALSE(window_->ended());
  EXPECT_EQ(KitCalls("WindowEffect").size(), 1u);
}

TEST_F(InstallerWindowTest, TheExitButtonEndsAtOnceWithoutAQuestion) {
  Create(WindowTemplate());
  // The start click is due 100 ms after the exit button. It must not be delivered to the ended
  // window, so the page stays at 2 and no install begins.
  window_->Run(After({Click(kExitButton, 4), Click(kStartButton, 4)}));
  EXPECT_TRUE(window_->ended());
  EXPECT_TRUE(KitCalls("MessageBox").empty());
  EXPECT_EQ(window_->kit().Page(kPages), 2);
}

TEST_F(InstallerWindowTest, UninstallModeAsksAndSendsOnlyOnOk) {
  struct Case {
    int answer;
    bool sent;
  } kCases[] = {{kit::kAnswerOk, true}, {kit::kAnswerCancel, false}};
  for (const Case& c : kCases) {
    kit::Journal::Get().Redirect("");
    // Loaded before Create because the question is asked while OnCreated runs; there is no later
    // moment at which to answer it.
    Script({{"message_boxes", {{{"answer", c.answer}}}}});
    json templ = WindowTemplate();
    // This answer of the template puts the start into uninstall mode; the next test removes it and
    // lets the core library decide for itself.
    templ["answers"]["1024553"] = 1;
    try {
      Create(templ);
      FAIL() << "the uninstall mode ends the program";
    } catch (const ProgramEnded& end) {
      EXPECT_EQ(end.code, 0);
    }
    std::vector<json> boxes = KitCalls("MessageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]["text"], "测试游戏是否卸载？");
    EXPECT_EQ(boxes[0]["title"], "卸载：");
    EXPECT_EQ(boxes[0]["buttons"], "ok_cancel");
    EXPECT_EQ(boxes[0]["icon"], "information");
    std::vector<int32_t> codes = CoreCodes();
    // Cancel ends the program with the same exit code as OK, so the command in the core's journal
    // is what tells the two apart.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kUninstall),
              c.sent ? 1 : 0);
    EXPECT_TRUE(KitCalls("WindowCaption").empty());  // never shown
    window_.reset();
    thread_.reset();
    DestroyGlobals();
    ConstructGlobals();
  }
}

// A player's uninstall: with the install folder named, the core library
// puts setup into its uninstall mode, and OK removes what Uninstall.dat
// names, and nothing else: not a file the player added, not a path outside
// the folder, not what a link points to. Cancel removes nothing.
TEST_F(InstallerWindowTest, UninstallRemovesOnlyWhatTheListNames) {
  namespace fs = std::filesystem;
  std::string outside = folder_.Path("outside");
  fs::create_directories(outside + "/deep");
  WriteAll(outside + "/kept.txt", Bytes("not ours"));
  WriteAll(outside + "/deep/kept.txt", Bytes("not ours"));
  std::string game = folder_.Path("games/TestGame");
  // Rebuilds the game folder for each case. The links are removed first, since creating a symlink
  // fails where one already exists; remove takes away the link itself and leaves its target alone.
  auto install = [&] {
    fs::create_directories(game + "/data/深层");
    fs::create_directories(game + "/a folder");
    WriteAll(game + "/data/深层/level 1.map", Bytes("ours"));
    WriteAll(game + "/README", Bytes("ours"));
    WriteAll(game + "/mine.sav", Bytes("the player's"));
    fs::remove(game + "/link");
    fs::remove(game + "/through");
    fs::create_symlink(outside + "/kept.txt", game + "/link");
    fs::create_directory_symlink(outside, game + "/through");
    // Of the eight names, three can be removed: the map, README and the link itself. Four must be
    // refused: a path leading through a linked folder, one climbing out with "..", an absolute one
    // outside, and a folder. The last names the list file.
    WriteAll(game + "/Uninstall.dat",
             Bytes("data/深层/level 1.map\r\nREADME\r\nlink\r\n"
                   "through/deep/kept.txt\r\n../outside/kept.txt\r\n" +
                   outside + "/kept.txt\r\na folder\r\nUninstall.dat\r\n"));
  };
  // Names the installed folder to the core library, which then answers that setup runs as an
  // uninstall. It stays set for both cases and is unset at the end of the test.
  setenv("SETUP_CORE_UNINSTALL", game.c_str(), 1);
  struct Case {
    int answer;
    bool removed;
  } kCases[] = {{kit::kAnswerCancel, false}, {kit::kAnswerOk, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.answer);
    install();
    kit::Journal::Get().Redirect("");
    Script({{"message_boxes", {{{"answer", c.answer}}}}});
    // The template answers nothing itself: the core library decides.
    json templ = WindowTemplate();
    templ["answers"].erase("1024553");
    try {
      Create(templ);
      FAIL() << "the uninstall mode ends the program";
    } catch (const ProgramEnded& end) {
      EXPECT_EQ(end.code, 0);
    }
    ASSERT_EQ(KitCalls("MessageBox").size(), 1u);
    EXPECT_EQ(KitCalls("MessageBox")[0]["text"], "测试游戏是否卸载？");
    // EXPECT_NE on two bools states that the file exists exactly when nothing was removed, so one
    // line covers Cancel and OK.
    EXPECT_NE(fs::exists(game + "/README"), c.removed);
    EXPECT_NE(fs::exists(game + "/data/深层/level 1.map"), c.removed);
    EXPECT_NE(fs::exists(game + "/data"), c.removed);  // empty, so gone
    // is_symlink looks at the link itself. exists would follow it to the file outside, which is
    // kept in both cases.
    EXPECT_NE(fs::is_symlink(game + "/link"), c.removed);
    // Never reached or named: kept whatever the answer.
    EXPECT_TRUE(fs::exists(game + "/mine.sav"));
    EXPECT_TRUE(fs::is_directory(game + "/a folder"));
    EXPECT_EQ(testing::ReadAll(outside + "/kept.txt"), Bytes("not ours"));
    EXPECT_EQ(testing::ReadAll(outside + "/deep/kept.txt"), Bytes("not ours"));
    // What could not be removed is named, so the list stays for it.
    EXPECT_TRUE(fs::exists(game + "/Uninstall.dat"));
    if (c.removed) {
      json done;
      for (const json& line : CoreJournal())
        if (line["code"] == kUninstall) done = line["uninstall"];
      // The three are the map, README and the link; the emptied folder and the list file are not
      // in the count. The refusals keep the order of the list, so index 0 is the path through the
      // link and index 3 is the folder.
      EXPECT_EQ(done["removed"], 3);
      ASSERT_EQ(done["refused"].size(), 4u) << done.dump();
      EXPECT_EQ(done["refused"][0]["path"], "through/deep/kept.txt");
      EXPECT_EQ(done["refused"][3]["why"], "a folder, not a file");
    }
    window_.reset();
    thread_.reset();
    DestroyGlobals();
    ConstructGlobals();
  }
  unsetenv("SETUP_CORE_UNINSTALL");
}

TEST_F(InstallerWindowTest, NoRecordListSaysSoInsteadOfReadingAMissingOne) {
  json templ = WindowTemplate();
  // An empty array, not a missing key: the start finds no record to show and has to end with the
  // general failure text before a caption is ever set.
  templ["records"] = json::array();
  try {
    Create(templ);
    FAIL() << "a start without records ends the program";
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.code, 0);
  }
  std::vector<json> boxes = KitCalls("MessageBox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["text"], kInitializeFailedText);
  EXPECT_TRUE(KitCalls("WindowCaption").empty());
}

// A close confirmed while the worker is inside a core command: the window
// ends, but only after that command returned; nothing after it is sent.
TEST_F(InstallerWindowTest, AConfirmedCloseMidInstallWaitsForTheCoreCommand) {
  std::string release = folder_.Path("release");
  json templ = WindowTemplate();
  // The core stops inside the prepare command until the release file exists. This gives the test a
  // stretch of time in which the worker is certain to be busy.
  templ["hold"] = {{"command", kPrepareFile}, {"release_file", release}};
  for (int i = 1; i <= 3; ++i)
    WriteAll(folder_.Path(std::to_string(i) + "**.res_bin"), Bytes("x"));
  WriteAll(folder_.Path("a.bin"), Bytes("pack"));
  Script({{"folder_choosers", {{{"folder", folder_.Path("games")}}}},
          {"message_boxes", {{{"answer", kit::kAnswerYes}}}}});
  Create(templ);
  kit::WindowThread* thread = thread_.get();
  InstallerWindow* window = window_.get();
  // A second thread is needed because Run occupies this one until the window ends. It waits in
  // real time, since the hold is not governed by the virtual clock, and each wait gives up after
  // 60000 rounds of about 1 ms.
  std::thread closer([&] {
    // Once the worker holds, the close box is pressed; the command is let go
    // only after the window said it ends.
    for (int i = 0; i < 60000; ++i) {
      bool held = false;
      for (const json& line : CoreJournal())
        held = held || line.contains("held");
      if (held) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<bool> asked{false};
    // The close query belongs to the window's thread, so it is posted there instead of being
    // called from here. `asked` is captured by reference and therefore has to outlive the task,
    // which the loop below waits for.
    thread->PostTask([&] {
      window->OnCloseQuery();
      asked = true;
    });
    for (int i = 0; i < 60000 && !asked; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Creating the file lets the held command go. This comes after the answer to the close
    // question, so the worker finishes its command in a window that has already been told to end.
    std::ofstream(release) << "go";
  });
  window_->Run(After({Click(kPathField, 5), Click(kPackList, 0, {1, 1}),
                      Click(kStartButton, 4)}));
  // Joined before the checks, so the journals are no longer being read or added to by the closer
  // when they are examined.
  closer.join();
  EXPECT_TRUE(window_->ended());
  std::vector<json> destroyed = KitCalls("WindowDestroyed");
  ASSERT_EQ(destroyed.size(), 1u);
  // The window was destroyed while the install still counted as running, which shows that the
  // close really fell inside it and not after.
  EXPECT_EQ(destroyed[0]["while_installing"], true);
  // The held command finished, no pack of the list was sent after the
  // close and the finish page never came.
  std::vector<int32_t> codes = CoreCodes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), kPrepareFile), codes.end());
  for (const json& line : CoreJournal())
    EXPECT_FALSE(line["code"] == kInstallFile &&
                 line["callback_given"] == true);
  EXPECT_NE(window_->kit().Page(kPages), 4);
  // The engine (and with it the core library) goes only now.
  window_.reset();
  // Dropped by hand after the window: the worker's last command ran in the core library, which
  // must stay loaded until the window has finished with the worker.
  DestroyGlobals();
}

}  // namespace
}  // namespace setup

namespace setup {
namespace {

using json = nlohmann::json;
using testing::BinDir;
using testing::TempFolder;

// A file that does not exist reads as empty text and gives no lines, so callers can poll for a
// journal that another process has yet to write.
std::vector<json> FileJournal(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return testing::JsonLines({std::istreambuf_iterator<char>(in), {}});
}

// setup as a program, started by the builder's library or by the builder
// stand-in, with its kit journal in a file.
class SetupProgramTest : public ::testing::Test {
 protected:
  // The variables go into this process's environment and are inherited by the setup process it
  // starts. The journal has to be a file because the kit that writes it runs in that other
  // process.
  void SetUp() override {
    templ_ = testing::OneRecordTemplate().dump();
    journal_ = tmp_.Path("kit.journal");
    setenv("SETUP_KIT_JOURNAL", journal_.c_str(), 1);
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    // Clears the variables of single tests as well, so that a test which ends early leaves nothing
    // for the next one; unsetting a name that was not set does no harm.
    for (const char* name : {"SETUP_KIT_JOURNAL", "TMPDIR", "SETUP_KIT_CLOCK",
                             "SETUP_KIT_UI_SCRIPT", "VELK_PIPE_DIR"})
      unsetenv(name);
  }

  // Lays setup out in `root_` with the template and its two libraries beside it. The span views
  // templ_ without copying, which works because templ_ belongs to the fixture. EXPECT is used
  // because ASSERT cannot return from a function with a result; on failure the caller gets an
  // empty layout.
  crateworks::Layout Builder() {
    std::span<const uint8_t> bytes(
        reinterpret_cast<const uint8_t*>(templ_.data()), templ_.size());
    const std::string beside[] = {"libVardata.so", "libSetup_Call_VNR.so"};
    auto layout = crateworks::LayOutBuilder(root_.path(), BinDir() + "/setup",
                                            bytes, beside);
    EXPECT_TRUE(layout.has_value());
    return layout.value_or(crateworks::Layout{});
  }

  // Starts setup with the given command line and waits up to 60 seconds for it. The code stays -1
  // when none was delivered, so a comparison with 0 fails then as well.
  int Run(const crateworks::Layout& layout, const std::string& line) {
    velk::platform::ChildProcess child;
    std::string error;
    EXPECT_TRUE(
        crateworks::StartInstaller(layout.setup_path, line, &child, &error))
        << error;
    int code = -1;
    EXPECT_TRUE(child.Wait(60000, &code));
    return code;
  }

  TempFolder root_, tmp_;
  std::string templ_, journal_;
};

TEST_F(SetupProgramTest, TheTemplateToolStartsInItsFolderWhenItIsThere) {
  crateworks::Layout layout = Builder();
  // The first run has no Extrafold folder and must still end with 0: a missing tool is not an
  // error.
  EXPECT_EQ(Run(layout, "setup"), 0);  // no tool: nothing changes
  std::string extra = layout.installer_folder + "/Extrafold";
  std::filesystem::create_directories(extra);
  std::filesystem::copy_file(BinDir() + "/crateworks_template_tool",
                             extra + "/Template");
  EXPECT_EQ(Run(layout, "setup"), 0);
  std::string record = extra + "/started.json";
  // Setup does not wait for the tool, so its record may appear after setup has ended. The second
  // loop is needed because the file can exist before its line has been written.
  for (int i = 0; i < 10000 && !std::filesystem::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::vector<json> started;
  for (int i = 0; i < 10000 && started.empty(); ++i) {
    started = FileJournal(record);
    if (started.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["argv0"], "jtfgivtriqjo");
  // Both sides are resolved first, since the temporary folder may itself be reached through a link
  // and the tool reports its folder in its own spelling.
  EXPECT_EQ(std::filesystem::canonical(started[0]["folder"].get<std::string>()),
            std::filesystem::canonical(extra));
}

TEST_F(SetupProgramTest, ThePreviewAnswersTheBuilderThatStartedIt) {
  std::string templ_file = tmp_.Path("template.json");
  std::ofstream(templ_file) << templ_;
  std::string script = tmp_.Path("ui.json");
  // Answers the close question with yes; under the default of no, setup would stay open and the
  // builder would have no exit code to report.
  std::ofstream(script) << json{{"message_boxes",
                                 {{{"text_holds", "您确定要退出吗"},
                                   {"answer", kit::kAnswerYes}}}}}
                               .dump();
  setenv("SETUP_KIT_UI_SCRIPT", script.c_str(), 1);
  // The builder and setup meet in a pipe folder of the test's own, which
  // setup's end must leave as it found it.
  std::string pipes = tmp_.Path("pipes");
  std::filesystem::create_directories(pipes);
  std::filesystem::permissions(pipes, std::filesystem::perms::owner_all);
  setenv("VELK_PIPE_DIR", pipes.c_str(), 1);
  // One message with content and one that is empty: both must be acknowledged and lead to the same
  // boxes.
  for (const char* data : {"3payload", ""}) {
    // Setup writes its journal to the same path in both rounds, so the old file goes first and the
    // boxes counted below belong to this round.
    std::filesystem::remove(journal_);
    TempFolder root;
    testing::CommandRun run = testing::RunCommand(
        BinDir() + "/velk_sandbox_installer_builder --root " + root.path() +
        " --template " + templ_file + " --messages 2 --data '" + data + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<json> lines = testing::JsonLines(run.output);
    // Two messages give two acknowledgement lines, and the third line carries the exit code of
    // setup.
    ASSERT_EQ(lines.size(), 3u) << run.output;
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(lines[i]["ack"], kPreviewAck);
    EXPECT_EQ(lines[2]["setup_exit"], 0);  // closed through its close box
    // The pipe's name contains the process id of setup, taken from the first acknowledgement. It
    // must be gone once that process has ended.
    const std::string window_pipe =
        pipes + "/window-" + std::to_string(lines[0]["setup_pid"].get<int>());
    EXPECT_FALSE(std::filesystem::exists(window_pipe)) << window_pipe;
    std::vector<std::string> boxes;
    for (const json& line : FileJournal(journal_)) {
      if (line["call"] != "MessageBox") continue;
      boxes.push_back(line["text"]);
      if (line["text"] == kNoPreviewText) {
        EXPECT_EQ(line["icon"], "none");
      }
    }
    // One box for each of the two messages, then the close question, in this order.
    EXPECT_EQ(boxes, (std::vector<std::string>{kNoPreviewText, kNoPreviewText,
                                               kCloseQuestion}))
        << data;
  }
}

}  // namespace
}  // namespace setup
