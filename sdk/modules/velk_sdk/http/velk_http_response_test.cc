/*
 * Feeds literal response texts to the response object and compares the code, field names, field
 * values and body it reports. Further tests cover the decimal reader behind the content length,
 * the helper that creates objects for the game, and the virtual table layout of the public
 * interfaces. No request is sent here; the one session that is created only has a setter called on
 * it. The small converters at the top copy by length, so that texts with zero bytes can be
 * compared whole.
 */
#include "sdk/modules/velk_sdk/http/velk_http_response.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk/http/http_response_text.h"
#include "sdk/modules/velk_sdk/http/velk_http_session_helper.h"

namespace velk {
namespace {

VelkString Text(const std::string& bytes) {
  VelkString out;
  out.assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return out;
}

std::string Bytes(const VelkString& text) {
  return std::string(text.c_str(), text.size());
}

std::vector<std::string> Keys(IVelkHttpResponse* response) {
  VelkArray<VelkString> keys;
  // EXPECT rather than ASSERT, because gtest allows ASSERT only in functions that return void, and
  // this one returns the names.
  EXPECT_EQ(response->GetResponseHeaderKeys(&keys), kSuccess);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < keys.size(); ++i)
    names.push_back(Bytes(keys.Item(i)));
  return names;
}

// The status code needs only a finished first line, while fields and body need the blank line that
// ends the block. So "HTTP/1.1 204 No Content\r\nX-A: 1" gives 204 with no keys, and a text with
// no line end gives 0. When the body of a redirect or an interim answer starts with another status
// line, that next block replaces the code and fields of the one before.
TEST(VelkHttpResponseTest, TextsParseIntoCodeFieldsAndBody) {
  struct Case {
    const char* name;
    // A std::string and not a char pointer, since one row holds zero bytes. Its length of 23 is 15
    // for the status line, 4 for the two line ends and 4 for the body.
    std::string text;
    int32_t code;
    // In sorted order, since the comparison below is by position.
    std::vector<std::string> keys;
    const char* content_type;
    std::string body;
  } kCases[] = {
      {"the later of two lines wins and keeps its leading blank",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\ncontent-type: a\r\n\r\n"
       "hello",
       200,
       {"content-type"},
       " a",
       "hello"},
      {"no block end: code only",
       "HTTP/1.1 204 No Content\r\nX-A: 1",
       204,
       {},
       "",
       ""},
      {"no line end at all", "HTTP/1.1 200 OK", 0, {}, "", ""},
      {"first line without a space",
       "HTTP/1.1\r\nX-A: 1\r\n\r\nbody",
       0,
       {"x-a"},
       "",
       "body"},
      {"status line alone before the block end",
       "HTTP/1.1 500 Oops\r\n\r\nx",
       500,
       {},
       "",
       "x"},
      {"lines without a colon are skipped, names sorted and lower-cased",
       "HTTP/1.1 404 Not Found\r\nZ-Last: z\r\n folded\r\nA-First:a:b\r\n\r\n",
       404,
       {"a-first", "z-last"},
       "",
       ""},
      {"zero bytes stay in the body",
       std::string("HTTP/1.1 200 OK\r\n\r\na\0b\0", 23),
       200,
       {},
       "",
       std::string("a\0b\0", 4)},
      {"a redirect: the final block's code and fields, the body after it",
       "HTTP/1.1 301 Moved\r\nLocation: /b\r\nX-Hop: first\r\n\r\n"
       "HTTP/1.1 200 OK\r\nX-Hop: second\r\nContent-Type: text/html\r\n\r\n"
       "<p>",
       200,
       {"content-type", "x-hop"},
       " text/html",
       "<p>"},
      {"an interim 100 before the answer",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n\r\nmade",
       201,
       {},
       "",
       "made"},
      {"a 3xx whose body is no header block is the final response",
       "HTTP/1.1 302 Found\r\nLocation: x\r\n\r\nmoved",
       302,
       {"location"},
       "",
       "moved"},
      {"an overflowing status holds at the limit",
       "HTTP/1.1 99999999999 X\r\n\r\n",
       2147483647,
       {},
       "",
       ""},
  };
  for (const Case& c : kCases) {
    // Adds the row's name to a failure message, as the rows share the same checks.
    SCOPED_TRACE(c.name);
    VelkHttpResponse response(Text(c.text));
    EXPECT_EQ(response.GetHttpResponseCode(), c.code);
    EXPECT_EQ(Keys(&response), c.keys);
    EXPECT_EQ(Bytes(response.GetContentType()), c.content_type);
    EXPECT_EQ(Bytes(response.GetResponseBodyData()), c.body);
    EXPECT_EQ(response.GetResponseBodyData().size(), c.body.size());
  }
}

// "A" was sent after "b" but comes out first, as names are sorted, and both follow the entry the
// array already held. A null array fails, while a response without fields succeeds and adds
// nothing.
TEST(VelkHttpResponseTest, KeysAreAppendedAfterWhatTheArrayHolds) {
  VelkHttpResponse response(Text("HTTP/1.1 200 OK\r\nb: 2\r\nA: 1\r\n\r\n"));
  VelkArray<VelkString> keys;
  keys.push_back(VelkString("kept"));
  EXPECT_EQ(response.GetResponseHeaderKeys(&keys), kSuccess);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_STREQ(keys.Item(0).c_str(), "kept");
  EXPECT_STREQ(keys.Item(1).c_str(), "a");
  EXPECT_STREQ(keys.Item(2).c_str(), "b");
  EXPECT_EQ(response.GetResponseHeaderKeys(nullptr), kFailure);

  VelkHttpResponse bare(Text("HTTP/1.1 200 OK\r\n\r\n"));
  EXPECT_EQ(bare.GetResponseHeaderKeys(&keys), kSuccess);
  EXPECT_EQ(keys.size(), 3u);
}

// The blank after the colon belongs to the value, hence the leading spaces in the expected texts.
// The length is read as a number, which skips its two blanks and stops at the "a".
TEST(VelkHttpResponseTest, NamedFieldsAreLookedUpInAnyCase) {
  VelkHttpResponse response(
      Text("HTTP/1.1 206 Partial\r\nContent-Length:  42abc\r\n"
           "Content-Range: bytes 0-41/100\r\nContent-Language: de\r\n"
           "Content-Encoding: gzip\r\nLast-Modified: Tue\r\n\r\n"));
  EXPECT_EQ(response.GetContentLength(), 42);
  EXPECT_STREQ(response.GetContentRange().c_str(), " bytes 0-41/100");
  EXPECT_STREQ(response.GetContentLanguage().c_str(), " de");
  EXPECT_STREQ(response.GetContentEncoding().c_str(), " gzip");
  EXPECT_STREQ(response.GetLastModified().c_str(), " Tue");
  EXPECT_STREQ(response.GetResponseHeaderValue("CONTENT-language").c_str(),
               " de");
  EXPECT_EQ(response.GetResponseHeaderValue("x-missing").size(), 0u);
}

// Values outside 32 bits stop at the nearer limit: 4294967296 is 2 to the power of 32 and would
// wrap to 0, but must give 2147483647. The lowest value is written as -2147483647 - 1 because
// 2147483648 does not fit an int before the minus is applied.
TEST(VelkHttpResponseTest, ContentLengthIsReadAsAtoiReadsIt) {
  struct Case {
    const char* text;
    int32_t value;
  } kCases[] = {
      {"12", 12},
      {" \t7x", 7},
      {"-3", -3},
      {"+5", 5},
      {"abc", 0},
      {"", 0},
      {"4294967296", 2147483647},
      {"-99999999999", -2147483647 - 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadDecimalPrefix(c.text), c.value);
  }
}

// The caller owns what the helper returns and ends it with Release, not delete. The setter call
// with the unsupported method number 2 shows that the session object is usable as well.
TEST(VelkHttpResponseTest, HelperMakesObjectsTheGameReleases) {
  IVelkHttpSessionHelper& helper = VelkHttpSessionHelper::Instance();
  IVelkHttpResponse* response =
      helper.CreateHttpResponse(Text("HTTP/1.1 418 Teapot\r\n\r\n"));
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->GetHttpResponseCode(), 418);
  EXPECT_EQ(response->GetComponentVersion(), 0u);
  response->Release();
  IVelkHttpSession* session = helper.CreateHttpSession();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->SetRequestMethod(static_cast<VelkHttpSessionMethod>(2)),
            kFailure);
  session->Release();
}

