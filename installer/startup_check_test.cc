// The start-up check in this process (with a stand-in helper for the answers
// the real one never gives) and on copies of setup carrying blocks written by
// quarvel_pack, the way a built installer starts.
#include "installer/startup_check.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "installer/carried_images.h"
#include "installer/kit/journal.h"
#include "installer/module_lookup.h"
#include "installer/template_fields.h"
#include "installer/test_support.h"
#include "installer_helper/md5_text.h"
#include "platform/code_file.h"

namespace setup {
namespace {

using testing::BinDir;
using testing::Bytes;
using testing::ReadAll;
using testing::TempFolder;
using testing::WriteAll;

// The box text expected when the core library gives no entry. The case without the export expects
// the same 0 although that library does load, so the number stands for the missing entry and not
// for the module.
const std::string kCoreNotLoaded =
    std::string("CALL_句柄：0\r\n请关闭杀毒软件或文件损坏") + kUnloadableHelp;

// Each line must be one JSON object; a line that does not parse throws and fails the test. Entries
// for other calls are skipped, and the texts keep the order in which the boxes were shown.
std::vector<std::string> BoxTexts(const std::vector<std::string>& lines) {
  std::vector<std::string> texts;
  for (const std::string& line : lines) {
    nlohmann::json entry = nlohmann::json::parse(line);
    if (entry["call"] == "MessageBox") {
      // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
      // stand in a function that returns one.
      EXPECT_EQ(entry["icon"], "error") << line;
      EXPECT_EQ(entry["title"], "") << line;
      texts.push_back(entry["text"]);
    }
  }
  return texts;
}

TEST(CarriedHelperTest, IsTheBuiltLibraryByteForByte) {
  std::vector<uint8_t> built = ReadAll(BinDir() + "/libQuarvel.so");
  // Without this, a missing library and an empty carried image would compare as equal.
  ASSERT_FALSE(built.empty());
  std::span<const uint8_t> carried = CarriedHelperImage();
  // The four-iterator form also compares the lengths, so a carried image that is only a prefix of
  // the library fails.
  EXPECT_TRUE(
      std::equal(carried.begin(), carried.end(), built.begin(), built.end()));
  std::optional<std::string> written =
      velk::platform::WriteCodeFile(carried, "TempSystem.%Setup%");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(ReadAll(*written), built);
  // For this second library only the length is compared, not the bytes.
  EXPECT_EQ(ReadAll(BinDir() + "/libStackBlur.so").size(),
            CarriedBlurImage().size());
}

// A file that loads but lacks the export answers a module and an entry of 0; a file that does not
// load must answer 0 for both.
TEST(LoadCoreLibraryTest, AnswersTheEntryOfASharedObjectOnly) {
  TempFolder folder;
  WriteAll(folder.Path("garbage.so"), Bytes("not a library at all"));
  struct Case {
    std::string path;
    bool loads;
    const char* entry;  // the export the entry must be, or null for none
  } kCases[] = {
      {BinDir() + "/libSetup_Call_VNR.so", true, "CoreLibraryEntry"},
      {BinDir() + "/libSetup_Call_VNR_without_entry.so", true, nullptr},
      {folder.Path("garbage.so"), false, nullptr},
      {std::string(QUARVEL_TESTDATA) + "/plain.exe", false, nullptr},
      {folder.Path("missing.so"), false, nullptr},
  };
  for (const Case& c : kCases) {
    // Starts as a non-zero value, so the cases that must not load pass only if LoadCoreLibrary
    // itself writes 0 here.
    uintptr_t module = 12345;
    uintptr_t entry = LoadCoreLibrary(c.path, &module);
    EXPECT_EQ(module != 0, c.loads) << c.path;
    uintptr_t expected = 0;
    // The export is looked up again in the module just loaded, since its address differs from run
    // to run.
    if (c.entry != nullptr) expected = FindExportByName(module, c.entry);
    EXPECT_EQ(entry, expected) << c.path;
    if (c.entry != nullptr) {
      // Were the lookup to answer 0 both times, the comparison above would hold for a missing
      // export, so the entry must also be non-zero.
      EXPECT_NE(entry, 0u);
    }
  }
}

class StandInHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = ReadAll(BinDir() + "/libsetup_test_helper.so");
    ASSERT_FALSE(image_.empty());
    kit::Journal::Get().Redirect("");
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a setting left behind would steer the
    // helper in later tests. Unset, the helper answers 1 and hands over no Res.
    unsetenv("SETUP_TEST_CHECK_ANSWER");
    unsetenv("SETUP_TEST_RES_BYTES");
  }

