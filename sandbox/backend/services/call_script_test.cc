#include "sandbox/backend/services/call_script.h"

#include <gtest/gtest.h>

#include <vector>

namespace velk::sandbox {
namespace {

constexpr char kMethod[] = "AssetsServer.SplitAsset";

// The codes the next `calls` calls of kMethod get (0: served as usual).
std::vector<int64_t> Codes(CallScript& script, int calls) {
  std::vector<int64_t> codes;
  for (int i = 0; i < calls; ++i) codes.push_back(script.Take(kMethod).code);
  return codes;
}

ScriptedRun CodeRun(int64_t code, int count, int after = 0) {
  ScriptedRun run;
  run.answer.code = code;
  run.count = count;
  run.after = after;
  return run;
}

TEST(CallScriptTest, RunsApplyInTurnAfterTheirWaitAndForTheirCount) {
  CallScript script;
  script.Add(kMethod, CodeRun(7, 2, 1));
  script.Add(kMethod, CodeRun(0, 1));
  script.Add(kMethod, CodeRun(9, 1));
  EXPECT_EQ(Codes(script, 6), (std::vector<int64_t>{0, 7, 7, 0, 9, 0}));
  // Other methods were never scripted.
  EXPECT_EQ(script.Take("AssetsServer.MergeAsset").code, 0);
}

TEST(CallScriptTest, AnEndlessRunStaysUntilReplacedOrCleared) {
  CallScript script;
  script.Set(kMethod, CodeRun(5, -1));
  EXPECT_EQ(Codes(script, 3), (std::vector<int64_t>{5, 5, 5}));
  script.Set(kMethod, CodeRun(6, 1));
  EXPECT_EQ(Codes(script, 2), (std::vector<int64_t>{6, 0}));
  script.Add(kMethod, CodeRun(8, -1));
  script.Clear(kMethod);
  EXPECT_EQ(Codes(script, 1), (std::vector<int64_t>{0}));
}

TEST(CallScriptTest, ConnectionFailuresAndAnswersAreCountedApart) {
  CallScript script;
  script.Add(kMethod, CodeRun(4, 1));
  script.SetFailure(kMethod, BackendFailure::kStatus502, 1, 1);
  // Each call asks both lanes once, as the server and the handler do.
  EXPECT_EQ(script.TakeFailure(kMethod), BackendFailure::kNone);
  EXPECT_EQ(script.Take(kMethod).code, 4);
  EXPECT_EQ(script.TakeFailure(kMethod), BackendFailure::kStatus502);
  EXPECT_EQ(script.TakeFailure(kMethod), BackendFailure::kNone);
  EXPECT_EQ(script.Take(kMethod).code, 0);
}

}  // namespace
}  // namespace velk::sandbox
