/*
 * Checks the pure helpers of the uploader's request code without any network: how an answer's
 * "code" is read from its JSON forms, and what the log versions of answers and URLs leave out.
 */
#include "sdk/modules/velk_sdk/storage/arca_upload_request.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

TEST(ArcaUploadRequestTest, ReplyCodeIsReadInEveryForm) {
  struct Case {
    std::string body;
    ArcaReplyShape shape;
    int32_t code;
  } const kCases[] = {
      {"{\"code\":0,\"data\":{}}", ArcaReplyShape::kHasCode, 0},
      {"{\"code\":-4019}", ArcaReplyShape::kHasCode, -4019},
      {"{\"code\":-96.7}", ArcaReplyShape::kHasCode, -96},
      {"{\"code\":true}", ArcaReplyShape::kHasCode, 1},
      {"{\"code\":null}", ArcaReplyShape::kHasCode, 0},
      {"{\"code\":\"-181\"}", ArcaReplyShape::kHasCode, 0},
      {"{\"code\":[1]}", ArcaReplyShape::kHasCode, 0},
      {"{\"code\":1e300}", ArcaReplyShape::kHasCode, 2147483647},
      {"{\"code\":-1e300}", ArcaReplyShape::kHasCode, -2147483647 - 1},
      {"{\"data\":{}}", ArcaReplyShape::kNoCode, 0},
      {"null", ArcaReplyShape::kNoCode, 0},
      {"[1,2]", ArcaReplyShape::kNotJson, 0},
      {"<html>busy</html>", ArcaReplyShape::kNotJson, 0},
      {"", ArcaReplyShape::kNotJson, 0},
      {"{\"code\":0", ArcaReplyShape::kNotJson, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    Json::Value root;
    // Starts at a value no case expects, so a path that leaves `code` unwritten, including the
    // kNotJson ones, would fail.
    int32_t code = 99;
    EXPECT_EQ(ReadArcaReply(c.body, &root, &code), c.shape);
    EXPECT_EQ(code, c.code);
  }
}

// The secrets sit at different depths, inside an object and inside an array in it, to exercise the
// recursion, while the harmless "offset" must survive.
TEST(ArcaUploadRequestTest, LoggedRepliesHoldNoSecrets) {
  const std::string shown = ArcaReplyForLog(
      "{\"code\":0,\"data\":{\"session\":\"SECRET-S\",\"list\":[{\"sign\":"
      "\"SECRET-G\"}],\"ticket\":\"SECRET-T\",\"offset\":3}}");
  EXPECT_EQ(shown.find("SECRET"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"offset\":3"), std::string::npos);
  // 1024 kept bytes plus the three dots make 1027.
  EXPECT_EQ(ArcaReplyForLog(std::string(5000, 'x')).size(), 1027u);
  EXPECT_EQ(ArcaUrlForLog("https://h:9/1/a?sign=SECRET"), "https://h:9/...");
  // With no path, the cut falls at the "?", and the "/..." is still added.
  EXPECT_EQ(ArcaUrlForLog("https://h?sign=SECRET"), "https://h/...");
}

}  // namespace
}  // namespace velk