  StartupCheckOptions Options(bool preview, const std::string& folder) {
    StartupCheckOptions options;
    options.helper_image = image_;
    // Captured by value: the lambda is called after this function has returned and its parameter
    // is gone.
    options.preview_mode = [preview] { return preview; };
    options.installer_folder = folder;
    return options;
  }

  std::vector<uint8_t> image_;
};

// Answers around 1 and negative ones must all give kCheckFailed and leave the core entry at 0. The
// check itself shows no box for them; the box with kCheckFailedText is seen in the runs of setup
// further down.
TEST_F(StandInHelperTest, OnlyTheAnswerOnePasses) {
  for (const char* answer : {"0", "2", "-1", "-999", "-20", "-3"}) {
    setenv("SETUP_TEST_CHECK_ANSWER", answer, 1);
    StartupState state;
    EXPECT_EQ(LoadHelperAndCheckIntegrity(&state, Options(false, BinDir())),
              StartupOutcome::kCheckFailed)
        << answer;
    EXPECT_EQ(state.core_entry, 0u);
  }
  EXPECT_TRUE(BoxTexts(kit::Journal::Get().Lines()).empty());
}

// One byte below the limit of 100. The box text ends in the two lengths written side by side: 99
// for the Res, then 0 for the BiD, which the helper does not hand over here, giving "990".
TEST_F(StandInHelperTest, ResShorterThanAHundredBytesEnds) {
  setenv("SETUP_TEST_CHECK_ANSWER", "1", 1);
  setenv("SETUP_TEST_RES_BYTES", "99", 1);
  StartupState state;
  EXPECT_EQ(LoadHelperAndCheckIntegrity(&state, Options(false, BinDir())),
            StartupOutcome::kEnded);
  EXPECT_EQ(BoxTexts(kit::Journal::Get().Lines()),
            std::vector<std::string>{std::string("QAQ.缘分。\r\n990") +
                                     kSmallResHelp});
}

// The image opens with the ELF magic, so a look at the first four bytes would accept it; the load
// has to fail and end the start with a box.
TEST_F(StandInHelperTest, AnUnloadableHelperEnds) {
  StartupState state;
  StartupCheckOptions options = Options(false, BinDir());
  // The literal is split after \x7f because a hex escape takes in all hex digits that follow, and
  // the E of ELF is one.
  std::vector<uint8_t> garbage = Bytes(
      "\x7f"
      "ELF but nothing else");
  options.helper_image = garbage;
  EXPECT_EQ(LoadHelperAndCheckIntegrity(&state, options),
            StartupOutcome::kEnded);
  EXPECT_EQ(state.helper_module, 0u);
  EXPECT_EQ(BoxTexts(kit::Journal::Get().Lines()),
            std::vector<std::string>{
                std::string("Res_句柄：0\r\n请关闭杀毒软件或文件损坏") +
                kUnloadableHelp});
}

// In preview mode a failing answer does not stop the start: with -999 and with 0 the core library
// is taken from the installer's folder instead of from a BiD block.
TEST_F(StandInHelperTest, PreviewTakesTheCoreLibraryBesideTheInstaller) {
  TempFolder beside, empty;
  std::filesystem::copy_file(BinDir() + "/libSetup_Call_VNR.so",
                             beside.Path("libSetup_Call_VNR.so"));
  for (const char* answer : {"-999", "0"}) {
    setenv("SETUP_TEST_CHECK_ANSWER", answer, 1);
    StartupState state;
    EXPECT_EQ(LoadHelperAndCheckIntegrity(&state, Options(true, beside.path())),
              StartupOutcome::kPassed);
    EXPECT_NE(state.core_entry, 0u);
    EXPECT_EQ(state.core_entry,
              FindExportByName(state.core_module, "CoreLibraryEntry"));
  }
  // The environment still holds the loop's last answer, "0". Now the folder has no library, so the
  // same answer ends the start with a box. Its text says Setup_Call_VNR.dll, whatever the file is
  // called on this platform.
  StartupState state;
  EXPECT_EQ(LoadHelperAndCheckIntegrity(&state, Options(true, empty.path())),
            StartupOutcome::kEnded);
  EXPECT_EQ(
      BoxTexts(kit::Journal::Get().Lines()),
      std::vector<std::string>{
          "Setup_Call_VNR.dll,文件不存在或无效\r\n请关闭杀毒软件或文件损坏"});
}

