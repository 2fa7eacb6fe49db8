/*
 * Runs ExtractPageEventValue over a table of parameters and checks the error and the returned text
 * of each. The rows cover compact output, roots of the wrong kind, a missing member and broken
 * JSON.
 */
#include "sdk/modules/velk_sdk/browser/page_event_value.h"

#include <gtest/gtest.h>

#include <string>

namespace velk {
namespace {

TEST(PageEventValueTest, DataMemberComesBackAsCompactJson) {
  struct Case {
    const char* param;
    PageEventValueError error;
    const char* value;
  } const kCases[] = {
      {R"({"data":[1,2]})", PageEventValueError::kNone, "[1,2]\n"},
      {R"({ "data" : { "b" : [ true , 1.5 ] } , "x" : 1 })",
       PageEventValueError::kNone, "{\"b\":[true,1.5]}\n"},
      {R"({"data":"a \"quoted\" text"})", PageEventValueError::kNone,
       "\"a \\\"quoted\\\" text\"\n"},
      {R"({"data":null})", PageEventValueError::kNone, "null\n"},
      {"[1,2]", PageEventValueError::kRootInvalid, ""},
      {"\"data\"", PageEventValueError::kRootInvalid, ""},
      {R"({"other":1})", PageEventValueError::kNoData, ""},
      {"null", PageEventValueError::kNoData, ""},
      {R"({"data":)", PageEventValueError::kNotJson, ""},
      {"", PageEventValueError::kNotJson, ""},
  };
  for (const Case& c : kCases) {
    // Starts non-empty so that the error rows prove the output is cleared. For "null" the root is
    // accepted but has no "data", hence kNoData and "".
    std::string value = "left over";
    EXPECT_EQ(ExtractPageEventValue(c.param, &value), c.error) << c.param;
    EXPECT_EQ(value, c.value) << c.param;
  }
}

}  // namespace
}  // namespace velk
