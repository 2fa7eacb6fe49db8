// setup on a desktop, looked at and listened to as a player would: an X
// server and a sound server of the test's own, setup started as the builder
// starts it over a package with a noisy background picture, a carousel of
// two pictures and music; the window's pixels read back from the X server,
// a click sent through it, the sink's samples recorded. The same package
// run headless gives snapshots with the same pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include "installer/command_line_modes.h"
#include "installer/installer_window.h"
#include "installer/kit/desktop_test_support.h"
#include "installer/kit/picture_decoder.h"
#include "installer/template_fields.h"
#include "installer/test_support.h"
#include "installer_helper/md5_text.h"

namespace setup {
namespace {

using json = nlohmann::json;
using kit::testing::JournalCalls;
using kit::testing::WaitFor;
using setup::testing::BinDir;
using setup::testing::TempFolder;

constexpr int kPrepareFileCommand = 1024559;
constexpr int kInstallFileCommand = 1024560;
constexpr kit::Argb kRed = 0xFFE01010u, kBlue = 0xFF1010E0u;

// The window's places as the design gives them, in window pixels: the tab
// box sits at (8, 8).
constexpr kit::Rect kTitleBox = {8, 8, 312, 48};        // page 2's title
constexpr kit::Rect kStartBox = {8, 496, 152, 48};      // "开始安装"
constexpr kit::Rect kFinishBox = {16, 536, 288, 48};    // "完成安装"
constexpr kit::Rect kQuietArea = {300, 150, 140, 180};  // page 2, no text
// The inner tab box (8, 64, 440 × 296): its second page's dot at the top
// right; the pack list (8, 72) below its header row of 24 pixels.
constexpr kit::Rect kPackListDot = {437, 72, 1, 1};
constexpr kit::Rect kMusicButton = {416, 32, 1, 1};  // its middle
constexpr kit::Rect kPackRow1 = {8, 96, 435, 24};
constexpr kit::Rect kPackTick1 = {17, 101, 14, 14};
constexpr kit::Rect kProgressBox = {8, 560, 432, 26};  // page 3's bar
constexpr kit::Argb kBarFill = 0xFF3C9BE6u;
constexpr int kOutsideShapeX = 440, kOutsideShapeY = 596;  // page 1, cut off

std::unique_ptr<kit::Bitmap> ReadPng(const std::string& path) {
  std::vector<uint8_t> bytes = setup::testing::ReadAll(path);
  return kit::DecodePicture(bytes, 1u << 24);
}

// The mean of the per-channel variances over `area`.
double Variance(const kit::Bitmap& image, const kit::Rect& area) {
  double total = 0;
  for (int shift : {0, 8, 16}) {
    double sum = 0, squares = 0;
    int n = 0;
    for (int y = area.y; y < area.y + area.height; ++y) {
      for (int x = area.x; x < area.x + area.width; ++x) {
        double v = (image.At(x, y) >> shift) & 0xFF;
        sum += v;
        squares += v * v;
        ++n;
      }
    }
    total += squares / n - (sum / n) * (sum / n);
  }
  return total / 3;
}

// Pixels of `area` that are close to white: text, since the blurred,
// darkened background has none.
int WhitePixels(const kit::Bitmap& image, const kit::Rect& area) {
  int count = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      kit::Argb p = image.At(x, y);
      if (kit::RedOf(p) > 220 && kit::GreenOf(p) > 220 && kit::BlueOf(p) > 220)
        ++count;
    }
  }
  return count;
}

bool BlueShows(const kit::Bitmap& image) {
  kit::Argb p = image.At(225, 300);
  return kit::BlueOf(p) > 150 && kit::RedOf(p) < 100;
}
bool RedShows(const kit::Bitmap& image) {
  kit::Argb p = image.At(225, 300);
  return kit::RedOf(p) > 150 && kit::BlueOf(p) < 100;
}