// Games and the managed binding call these by position.
TEST(VelkHttpResponseTest, InterfacesKeepTheirSlots) {
  // A member pointer of a virtual function holds 1 + the slot's byte offset
  // (Itanium ABI, where a virtual destructor takes two slots).
  auto slot = [](auto member) {
    uintptr_t raw;
    static_assert(sizeof(member) >= sizeof(raw));
    // A member pointer cannot be cast to an integer, so its first word is copied out bytewise.
    std::memcpy(&raw, &member, sizeof(raw));
    // With 8-byte pointers, slot 4 is stored as 1 + 4 * 8 = 33, and (33 - 1) / 8 gives 4 back.
    return (raw - 1) / sizeof(void*);
  };
  // A virtual function inserted, removed or moved in one of these interfaces shifts the slots
  // behind it, and callers that go by position would then reach the wrong function. Checking a
  // late slot such as GetLastModified also catches a change in between.
  EXPECT_EQ(slot(&IVelkHttpSessionHelper::CreateHttpSession), 0u);
  EXPECT_EQ(slot(&IVelkHttpSessionHelper::CreateHttpResponse), 1u);
  EXPECT_EQ(slot(&IVelkHttpSession::Release), 1u);
  EXPECT_EQ(slot(&IVelkHttpSession::SetRequestMethod), 4u);
  EXPECT_EQ(slot(&IVelkHttpSession::AsyncSendRequest), 9u);
  EXPECT_EQ(slot(&IVelkHttpResponse::GetHttpResponseCode), 4u);
  EXPECT_EQ(slot(&IVelkHttpResponse::GetContentLength), 8u);
  EXPECT_EQ(slot(&IVelkHttpResponse::GetLastModified), 13u);
}

}  // namespace
}  // namespace velk
