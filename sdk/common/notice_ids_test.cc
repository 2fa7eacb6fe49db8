#include "sdk/common/notice_ids.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

// Two modules' marks, out of order and overlapping, as files load.
const NoticeIds kFirstModule{900003, 900001};
const NoticeIds kSecondModule{900002, 900001};

TEST(NoticeIdsTest, EveryModulesMarksCountAndNoOtherId) {
  struct Case {
    int32_t id;
    bool notice;
  } kCases[] = {
      {900001, true},  {900002, true}, {900003, true},   {900000, false},
      {900004, false}, {0, false},     {-900001, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(NoticeIds::Contains(c.id), c.notice) << c.id;
  }
}

}  // namespace
}  // namespace velk