// The checks both a window's pixels and a headless run's snapshots pass.
void ExpectPageOne(const kit::Bitmap& image, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(kit::AlphaOf(image.At(kOutsideShapeX, kOutsideShapeY)), 0)
      << "outside the background's sprung shape";
  EXPECT_EQ(kit::AlphaOf(image.At(kOutsideShapeX, 20)), 255)
      << "inside the shape";
}

void ExpectPageTwo(const kit::Bitmap& image, const kit::Bitmap& source,
                   const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_GT(WhitePixels(image, kTitleBox), 40) << "the title's text";
  EXPECT_EQ(WhitePixels(image, kQuietArea), 0);
  double blurred = Variance(image, kQuietArea);
  double sharp = Variance(source, kQuietArea);
  EXPECT_LT(blurred * 20, sharp) << blurred << " against " << sharp;
}

class DesktopWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The background: noise, so that a blur shows in its variance.
    background_ = kit::Bitmap::Create(kWindowWidth, kWindowHeight);
    std::mt19937 noise(7);
    for (int y = 0; y < kWindowHeight; ++y) {
      for (int x = 0; x < kWindowWidth; ++x)
        background_->Set(x, y, 0xFF000000u | (noise() & 0xFFFFFFu));
    }
    ASSERT_TRUE(kit::SavePng(*background_, tmp_.Path("noise.png")));
    for (auto [name, color] :
         {std::pair{"red.png", kRed}, {"blue.png", kBlue}}) {
      auto picture = kit::Bitmap::Create(64, 64);
      kit::Graphics(picture.get()).Clear(color);
      ASSERT_TRUE(kit::SavePng(*picture, tmp_.Path(name)));
    }
    release_ = tmp_.Path("release");
    snapshots_ = tmp_.Path("snapshots");
    std::filesystem::create_directories(snapshots_);
    journal_ = tmp_.Path("kit.journal");
    // Two minutes of music, the 20 s tone six times over (MP3 frames stand
    // alone, so the copies make one stream): the music plays once, and a
    // slow build takes longer than 20 s from its start to the resume.
    std::vector<uint8_t> tone =
        setup::testing::ReadAll(std::string(SETUP_KIT_TESTDATA) + "/tone.mp3");
    ASSERT_FALSE(tone.empty());
    std::vector<uint8_t> music;
    for (int copy = 0; copy < 6; ++copy)
      music.insert(music.end(), tone.begin(), tone.end());
    setup::testing::WriteAll(tmp_.Path("music.mp3"), music);
    // The desktop's opener: a stand-in that notes what it was asked.
    std::filesystem::create_directories(tmp_.Path("bin"));
    std::ofstream(tmp_.Path("bin/xdg-open"))
        << "#!/bin/sh\necho \"$@\" > " << tmp_.Path("opened") << "\n";
    std::filesystem::permissions(tmp_.Path("bin/xdg-open"),
                                 std::filesystem::perms::owner_all);
  }

  void TearDown() override {
    // The pictures, for a person to look at.
    if (const char* keep = std::getenv("SETUP_DESKTOP_TEST_KEEP")) {
      for (const auto& entry :
           std::filesystem::recursive_directory_iterator(tmp_.path())) {
        std::string name = entry.path().filename().string();
        if (entry.is_regular_file() &&
            (entry.path().extension() == ".png" || name == "kit.journal"))
          std::filesystem::copy_file(
              entry.path(), std::string(keep) + "/" + name,
              std::filesystem::copy_options::overwrite_existing);
      }
    }
    // What setup last did, for a failure's reader.
    if (!HasFailure()) return;
    std::vector<json> lines = kit::testing::JournalLines(journal_);
    size_t from = lines.size() > 25 ? lines.size() - 25 : 0;
    for (size_t i = from; i < lines.size(); ++i)
      std::cerr << lines[i].dump() << "\n";
  }

  json Template(bool music) const {
    json templ = {
        {"kind", 1},
        {"selected", 1},
        {"value4", 7},
        {"records",
         {{{"name", "测试游戏"},
           {"english_name", "TestGame"},
           {"packs", 1},
           {"pattern", "*.res_bin"},
           {"password", "pa55-W0rd-secret"},
           {"author", "作者"},
           {"description", "说明"}}}},
        {"answers", {{"1024553", 0}}},
        {"hold",
         {{"command", kPrepareFileCommand}, {"release_file", release_}}}};
    // A pack list of two rows under its header, enciphered as the builder
    // writes it.
    std::string packs = "文件|说明\r\na.bin|第一个补丁\r\nb.bin|第二个补丁";
    std::vector<uint8_t> list = Rc4CryptInstaller(
        std::vector<uint8_t>(packs.begin(), packs.end()), PackListKey());
    std::string hex;
    for (uint8_t b : list) {
      char two[3];
      std::snprintf(two, sizeof(two), "%02x", b);
      hex += two;
    }
    templ["fields"] = {{"文件列表", {{"hex", hex}}},
                       {"背景图片", {{"file", tmp_.Path("noise.png")}}},
                       {"轮番图片1", {{"file", tmp_.Path("red.png")}}},
                       {"轮番图片2", {{"file", tmp_.Path("blue.png")}}},
                       {"完成后打开网址", "https://example.test/done"}};
    if (music) templ["fields"]["背景音乐"] = {{"file", tmp_.Path("music.mp3")}};
    return templ;
  }

  // Builds the package as a built installer is made: a copy of setup with
  // its key, the template, the template's MD5 and the core library
  // appended by quarvel_pack; then starts it in its folder.
  void StartSetup(const json& templ, const std::string& script) {
    std::string folder = tmp_.Path("package");
    std::filesystem::create_directories(folder);
    std::string installer = folder + "/setup";
    // The record's packs (one, or three) and the pack list's two, which the
    // install copies.
    for (const char* pack :
         {"1.res_bin", "2.res_bin", "3.res_bin", "a.bin", "b.bin"})
      setup::testing::WriteAll(folder + "/" + pack,
                               setup::testing::Bytes("a pack"));
    std::filesystem::copy_file(
        BinDir() + "/setup", installer,
        std::filesystem::copy_options::overwrite_existing);
    std::string key = tmp_.Path("key.txt");
    setup::testing::WriteAll(key, setup::testing::Bytes("k3y-of-the-test"));
    std::string text = templ.dump();
    std::vector<uint8_t> res(text.begin(), text.end());
    auto write = [&](const std::string& block, std::span<const uint8_t> payload,
                     bool keyed) {
      std::string file = tmp_.Path(block + ".payload");
      setup::testing::WriteAll(file, payload);
      std::string command = BinDir() + "/quarvel_pack write-block " +
                            installer + " " + block + " " + file +
                            (keyed ? " --key-file " + key : "");
      ASSERT_EQ(setup::testing::RunCommand(command).status, 0) << command;
    };
    write("Key", setup::testing::Bytes("k3y-of-the-test"), false);
    write("Res", res, true);
    write("Md5", setup::testing::Bytes(quarvel::Md5Text(res)), true);
    write("BiD", setup::testing::ReadAll(BinDir() + "/libSetup_Call_VNR.so"),
          true);
    std::ofstream(tmp_.Path("ui.json")) << script;
    kit::testing::ScopedEnvironment environment(
        {{"SETUP_KIT_JOURNAL", journal_},
         {"XDG_DATA_HOME", tmp_.Path("data")},
         {"SETUP_KIT_SNAPSHOT_DIR", snapshots_},
         {"SETUP_KIT_UI_SCRIPT", tmp_.Path("ui.json")},
         {"TMPDIR", tmp_.path()},
         {"PATH", tmp_.Path("bin") + ":" + std::getenv("PATH")}});
    std::string error;
    ASSERT_TRUE(setup_.StartAs(installer, "setup", {}, folder, &error))
        << error;
  }

  // The X window setup's window journals once it is open; 0 when none
  // came.
  uint32_t WaitForDesktopWindow() {
    uint32_t window = 0;
    WaitFor([&] {
      auto lines = JournalCalls(journal_, "DesktopWindow");
      if (!lines.empty()) window = lines[0]["id"];
      return window != 0;
    });
    return window;
  }

  int WaitForSetup() {
    int code = -1;
    EXPECT_TRUE(setup_.Wait(120000, &code));
    return code;
  }

  bool Seen(
      const std::string& call, const std::function<bool(const json&)>& match =
                                   [](const json&) { return true; }) {
    for (const json& line : JournalCalls(journal_, call)) {
      if (match(line)) return true;
    }
    return false;
  }
  bool SnapshotSeen(int page, int count = 1) {
    int seen = 0;
    for (const json& line : JournalCalls(journal_, "Snapshot"))
      seen += line.value("page", 0) == page;
    return seen >= count;
  }

  TempFolder tmp_;
  std::unique_ptr<kit::Bitmap> background_;
  std::string release_, snapshots_, journal_;
  velk::platform::ChildProcess setup_;
};

