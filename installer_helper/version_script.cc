/*
 * Turns twelve texts into a line-based script, and such a script into a binary version record.
 * Compiling runs in two passes over the same list of lines: header lines up to the first opening
 * brace fill the fixed information, and the rest build a tree of nodes under a root. Serialize
 * then writes that tree depth first, setting each node's length once its children are written.
 * Parsing is lenient, so unknown lines are skipped and unreadable numbers count as 0; only a node
 * that is too long makes the compile fail.
 */
#include "installer_helper/version_script.h"

#include <memory>

#include "installer_helper/little_endian.h"
#include "installer_helper/utf16.h"

namespace quarvel {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr uint16_t kTextType = 1;
constexpr uint16_t kBinaryType = 0;

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Only CR LF ends a line; a lone LF stays inside it. An empty script gives one empty line.
std::vector<std::string_view> SplitLines(std::string_view script) {
  std::vector<std::string_view> lines;
  while (true) {
    size_t pos = script.find(kCrLf);
    lines.push_back(Trim(script.substr(0, pos)));
    if (pos == std::string_view::npos) break;
    script.remove_prefix(pos + kCrLf.size());
  }
  return lines;
}

// Leading decimal digits after optional blanks; anything else reads as 0.
uint32_t ReadDecimal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  uint32_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint32_t>(s[i] - '0');
  }
  return value;
}

// "0x" is put in front unless present; text that is not hexadecimal reads 0.
uint32_t ReadHex(std::string_view s) {
  // Only a lower-case prefix is dropped: "0x4" and "4" both read 4, while "0X4" stops at the X and
  // reads 0.
  if (s.substr(0, 2) == "0x") s.remove_prefix(2);
  uint32_t value = 0;
  for (char c : s) {
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    value = value * 16 + digit;
  }
  return value;
}

std::string_view AfterFirstSpace(std::string_view line) {
  size_t pos = line.find(' ');
  return pos == std::string_view::npos ? std::string_view{}
                                       : Trim(line.substr(pos + 1));
}

std::vector<std::string_view> Split(std::string_view s, char sep,
                                    bool skip_empty) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t pos = s.find(sep);
    std::string_view part = s.substr(0, pos);
    if (!skip_empty || !part.empty()) parts.push_back(part);
    if (pos == std::string_view::npos) break;
    s.remove_prefix(pos + 1);
  }
  return parts;
}

struct FixedVersion {
  uint32_t high = 0;
  uint32_t low = 0;
};

// "1,2,0,8" gives high 0x00010002 and low 0x00000008. Fewer than four parts give zeros for both,
// and parts after the fourth are ignored. Parts are not masked to 16 bits, so "0,65536,0,0" gives
// high 0x00010000.
FixedVersion ReadVersion(std::string_view text) {
  std::vector<std::string_view> parts = Split(text, ',', false);
  if (parts.size() < 4) return {};
  return {ReadDecimal(parts[0]) << 16 | ReadDecimal(parts[1]),
          ReadDecimal(parts[2]) << 16 | ReadDecimal(parts[3])};
}

// The text between the first double quote and the last one in `s`.
std::string_view Quoted(std::string_view s) {
  // Searching from both ends keeps quotes inside the text: "a"b" yields a"b.
  size_t first = s.find('"');
  if (first == std::string_view::npos) return {};
  size_t last = s.rfind('"');
  if (last <= first) return {};
  return s.substr(first + 1, last - first - 1);
}

struct Node {
  std::u16string key;
  uint16_t type = kTextType;
  // Counted in UTF-16 units for text nodes but in bytes for binary ones, so it cannot be derived
  // from value.size() without looking at the type.
  uint16_t value_length = 0;
  std::vector<uint8_t> value;
  std::vector<std::unique_ptr<Node>> children;
  // Not owned, and set for blocks only. The root keeps null, which stops the climb on closing
  // braces.
  Node* parent = nullptr;
};

void PutText(std::vector<uint8_t>* out, const std::u16string& text) {
  for (char16_t c : text) Append16(out, c);
  Append16(out, 0);
}

// Aligns to the start of the buffer, not of a node. The two agree because the record begins at 0
// and every node ends padded, so the next one starts on a multiple of 4.
void PadTo4(std::vector<uint8_t>* out) {
  while (out->size() % 4 != 0) out->push_back(0);
}

// For the root, 6 header bytes and 32 key bytes make 38, padded to 40; its 52 value bytes then end
// at 92, where the first child starts. A node's length covers its padding and all its children.
bool Serialize(const Node& node, std::vector<uint8_t>* out) {
  size_t start = out->size();
  Append16(out, 0);  // wLength, set below
  Append16(out, node.value_length);
  Append16(out, node.type);
  PutText(out, node.key);
  PadTo4(out);
  out->insert(out->end(), node.value.begin(), node.value.end());
  PadTo4(out);
  for (const auto& child : node.children) {
    if (!Serialize(*child, out)) return false;
  }
  size_t length = out->size() - start;
  // The length field has 16 bits. A false from any child passes up through every level, so no
  // partly written record is returned.
  if (length > 0xFFFF) return false;
  (*out)[start] = static_cast<uint8_t>(length);
  (*out)[start + 1] = static_cast<uint8_t>(length >> 8);
  return true;
}

