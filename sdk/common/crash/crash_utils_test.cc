/*
 * Checks the crash component's helpers for paths, folders, identifiers, versions, formatting and
 * settings through their results, often with tables of inputs that name the failing case. Several
 * cases rest on the surroundings: the test program's own name and folder, built libraries beside
 * it and files in the test data folder. The tests of the text asked ahead share global counters
 * and a global event with the asking functions they pass in, so each resets that state before it
 * starts. The test that changes the environment puts it back for those that follow.
 */
#include "sdk/common/crash/crash_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/module.h"
#include "platform/paths.h"
#include "platform/sync_event.h"
#include "sdk/common/crash/crash_test_support.h"
#include "sdk/common/log_test_support.h"
#include "sdk/common/string_util.h"

namespace velk::crash {
namespace {

namespace fs = std::filesystem;

// Both "/" and "\" end a folder here, and only dots after the last of them count: "/games.d/tool"
// gives "tool", while "run.main.exe" is cut to "run".
TEST(CrashUtilsTest, ExeBaseNameIsCutAtTheFirstDot) {
  struct Case {
    const char16_t* path;
    const char16_t* base;
  } kCases[] = {
      {u"/games/tool.main", u"tool"},       {u"/games/tool", u"tool"},
      {u"/games/run.main.exe", u"run"},     {u"tool.main", u"tool"},
      {u"D:\\Games\\run.main.exe", u"run"}, {u"/games.d/tool", u"tool"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ExeBaseNameOf(c.path), c.base) << WideToUtf8(c.path);
  }
  // Ties the test to its program's file name: renaming the test binary breaks this line.
  EXPECT_EQ(GetExeBaseName(), u"velk_crash_test");
  EXPECT_EQ(GetExePath(), Utf8ToWide(platform::ExecutablePath()));
}

TEST(CrashUtilsTest, ModuleFoldersComeFromTheLoadedImage) {
  EXPECT_EQ(GetModuleFolder(nullptr), Utf8ToWide(platform::ExecutableDir()));
  // Linked into this program, the component's module is the program.
  EXPECT_EQ(GetThisModuleFolder(), Utf8ToWide(platform::ExecutableDir()));
  // TestBinDir is linked into this program, so its address lies in the module that makes the call.
  EXPECT_EQ(GetCallerModule(), platform::ModuleContaining(
                                   reinterpret_cast<const void*>(&TestBinDir)));
  std::string library = TestBinDir() + "/libvelk_crash_versioned_module.so";
  platform::ModuleHandle module = platform::LoadModule(library);
  ASSERT_NE(module, nullptr);
  // An address inside the library leads back to its module, which shows the folder comes from the
  // loaded image and not from the handle LoadModule gave.
  const void* symbol =
      platform::GetModuleExport(module, "VersionedModuleMarker");
  ASSERT_NE(symbol, nullptr);
  EXPECT_EQ(GetModuleFolder(platform::ModuleContaining(symbol)),
            Utf8ToWide(TestBinDir()));
  // Freed last, because the lookup above needs the image that holds `symbol` still loaded.
  platform::FreeModule(module);
}

TEST(CrashUtilsTest, CreateDirectoryPathMakesEveryMissingFolder) {
  testing::ScopedTempDir temp;
  // Only "a" exists beforehand, so one call has to make both "b" and "c".
  fs::create_directory(temp.path() + "/a");
  EXPECT_TRUE(CreateDirectoryPath(Utf8ToWide(temp.path()) + u"/a/b/c"));
  EXPECT_TRUE(fs::is_directory(temp.path() + "/a/b/c"));
  // A path that exists in full already counts as success.
  EXPECT_TRUE(CreateDirectoryPath(Utf8ToWide(temp.path()) + u"/a/b/c"));
  // A backslash is part of a name here, never a separator.
  EXPECT_TRUE(CreateDirectoryPath(Utf8ToWide(temp.path()) + u"/x\\y"));
  EXPECT_TRUE(fs::is_directory(temp.path() + "/x\\y"));
  // Had the backslash separated folders, "x" would now exist with "y" inside it.
  EXPECT_FALSE(fs::exists(temp.path() + "/x"));
  // A file where a folder must go.
  std::ofstream(temp.path() + "/file") << "x";
  EXPECT_FALSE(CreateDirectoryPath(Utf8ToWide(temp.path()) + u"/file/sub"));
  EXPECT_FALSE(CreateDirectoryPath(u""));
  // A relative path is one folder: its parent must exist.
  EXPECT_FALSE(CreateDirectoryPath(u"no_such_crash_parent_9f1e/child"));
  // The refused call must leave nothing behind in the working directory.
  EXPECT_FALSE(fs::exists("no_such_crash_parent_9f1e"));
}

TEST(CrashUtilsTest, LocalAppDataFolderFollowsXdg) {
  testing::ScopedTempDir temp;
  // An unset variable and an empty one are both kept as "", and both end up unset again below.
  std::string saved =
      std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  std::string data_home = temp.path() + "/share";
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  // The old content shows that the result replaces the text and is not appended to it.
  std::u16string folder = u"stale";
  EXPECT_EQ(GetLocalAppDataFolder(&folder), 0);
  EXPECT_EQ(folder, Utf8ToWide(data_home));
  EXPECT_TRUE(fs::is_directory(data_home));
  // The environment belongs to the whole process. The checks above are EXPECTs, which do not end
  // the test, so a failed one still reaches this restore.
  if (saved.empty())
    unsetenv("XDG_DATA_HOME");
  else
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(CrashUtilsTest, TextHelpers) {
  // The "?" of a leading "\\?\" prefix is no wildcard; a "*" or "?" later in the path is.
  struct WildcardCase {
    const char16_t* path;
    bool wildcard;
  } kWildcards[] = {
      {u"\\\\?\\C:\\x", false}, {u"C:\\x\\*.dmp", true},
      {u"/logs/a?.txt", true},  {u"/logs/a.txt", false},
      {u"\\\\?\\", false},
  };
  for (const auto& c : kWildcards) {
    EXPECT_EQ(HasWildcard(c.path), c.wildcard) << WideToUtf8(c.path);
  }
  // Only the six ASCII blanks are trimmed: the no-break space U+00A0 and the ideographic space
  // U+3000 stay, and so do blanks inside the text.
  struct TrimCase {
    std::u16string text, left, right;
  } kTrims[] = {
      {u"abc", u"abc", u"abc"},
      {u" \t\n\v\f\r", u"", u""},
      {u"\r\n a b \t", u"a b \t", u"\r\n a b"},
      {u"\u00a0x\u3000", u"\u00a0x\u3000", u"\u00a0x\u3000"},
      {u"", u"", u""},
  };
  for (const auto& c : kTrims) {
    std::u16string left = c.text, right = c.text;
    TrimLeft(&left);
    TrimRight(&right);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(right, c.right);
  }
  // Despite the name, the result has forward slashes: "\" becomes "/", and a "/" already there
  // stays.
  std::u16string path = u"C:\\a/b\\c.txt";
  ToBackslashes(&path);
  EXPECT_EQ(path, u"C:/a/b/c.txt");
}

TEST(CrashUtilsTest, GuidTextIsAnUpperCaseVersion4Guid) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::u16string wide = u"old";
    std::string narrow = "old";
    ASSERT_EQ(CreateGuidText(&wide, &narrow), 0);
    ASSERT_EQ(narrow.size(), 36u);
    EXPECT_EQ(Utf8ToWide(narrow), wide);
    for (size_t k = 0; k < narrow.size(); ++k) {
      char c = narrow[k];
      // The groups have 8, 4, 4, 4 and 12 digits, which puts the dashes at 8, 13, 18 and 23.
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(c, '-');
      } else {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << narrow;
      }
    }
    // Index 14 starts the third group and holds the version. Index 19 starts the fourth, where the
    // two top variant bits are 1 and 0, leaving 8, 9, A or B.
    EXPECT_EQ(narrow[14], '4') << narrow;
    EXPECT_NE(std::string("89AB").find(narrow[19]), std::string::npos)
        << narrow;
    seen.insert(narrow);
  }
  EXPECT_EQ(seen.size(), 50u);
  std::string only_narrow;
  // Either output may be null; the other is still filled.
  EXPECT_EQ(CreateGuidText(nullptr, &only_narrow), 0);
  EXPECT_EQ(only_narrow.size(), 36u);
}

