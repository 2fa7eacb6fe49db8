#include "sdk/common/velk_cfg.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sdk/common/log_test_support.h"
#include "sdk/common/logger.h"

namespace velk {
namespace {

using testing::ReadFile;
using testing::ScopedTempDir;
using testing::WriteFile;

// The configuration reader logs to the process logger; the tests read its
// ring file to see what it said. The logger starts once per process, in the
// folder of the first test, so every test of the program shares that folder
// and reads only what was written after it began.
class VelkCfgTest : public ::testing::Test {
 protected:
  static const std::string& LogFolder() {
    static const ScopedTempDir* const folder = [] {
      auto* made = new ScopedTempDir;
      testing::RemoveFolderAtExit(made->path());
      return made;
    }();
    return folder->path();
  }
  void SetUp() override {
    ASSERT_TRUE(g3log::logger::Instance()->InitInFolder(LogFolder(), "cfg"));
    start_ = RingText().size();
  }
  std::string Folder(const std::string& name) {
    std::string folder = dir_.path() + "/" + name;
    std::filesystem::create_directories(folder);
    return folder;
  }
  std::string Cfg(const std::string& folder, const std::string& text) {
    std::string path = Folder(folder) + "/velk.cfg";
    WriteFile(path, text);
    return path;
  }
  // What the ring holds: its lines start with their line break, and zeros
  // follow the last.
  static std::string RingText() {
    std::string ring = ReadFile(LogFolder() + "/velk.cfg.log");
    return ring.substr(0, ring.find('\0'));
  }
  // The lines written since the test began; one more line break ends the
  // last.
  std::string LogText() { return RingText().substr(start_) + "\n"; }

