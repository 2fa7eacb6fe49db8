/*
 * Checks which button scripted and unscripted boxes answer and what the journal holds afterwards.
 * Each test shows boxes and compares either the answer or the journal's lines, which are parsed as
 * JSON. The script and the journal outlast a single test, so the fixture redirects the journal
 * before a test and drops the script after it.
 */
#include "installer/kit/message_box.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "installer/kit/journal.h"
#include "installer/test_support.h"

namespace setup::kit {
namespace {

using testing::TempFolder;
using testing::WriteAll;

class MessageBoxTest : public ::testing::Test {
 protected:
  // The tests below count journal lines from zero, so lines left by an earlier test would break
  // their sizes.
  void SetUp() override { Journal::Get().Redirect(""); }
  void TearDown() override { LoadUiScript(""); }
};

TEST_F(MessageBoxTest, UnansweredBoxesGetTheirDefaultButton) {
  LoadUiScript("");
  // The second-button bit moves the default from OK to Cancel and from Yes to No.
  struct Case {
    uint32_t style;
    int answer;
  } kCases[] = {
      {kBoxOk | kBoxIconError, kAnswerOk},
      {kBoxOkCancel, kAnswerOk},
      {kBoxOkCancel | kBoxDefaultSecond, kAnswerCancel},
      {kBoxYesNo | kBoxIconQuestion, kAnswerYes},
      {kBoxYesNo | kBoxIconQuestion | kBoxDefaultSecond, kAnswerNo},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(ShowMessageBox("t", "", c.style), c.answer);
}

TEST_F(MessageBoxTest, TheScriptAnswersInTurnAndEveryBoxIsJournalled) {
  TempFolder folder;
  WriteAll(folder.Path("ui.json"), testing::Bytes(R"({"message_boxes": [
               {"text_holds": "卸载", "answer": 2},
               {"answer": 7}]})"));
  LoadUiScript(folder.Path("ui.json"));
  // The first entry waits for a box that holds its text.
  EXPECT_EQ(ShowMessageBox("其他", "", kBoxOkCancel), kAnswerOk);
  // The box before did not use up the first entry, so it is still next in turn and its answer 2
  // comes back as Cancel.
  EXPECT_EQ(ShowMessageBox("是否卸载？", "卸载：",
                           kBoxOkCancel | kBoxIconInformation),
            kAnswerCancel);
  EXPECT_EQ(ShowMessageBox("any", "询问", kBoxYesNo), kAnswerNo);
  EXPECT_EQ(ShowMessageBox("any", "询问", kBoxYesNo), kAnswerYes);  // used up

  std::vector<std::string> lines = Journal::Get().Lines();
  ASSERT_EQ(lines.size(), 4u);
  nlohmann::json second = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(second["call"], "MessageBox");
  EXPECT_EQ(second["text"], "是否卸载？");
  EXPECT_EQ(second["title"], "卸载：");
  EXPECT_EQ(second["icon"], "information");
  EXPECT_EQ(second["buttons"], "ok_cancel");
  EXPECT_EQ(second["answer"], 2);
  EXPECT_EQ(second["scripted"], true);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["scripted"], false);
}

TEST_F(MessageBoxTest, AnUnreadableScriptAnswersNothingAndSaysSo) {
  TempFolder folder;
  WriteAll(folder.Path("ui.json"), testing::Bytes(R"({"message_boxes": [{)"));
  LoadUiScript(folder.Path("ui.json"));
  EXPECT_EQ(ShowMessageBox("x", "", kBoxYesNo | kBoxDefaultSecond), kAnswerNo);
  std::vector<std::string> lines = Journal::Get().Lines();
  // One line for the refused script, then one for the box that still got its default.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["call"], "UiScriptRefused");
}

TEST_F(MessageBoxTest, TextThatIsNotUtf8IsKeptReplaced) {
  // The byte 0xFF occurs in no UTF-8 text and the JSON parser refuses it, so the line parses only
  // because the byte was replaced by U+FFFD (EF BF BD).
  ShowMessageBox(std::string("bad \xff byte"), "", kBoxOk);
  nlohmann::json line = nlohmann::json::parse(Journal::Get().Lines().back());
  EXPECT_EQ(line["text"], "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace setup::kit
