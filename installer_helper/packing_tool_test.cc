/*
 * Runs the packing tool in process, through RunPackingTool with string streams, and checks exit
 * status, messages and the files it leaves. Tests write small inputs into a temporary folder, run
 * write-block, read-block, check or build on them, and compare the outcome with the library's own
 * reader or with the bytes on disk. Some damage a finished file and expect the check to notice.
 * Messages are matched in part, so those words are held fixed by these tests.
 */
#include "installer_helper/packing_tool.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>

#include "installer_helper/md5_text.h"
#include "installer_helper/named_data_block.h"
#include "installer_helper/test_files.h"
#include "installer_helper/version_script.h"

namespace quarvel {
namespace {

using testing::Bytes;
using testing::ReadAll;
using testing::TempFolder;
using testing::Testdata;

// The streams are kept apart because commands differ: a check result goes to `out` even when it
// failed, while a failed build reports on `err`.
struct ToolRun {
  int code;
  std::string out;
  std::string err;
};

ToolRun Tool(std::vector<std::string> args) {
  std::ostringstream out, err;
  int code = RunPackingTool(args, out, err);
  return {code, out.str(), err.str()};
}

TEST(PackingToolTest, HelpAndBadCommandLines) {
  for (auto args : {std::vector<std::string>{"--help"},
                    std::vector<std::string>{"build", "--help"}}) {
    ToolRun help = Tool(args);
    EXPECT_EQ(help.code, kToolOk);
    EXPECT_NE(help.out.find("write-block"), std::string::npos);
  }
  // The paths in these cases need not exist: the command line is refused before a file is opened.
  // "--key" stands last on its line and is still called unknown, as the name is checked before the
  // value; "--keyfile=k" is reported without its "=k".
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } kCases[] = {
      {{}, "no command"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"write-block", "a", "b"}, "needs FILE NAME PAYLOAD_FILE"},
      {{"read-block", "a", "b", "c", "--key"}, "unknown option --key"},
      {{"read-block", "a", "b", "c", "--key-file"}, "needs a value"},
      {{"read-block", "a", "b", "c", "--keyfile=k"},
       "unknown option --keyfile"},
      {{"check"}, "check needs FILE"},
      {{"build", "--template", "t"}, "build needs --output"},
      {{"build", "--template", "t", "--output", "o", "--version", "Colour=x"},
       "known NAME"},
  };
  for (const Case& c : kCases) {
    ToolRun run = Tool(c.args);
    EXPECT_EQ(run.code, kToolUsage) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

TEST(PackingToolTest, WrittenBlockReadsBackUnderTheKeyFromItsFile) {
  TempFolder dir;
  std::string exe = dir.Write("setup.exe", "MZ");
  std::string payload = dir.Write("payload.bin", "payload bytes");
  std::string key = dir.Write("key.txt", "tool key\n");
  ASSERT_EQ(Tool({"write-block", exe, "Res", payload, "--key-file", key}).code,
            kToolOk);
  std::vector<uint8_t> read;
  // Read through the library with the bare key text, which shows that the tool dropped the line
  // break of key.txt; a key with the break in it would not find the block.
  ASSERT_TRUE(ReadNamedDataBlock(exe, "Res", &read, "tool key"));
  EXPECT_EQ(read, Bytes("payload bytes"));

  // The option reads the same with its value after "=".
  std::string out = dir.Path("out.bin");
  ASSERT_EQ(Tool({"read-block", exe, "Res", out, "--key-file=" + key}).code,
            kToolOk);
  EXPECT_EQ(ReadAll(out), Bytes("payload bytes"));
  // With no key file the default key is used; the name enciphers to other bytes under it, so the
  // block is not found.
  ToolRun wrong_key = Tool({"read-block", exe, "Res", dir.Path("x")});
  EXPECT_EQ(wrong_key.code, kToolFailed);
  EXPECT_NE(wrong_key.err.find("no block Res"), std::string::npos);
}

// These command lines are understood, but the jobs fail. The missing target is given a Res block,
// whose file is not read beforehand, so it is the append that reports it. The final comparison
// shows that the refused writes left `exe` alone.
TEST(PackingToolTest, FailuresSayWhatWentWrong) {
  TempFolder dir;
  std::string exe = dir.Write("setup.exe", "MZ");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } kCases[] = {
      {{"write-block", dir.Path("none.exe"), "Res", exe}, "cannot append"},
      {{"write-block", exe, "Res", dir.Path("none.bin")}, "cannot read"},
      {{"write-block", exe, "Res", dir.Write("empty.bin", "")}, "empty"},
      {{"check", exe}, "check result -999"},
      {{"build", "--template", dir.Path("none.exe"), "--output",
        dir.Path("o.exe")},
       "build result -3"},
  };
  for (const Case& c : kCases) {
    ToolRun run = Tool(c.args);
    EXPECT_EQ(run.code, kToolFailed) << c.message;
    EXPECT_NE((run.out + run.err).find(c.message), std::string::npos)
        << run.out << run.err;
  }
  EXPECT_EQ(ReadAll(exe), Bytes("MZ"));
}

// Key and MD5 files written by an editor end in a line break; the blocks
// hold the text without it, so the check passes instead of missing the Md5.
TEST(PackingToolTest, BlocksFromTextFilesEndingInALineBreakPassTheCheck) {
  // key.txt serves twice, as the payload of the Key block and as the key file. Both readings drop
  // "\r\n", so the stored key and the sealing key agree. res.ini keeps its line break, which is
  // why the MD5 is taken over "[Setup]\n".
  TempFolder dir;
  std::string exe = dir.Write("setup.exe", "MZ");
  std::string key = dir.Write("key.txt", "text key\r\n");
  std::string res = dir.Write("res.ini", "[Setup]\n");
  std::string md5 = dir.Write("res.md5", Md5Text(Bytes("[Setup]\n")) + "\n");
  // The Key block itself is sealed with the default key.
  ASSERT_EQ(Tool({"write-block", exe, "Key", key}).code, kToolOk);
  for (auto [name, payload] : {std::pair{"Res", res}, {"Md5", md5}}) {
    ToolRun run = Tool({"write-block", exe, name, payload, "--key-file", key});
    ASSERT_EQ(run.code, kToolOk) << name << run.err;
  }
  ToolRun check = Tool({"check", exe});
  EXPECT_EQ(check.code, kToolOk) << check.out;
  EXPECT_NE(check.out.find("check result 1"), std::string::npos) << check.out;
}

TEST(PackingToolTest, Md5TextThatCanNeverMatchIsRefusedWithTheRule) {
  TempFolder dir;
  std::string exe = dir.Write("setup.exe", "MZ");
  std::string upper = Md5Text(Bytes("x"));
  std::string lower = upper;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  // The texts fail one rule at a time: 32 + 2 + 7 = 41 is the length of a line with a file name
  // once its break is dropped, and 31 digits plus "G" have the right length, so they get as far as
  // the character test.
  struct Case {
    std::string text;
    const char* why;
  } kCases[] = {
      {lower + "\n", "lower-case letters"},
      {upper.substr(0, 31), "this one has 31"},
      {upper + "  res.ini\n", "this one has 41"},
      {upper.substr(0, 31) + "G", "other characters"},
  };
  for (const Case& c : kCases) {
    ToolRun run = Tool({"write-block", exe, "Md5", dir.Write("m.md5", c.text)});
    EXPECT_EQ(run.code, kToolFailed) << c.why;
    EXPECT_NE(run.err.find("32 upper-case hexadecimal"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
  }
  EXPECT_EQ(ReadAll(exe), Bytes("MZ"));
  EXPECT_NE(Tool({"--help"}).out.find("UPPER-CASE"), std::string::npos);
}

// Blocks written one by one: an Md5 block in the 32-character form covers
// the core library too once the file holds it, so a damaged BiD fails the
// check, whichever of the two was written first.
TEST(PackingToolTest, AnMd5BlockWrittenByHandCoversTheCoreLibrary) {
  TempFolder dir;
  std::string key = dir.Write("key.txt", "text key");
  std::string res = dir.Write("res.json", "{}");
  std::string bid = dir.Write("core.so", std::string(4000, 'b'));
  std::string md5 = dir.Write("res.md5", Md5Text(Bytes("{}")) + "\n");
  // The Key block is written without this helper, because the check opens it with the default key
  // and takes the key for the other blocks from it.
  auto write = [&](const std::string& exe, const char* name,
                   const std::string& payload) {
    return Tool({"write-block", exe, name, payload, "--key-file", key});
  };

  std::string exe = dir.Write("setup", "MZ");
  ASSERT_EQ(Tool({"write-block", exe, "Key", key}).code, kToolOk);
  // BiD is in the file before Md5 here, so the 32-character text is stored as 64 characters, Res
  // MD5 then BiD MD5.
  for (auto [name, payload] :
       {std::pair{"Res", res}, {"BiD", bid}, {"Md5", md5}}) {
    ToolRun run = write(exe, name, payload);
    ASSERT_EQ(run.code, kToolOk) << name << run.err;
  }
  EXPECT_EQ(Tool({"check", exe}).code, kToolOk);
  std::vector<uint8_t> damaged = ReadAll(exe);
  // A byte inside the BiD payload, which lies before the Md5 block.
  size_t at =
      damaged.size() -
      EncodeNamedDataBlock("Md5", Bytes(std::string(64, 'A')), "text key")
          .size() -
      2000;
  // An Md5 block of 64 characters takes 2 + 3 + 8 + 64 + 2 + 3 + 7 = 89 bytes, whatever its text,
  // and the BiD closing tag before it takes 12. Going 2000 bytes back from the Md5 block gives
  // index 4000 - 1988 = 2012 of the BiD payload, so a payload byte changes and no tag.
  damaged[at] ^= 0x20;
  std::string broken =
      dir.Write("broken", std::string(damaged.begin(), damaged.end()));
  ToolRun check = Tool({"check", broken});
  EXPECT_EQ(check.code, kToolFailed);
  EXPECT_NE(check.out.find("check result -20"), std::string::npos) << check.out;

  // The other order, Md5 before BiD: the Md5 block is written again after
  // the BiD, covering it, and a damaged BiD fails the same way.
  std::string late = dir.Write("late", "MZ");
  ASSERT_EQ(Tool({"write-block", late, "Key", key}).code, kToolOk);
  ASSERT_EQ(write(late, "Res", res).code, kToolOk);
  ASSERT_EQ(write(late, "Md5", md5).code, kToolOk);
  ToolRun bid_run = write(late, "BiD", bid);
  ASSERT_EQ(bid_run.code, kToolOk) << bid_run.err;
  // Byte for byte the same file: the first Md5 block is taken out whole, and BiD and the longer
  // Md5 block follow Res just as in the other order.
  EXPECT_EQ(ReadAll(late), ReadAll(exe));
}

// Goes the whole way round: what --res and --bid put in must come out unchanged, the "\r\n" at the
// end of res.ini included, since build trims neither payload. --version is given twice to show
// that it may be repeated.
TEST(PackingToolTest, BuildThenCheckHandsBackTheBlocks) {
  TempFolder dir;
  std::string res = dir.Write("res.ini", "[Setup]\r\n");
  std::string bid = dir.Write("core.bin", "core library");
  std::string key = dir.Write("key.txt", "k");
  std::string out = dir.Path("setup.exe");
  ToolRun build =
      Tool({"build", "--template", Testdata("plain.exe"), "--output", out,
            "--key-file", key, "--res", res, "--bid", bid, "--icon",
            Testdata("two_images.ico"), "--version", "FileVersion=1,0,0,1",
            "--version", "ProductName=Patch"});
  ASSERT_EQ(build.code, kToolOk) << build.err;
  ToolRun check = Tool({"check", out, "--res-out", dir.Path("res.out"),
                        "--bid-out", dir.Path("bid.out")});
  ASSERT_EQ(check.code, kToolOk) << check.out << check.err;
  EXPECT_NE(check.out.find("check result 1"), std::string::npos);
  EXPECT_EQ(ReadAll(dir.Path("res.out")), Bytes("[Setup]\r\n"));
  EXPECT_EQ(ReadAll(dir.Path("bid.out")), Bytes("core library"));
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

// The setup this project builds is an ELF program: the build takes it, puts
// the version record beside it and seals the blocks so that the check covers
// the core library; a template of neither kind is refused with the cause.
TEST(PackingToolTest, BuildTakesAnElfSetupAndNamesTheCauseOfAFailure) {
  TempFolder dir;
  // The literal is split because a hexadecimal escape takes in all the hex digits that follow it,
  // so the "E" would become part of it. The length 18 is the 0x7f byte plus 17 characters of text.
  std::string elf = dir.Write("setup", std::string("\x7f"
                                                   "ELF program image",
                                                   18));
  std::string res = dir.Write("res.json", "{\"kind\": 1}");
  std::string bid = dir.Write("core.so", "core library");
  std::string out = dir.Path("MyPatch");
  ToolRun build = Tool({"build", "--template", elf, "--output", out, "--res",
                        res, "--bid", bid, "--version", "ProductName=Patch"});
  ASSERT_EQ(build.code, kToolOk) << build.err;
  VersionTexts texts;
  // Index 9 is ProductName, counting from 0 in the order the help text lists the names.
  texts[9] = "Patch";
  std::optional<std::vector<uint8_t>> record =
      CompileVersionScript(BuildVersionScript(texts));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(ReadAll(out + ".version"), *record);
  ToolRun check = Tool({"check", out});
  EXPECT_NE(check.out.find("check result 1:"), std::string::npos) << check.out;
  // Without a key file the blocks are sealed under a fresh key.
  std::vector<uint8_t> key, md5;
  // The Key block opens under the default key and holds the key of the others: 16 random bytes as
  // 32 digits.
  ASSERT_TRUE(ReadNamedDataBlock(out, "Key", &key, ""));
  EXPECT_EQ(key.size(), 32u);
  ASSERT_TRUE(ReadNamedDataBlock(out, "Md5", &md5,
                                 std::string(key.begin(), key.end())));
  EXPECT_EQ(md5, Bytes(Md5Text(ReadAll(res)) + Md5Text(ReadAll(bid))));

  // A damaged core library no longer passes.
  std::vector<uint8_t> bytes = ReadAll(out);
  // A closing tag with a three-letter name is 2 + 3 + 7 = 12 bytes, so 16 from the end lies in the
  // payload of the last block, four bytes before the tag.
  bytes[bytes.size() - 16] ^= 0x20;
  testing::WriteAll(out, bytes);
  check = Tool({"check", out});
  EXPECT_EQ(check.code, kToolFailed);
  EXPECT_NE(check.out.find("check result -20"), std::string::npos) << check.out;

  std::string text = dir.Write("notes.txt", "neither PE nor ELF");
  ToolRun refused = Tool({"build", "--template", text, "--output",
                          dir.Path("o"), "--res", res, "--bid", bid});
  EXPECT_EQ(refused.code, kToolFailed);
  EXPECT_NE(refused.err.find("the version resource could not be written: "
                             "not an executable (no MZ header)"),
            std::string::npos)
      << refused.err;
  // A refused template must leave nothing at the output path.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("o")));
}

}  // namespace
}  // namespace quarvel
