#include "sdk/modules/velk_sdk/storage/velk_storage_stream_file.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#include "sdk/modules/velk_sdk_game/factory/slot_order.h"
#include "sdk/modules/velk_sdk_game/factory/virtual_slot.h"

namespace velk {
namespace {

TEST(VelkStorageStreamFileTest, OperationsSitInTheirSlots) {
  // After GetComponentVersion, Release and IVelkComponent's destructor.
  EXPECT_EQ(
      SlotOrderMismatches(
          {
              {"GetFilename", VirtualSlotOf(&IVelkStreamFile::GetFilename)},
              {"AsyncRead", VirtualSlotOf(&IVelkStreamFile::AsyncRead)},
              {"AsyncWrite", VirtualSlotOf(&IVelkStreamFile::AsyncWrite)},
              {"GetSize", VirtualSlotOf(&IVelkStreamFile::GetSize)},
              {"Close", VirtualSlotOf(&IVelkStreamFile::Close)},
              {"Cancel", VirtualSlotOf(&IVelkStreamFile::Cancel)},
          },
          SlotAfter<IVelkStreamFile>(), 0, 4),
      "");
}

TEST(VelkStorageStreamFileTest, WithoutImplementationEveryOperationIsNeutral) {
  VelkStorageStreamFile* file =
      VelkStorageStreamFile::Create(VelkString("save.bin"), {});
  const char kData[] = "abc";
  struct Case {
    const char* operation;
    std::function<bool()> answers_neutral;
  } const kCases[] = {
      {"GetComponentVersion", [&] { return file->GetComponentVersion() == 0; }},
      {"AsyncRead",
       [&] { return file->AsyncRead(0, 16, VelkString("u")) == kFailure; }},
      {"AsyncWrite",
       [&] { return file->AsyncWrite(kData, 3, VelkString("u")) == kFailure; }},
      {"GetSize", [&] { return file->GetSize() == 0; }},
      {"Close", [&] { return file->Close() == kFailure; }},
      {"Open", [&] { return file->Open() == kFailure; }},
      {"AsyncRename",
       [&] { return file->AsyncRename(VelkString("new.bin")) == kFailure; }},
      {"Delete", [&] { return file->Delete() == kFailure; }},
  };
  for (const Case& c : kCases) EXPECT_TRUE(c.answers_neutral()) << c.operation;
  file->Cancel();
  file->Release();
}

TEST(VelkStorageStreamFileTest, FilenameWithoutImplementationIsAnEmptyString) {
  VelkStorageStreamFile* file =
      VelkStorageStreamFile::Create(VelkString("save.bin"), {});
  const VelkString& name = file->GetFilename();
  ASSERT_NE(name.c_str(), nullptr);
  EXPECT_STREQ(name.c_str(), "");
  EXPECT_EQ(name.size(), 0u);
  // The same string on every call, not a temporary.
  EXPECT_EQ(&file->GetFilename(), &name);
  file->Release();
}

// Tells the test when the object is deleted.
class ObservedStreamFile : public VelkStorageStreamFile {
 public:
  explicit ObservedStreamFile(bool* deleted)
      : VelkStorageStreamFile(VelkString("save.bin"), {}), deleted_(deleted) {}
  ~ObservedStreamFile() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

TEST(VelkStorageStreamFileTest, LastReleaseDeletesTheObject) {
  struct Case {
    const char* name;
    int added_references;
  } const kCases[] = {
      {"opened once", 0},
      {"handed out twice", 1},
      {"handed out three times", 2},
  };
  for (const Case& c : kCases) {
    bool deleted = false;
    IVelkStreamFile* file = new ObservedStreamFile(&deleted);
    for (int i = 0; i < c.added_references; ++i) {
      static_cast<VelkStorageStreamFile*>(file)->AddReference();
    }
    for (int i = 0; i < c.added_references; ++i) {
      file->Release();
      ASSERT_FALSE(deleted) << c.name << ": deleted by release " << i + 1;
      // Still usable by the holders left.
      EXPECT_STREQ(file->GetFilename().c_str(), "") << c.name;
    }
    file->Release();
    EXPECT_TRUE(deleted) << c.name;
  }
}

}  // namespace
}  // namespace velk