TEST(PreviewWithTheRealHelperTest, NoBlocksTakeTheLibraryBeside) {
  // This test program carries no blocks: the real helper answers -999.
  TempFolder beside;
  std::filesystem::copy_file(BinDir() + "/libSetup_Call_VNR.so",
                             beside.Path("libSetup_Call_VNR.so"));
  // The default options bring the real helper; only the mode and the folder are replaced.
  StartupCheckOptions options = DefaultStartupCheckOptions();
  options.preview_mode = [] { return true; };
  options.installer_folder = beside.path();
  StartupState state;
  EXPECT_EQ(LoadHelperAndCheckIntegrity(&state, options),
            StartupOutcome::kPassed);
  // The folder still holds the library, so the mode alone turns the pass into a failed check.
  options.preview_mode = [] { return false; };
  StartupState normal;
  EXPECT_EQ(LoadHelperAndCheckIntegrity(&normal, options),
            StartupOutcome::kCheckFailed);
}

// A copy of setup with blocks appended by quarvel_pack, run in a folder of
// its own with its own journal and temporary folder.
class BuiltInstallerTest : public ::testing::Test {
 protected:
  // The defaults describe an intact installer; a test changes just the member it is about.
  struct Blocks {
    bool key = true;
    // 150 bytes clear the limit of 100, so the run gets as far as the core library, which then
    // refuses these bytes as a template.
    std::vector<uint8_t> res = std::vector<uint8_t>(150, 'r');
    std::optional<std::string> md5;  // the MD5 text of res unless given
    bool with_md5 = true;
    std::optional<std::vector<uint8_t>> bid;  // the stand-in core library
  };

  // Copies setup to `name` in the test's folder and appends the blocks in the order Key, Res, Md5,
  // BiD. The name must be new within a test, since copy_file throws when the target exists.
  std::string MakeInstaller(const Blocks& blocks, const std::string& name) {
    std::string setup = folder_.Path(name);
    std::filesystem::copy_file(BinDir() + "/setup", setup);
    std::string pack = BinDir() + "/quarvel_pack";
    std::string key = folder_.Path("key.txt");
    // The key file holds the same text as the Key block, so the blocks written with it match the
    // key the installer carries.
    WriteAll(key, Bytes("k3y-of-the-test"));
    auto write = [&](const std::string& block, std::span<const uint8_t> payload,
                     bool keyed) {
      // Payload files are named after the block and overwritten by the next installer, so
      // installers must be made one after another.
      std::string file = folder_.Path(block + ".payload");
      WriteAll(file, payload);
      std::string command = pack + " write-block " + setup + " " + block + " " +
                            file + (keyed ? " --key-file " + key : "");
      // A failed ASSERT returns from the lambda only; the remaining blocks are still written and
      // the test is marked as failed.
      ASSERT_EQ(testing::RunCommand(command).status, 0) << command;
    };
    // The Key block is the one block written without the key file.
    if (blocks.key) write("Key", Bytes("k3y-of-the-test"), false);
    write("Res", blocks.res, true);
    if (blocks.with_md5)
      write("Md5", Bytes(blocks.md5.value_or(quarvel::Md5Text(blocks.res))),
            true);
    write("BiD",
          blocks.bid.value_or(ReadAll(BinDir() + "/libSetup_Call_VNR.so")),
          true);
    return setup;
  }

  std::string Command(const std::string& setup, const std::string& journal) {
    // Assignments in front of a shell command reach that command alone, so parallel runs can have
    // different journals without touching this process's environment.
    return "SETUP_KIT_JOURNAL=" + journal + " TMPDIR=" + tmp_.path() + " " +
           setup;
  }

