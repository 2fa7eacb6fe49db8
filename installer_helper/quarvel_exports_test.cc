// A host of libQuarvel.so: loads the library by path, binds the exports by
// name, and frees every block it is handed, so that the sanitizer build sees
// each allocation of the library matched.
#include "installer_helper/quarvel_exports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "installer_helper/test_files.h"
#include "platform/loaded_module.h"
#include "platform/paths.h"
#include "platform/process_heap.h"

namespace quarvel {
namespace {

using exports::ByteSet;
using testing::Bytes;
using testing::ReadAll;
using testing::TempFolder;
using testing::Testdata;

// Builds a byte set as a host would: two 32-bit words, 1 and the length, then the bytes. "payload"
// gives 1, 7 and seven bytes, 15 in all. It must come from the process heap, because the library
// frees the blocks it replaces with that heap's free.
ByteSet Block(std::string_view text) {
  auto* b =
      static_cast<uint8_t*>(velk::platform::ProcessHeapAlloc(8 + text.size()));
  uint32_t header[2] = {1, static_cast<uint32_t>(text.size())};
  std::memcpy(b, header, 8);
  std::memcpy(b + 8, text.data(), text.size());
  return b;
}

// Reads a byte set back by the length in its second header word. Null counts as empty. The block
// is copied, not freed, so the test still has to release it.
std::vector<uint8_t> Contents(ByteSet set) {
  if (set == nullptr) return {};
  uint32_t header[2];
  std::memcpy(header, set, 8);
  EXPECT_EQ(header[0], 1u);
  return {set + 8, set + 8 + header[1]};
}

// Loads the library once for the whole suite and lets each test bind the exports it needs. The
// expected host blocks are read again for every test, since they are ordinary members.
class QuarvelExportsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* bin = std::getenv("VELK_TEST_BIN_DIR");
    // The environment variable names the folder holding the library; without it, the library is
    // expected beside the test executable.
    std::string dir = bin != nullptr ? bin : velk::platform::ExecutableDir();
    // A failed load is kept as an empty optional rather than stopping here, so that Bind can
    // report it in each test.
    module_ = new std::optional<velk::platform::LoadedModule>(
        velk::platform::LoadedModule::Load(dir + "/libQuarvel.so"));
  }
  static void TearDownTestSuite() {
    delete module_;
    module_ = nullptr;
  }

  template <typename Fn>
  Fn Bind(const char* name) {
    EXPECT_TRUE(module_->has_value()) << "libQuarvel.so did not load";
    // Without this return, the empty optional would be dereferenced below. Callers get null and
    // stop at their own ASSERT_NE.
    if (!module_->has_value()) return nullptr;
    return reinterpret_cast<Fn>((*module_)->Symbol(name));
  }

  static std::optional<velk::platform::LoadedModule>* module_;
  std::vector<uint8_t> host_res_ = ReadAll(Testdata("host_blocks/res.txt"));
  std::vector<uint8_t> host_bid_ = ReadAll(Testdata("host_blocks/bid.bin"));
  // The MD5 text of host_res_: CallMd5 must give it for those bytes, and the trx check must give
  // it for the host.
  std::string host_md5_ = "166FA213756CF33203A155912A0B1E02";
};

std::optional<velk::platform::LoadedModule>* QuarvelExportsTest::module_;

TEST_F(QuarvelExportsTest, AllSevenExportsAreBoundByName) {
  for (const char* name :
       {"AdjustTheExternalExecutableProgram", "CallMd5",
        "IntegrityCheckProcedure", "IntegrityCheckProcedureA",
        "IntegrityCheckProcedure_trx", "ReadTheNewPeriodOfAttributeData",
        "WriteTheNewPeriodOfAttributeData"}) {
    // Binding as void* only looks the symbol up; nothing is called, so the export's real signature
    // does not matter here.
    EXPECT_NE(Bind<void*>(name), nullptr) << name;
  }
  // Only the exports are visible; the library's own code is not.
  EXPECT_EQ(
      Bind<void*>("_ZN7quarvel7Md5TextESt4spanIKhLm18446744073709551615EE"),
      nullptr);
}