  ScopedTempDir dir_;
  size_t start_ = 0;
};

TEST_F(VelkCfgTest, CandidatesInOrderWithoutRepeats) {
  CfgFolders folders{"/games/x", "/games/x/", "/platform/app\\",
                     "/home/u/.config"};
  EXPECT_EQ(
      VelkCfgCandidates(folders),
      (std::vector<std::string>{"/games/x/velk.cfg", "/platform/app/velk.cfg",
                                "/home/u/.config/Calvane/XKQ/velk.cfg"}));
  CfgFolders unknown{"", "/bin", "", ""};
  EXPECT_EQ(VelkCfgCandidates(unknown),
            (std::vector<std::string>{"", "/bin/velk.cfg"}));
}

TEST_F(VelkCfgTest, ProxyAndComponentsComeFromTheFirstFileThatHasThem) {
  std::string lib = Cfg("lib", "[network]\nHttpProxy=127.0.0.1:8888\n");
  std::string exe = Cfg("exe",
                        "[network]\nHttpProxy=10.0.0.1:1\n"
                        "[ComponentLoader]\nvoice=TRUE\nime=yes\n"
                        "WNM=true\nWNM=false\n");
  std::string app = Cfg("app", "[ComponentLoader]\nlater=true\n");
  VelkCfg cfg({lib, exe, app});
  EXPECT_EQ(cfg.GetHttpProxy(), "127.0.0.1:8888");
  EXPECT_TRUE(cfg.IsComponentEnabled("voice"));
  EXPECT_FALSE(cfg.IsComponentEnabled("ime"));    // Listed, not "true".
  EXPECT_TRUE(cfg.IsComponentEnabled("WNM"));     // The first value counts.
  EXPECT_FALSE(cfg.IsComponentEnabled("wnm"));    // Names keep their case.
  EXPECT_FALSE(cfg.IsComponentEnabled("later"));  // Never read.
  EXPECT_FALSE(cfg.IsComponentEnabled("unlisted"));
  std::string log = LogText();
  EXPECT_NE(
      log.find("[VelkCfg][ReadProxy]found proxy 127.0.0.1:8888 in file " + lib),
      std::string::npos);
  EXPECT_NE(log.find("[VelkCfg][ReadLoader]not found loader in file " + lib),
            std::string::npos);
  EXPECT_NE(
      log.find(
          "[VelkCfg][ReadLoader]component voice = true(str = TRUE) in file " +
          exe),
      std::string::npos);
  EXPECT_EQ(log.find(app), std::string::npos);
}

TEST_F(VelkCfgTest, NoFileGivesNoProxyAndNoComponents) {
  VelkCfg cfg({"", dir_.path() + "/none/velk.cfg"});
  EXPECT_EQ(cfg.GetHttpProxy(), "");
  EXPECT_FALSE(cfg.IsComponentEnabled("voice"));
}

TEST_F(VelkCfgTest, TooLongProxyAsksTheNextFile) {
  std::string lib =
      Cfg("lib", "[network]\nHttpProxy=" + std::string(2047, 'p') + "\n");
  std::string exe = Cfg("exe", "[network]\nHttpProxy=\n");
  VelkCfg cfg({lib, exe});
  EXPECT_EQ(cfg.GetHttpProxy(), "");  // Empty counts as found.
  EXPECT_NE(LogText().find("[ERROR]"), std::string::npos);
  EXPECT_NE(LogText().find("[VelkCfg][ReadProxy]proxy to long in file " + lib),
            std::string::npos);
}

TEST_F(VelkCfgTest, ComponentWithoutValueStopsThatFile) {
  std::string lib =
      Cfg("lib", "[ComponentLoader]\nvoice=true\nbroken\nime=true\n");
  std::string exe = Cfg("exe", "[ComponentLoader]\nime=true\n");
  VelkCfg cfg({lib, exe});
  EXPECT_TRUE(cfg.IsComponentEnabled("voice"));  // Kept from the first file.
  EXPECT_TRUE(cfg.IsComponentEnabled("ime"));    // From the second.
  EXPECT_NE(LogText().find(
                "[VelkCfg][ReadLoader]component broken invaild in file " + lib),
            std::string::npos);
}

TEST_F(VelkCfgTest, OverlongComponentListIsRefused) {
  std::string list = "[ComponentLoader]\n";
  for (int i = 0; i < 2000; ++i)
    list += "component_" + std::to_string(i) + "x" + std::string(40, 'c') +
            "=true\n";
  std::string lib = Cfg("lib", list);
  VelkCfg cfg({lib});
  EXPECT_FALSE(cfg.IsComponentEnabled("component_0x" + std::string(40, 'c')));
  EXPECT_NE(LogText().find("[VelkCfg][ReadLoader]loader too long in file " +
                           lib + "\n"),
            std::string::npos);
}

TEST_F(VelkCfgTest, MalformedFileGivesDefaultsAndOneLine) {
  std::string lib =
      Cfg("lib", "[network]\nHttpProxy=1.2.3.4:5\n[ComponentLoader\n");
  std::string exe = Cfg("exe", "[network]\nHttpProxy=10.0.0.1:1\n");
  VelkCfg cfg({lib, exe});
  EXPECT_EQ(cfg.GetHttpProxy(), "10.0.0.1:1");
  std::string log = LogText();
  std::string line = "[VelkCfg]Load, malformed file " + lib +
                     ": line 3: unterminated section header; using defaults";
  size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(log.find(line, first + 1), std::string::npos);
}

TEST_F(VelkCfgTest, ProxySecretsNeverReachTheLog) {
  std::string lib =
      Cfg("lib", "[network]\nHttpProxy=http://alice:s3cret@10.1.1.1:3128\n");
  VelkCfg cfg({lib});
  EXPECT_EQ(cfg.GetHttpProxy(), "http://alice:s3cret@10.1.1.1:3128");
  std::string log = LogText();
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  EXPECT_EQ(log.find("alice"), std::string::npos);
  EXPECT_NE(log.find("found proxy http://***@10.1.1.1:3128 in file"),
            std::string::npos);
}

TEST_F(VelkCfgTest, HideProxySecretCases) {
  struct Case {
    const char* proxy;
    const char* shown;
  } kCases[] = {
      {"127.0.0.1:8888", "127.0.0.1:8888"},
      {"http://proxy:80", "http://proxy:80"},
      {"http://u:p@proxy:80", "http://***@proxy:80"},
      {"socks5://user@proxy:1080/", "socks5://***@proxy:1080/"},
      {"u:p@w@proxy:80", "***@proxy:80"},
      {"http://proxy:80/path@x", "http://proxy:80/path@x"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(HideProxySecret(c.proxy), c.shown) << c.proxy;
  }
}

TEST_F(VelkCfgTest, LogLevelFromTheFile) {
  struct Case {
    const char* text;  // Null: no file at all.
    std::optional<int> level;
    bool logged;
  } kCases[] = {
      {nullptr, std::nullopt, false},
      {"[network]\nHttpProxy=x\n", 4, false},
      {"[log]\nlevel=1\n", 1, false},
      {"[LOG]\nLevel = 0 ; everything\n", 0, false},
      {"[log]\nlevel=-2\n", -2, false},
      {"[log]\nlevel=abc\n", 4, true},
      {"[log]\nlevel=99999999999\n", 4, true},
      {"[log]\nlevel=4x\n", 4, true},
      {"[log\nlevel=1\n", 4, true},
  };
  int index = 0;
  for (const Case& c : kCases) {
    std::string folder = "level" + std::to_string(index++);
    std::string path = Folder(folder) + "/velk.cfg";
    if (c.text != nullptr) WriteFile(path, c.text);
    size_t errors_before = 0;
    for (size_t p = LogText().find("ReadLogLevel"); p != std::string::npos;
         p = LogText().find("ReadLogLevel", p + 1)) {
      ++errors_before;
    }
    EXPECT_EQ(ReadCfgLogLevel(path), c.level) << folder;
    size_t errors_after = 0;
    for (size_t p = LogText().find("ReadLogLevel"); p != std::string::npos;
         p = LogText().find("ReadLogLevel", p + 1)) {
      ++errors_after;
    }
    EXPECT_EQ(errors_after - errors_before, c.logged ? 1u : 0u) << folder;
  }
}

TEST_F(VelkCfgTest, UnreadableFileGivesTheDefaultLevel) {
  std::string folder = Folder("dir_cfg");
  std::filesystem::create_directory(folder + "/velk.cfg");  // A folder.
  EXPECT_EQ(ReadCfgLogLevel(folder + "/velk.cfg"), 4);
  VelkCfg cfg({folder + "/velk.cfg"});
  EXPECT_EQ(cfg.GetHttpProxy(), "");
  EXPECT_NE(
      LogText().find("[VelkCfg]Load, cannot read " + folder + "/velk.cfg"),
      std::string::npos);
}

}  // namespace
}  // namespace velk
