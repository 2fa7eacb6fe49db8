/*
 * Checks which texts the stop limit parser takes: both ends of the range, the values just outside,
 * and malformed or overflowing input.
 */
#include "sdk/common/qos/qos_settings.h"

#include <gtest/gtest.h>

namespace velk::qos {
namespace {

TEST(QosSettingsTest, StopLimitTextIsMillisecondsInRange) {
  struct Case {
    const char* text;
    std::optional<uint32_t> ms;
  } cases[] = {
      {"5000", 5000},           {"1", 1},
      {"600000", 600000},       {"0", std::nullopt},
      {"600001", std::nullopt}, {"-5", std::nullopt},
      {"5s", std::nullopt},     {" 5", std::nullopt},
      {"", std::nullopt},       {"99999999999", std::nullopt},
  };
  // The quoted text in the message tells the empty and the " 5" case apart.
  for (const Case& c : cases) {
    EXPECT_EQ(ParseStopTimeoutMs(c.text), c.ms) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace velk::qos
