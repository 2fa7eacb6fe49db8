// Matchers and checks of the method-export tests: a text argument by its
// content and stored length, an id by its value, and the one report a
// refused call makes.
#ifndef VELK_LOADER_BINDING_METHOD_SUPPORT_H_
#define VELK_LOADER_BINDING_METHOD_SUPPORT_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "loader/binding_test_support.h"
#include "sdk/common/velk_string.h"

namespace velk::binding::generated {

using ::velk::binding::testing::Warnings;

// The operation got a string holding `text` and its terminator, nothing more:
// the stored length counts the terminator, so an empty text stores 1.
MATCHER_P(TextIs, text, "") {
  const auto& raw = static_cast<const VelkArray<char>&>(arg);
  if (raw.buf() == nullptr) {
    *result_listener << "no block";
    return false;
  }
  if (raw.size() != std::strlen(text) + 1) {
    *result_listener << "stored length " << raw.size();
    return false;
  }
  return std::strcmp(arg.c_str(), text) == 0;
}

MATCHER_P(IdIs, value, "") { return arg.id == value; }

// Reports reach the recording callback during each test.
class MethodExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::velk::binding::testing::InstallRecordingCallback();
  }
  void TearDown() override { ::velk::binding::testing::RemoveCallback(); }
};

// Exactly one report, at level 0, with `text`.
inline void ExpectOneReport(const char* text) {
  ASSERT_EQ(Warnings().size(), 1u);
  EXPECT_EQ(Warnings()[0].first, 0);
  EXPECT_EQ(Warnings()[0].second, std::string(text));
}

}  // namespace velk::binding::generated

#endif  // VELK_LOADER_BINDING_METHOD_SUPPORT_H_
