/*
 * Drives the login account facade through its setters and getters and checks the results, the
 * process log and the layout of its interface. Most tests build their own manager, so no
 * credentials or type carry over between them; the last one uses the process-wide instance. Values
 * are compared as counted bytes rather than C strings, because session keys and temporary tickets
 * may hold NULs. The slot test reads the raw form of member pointers to pin the order that callers
 * by table entry depend on.
 */
#include "sdk/common/velk_login_account_mgr.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/common/process_log_reader.h"

namespace velk {
namespace {

// Takes the length from size(), so bytes after an embedded NUL take part in the comparison;
// building from c_str() alone would cut the value at the first NUL.
std::string Bytes(const VelkString& s) {
  return std::string(s.c_str(), s.size());
}

// The counterpart of Bytes: it passes pointer and length, because assigning from a C string would
// stop at the first NUL.
VelkString FromBytes(const std::string& bytes) {
  VelkString s;
  s.assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return s;
}

TEST(VelkLoginAccountMgrTest, StartsEmpty) {
  VelkLoginAccountMgr mgr;
  EXPECT_EQ(mgr.GetLoginAccountType(), 0u);
  VelkPingoLoginInfo pingo;
  // Filled beforehand so that the size check below can tell a getter that copies an empty field
  // from one that skips it.
  pingo.open_id = "stale";
  ASSERT_EQ(mgr.GetPingoAccountLoginInfo(&pingo), kSuccess);
  EXPECT_EQ(pingo.open_id.size(), 0u);  // empty fields are copied too
  VelkMurmelLoginInfo murmel;
  EXPECT_EQ(mgr.GetMurmelAccountLoginInfo(&murmel), kSuccess);
  EXPECT_EQ(murmel.temporary_ticket.size(), 0u);
}

TEST(VelkLoginAccountMgrTest, EmptyFieldsKeepWhatWasStored) {
  VelkLoginAccountMgr mgr;
  // The count is needed: the key is k, NUL, e, NUL, y, five bytes, and without the 5 the string
  // would end after the k.
  const std::string kSkey("k\0e\0y", 5);
  VelkPingoLoginInfo first;
  first.open_id = "open-1";
  first.skey = FromBytes(kSkey);
  first.client_sign_ticket = "client-1";
  first.web_sign_ticket = "web-1";
  mgr.SetPingoAccountLoginInfo(first);

  VelkPingoLoginInfo second;  // only a new open id and web ticket
  second.open_id = "open-2";
  second.web_sign_ticket = "web-2";
  // The session key and client ticket are empty in this record, so the manager has to merge it
  // field by field; replacing the whole record would lose both.
  mgr.SetPingoAccountLoginInfo(second);

  VelkPingoLoginInfo out;
  ASSERT_EQ(mgr.GetPingoAccountLoginInfo(&out), kSuccess);
  EXPECT_EQ(Bytes(out.open_id), "open-2");
  EXPECT_EQ(Bytes(out.skey), kSkey);  // byte for byte, NULs included
  EXPECT_EQ(Bytes(out.client_sign_ticket), "client-1");
  EXPECT_EQ(Bytes(out.web_sign_ticket), "web-2");

  VelkMurmelLoginInfo murmel;
  murmel.open_id = "m-open";
  murmel.temporary_ticket = FromBytes(std::string("t\0t", 3));
  mgr.SetMurmelAccountLoginInfo(murmel);
  // A record with nothing but empty fields is the extreme case of the merge: neither stored value
  // may change.
  mgr.SetMurmelAccountLoginInfo(VelkMurmelLoginInfo());
  VelkMurmelLoginInfo murmel_out;
  ASSERT_EQ(mgr.GetMurmelAccountLoginInfo(&murmel_out), kSuccess);
  EXPECT_EQ(Bytes(murmel_out.open_id), "m-open");
  EXPECT_EQ(Bytes(murmel_out.temporary_ticket), std::string("t\0t", 3));

  // Handing the manager its own record back changes nothing.
  mgr.SetPingoAccountLoginInfo(out);
  // A new record, so the key checked below can only have come from the manager and not from an
  // earlier read.
  VelkPingoLoginInfo again;
  ASSERT_EQ(mgr.GetPingoAccountLoginInfo(&again), kSuccess);
  EXPECT_EQ(Bytes(again.skey), kSkey);
}

TEST(VelkLoginAccountMgrTest, NullOutIsRefusedAndChangesNothing) {
  VelkLoginAccountMgr mgr;
  // Any value other than the initial 0 would do; with 0 the last check could not tell a kept type
  // from a reset one.
  mgr.SetLoginAccountType(3);
  EXPECT_EQ(mgr.GetPingoAccountLoginInfo(nullptr), kErrorInvalidParam);
  EXPECT_EQ(mgr.GetMurmelAccountLoginInfo(nullptr), kErrorInvalidParam);
  EXPECT_EQ(mgr.GetLoginAccountType(), 3u);
}

TEST(VelkLoginAccountMgrTest, CredentialsNeverReachALogLine) {
  testing::ProcessLogReader log;
  // Stops here if the reader did not start: an empty capture would contain no secret and let the
  // main check pass without proving anything.
  ASSERT_TRUE(log.started());
  VelkLoginAccountMgr mgr;
  VelkPingoLoginInfo pingo;
  // All six credential values share the prefix SECRET, so one search of the log covers every field
  // of both records.
  pingo.open_id = "SECRET-open";
  pingo.skey = "SECRET-skey";
  pingo.client_sign_ticket = "SECRET-client";
  pingo.web_sign_ticket = "SECRET-web";
  mgr.SetPingoAccountLoginInfo(pingo);
  VelkMurmelLoginInfo murmel;
  murmel.open_id = "SECRET-m";
  murmel.temporary_ticket = "SECRET-t";
  mgr.SetMurmelAccountLoginInfo(murmel);
  // The getters handle the same secrets as the setters, so they run too before the log is
  // examined.
  mgr.GetPingoAccountLoginInfo(&pingo);
  mgr.GetMurmelAccountLoginInfo(&murmel);
  mgr.SetLoginAccountType(2);
  std::string text = log.ReadThrough("[VelkLoginAccountMgrTest]done");
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  // These positive checks show that the manager's lines really were captured, which gives the
  // absence of SECRET above its meaning. The account type is not a credential, and its number is
  // expected in the log.
  EXPECT_NE(text.find("\t[VelkLoginAccountMgr]SetPingoAccountLoginInfo"),
            std::string::npos);
  EXPECT_NE(
      text.find(
          "\t[VelkLoginAccountMgr]SetLoginAccountType, account_type = [2]"),
      std::string::npos);
}

TEST(VelkLoginAccountMgrTest, WithoutAnImplementation) {
  // Selects the constructor that takes the implementation pointer and hands it an empty one. The
  // three setters below must then return without touching anything.
  VelkLoginAccountMgr mgr(nullptr);
  VelkPingoLoginInfo pingo;
  pingo.open_id = "kept";
  mgr.SetLoginAccountType(4);
  mgr.SetPingoAccountLoginInfo(pingo);
  mgr.SetMurmelAccountLoginInfo(VelkMurmelLoginInfo());
  EXPECT_EQ(mgr.GetLoginAccountType(), 0u);
  // The answer is 1, not success with empty fields, and the caller's record keeps its old
  // contents, as the next check shows.
  EXPECT_EQ(mgr.GetPingoAccountLoginInfo(&pingo), kFailure);
  EXPECT_EQ(Bytes(pingo.open_id), "kept");  // out untouched
  VelkMurmelLoginInfo murmel;
  EXPECT_EQ(mgr.GetMurmelAccountLoginInfo(&murmel), kFailure);
  // Both the implementation and the target are missing here. The expected 1 rather than 2 fixes
  // the order of the checks: the implementation comes before the argument.
  EXPECT_EQ(mgr.GetPingoAccountLoginInfo(nullptr), kFailure);
}

// The platform side calls the interface by slot: the destructor first (two
// table entries in this ABI), then the six operations in their fixed order.
// A pointer to a virtual member holds 1 + its byte offset in the table.
template <typename Method>
ptrdiff_t SlotOf(Method method) {
  // Mirrors the two words of a member function pointer in this ABI: the encoded table offset, then
  // the adjustment of the object pointer, which the calculation does not use.
  struct Representation {
    ptrdiff_t ptr;
    ptrdiff_t adjust;
  } raw;
  // Stops the build where member pointers have another size, since the copy below would then read
  // the wrong bytes.
  static_assert(sizeof(method) == sizeof(raw));
  // Copies the bytes because the language has no cast from a member pointer to an integer.
  std::memcpy(&raw, &method, sizeof(raw));
  // With 8-byte pointers, SetLoginAccountType sits at table entry 2, offset 16, and is held as 17:
  // (17 - 1) / 8 - 1 = 1. The final subtraction folds the destructor's two entries into slot 0, so
  // the operations count from 1.
  return (raw.ptr - 1) / static_cast<ptrdiff_t>(sizeof(void*)) - 1;
}

TEST(VelkLoginAccountMgrTest, InterfaceSlotOrder) {
  using I = IVelkLoginAccountMgr;
  // Inserting or reordering an operation in the interface shifts the numbers after it and fails
  // here, before a caller by slot would reach the wrong function.
  EXPECT_EQ(SlotOf(&I::SetLoginAccountType), 1);
  EXPECT_EQ(SlotOf(&I::SetPingoAccountLoginInfo), 2);
  EXPECT_EQ(SlotOf(&I::SetMurmelAccountLoginInfo), 3);
  EXPECT_EQ(SlotOf(&I::GetLoginAccountType), 4);
  EXPECT_EQ(SlotOf(&I::GetPingoAccountLoginInfo), 5);
  EXPECT_EQ(SlotOf(&I::GetMurmelAccountLoginInfo), 6);
  // Through the interface, the facade answers as itself.
  std::unique_ptr<I> mgr = std::make_unique<VelkLoginAccountMgr>();
  mgr->SetLoginAccountType(9);
  EXPECT_EQ(mgr->GetLoginAccountType(), 9u);
}

TEST(VelkLoginAccountMgrTest, InstanceIsOneObject) {
  // Two separate calls must reach the same state. The 5 stays in the shared instance until the
  // process ends, which does not disturb the other tests because they use managers of their own.
  VelkLoginAccountMgr::GetInstance().SetLoginAccountType(5);
  EXPECT_EQ(VelkLoginAccountMgr::GetInstance().GetLoginAccountType(), 5u);
}

}  // namespace
}  // namespace velk