TEST(CrashUtilsTest, MacAddressTextIsNeverAllZero) {
  // The result depends on the machine, so a host without a usable adapter skips the test rather
  // than failing it.
  std::string mac = GetMacAddressText();
  if (mac.empty()) GTEST_SKIP() << "no adapter with a hardware address";
  EXPECT_EQ(mac.size() % 2, 0u);
  EXPECT_NE(mac.find_first_not_of('0'), std::string::npos);
  EXPECT_EQ(mac.find_first_not_of("0123456789abcdef"), std::string::npos)
      << mac;
}

// Each answer of the asking function differs from the one before, so a take
// shows whether it got the prefetched answer or asked anew.
int g_asked = 0;
std::string AskCounted() { return "answer " + std::to_string(++g_asked); }

// The counter tells who asked: the first take makes it 1, the two prefetches 2 and 3, the next
// take hands out answer 3 without asking, and the last one asks for answer 4.
TEST(CrashUtilsTest, TextAskedAheadIsHandedOutOnce) {
  g_asked = 0;
  TextAskedAhead ahead(&AskCounted);
  EXPECT_EQ(ahead.Take(), "answer 1");  // nothing kept: asked now
  ahead.Prefetch();
  ahead.Prefetch();  // the later answer replaces the earlier
  EXPECT_EQ(g_asked, 3);
  EXPECT_EQ(ahead.Take(), "answer 3");
  EXPECT_EQ(g_asked, 3);
  EXPECT_EQ(ahead.Take(), "answer 4");  // taken already: asked again
}