TEST_F(DesktopWindowTest, TheWindowShowsThePagesPlaysTheMusicAndTakesClicks) {
  kit::testing::XServer x;
  kit::testing::SoundServer sound;
  std::string error;
  ASSERT_TRUE(x.Start(&error)) << error;
  ASSERT_TRUE(sound.Start(tmp_.Path("sound"), &error)) << error;
  ASSERT_TRUE(sound.StartRecording(tmp_.Path("music.raw"), &error)) << error;
  kit::testing::ScopedEnvironment desktop(
      {{"DISPLAY", x.display()}, {"PULSE_SERVER", sound.server()}});
  ASSERT_NO_FATAL_FAILURE(
      StartSetup(Template(true), R"({"message_boxes": []})"));
  uint32_t window = WaitForDesktopWindow();
  ASSERT_NE(window, 0u);

  // Page 1 once the background's right edge has sprung up: cut off below.
  ASSERT_TRUE(WaitFor([&] { return SnapshotSeen(1, 2); }));
  std::unique_ptr<kit::Bitmap> shot;
  ASSERT_TRUE(WaitFor(
      [&] {
        shot = x.Capture(window);
        return shot != nullptr &&
               kit::AlphaOf(shot->At(kOutsideShapeX, kOutsideShapeY)) == 0;
      },
      20000));
  ASSERT_TRUE(kit::SavePng(*shot, tmp_.Path("window_page1.png")));
  ExpectPageOne(*shot, "window, page 1");

  // Page 2 at rest: the title's text and the blurred picture, the very
  // pixels of its snapshot.
  ASSERT_TRUE(WaitFor([&] { return SnapshotSeen(2); }));
  shot = x.Capture(window);
  ASSERT_NE(shot, nullptr);
  ASSERT_TRUE(kit::SavePng(*shot, tmp_.Path("window_page2.png")));
  ExpectPageTwo(*shot, *background_, "window, page 2");
  std::unique_ptr<kit::Bitmap> snapshot = ReadPng(snapshots_ + "/page2.png");
  ASSERT_NE(snapshot, nullptr);
  // The same pixels: colours where opaque, transparency where not.
  ASSERT_EQ(shot->pixels().size(), snapshot->pixels().size());
  int differ = 0;
  for (size_t i = 0; i < shot->pixels().size(); ++i) {
    kit::Argb a = shot->pixels()[i], b = snapshot->pixels()[i];
    differ +=
        kit::AlphaOf(b) == 255 ? a != b : kit::AlphaOf(a) != kit::AlphaOf(b);
  }
  EXPECT_EQ(differ, 0);

  // The music reached the sink while the window ran.
  EXPECT_TRUE(WaitFor([&] { return sound.Loudest() > 1000; }))
      << sound.Recorded() << " s recorded";
  // The music button, clicked through the X server, pauses it at the sink
  // (once the server's short buffer has played) and resumes it.
  auto mp3 = [&](const char* action) {
    return WaitFor([&] {
      return Seen("Mp3",
                  [&](const json& line) { return line["action"] == action; });
    });
  };
  ASSERT_TRUE(x.Click(window, kMusicButton.x, kMusicButton.y));
  ASSERT_TRUE(mp3("pause"));
  double paused = sound.Recorded();
  EXPECT_TRUE(WaitFor([&] {
    double now = sound.Recorded();
    return now > paused + 1.0 && sound.Loudest(now - 0.5, now) < 8;
  })) << "still sounding after the pause";
  ASSERT_TRUE(x.Click(window, kMusicButton.x, kMusicButton.y));
  ASSERT_TRUE(mp3("resume"));
  double resumed = sound.Recorded();
  EXPECT_TRUE(WaitFor([&] { return sound.Loudest(resumed) > 1000; }))
      << "silent after the resume";
  sound.StopRecording();
  EXPECT_TRUE(Seen("Mp3", [](const json& line) {
    return line["action"] == "play" && line["output"] == "sound server";
  }));

  // Clicks through the X server: the inner tab box's second page shows the
  // pack list, and a click in a row's tick column reaches the list handler.
  ASSERT_TRUE(x.Click(window, kPackListDot.x, kPackListDot.y));
  ASSERT_TRUE(WaitFor([&] {
    shot = x.Capture(window);
    return shot != nullptr && WhitePixels(*shot, kPackRow1) > 40;
  }));
  ASSERT_TRUE(x.Click(window, kPackRow1.x + 16, kPackRow1.y + 12));
  ASSERT_TRUE(WaitFor([&] {
    return Seen("ListTick", [](const json& line) {
      return line["row"] == 1 && line["ticked"] == true;
    });
  }));
  EXPECT_TRUE(Seen("Event", [](const json& line) {
    return line["name"] == kPackList && line["event"] == 0 &&
           line["args"] == json::array({1, 1});
  }));
  ASSERT_TRUE(WaitFor([&] {
    shot = x.Capture(window);
    return shot != nullptr && WhitePixels(*shot, kPackTick1) > 10;
  }));
  ASSERT_TRUE(kit::SavePng(*shot, tmp_.Path("window_pack_list.png")));

  // A click on "开始安装" through the X server reaches the start handler.
  ASSERT_TRUE(x.Click(window, kStartBox.x + kStartBox.width / 2,
                      kStartBox.y + kStartBox.height / 2));
  ASSERT_TRUE(WaitFor([&] {
    return Seen("Event", [](const json& line) {
      return line["name"] == kStartButton && line["event"] == 4;
    });
  }));
  // The carousel shows while the install is held: its second picture
  // after the first has faded out.
  ASSERT_TRUE(WaitFor([&] { return SnapshotSeen(3); }));
  ASSERT_TRUE(WaitFor([&] {
    shot = x.Capture(window);
    return shot != nullptr && BlueShows(*shot);
  }));
  ASSERT_TRUE(kit::SavePng(*shot, tmp_.Path("window_carousel.png")));
  std::ofstream(release_) << "go";

  // The finish button opens the address through the desktop's opener.
  ASSERT_TRUE(WaitFor([&] { return SnapshotSeen(4); }));
  ASSERT_TRUE(x.Click(window, kFinishBox.x + kFinishBox.width / 2,
                      kFinishBox.y + kFinishBox.height / 2));
  EXPECT_EQ(WaitForSetup(), 0);
  EXPECT_TRUE(WaitFor(
      [&] {
        return kit::testing::ReadText(tmp_.Path("opened")) ==
               "https://example.test/done\n";
      },
      20000));
}

