/*
 * Checks the request's helpers on fixed inputs, without running a transfer: query building, error
 * documents, expiry rules, status ranges, header splitting and the signature cache. Most cases sit
 * in tables whose loops print the failing input.
 */
#include "sdk/modules/velk_sdk/storage/arca_obj_request.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

// The map sorts its keys, so "num" comes out before "op" although the case lists it second. The
// empty query shows that the "?" stays.
TEST(ArcaObjRequestTest, QueryStringKeepsKeyOrderAndBareKeys) {
  struct Case {
    std::map<std::string, std::string> query;
    const char* expected;
  } const kCases[] = {
      {{{"position", "512"}, {"append", ""}}, "/o?append&position=512"},
      {{{"op", "list"}, {"num", "1000"}}, "/o?num=1000&op=list"},
      {{}, "/o?"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(BuildQueryString("/o", c.query), c.expected);
  }
}

// Covers the three ways a body is read: as XML, as JSON, and as neither, which counts as fine. The
// lower-case <error> root is still an error, and 1e30, too large for 64 bits, is reported as "1".
TEST(ArcaObjRequestTest, ErrorDocumentsAreRead) {
  struct Case {
    const char* body;
    bool fine;  // nothing in the body against the exchange
    const char* code;
    const char* message;
  } const kCases[] = {
      {"<Error><Code>ExpiredToken</Code><Message>late</Message></Error>", false,
       "ExpiredToken", "late"},
      {"<?xml version=\"1.0\"?><error><Code>X</Code></error>", false, "X", ""},
      {"<ListResult><Name>a</Name></ListResult>", true, "", ""},
      {"<?xml version=\"1.0\"?>", false, "", ""},  // no element at all
      {"{\"errorcode\":-96,\"errormsg\":\"x\"}", false, "-96", "x"},
      {"{\"code\":-96,\"message\":\"gone\"}", false, "-96", "gone"},
      {"{\"code\":0,\"data\":{}}", true, "", ""},
      {"{\"data\":{\"infos\":[]}}", true, "", ""},
      {"{\"code\":\"oops\"}", true, "", ""},
      {"{\"code\":1e30}", false, "1", ""},
      {"[1,2]", true, "", ""},
      {"plain text", true, "", ""},
  };
  for (const Case& c : kCases) {
    ArcaErrorDocument doc;
    EXPECT_EQ(ParseArcaResponseBody(c.body, &doc), c.fine) << c.body;
    EXPECT_EQ(doc.error_code, c.code) << c.body;
    EXPECT_EQ(doc.error_message, c.message) << c.body;
  }
}

// A listing has no code member, so it passes as fine and its parsed root must remain readable
// through `json`.
TEST(ArcaObjRequestTest, JsonListingStaysAvailable) {
  ArcaErrorDocument doc;
  ASSERT_TRUE(ParseArcaResponseBody(
      "{\"data\":{\"listover\":true,\"infos\":[{\"name\":\"a\"}]}}", &doc));
  EXPECT_EQ(doc.json["data"]["infos"][0]["name"].asString(), "a");
}

// The -96 row with status 200 shows that a code is enough by itself; the 404 and 200 rows show
// that an empty body is not.
TEST(ArcaObjRequestTest, NeedsNewSignatureTable) {
  struct Case {
    const char* code;
    bool empty_body;
    int32_t status;
    bool expected;
  } const kCases[] = {
      {"ExpiredToken", false, 403, true},
      {"-96", false, 200, true},
      {"", true, 403, true},
      {"", true, 400, true},
      {"", false, 403, false},
      {"", true, 404, false},
      {"AccessDenied", false, 403, false},
      {"", true, 200, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(SignatureExpired(c.code, c.empty_body, c.status), c.expected)
        << c.code << " " << c.empty_body << " " << c.status;
  }
}

TEST(ArcaObjRequestTest, StatusesFrom400To599Fail) {
  struct Case {
    int32_t status;
    bool ok;
  } const kCases[] = {{200, true},  {302, true},  {399, true},
                      {400, false}, {599, false}, {600, true}};
  for (const Case& c : kCases) {
    // A new request for each case, since CheckStatus does not clear a `failed` set by an earlier
    // one.
    ArcaObjRequest request;
    request.status = c.status;
    EXPECT_EQ(request.CheckStatus(), c.ok) << c.status;
    EXPECT_EQ(request.failed, !c.ok) << c.status;
  }
}

// The input has a status line and a line without a colon, both skipped, padded values, a repeated
// name, and a header-like line after the blank one that must not be read.
TEST(ArcaObjRequestTest, ResponseHeadersStopAtTheBlankLineAndKeepTheFirst) {
  std::map<std::string, std::string> headers;
  ParseResponseHeaders(
      "HTTP/1.1 200 OK\r\nContent-Length:  12 \r\nX-A: 1\r\nX-A: 2\r\n"
      "no colon\r\n\r\nAfter: body\r\n",
      &headers);
  EXPECT_EQ(headers["Content-Length"], "12");
  EXPECT_EQ(headers["X-A"], "1");
  EXPECT_EQ(headers.count("After"), 0u);
  EXPECT_EQ(headers.count("content-length"), 0u);  // names are exact
}

// The cache belongs to the process, so these entries outlive the test. The last lookup differs in
// kind alone and must miss.
TEST(ArcaObjRequestTest, SignatureKeyAndCache) {
  EXPECT_EQ(SignatureKey(42, "/StreamFile/a", 3), "42/StreamFile/a/3");
  StoreSignature(42, "/StreamFile/a", 3, "s1", "u1");
  StoreSignature(42, "/StreamFile/a", 3, "s2", "u2");  // replaces
  std::string sign, url;
  ASSERT_TRUE(FindSignature(42, "/StreamFile/a", 3, &sign, &url));
  EXPECT_EQ(sign, "s2");
  EXPECT_EQ(url, "u2");
  EXPECT_FALSE(FindSignature(42, "/StreamFile/a", 4, &sign, &url));
}

}  // namespace
}  // namespace velk