// A take that comes while the prefetch is still asking gets that answer
// when it comes, and does not ask a second time beside it.
platform::SyncEvent* g_release_ask = nullptr;
std::atomic<int> g_slow_asks{0};
// Counts before it blocks, so a nonzero count tells the test that the prefetch is inside the
// asking function.
std::string AskSlowly() {
  ++g_slow_asks;
  g_release_ask->Wait();
  return "slow answer";
}

TEST(CrashUtilsTest, TakeDuringAPrefetchWaitsForItsAnswer) {
  // A manual-reset event stays set, so a mistaken second ask would return and show up in the final
  // count instead of hanging the test.
  platform::SyncEvent release(/*manual_reset=*/true, /*initially_set=*/false);
  g_release_ask = &release;
  g_slow_asks = 0;
  TextAskedAhead ahead(&AskSlowly);
  // The take may start only once the count has moved; before that it could come first and ask for
  // itself.
  std::thread prefetch([&ahead] { ahead.Prefetch(); });
  while (g_slow_asks == 0) std::this_thread::yield();
  std::atomic<bool> taken{false};
  std::string got;
  std::thread take([&] {
    got = ahead.Take();
    taken = true;
  });
  // Gives the take time to return wrongly. If its thread starts late, the check below still
  // passes, so a slow machine causes no false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(taken) << "the take waits for the prefetch under way";
  release.Set();
  take.join();
  prefetch.join();
  // Read only after the join, which makes the other thread's write to `got` visible here.
  EXPECT_EQ(got, "slow answer");
  EXPECT_EQ(g_slow_asks, 1);
  // The event is a local of this test, so the global pointer must not outlive it.
  g_release_ask = nullptr;
}

TEST(CrashUtilsTest, ProductVersionOnlyForFilesWithAVersionRecord) {
  EXPECT_EQ(GetModuleProductVersion(Utf8ToWide(
                TestBinDir() + "/libvelk_crash_versioned_module.so")),
            u"2.3.4.5");
  std::u16string sdk = GetModuleProductVersion(
      Utf8ToWide(TestBinDir() + "/libvelk_sdk_lumora_platform.so"));
  EXPECT_FALSE(sdk.empty());
  // Checks the form alone, four numbers with three dots between them, so the library's version can
  // change freely.
  EXPECT_EQ(std::count(sdk.begin(), sdk.end(), u'.'), 3);
  EXPECT_EQ(GetModuleProductVersion(GetExePath()), u"");
  EXPECT_EQ(GetModuleProductVersion(Utf8ToWide(
                std::string(VELK_CRASH_TESTDATA) + "/watch_plain.ini")),
            u"");
  EXPECT_EQ(GetModuleProductVersion(u"/no/such/file.so"), u"");
}

