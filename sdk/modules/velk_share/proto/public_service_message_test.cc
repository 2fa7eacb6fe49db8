/*
 * Pins how the word-check messages behave on the wire: undeclared enum numbers, empty list
 * entries, missing required fields and raw bytes. Each test builds or parses its own messages and
 * shares no state with the others; expected bytes are compared as exact hex text, so a changed
 * field number or type shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/public_service_message.pb.h"

namespace velk {
namespace {

using schema_test::Hex;
using schema_test::Unhex;

TEST(PublicServiceMessageTest, ResultTypesOutsideTheEnumerationStayUnknown) {
  struct Case {
    const char* wire;
    bool present;
    // The getter's answer, which is the enum default when the field is unset. In "20 63", tag 0x20
    // is field 4 as a varint and 0x63 is 99: undeclared, so has_result_type() is false.
    EnumCheckWordsResultType read;
  } kCases[] = {
      {"20 08", false, kEnumCheckWordsResultTypeAd},
      {"20 63", false, kEnumCheckWordsResultTypeAd},  // 99
      {"20 64", true, kEnumCheckWordsResultTypeOther},
      {"20 03", true, kEnumCheckWordsResultTypeSocail},
  };
  for (const Case& c : kCases) {
    SingleCheckResult result;
    ASSERT_TRUE(result.ParseFromString(Unhex(c.wire))) << c.wire;
    EXPECT_EQ(result.has_result_type(), c.present) << c.wire;
    EXPECT_EQ(result.result_type(), c.read) << c.wire;
    // An undeclared number is still written back from the unknown fields.
    EXPECT_EQ(Hex(result.SerializeAsString()), c.wire);
  }
  EXPECT_EQ(EnumCheckWordsResultType_Name(kEnumCheckWordsResultTypeSocail),
            "kEnumCheckWordsResultTypeSocail");
}

TEST(PublicServiceMessageTest, TextsGoOutOneRecordEachInOrder) {
  CheckWordsRequest request;
  request.add_input_list("ab");
  request.add_input_list("");
  request.add_input_list("c");
  // The empty text keeps its place as a record of length zero, "12 00".
  EXPECT_EQ(Hex(request.SerializeAsString()), "12 02 61 62 12 00 12 01 63");
}

TEST(PublicServiceMessageTest, ResponsesNeedTheirResult) {
  CheckWordsResponse check;
  GetCheckDirtyWordsConfigResponse config;
  DownloadDirtyWordsLibResponse download;
  EXPECT_FALSE(check.IsInitialized());
  EXPECT_FALSE(config.IsInitialized());
  EXPECT_FALSE(download.IsInitialized());
  EXPECT_TRUE(CheckWordsRequest().IsInitialized());

  download.set_result(0);
  // The explicit length 3 is needed because the text starts with a zero byte.
  download.set_lib_content(std::string("\0\xff\0", 3));
  DownloadDirtyWordsLibResponse read;
  ASSERT_TRUE(read.ParseFromString(download.SerializeAsString()));
  EXPECT_EQ(read.lib_content(), std::string("\0\xff\0", 3));
}

}  // namespace
}  // namespace velk
