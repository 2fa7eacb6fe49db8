// JSON strings written without a JSON tree, against the JSON library's own
// writer.
#include "sdk/common/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk {
namespace {

std::string LibraryText(const std::string& text) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, Json::Value(text));
}

TEST(JsonTextTest, StringsComeOutAsTheLibraryWritesThem) {
  // Covers multi-byte UTF-8, a slash that must stay unescaped, a NUL inside the text and bytes
  // that are not valid UTF-8.
  std::vector<std::string> texts = {"",
                                    "plain",
                                    "d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC",
                                    "a\"b\\c/d",
                                    "\b\f\n\r\t\x1f",
                                    std::string("nul\0in", 6),
                                    "\x7f\x80\xff"};
  // Every byte value on its own, between two letters.
  for (int c = 0; c < 256; ++c) {
    texts.push_back("a" + std::string(1, static_cast<char>(c)) + "b");
  }
  for (const std::string& text : texts) {
    // Starting with a bracket shows that the call appends and keeps what is already there.
    std::string out = "[";
    AppendJsonString(&out, text);
    EXPECT_EQ(out, "[" + LibraryText(text))
        << "text of " << text.size() << " bytes: " << text;
  }
}

TEST(JsonTextTest, WrittenStringsParseBackToTheirBytes) {
  // The length of 9 takes in the NUL and the 'z' behind it.
  const std::string text = std::string("q\"\\\x01\n\xC3\xA9\0z", 9);
  // The array brackets turn the bare string into a complete document.
  std::string document = "[";
  AppendJsonString(&document, text);
  document += "]";
  Json::Value root;
  ASSERT_TRUE(ParseJsonText(document, &root)) << document;
  ASSERT_TRUE(root.isArray() && root.size() == 1u && root[0].isString());
  EXPECT_EQ(root[0].asString(), text);
}

}  // namespace
}  // namespace velk