// Under a window manager the skinned window is framed without a title bar
// or border of the manager's: it draws its own, and its shape would show
// through a frame's. The manager's view is read back from the X server.
TEST_F(DesktopWindowTest, UnderAWindowManagerTheSkinnedWindowHasNoFrame) {
  const std::string manager = "/usr/bin/openbox";
  if (!std::filesystem::exists(manager))
    GTEST_SKIP() << manager << " is not installed (tools/install_deps.sh)";
  kit::testing::XServer x;
  std::string error;
  ASSERT_TRUE(x.Start(&error)) << error;
  velk::platform::ChildProcess wm;
  {
    std::filesystem::create_directories(tmp_.Path("wm_home"));
    kit::testing::ScopedEnvironment desktop(
        {{"DISPLAY", x.display()},
         {"HOME", tmp_.Path("wm_home")},
         {"XDG_CONFIG_HOME", tmp_.Path("wm_home")},
         {"XDG_CACHE_HOME", tmp_.Path("wm_home")}});
    ASSERT_TRUE(wm.Start(manager, {"--sm-disable"}, &error)) << error;
  }
  // The manager is there once it names its check window on the root.
  ASSERT_TRUE(WaitFor(
      [&] { return !x.Property(x.Root(), "_NET_SUPPORTING_WM_CHECK").empty(); },
      30000));
  kit::testing::ScopedEnvironment desktop(
      {{"DISPLAY", x.display()}, {"SETUP_KIT_SOUND", "none"}});
  ASSERT_NO_FATAL_FAILURE(
      StartSetup(Template(false), R"({"message_boxes": []})"));
  uint32_t window = WaitForDesktopWindow();
  ASSERT_NE(window, 0u);
  // Managed: framed by the manager, which then says what the frame adds.
  std::vector<uint32_t> extents;
  ASSERT_TRUE(WaitFor(
      [&] {
        extents = x.Property(window, "_NET_FRAME_EXTENTS");
        return x.Parent(window) != x.Root() && extents.size() == 4;
      },
      30000));
  EXPECT_EQ(extents, (std::vector<uint32_t>{0, 0, 0, 0}))
      << "left, right, top, bottom of the manager's frame";
  EXPECT_EQ(x.Property(window, "_MOTIF_WM_HINTS"),
            (std::vector<uint32_t>{2, 0, 0, 0, 0}));
  // The screen as the player sees it: the window's own top at the top.
  ASSERT_TRUE(WaitFor([&] { return SnapshotSeen(1, 2); }));
  std::unique_ptr<kit::Bitmap> screen = x.Capture(x.Root());
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(kit::SavePng(*screen, tmp_.Path("window_manager_screen.png")));
  setup_.Kill();
  wm.Kill();
}

