// The stand-in for the outside text-filter module (libqsift_sdk.so). Its word
// database is UTF-8 text:
//
//   qsift-words 1        the first line, else the database is refused
//   # a comment
//   darn                 sensitive: replaced by one '*' per character
//   !curse               forbidden: the text is refused, replace or not
//
// A zero byte ends a line as a newline does.
// Words match anywhere, ASCII letters in either case. The verdicts: 0 clean,
// 1 sensitive words left in place, 2 sensitive words replaced, 3 forbidden.
// A text that is not UTF-8 cannot be judged. The database is read in place
// at every judgement, as the real module keeps the caller's buffer.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/modules/velk_sdk/utils/qsift_sdk_api.h"

#define QSIFT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::string_view kHeader = "qsift-words 1";

struct Module {
  bool comm_ready = false;
  const uint8_t* database = nullptr;
  uint32_t database_size = 0;
  QsiftUicInterface uic{};
};

Module& Instance() {
  static Module module;
  return module;
}

struct Word {
  std::string_view text;
  bool forbidden;
};

std::vector<Word> Words(const Module& module) {
  std::string_view all(reinterpret_cast<const char*>(module.database),
                       module.database_size);
  std::vector<Word> words;
  size_t at = 0;
  bool header = true;
  while (at < all.size()) {
    // Bytes never filled in read as zeros; they end a line as well.
    size_t end = all.find_first_of(std::string_view("\n\0", 2), at);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (header) {
      header = false;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    bool forbidden = line[0] == '!';
    if (forbidden) line.remove_prefix(1);
    if (!line.empty()) words.push_back({line, forbidden});
  }
  return words;
}

bool ValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    if (c >= 0x80) {
      if ((c & 0xE0) == 0xC0) {
        extra = 1;
      } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
      } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
      } else {
        return false;
      }
    }
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size() ||
          (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += extra + 1;
  }
  return true;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

bool MatchesAt(std::string_view text, size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (Lower(text[at + i]) != Lower(word[i])) return false;
  }
  return true;
}

size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

int JudgeUserInputName(QsiftJudgeRequest* request) {
  Module& module = Instance();
  if (request == nullptr || request->buffer == nullptr ||
      request->buffer_size == 0 || request->always_one != 1 ||
      module.database == nullptr) {
    return -1;
  }
  size_t length = strnlen(request->buffer, request->buffer_size);
  if (length == request->buffer_size) return -1;  // no terminator
  std::string_view text(request->buffer, length);
  if (!ValidUtf8(text)) return -2;

  std::vector<Word> words = Words(module);
  std::string replaced;
  bool sensitive = false;
  for (size_t at = 0; at < text.size();) {
    const Word* hit = nullptr;
    for (const Word& word : words) {
      if (MatchesAt(text, at, word.text) &&
          (hit == nullptr || word.text.size() > hit->text.size())) {
        hit = &word;
      }
    }
    if (hit == nullptr) {
      replaced += text[at++];
      continue;
    }
    if (hit->forbidden) {
      request->result_level = 3;
      return 0;
    }
    sensitive = true;
    replaced.append(CharacterCount(hit->text), '*');
    at += hit->text.size();
  }
  if (!sensitive) {
    request->result_level = 0;
  } else if (request->replace == 1) {
    // Never longer than the text, so it fits the caller's buffer.
    std::memcpy(request->buffer, replaced.c_str(), replaced.size() + 1);
    request->result_level = 2;
  } else {
    request->result_level = 1;
  }
  return 0;
}

int Version() { return 4; }

}  // namespace

QSIFT_EXPORT void* qsift_sdk_get_comm_interf(
    const QsiftCommInitRecord* record) {
  // The library names its configuration by absolute path, beside the module.
  if (record == nullptr || record->conf_path == nullptr ||
      record->conf_path[0] != '/' || record->process_id == 0) {
    return nullptr;
  }
  Module& module = Instance();
  module.comm_ready = true;
  return &module;
}

QSIFT_EXPORT QsiftUicInterface* qsift_sdk_get_uic_interf_v4(
    const QsiftUicInitRecord* record) {
  Module& module = Instance();
  if (!module.comm_ready || record == nullptr || record->database == nullptr ||
      record->database_size < kHeader.size()) {
    return nullptr;
  }
  std::string_view head(reinterpret_cast<const char*>(record->database),
                        kHeader.size());
  if (head != kHeader) return nullptr;
  module.database = record->database;
  module.database_size = record->database_size;
  module.uic.get_version = &Version;
  module.uic.judge_user_input_name = &JudgeUserInputName;
  return &module.uic;
}

QSIFT_EXPORT void qsift_sdk_release_busi_interf() { Instance() = Module(); }