TEST(CrashUtilsTest, FormatHelpersCutAt1023) {
  std::u16string wide;
  // 2.25 lies exactly between 2.2 and 2.3 and goes to the even digit, then is padded to five
  // places.
  FormatWString(&wide, u"%s|%d|%5.1f|%-4x|%c|%lu|%%", u"text", -3, 2.25, 255u,
                u'Z', 7ul);
  EXPECT_EQ(wide, u"text|-3|  2.2|ff  |Z|7|%");
  // Each "*" takes its width or precision from the arguments; the negative precision -1 counts as
  // none, so "all" comes out whole.
  FormatWString(&wide, u"[%*d|%.*s|%-*s|%.*s|%c%%]", 4, 7, 2, u"abc", 3, u"x",
                -1, u"all", u'\u00e9');
  EXPECT_EQ(wide, u"[   7|ab|x  |all|\u00e9%]");
  // A null string prints as "(null)" instead of being read.
  FormatWString(&wide, u"%s and %5s", static_cast<const char16_t*>(nullptr),
                u"ab");
  EXPECT_EQ(wide, u"(null) and    ab");
  std::string narrow;
  FormatString(&narrow, "%s-%llu", "id", 12345678901234ULL);
  EXPECT_EQ(narrow, "id-12345678901234");
  std::u16string long_wide(2000, u'w');
  // One of the 1,024 units goes to the terminator, which leaves 1,023 of the 2,000.
  FormatWString(&wide, u"%s", long_wide.c_str());
  EXPECT_EQ(wide.size(), 1023u);
  std::string long_narrow(2000, 'n');
  FormatString(&narrow, "%s", long_narrow.c_str());
  EXPECT_EQ(narrow.size(), 1023u);
}

TEST(CrashUtilsTest, BuiltinLanguageVersion) {
  EXPECT_EQ(GetBuiltinLangVersion(), u"1002");
}

TEST(CrashUtilsTest, WatchThreadSettingFromTheEncipheredFile) {
  struct Case {
    const char* file;
    int value;
  } kCases[] = {
      {"watch_hex.ini", 0x10},  // "[velkcrashsender]" in other letter case
      {"watch_decimal.ini", 3},
      {"watch_1a.ini", 0},         // characters after the number
      {"watch_plain.ini", 0},      // plain INI text, never enciphered
      {"watch_other_key.ini", 0},  // enciphered, the key is missing
      {"no_such_file.ini", 0},
  };
  // An unusable file is not told apart from a setting of 0: both read as 0.
  for (const Case& c : kCases) {
    std::string path = std::string(VELK_CRASH_TESTDATA) + "/" + c.file;
    EXPECT_EQ(ReadUseWatchThread(Utf8ToWide(path)), c.value) << c.file;
  }
  testing::ScopedTempDir temp;
  std::ofstream(temp.path() + "/empty.ini").close();
  EXPECT_EQ(ReadUseWatchThread(Utf8ToWide(temp.path()) + u"/empty.ini"), 0);
  // No settings file beside this program: off.
  EXPECT_FALSE(IsWatchThreadEnabled());
}

// The whole text must be a number: "1a" and a bare "0x" give 0. "0X1f" is 16 + 15 = 31, a decimal
// may be negative, and a value too large for an int gives 0 rather than the nearest limit.
TEST(CrashUtilsTest, WatchThreadValueParsing) {
  struct Case {
    const char* text;
    int value;
  } kCases[] = {
      {"0x10", 16}, {"0X1f", 31}, {"12", 12}, {"1a", 0},  {"0x", 0},
      {"", 0},      {"x1", 0},    {"0", 0},   {"-2", -2}, {"99999999999", 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ParseWatchThreadValue(c.text), c.value) << c.text;
  }
}

}  // namespace
}  // namespace velk::crash