// The share of the progress bar's middle row that shows its fill.
double BarFill(const kit::Bitmap& shot) {
  int filled = 0;
  int y = kProgressBox.y + kProgressBox.height / 2;
  for (int x = kProgressBox.x; x < kProgressBox.x + kProgressBox.width; ++x)
    filled += shot.At(x, y) == kBarFill;
  return static_cast<double>(filled) / kProgressBox.width;
}

// The bar moves over the whole install, as the player watches it: with
// three packs of one size, held before the second and before the third, it
// stands at a third and then at two thirds; the finish follows.
TEST_F(DesktopWindowTest, TheProgressBarFillsOverTheWholeInstall) {
  kit::testing::XServer x;
  std::string error;
  ASSERT_TRUE(x.Start(&error)) << error;
  kit::testing::ScopedEnvironment desktop(
      {{"DISPLAY", x.display()}, {"SETUP_KIT_SOUND", "none"}});
  json templ = Template(false);
  templ["records"][0]["packs"] = 3;
  templ["fields"].erase("轮番图片1");
  templ["fields"].erase("轮番图片2");
  std::vector<double> fills;
  for (int call : {2, 3}) {
    SCOPED_TRACE(call);
    templ["hold"] = {{"command", kInstallFileCommand},
                     {"release_file", release_},
                     {"call", call}};
    std::filesystem::remove(release_);
    std::filesystem::remove(journal_);
    ASSERT_NO_FATAL_FAILURE(
        StartSetup(templ, R"({"message_boxes": [], "events": [{"at_ms": 4000,
                   "component": "标签EX7", "event": 4}]})"));
    uint32_t window = WaitForDesktopWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(WaitFor([&] { return SnapshotSeen(3); }));
    std::unique_ptr<kit::Bitmap> shot;
    double expected = (call - 1) / 3.0;
    ASSERT_TRUE(WaitFor(
        [&] {
          shot = x.Capture(window);
          return shot != nullptr && std::fabs(BarFill(*shot) - expected) < 0.02;
        },
        30000))
        << "the bar shows " << (shot ? BarFill(*shot) : -1) << ", not "
        << expected;
    fills.push_back(BarFill(*shot));
    ASSERT_TRUE(kit::SavePng(
        *shot, tmp_.Path("window_progress_" + std::to_string(call) + ".png")));
    std::ofstream(release_) << "go";
    ASSERT_TRUE(WaitFor([&] { return SnapshotSeen(4); }));
    setup_.Kill();
  }
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_LT(fills[0], fills[1]);
}