  // The texts of the boxes the run showed; its exit status must be
  // `status` and its temporary folder untouched.
  std::vector<std::string> Run(const std::string& setup, int status = 0) {
    // Named after the installer, so runs of different installers do not mix their lines.
    std::string journal = setup + ".journal";
    testing::CommandRun run = testing::RunCommand(Command(setup, journal));
    EXPECT_EQ(run.status, status) << run.output;
    EXPECT_TRUE(tmp_.Names().empty());
    std::vector<std::string> lines;
    // The file is read twice, once for the pointer and once for the length. Both temporaries live
    // until the end of the whole declaration, so the pointer is still valid when the string copies
    // from it.
    std::istringstream in(
        std::string(reinterpret_cast<const char*>(ReadAll(journal).data()),
                    ReadAll(journal).size()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return BoxTexts(lines);
  }

  // What a run whose blocks pass the check shows: the core library was
  // loaded and given the Res, which it refuses, this test's Res being no
  // template (exit status 1).
  std::vector<std::string> RunLoaded(const std::string& setup) {
    // Status 1 comes from LoadTemplate, which ends the program with it after the core library's
    // refusal.
    return Run(setup, 1);
  }
  // This box needs an answer from the core library, so seeing it proves that the library was
  // loaded and called.
  const std::vector<std::string> kLoaded = {kTemplateRefusedText};

  TempFolder folder_, tmp_;
};

TEST_F(BuiltInstallerTest, BlocksThatFailTheCheckEndWithTheErrorCode) {
  // A bare copy of setup without any blocks fails like one with broken blocks, and the exit status
  // is 0 in both cases.
  std::string plain = folder_.Path("plain_setup");
  std::filesystem::copy_file(BinDir() + "/setup", plain);
  EXPECT_EQ(Run(plain), std::vector<std::string>{std::string(kCheckFailedText) +
                                                 kDamagedBlocksHelp});

  Blocks no_key;
  no_key.key = false;
  Blocks wrong_md5;
  // As long as a real MD5 text but not the one of the Res, so the comparison fails and not the
  // length.
  wrong_md5.md5 = std::string(32, 'A');
  Blocks no_md5;
  no_md5.with_md5 = false;
  int n = 0;
  for (const Blocks& blocks : {no_key, wrong_md5, no_md5}) {
    // The counter gives each copy its own name.
    EXPECT_EQ(Run(MakeInstaller(blocks, "setup" + std::to_string(n++))),
              std::vector<std::string>{std::string(kCheckFailedText) +
                                       kDamagedBlocksHelp});
  }
}

TEST_F(BuiltInstallerTest, IntactBlocksLoadTheCoreLibrary) {
  EXPECT_EQ(RunLoaded(MakeInstaller({}, "setup")), kLoaded);
}

TEST_F(BuiltInstallerTest, ASmallResShowsBothLengths) {
  Blocks blocks;
  blocks.res = std::vector<uint8_t>(99, 'r');
  blocks.bid = Bytes("0123456789abc");
  EXPECT_EQ(Run(MakeInstaller(blocks, "setup")),
            std::vector<std::string>{std::string("QAQ.缘分。\r\n9913") +
                                     kSmallResHelp});
}

// The Md5 block covers only the Res here, so the check passes and the failure comes from loading
// the library. All three kinds must show the same single box.
TEST_F(BuiltInstallerTest, ACoreLibraryThatIsNoSharedObjectWithAnEntryEnds) {
  std::vector<uint8_t> kinds[] = {
      Bytes(std::string(200, 'g')),                               // garbage
      ReadAll(std::string(QUARVEL_TESTDATA) + "/plain.exe"),      // PE image
      ReadAll(BinDir() + "/libSetup_Call_VNR_without_entry.so"),  // no entry
  };
  int n = 0;
  for (const auto& bid : kinds) {
    // An empty file would still count as a given BiD and test something other than the kind named
    // above.
    ASSERT_FALSE(bid.empty());
    Blocks blocks;
    blocks.bid = bid;
    EXPECT_EQ(Run(MakeInstaller(blocks, "setup" + std::to_string(n++))),
              std::vector<std::string>{kCoreNotLoaded});
  }
}

TEST_F(BuiltInstallerTest, TheExportEndsTheStartOfAnInstallerWithBlocks) {
  // The blocks pass the check: the export comes at the template's load,
  // before the core library sees the template.
  std::string setup = MakeInstaller({}, "setup");
  // The export looks for the Vardata library in the installer's folder, so it has to lie beside
  // setup.
  std::filesystem::copy_file(BinDir() + "/libVardata.so",
                             folder_.Path("libVardata.so"));
  std::string journal = setup + ".journal";
  // bash's exec -a starts setup with the quoted text as its argv[0]. The settings in front of bash
  // are inherited by the program that replaces it.
  testing::CommandRun run = testing::RunCommand(
      "SETUP_KIT_JOURNAL=" + journal + " TMPDIR=" + tmp_.path() +
      " bash -c 'exec -a \"Output configuration file,12345678901\" " + setup +
      "'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_FALSE(ReadAll(folder_.Path("Setup.TempSetup")).empty());
  std::vector<uint8_t> bytes = ReadAll(journal);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // No box at all: had the core library been given this Res, the refusal text would be here.
  EXPECT_TRUE(BoxTexts(lines).empty());
}

// The Md5 block covers the core library: a byte flipped in it or a file cut
// inside it ends with the check's box and its added line, and the damaged
// library is never loaded.
TEST_F(BuiltInstallerTest, ADamagedCoreLibraryFailsTheCheck) {
  std::vector<uint8_t> core = ReadAll(BinDir() + "/libSetup_Call_VNR.so");
  // Both kinds of damage are measured from the end of the file, where the BiD block was written
  // last. A library of more than 5000 bytes keeps the offsets 3000 and 2000 inside it.
  ASSERT_GT(core.size(), 5000u);
  Blocks covered;
  // Two MD5 texts joined, the Res first and the core library second; the default has the first one
  // only.
  covered.md5 = quarvel::Md5Text(covered.res) + quarvel::Md5Text(core);
  // The undamaged copy must pass first, or the failures below would prove nothing about the
  // damage.
  EXPECT_EQ(RunLoaded(MakeInstaller(covered, "intact")), kLoaded);
  const std::vector<std::string> failed = {std::string(kCheckFailedText) +
                                           kDamagedBlocksHelp};
  std::string flipped = MakeInstaller(covered, "flipped");
  std::vector<uint8_t> bytes = ReadAll(flipped);
  // Flipping one bit always changes the byte, whatever its value, and leaves the file length
  // alone.
  bytes[bytes.size() - 3000] ^= 0x01;
  WriteAll(flipped, bytes);
  EXPECT_EQ(Run(flipped), failed);
  int n = 0;
  // The cut is tried with and without the core library's MD5: a shortened file has to fail even
  // when the Md5 block covers the Res alone.
  for (const Blocks& blocks : {covered, Blocks{}}) {
    std::string cut = MakeInstaller(blocks, "cut" + std::to_string(n++));
    bytes = ReadAll(cut);
    bytes.resize(bytes.size() - 2000);
    WriteAll(cut, bytes);
    EXPECT_EQ(Run(cut), failed);
  }
}

TEST_F(BuiltInstallerTest, TwoInstallersAtOncePass) {
  // Both are made before the threads start, because MakeInstaller reuses the same key and payload
  // files.
  std::string first = MakeInstaller({}, "first");
  std::string second = MakeInstaller({}, "second");
  std::vector<std::string> a, b;
  // Each thread writes its own vector, and both are read only after the joins.
  std::thread one([&] { a = RunLoaded(first); });
  std::thread two([&] { b = RunLoaded(second); });
  one.join();
  two.join();
  EXPECT_EQ(a, kLoaded);
  EXPECT_EQ(b, kLoaded);
}

TEST(CodeFileTest, ThePrivateFolderIsOursAndGoneAtExit) {
  TempFolder tmp;
  // The folder is to vanish when a process exits, so a child does the writing and the parent looks
  // afterwards.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Set in the child alone; the parent's TMPDIR stays as it was.
    setenv("TMPDIR", tmp.path().c_str(), 1);
    std::vector<uint8_t> bytes = Bytes("code");
    std::optional<std::string> path = velk::platform::WriteCodeFile(
        bytes, "x", velk::platform::CodeFilePlace::kPrivateFolder);
    struct stat folder {};
    // `path` is tested first, so it is not dereferenced when nothing was written. Mode 0700 means
    // that no other user can list or enter the folder.
    bool ok = path && ReadAll(*path) == bytes &&
              stat(std::filesystem::path(*path).parent_path().c_str(),
                   &folder) == 0 &&
              (folder.st_mode & 0777) == 0700;
    // std::exit runs the exit handlers but not the destructor of the local `tmp`. The outer folder
    // is therefore left for the parent, and only the private folder's own clean-up can have
    // emptied it.
    std::exit(ok ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status, so WIFEXITED is asked first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(tmp.Names().empty());
}

// Empty input answers no path at all, not the path of an empty file.
TEST(CodeFileTest, EmptyCodeIsNotWritten) {
  EXPECT_FALSE(velk::platform::WriteCodeFile({}, "x").has_value());
}

}  // namespace
}  // namespace setup
