// The popup descriptions: the built-in windows against the platform's wording
// in testdata/, and the texts a requester passes in `custom_param`.
#include "sdk/modules/velk_sdk/cross/popup_window_desc.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <string>

namespace velk {
namespace {

// Kept apart from the constants in the implementation, so a change of wording there alone makes
// the hour cases below fail.
const char kHourHead[] = "您累积在线时间已满";
const char kHourTail[] = "小时。";

// Reads the file anew on each call. A failed parse is recorded without stopping the test; with a
// missing file the result is null and has no rows.
Json::Value Descriptions() {
  std::ifstream in(std::string(VELK_CROSS_TESTDATA) +
                   "/popup_descriptions.json");
  Json::Value root;
  EXPECT_TRUE(
      Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr));
  return root["descriptions"];
}

// Takes the expected text from the test data, not from the code under test; a type without a row
// gives an empty string.
std::string BuiltInDesc(uint32_t window_type) {
  for (const Json::Value& row : Descriptions()) {
    if (row["window_type"].asUInt() == window_type) {
      return row["desc"].asString();
    }
  }
  return "";
}

TEST(PopupWindowDescTest, BuiltInWindowsMatchThePlatformsWording) {
  const Json::Value rows = Descriptions();
  // Without this count an empty list would skip the loop and the test would pass having compared
  // nothing.
  ASSERT_EQ(rows.size(), 6u);
  for (const Json::Value& row : rows) {
    const uint32_t type = row["window_type"].asUInt();
    SCOPED_TRACE(type);
    VelkPopupWindowDesc desc;
    // Any parameter is ignored by type 7 and absent from the others.
    ASSERT_TRUE(
        BuildPopupWindowDesc(type, type == 7 ? "{\"x\":1}" : "", &desc));
    EXPECT_EQ(desc.position, row["position"].asUInt());
    // The builder does not fill this member; the record gets its window type from the message
    // instead.
    EXPECT_EQ(desc.window_type, 0u);
    EXPECT_EQ(desc.width, row["width"].asUInt());
    EXPECT_EQ(desc.height, row["height"].asUInt());
    EXPECT_EQ(desc.countdown, row["countdown"].asUInt());
    EXPECT_EQ(desc.duration, row["duration"].asUInt());
    EXPECT_TRUE(desc.has_close_button);
    EXPECT_TRUE(desc.need_close_window_after_click_confirm_button);
    EXPECT_TRUE(desc.need_close_window_after_click_cancle_button);
    EXPECT_EQ(desc.title, row["title"].asString());
    EXPECT_EQ(desc.confirm_button, row["confirm_button"].asString());
    EXPECT_EQ(desc.icon_url, "");
    EXPECT_EQ(desc.cancle_button, "");
    EXPECT_EQ(desc.desc, row["desc"].asString());
  }
}

// Types 8 to 10 take the member in place of the built-in text, while 11 and 12 can also lead with
// an hour line. The same malformed input therefore leaves type 10 unchanged but becomes the hour
// text of type 12.
TEST(PopupWindowDescTest, CustomParamReplacesOrLeadsTheText) {
  const std::string four = std::string(kHourHead) + "4" + kHourTail;
  const std::string not_json = "{not json";
  const std::string wide_hour = "四点五";
  struct Case {
    const char* name;
    uint32_t window_type;
    std::string custom_param;
    std::string desc;
  } cases[] = {
      {"empty key keeps the built-in text", 8, R"({"aas_1_hour_msg": ""})",
       BuiltInDesc(8)},
      {"key replaces the text", 9, R"({"aas_2_hour_msg": "two"})", "two"},
      {"malformed JSON keeps the built-in text", 10, not_json, BuiltInDesc(10)},
      {"a number is no text", 8, R"({"aas_1_hour_msg": 5})", BuiltInDesc(8)},
      {"hour line leads the built-in text", 11, R"({"hour_string": "4"})",
       four + BuiltInDesc(11)},
      {"malformed JSON is the hour text", 12, not_json,
       std::string(kHourHead) + not_json + kHourTail + BuiltInDesc(12)},
      {"own text without hours", 11, R"({"aas_fatigue_msg": "x"})", "x"},
      {"hour line and own text", 12,
       R"({"hour_string": "4", "aas_unhealthy_msg": "y"})", four + "y"},
      {"hours decode as UTF-8", 11, "{\"hour_string\": \"" + wide_hour + "\"}",
       std::string(kHourHead) + wide_hour + kHourTail + BuiltInDesc(11)},
      {"empty parameter", 12, "", BuiltInDesc(12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelkPopupWindowDesc desc;
    // A failed build ends the whole test, since `desc` would hold nothing to compare; a wrong text
    // only marks its case and the loop goes on.
    ASSERT_TRUE(BuildPopupWindowDesc(c.window_type, c.custom_param, &desc));
    EXPECT_EQ(desc.desc, c.desc);
  }
}

// 6 and 13 lie just outside the accepted range of 7 to 12, so they catch a bound that is off by
// one.
TEST(PopupWindowDescTest, OtherWindowTypesAreInvalid) {
  for (uint32_t type : {0u, 1u, 6u, 13u}) {
    VelkPopupWindowDesc desc;
    EXPECT_FALSE(BuildPopupWindowDesc(type, "", &desc)) << type;
  }
}

}  // namespace
}  // namespace velk