TEST_F(DesktopWindowTest, HeadlessSnapshotsShowWhatTheWindowShowsAndNoMusic) {
  constexpr int kHeldSnapshots = 50;
  constexpr int kHeldSnapshotMs = 300;
  kit::testing::SoundServer sound;
  std::string error;
  ASSERT_TRUE(sound.Start(tmp_.Path("sound"), &error)) << error;
  ASSERT_TRUE(sound.StartRecording(tmp_.Path("music.raw"), &error)) << error;
  // Virtual time: the start at 5 s, snapshots every 300 ms while the
  // install is held, the finish long after. Each snapshot is a whole paint
  // and a PNG: on a busy machine fifty of them take a while.
  json script = {
      {"message_boxes", json::array()},
      {"events",
       {{{"at_ms", 5000}, {"component", kStartButton}, {"event", 4}},
        {{"at_ms", 600000}, {"component", kFinishButton}, {"event", 4}}}}};
  for (int i = 0; i < kHeldSnapshots; ++i)
    script["snapshots"].push_back({{"at_ms", 6000 + kHeldSnapshotMs * i},
                                   {"name", "held" + std::to_string(i)}});
  kit::testing::ScopedEnvironment headless({{"SETUP_KIT_DISPLAY", "none"},
                                            {"SETUP_KIT_CLOCK", "virtual"},
                                            {"PULSE_SERVER", sound.server()}});
  ASSERT_NO_FATAL_FAILURE(StartSetup(Template(false), script.dump()));
  ASSERT_TRUE(WaitFor(
      [&] {
        return std::filesystem::exists(
            snapshots_ + "/held" + std::to_string(kHeldSnapshots - 1) + ".png");
      },
      180000));
  std::ofstream(release_) << "go";
  EXPECT_EQ(WaitForSetup(), 0);
  EXPECT_FALSE(Seen("DesktopWindow"));
  EXPECT_FALSE(Seen("Mp3"));
  // The sink heard the whole run, and nothing in it.
  EXPECT_TRUE(WaitFor([&] { return sound.Recorded() > 1.0; }));
  sound.StopRecording();
  EXPECT_LT(sound.Loudest(), 8) << "silence without music";

  // The second snapshot of page 1 comes after the spring.
  std::vector<std::string> pages;
  for (const json& line : JournalCalls(journal_, "Snapshot"))
    if (line.contains("page")) pages.push_back(line["name"]);
  std::unique_ptr<kit::Bitmap> page1 = ReadPng(snapshots_ + "/page1.png");
  ASSERT_NE(page1, nullptr);
  ExpectPageOne(*page1, "snapshot, page 1");
  std::unique_ptr<kit::Bitmap> page2 = ReadPng(snapshots_ + "/page2.png");
  ASSERT_NE(page2, nullptr);
  ExpectPageTwo(*page2, *background_, "snapshot, page 2");

  // The carousel: its first picture, then its second after the fade.
  int first_blue = -1, first_red = -1;
  for (int i = 0; i < kHeldSnapshots; ++i) {
    auto held = ReadPng(snapshots_ + "/held" + std::to_string(i) + ".png");
    ASSERT_NE(held, nullptr) << i;
    if (first_red < 0 && RedShows(*held)) first_red = i;
    if (first_blue < 0 && first_red >= 0 && BlueShows(*held)) first_blue = i;
  }
  ASSERT_GE(first_red, 0);
  ASSERT_GT(first_blue, first_red);
  // A fade is 60 steps of 30 ms.
  EXPECT_GE((first_blue - first_red) * kHeldSnapshotMs, 900);
}

}  // namespace
}  // namespace setup
