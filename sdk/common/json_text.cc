/*
 * Wraps the JSON library's parser so that failure is just false, and writes JSON string literals
 * by hand, byte by byte, straight onto the caller's text.
 */
#include "sdk/common/json_text.h"

#include <exception>
#include <memory>

namespace velk {

bool ParseJsonText(const std::string& text, Json::Value* root) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // The library reports some failures by throwing, such as nesting beyond its depth limit.
  try {
    return reader->parse(text.data(), text.data() + text.size(), root, &errors);
  } catch (const std::exception&) {
    return false;
  }
}

void AppendJsonString(std::string* out, std::string_view text) {
  // The bytes with an escape letter of their own, and their letters.
  static constexpr std::string_view kNamed = "\"\\\b\f\n\r\t";
  // Matches kNamed position by position: a line feed is found at index 4, where the letter is 'n'.
  static constexpr std::string_view kLetters = "\"\\bfnrt";
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    if (size_t named = kNamed.find(c); named != std::string_view::npos) {
      out->push_back('\\');
      out->push_back(kLetters[named]);
    } else if (byte < 0x20) {
      out->append("\\u00");
      out->push_back(kHex[byte >> 4]);
      out->push_back(kHex[byte & 0xF]);
    } else {
      out->push_back(c);
    }
  }
  out->push_back('"');
}

}  // namespace velk