TEST_F(QuarvelExportsTest, HostCheckHandsOverItsOwnBlocks) {
  auto check =
      Bind<exports::IntegrityCheckProcedureFn>("IntegrityCheckProcedure");
  ASSERT_NE(check, nullptr);
  // The variables must start as null, because the library frees whatever they hold when it hands
  // over new blocks.
  ByteSet res = nullptr;
  ByteSet bid = nullptr;
  ASSERT_EQ(check(0, &res, &bid), 1);
  EXPECT_EQ(Contents(res), host_res_);
  EXPECT_EQ(Contents(bid), host_bid_);
  // Blocks held before the call are freed by the library when replaced.
  ASSERT_EQ(check(0, &res, &bid), 1);
  EXPECT_EQ(Contents(res), host_res_);
  velk::platform::ProcessHeapFree(res);
  velk::platform::ProcessHeapFree(bid);
}

TEST_F(QuarvelExportsTest, TrxOnTheHostGivesTheMd5Text) {
  auto trx = Bind<exports::IntegrityCheckProcedureTrxFn>(
      "IntegrityCheckProcedure_trx");
  ASSERT_NE(trx, nullptr);
  ByteSet first = Block("old first");
  ByteSet bid = Block("old bid");
  // The null path selects the running test executable, and 7 stands in the ignored parameter. The
  // library frees both old blocks during the call, so each variable needs just one free at the
  // end.
  ASSERT_EQ(trx(nullptr, 7, &first, &bid), 1);
  EXPECT_EQ(Contents(first), Bytes(host_md5_));
  EXPECT_EQ(Contents(bid), host_bid_);
  velk::platform::ProcessHeapFree(first);
  velk::platform::ProcessHeapFree(bid);
}

TEST_F(QuarvelExportsTest, NamedFileCheckLeavesOutputsOnFailure) {
  auto check =
      Bind<exports::IntegrityCheckProcedureAFn>("IntegrityCheckProcedureA");
  ASSERT_NE(check, nullptr);
  TempFolder dir;
  std::string plain = dir.Write("plain.exe", "MZ no blocks");
  ByteSet res = Block("mine");
  ByteSet bid = nullptr;
  // After both failures res must still hold "mine" and bid must still be null, which shows that
  // neither output was touched.
  EXPECT_EQ(check(plain.c_str(), &res, &bid), -999);
  EXPECT_EQ(check(nullptr, &res, &bid), -999);
  EXPECT_EQ(Contents(res), Bytes("mine"));
  EXPECT_EQ(bid, nullptr);
  // The test executable carries the host blocks, so naming its path must pass. This success is
  // also what frees the "mine" block.
  std::string self = velk::platform::ExecutablePath();
  ASSERT_EQ(check(self.c_str(), &res, &bid), 1);
  EXPECT_EQ(Contents(res), host_res_);
  velk::platform::ProcessHeapFree(res);
  velk::platform::ProcessHeapFree(bid);
}

TEST_F(QuarvelExportsTest, WrittenBlockReadsBackAndFailedReadsEmptyTheOutput) {
  auto write = Bind<exports::WriteTheNewPeriodOfAttributeDataFn>(
      "WriteTheNewPeriodOfAttributeData");
  auto read = Bind<exports::ReadTheNewPeriodOfAttributeDataFn>(
      "ReadTheNewPeriodOfAttributeData");
  ASSERT_NE(write, nullptr);
  ASSERT_NE(read, nullptr);
  TempFolder dir;
  // Two bytes are enough of a file here: writing and reading a named block does not need a
  // complete executable.
  std::string file = dir.Write("setup.exe", "MZ");
  ByteSet payload = Block("payload");
  ASSERT_EQ(write(file.c_str(), "Res", &payload, nullptr), 1);
  EXPECT_EQ(Contents(payload), Bytes("payload"));  // left unchanged
  ByteSet empty = nullptr;
  // An empty payload is refused. The read below still finds "payload", so the refusal did not
  // disturb the block already written.
  EXPECT_EQ(write(file.c_str(), "Res", &empty, ""), 0);
  velk::platform::ProcessHeapFree(payload);

  ByteSet out = Block("held before");
  // A null key and an empty key are the default key.
  ASSERT_EQ(read(file.c_str(), "Res", &out, ""), 1);
  EXPECT_EQ(Contents(out), Bytes("payload"));
  // A wrong key counts as not found. The library frees the block held in out and leaves null, so
  // the fresh Block below leaks nothing.
  EXPECT_EQ(read(file.c_str(), "Res", &out, "other key"), 0);
  EXPECT_EQ(out, nullptr);
  out = Block("held before");
  ASSERT_EQ(read(file.c_str(), "Res", &out, nullptr), 1);
  EXPECT_EQ(Contents(out), Bytes("payload"));
  velk::platform::ProcessHeapFree(out);
}

