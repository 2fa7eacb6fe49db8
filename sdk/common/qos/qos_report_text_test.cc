/*
 * Checks the exact JSON text of a report, the cutting of long strings and the masking of secret
 * values. The bodies are filled by hand, without a reporter or an endpoint.
 */
#include "sdk/common/qos/qos_report_text.h"

#include <gtest/gtest.h>

namespace velk::qos {
namespace {

TEST(QosReportTextTest, ReportJsonIsCompactSortedAndEndsWithLineFeed) {
  QOSRep body;
  body.BusinessID = 77;  // the text carries the constant, not the body's
  body.QosList[0].QosID = 3812;
  body.QosList[0].Comm.IntNum = 2;
  body.QosList[0].Comm.IntList[0] = 7;
  body.QosList[0].Comm.IntList[1] = -1;
  body.QosList[0].Comm.StrNum = 1;
  // The quote inside the string shows that the writer escapes it, as a\"b in the expected text.
  SetQosString(&body, 0, "a\"b");
  EXPECT_EQ(BuildReportJson(body),
            "{\"Body\":{\"QOSRep\":{\"BusinessID\":1,\"Flag\":1,\"QosList\":[{"
            "\"AppendDesc\":{\"Comm\":{\"IntList\":[7,-1],\"IntNum\":2,"
            "\"StrList\":[\"a\\\"b\"],\"StrNum\":1}},\"AppendDescFlag\":2,"
            "\"QosID\":3812,\"QosVal\":0}],\"QosNum\":1}},\"Head\":{\"Cmd\":5}}"
            "\n");
}

TEST(QosReportTextTest, EmptyListsAreLeftOut) {
  QOSRep body;
  body.QosList[0].QosID = 1;
  std::string text = BuildReportJson(body);
  EXPECT_EQ(text.find("IntList"), std::string::npos);
  EXPECT_EQ(text.find("StrList"), std::string::npos);
  // The count is still written as 0 when its list is missing.
  EXPECT_NE(text.find("\"IntNum\":0"), std::string::npos);
}

TEST(QosReportTextTest, LongStringIsCutTo127Bytes) {
  QOSRep body;
  // A slot has 128 bytes and the last is kept for the NUL, so 127 of the 200 remain.
  SetQosString(&body, 5, std::string(200, 'x'));
  EXPECT_EQ(QosString(body, 5), std::string(127, 'x'));
}

// The cases cover values ended by '&', by ';', by a closing quote and by the end of the text, an
// empty value, and texts that must pass unchanged.
TEST(QosReportTextTest, SecretValuesAreMasked) {
  struct Case {
    const char* in;
    const char* out;
  } kCases[] = {
      {"https://h/p?ticket=abc123&x=1", "https://h/p?ticket=***&x=1"},
      {"a=1;session_key=ZZZ;b=2", "a=1;session_key=***;b=2"},
      {"{\"Token\":\"t0k\",\"n\":3}", "{\"Token\":\"***\",\"n\":3}"},
      {"X-Velk-Credential: c2VjcmV0", "X-Velk-Credential: ***"},
      {"password=", "password="},
      {"host=example.test&path=/rpc", "host=example.test&path=/rpc"},
      {"plain text without pairs", "plain text without pairs"},
  };
  for (const Case& c : kCases) EXPECT_EQ(RedactSecrets(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velk::qos