// Only the first comma separates name from value, so a quoted "1,2,0,8" stays whole. Null means a
// Translation with fewer than two parts, which the caller leaves out.
std::unique_ptr<Node> ValueNode(std::string_view line) {
  size_t comma = line.find(',');
  std::string_view before_comma = line.substr(0, comma);
  auto node = std::make_unique<Node>();
  node->key = Utf8ToUtf16(Quoted(before_comma));
  std::string_view after_comma = comma == std::string_view::npos
                                     ? std::string_view{}
                                     : line.substr(comma + 1);
  if (node->key == u"Translation") {
    std::vector<std::string_view> parts = Split(Trim(after_comma), ' ', true);
    if (parts.size() < 2) return nullptr;
    node->type = kBinaryType;
    Append16(&node->value, static_cast<uint16_t>(ReadHex(parts[0])));
    Append16(&node->value, static_cast<uint16_t>(ReadHex(parts[1])));
    node->value_length = 4;
    return node;
  }
  PutText(&node->value, Utf8ToUtf16(Quoted(after_comma)));
  // Padding is added before the length is taken, so it is counted: "text 0" needs 7 units with its
  // terminator, 14 bytes, padded to 16, giving a length of 8.
  PadTo4(&node->value);
  // A value too long for its field makes the node too long as well, which
  // fails the whole record when it is written.
  node->value_length = static_cast<uint16_t>(node->value.size() / 2);
  return node;
}

}  // namespace

// 9 opening lines, 12 values and 7 closing lines make the 28. Indices 3 and 10 are FileVersion and
// ProductVersion in kVersionValueNames, so reordering that array means changing them too.
std::string BuildVersionScript(const VersionTexts& texts) {
  std::vector<std::string> lines = {
      "FILEVERSION " + texts[3],
      "PRODUCTVERSION " + texts[10],
      "FILEOS 0x4",
      "FILETYPE 0x1",
      "{",
      "BLOCK \"StringFileInfo\"",
      "{",
      "BLOCK \"080404b0\"",
      "{",
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    lines.push_back("VALUE \"" + std::string(kVersionValueNames[i]) + "\", \"" +
                    texts[i] + "\"");
  }
  for (const char* line : {"}", "}", "BLOCK \"VarFileInfo\"", "{",
                           "VALUE \"Translation\", 0x0804 0x04B0", "}", "}"}) {
    lines.push_back(line);
  }
  std::string script;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) script += kCrLf;
    script += lines[i];
  }
  return script;
}

std::optional<std::vector<uint8_t>> CompileVersionScript(
    std::string_view script) {
  std::vector<std::string_view> lines = SplitLines(script);
  FixedVersion file_version;
  FixedVersion product_version;
  uint32_t file_os = 0;
  uint32_t file_type = 0;
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // The outer brace is consumed here and opens no node. Without any such line the second loop
    // has nothing to read and the record is the bare root.
    if (line.starts_with("{")) {
      ++i;
      break;
    }
    if (line.starts_with("FILEVERSION")) {
      file_version = ReadVersion(AfterFirstSpace(line));
    } else if (line.starts_with("PRODUCTVERSION")) {
      product_version = ReadVersion(AfterFirstSpace(line));
    } else if (line.starts_with("FILEOS")) {
      file_os = ReadHex(AfterFirstSpace(line));
    } else if (line.starts_with("FILETYPE")) {
      file_type = ReadHex(AfterFirstSpace(line));
    }
  }

  Node root;
  root.key = u"VS_VERSION_INFO";
  root.type = kBinaryType;
  root.value_length = 52;
  // Thirteen 32-bit words make the 52 bytes declared in value_length; the two must change
  // together.
  for (uint32_t v : {0xFEEF04BDu, 1u, file_version.high, file_version.low,
                     product_version.high, product_version.low, 0x3Fu, 0u,
                     file_os, file_type, 0u, 0u, 0u}) {
    Append32(&root.value, v);
  }

  Node* current = &root;
  for (; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.starts_with("BLOCK")) {
      auto block = std::make_unique<Node>();
      block->key = Utf8ToUtf16(Quoted(line));
      block->parent = current;
      current->children.push_back(std::move(block));
      // Children are held by pointer, so current stays valid when a children vector reallocates.
      current = current->children.back().get();
    } else if (line.starts_with("VALUE")) {
      if (std::unique_ptr<Node> value = ValueNode(line)) {
        current->children.push_back(std::move(value));
      }
    } else if (line.starts_with("}")) {
      // BLOCK already stepped down, so "{" lines need no handling. The script's last brace arrives
      // at the root, which has no parent, and is ignored.
      if (current->parent != nullptr) current = current->parent;
    }
  }

  std::vector<uint8_t> record;
  if (!Serialize(root, &record)) return std::nullopt;
  return record;
}

}  // namespace quarvel