TEST_F(QuarvelExportsTest, CallMd5KeepsTheLatestTextInItsSlot) {
  auto md5 = Bind<exports::CallMd5Fn>("CallMd5");
  ASSERT_NE(md5, nullptr);
  ByteSet data = Block(std::string_view(
      reinterpret_cast<const char*>(host_res_.data()), host_res_.size()));
  EXPECT_STREQ(md5(&data), host_md5_.c_str());
  ByteSet none = nullptr;
  // This pointer is good only until the next md5 call, so it is compared before that call is made.
  const char* empty = md5(&none);
  EXPECT_STREQ(empty, "D41D8CD98F00B204E9800998ECF8427E");
  // A null address is treated like a null set: both give the MD5 of zero bytes.
  EXPECT_STREQ(md5(nullptr), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(Contents(data), host_res_);
  velk::platform::ProcessHeapFree(data);
}

// Global because Routine is a plain function pointer: only a lambda without captures converts to
// one, so it cannot count in a local.
int routine_calls = 0;

// Runs the whole path: the adjuster turns a plain template into an installer, then the integrity
// check reads both blocks back from the written file.
TEST_F(QuarvelExportsTest, AdjusterBuildsAnInstallerThatPassesTheCheck) {
  auto adjust = Bind<exports::AdjustTheExternalExecutableProgramFn>(
      "AdjustTheExternalExecutableProgram");
  auto check =
      Bind<exports::IntegrityCheckProcedureAFn>("IntegrityCheckProcedureA");
  ASSERT_NE(adjust, nullptr);
  ASSERT_NE(check, nullptr);
  TempFolder dir;
  std::string output = dir.Path("setup.exe");
  ByteSet res = Block("[Setup]");
  ByteSet bid = Block("core");
  routine_calls = 0;
  // Null and empty version texts are mixed in on purpose, since both must be accepted.
  int32_t result = adjust(
      Testdata("plain.exe").c_str(), output.c_str(), "key", &res,
      [] { ++routine_calls; }, &bid, Testdata("two_images.ico").c_str(),
      "Comments", "Company", "Description", "1,0,0,2", "Internal", "Copyright",
      nullptr, "setup.exe", "", "Product", "1,0,0,2", nullptr, 0);
  ASSERT_EQ(result, 1);
  EXPECT_EQ(routine_calls, 1);
  // The adjuster only reads its input sets, so the test still owns them and frees them.
  velk::platform::ProcessHeapFree(res);
  velk::platform::ProcessHeapFree(bid);

  ByteSet got_res = nullptr;
  ByteSet got_bid = nullptr;
  // The check is given only the path, not the key text passed to the adjuster.
  ASSERT_EQ(check(output.c_str(), &got_res, &got_bid), 1);
  EXPECT_EQ(Contents(got_res), Bytes("[Setup]"));
  EXPECT_EQ(Contents(got_bid), Bytes("core"));
  velk::platform::ProcessHeapFree(got_res);
  velk::platform::ProcessHeapFree(got_bid);
}

}  // namespace
}  // namespace quarvel
