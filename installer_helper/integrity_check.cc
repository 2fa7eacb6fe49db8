#include "installer_helper/integrity_check.h"

#include <optional>
#include <span>
#include <string_view>

#include "installer_helper/host_paths.h"
#include "installer_helper/md5_text.h"
#include "installer_helper/named_data_block.h"
#include "platform/mapped_file.h"

namespace quarvel {
namespace {

// Md5 payloads shorter than this are taken as absent.
constexpr size_t kShortestMd5Payload = 15;
constexpr size_t kMd5TextLength = 32;

struct Outcome {
  enum Kind { kNoKey, kMd5Missing, kMd5Mismatch, kPassed } kind;
  std::vector<uint8_t> res;
  std::string res_md5;
  std::vector<uint8_t> bid;
};

std::vector<uint8_t> Block(std::span<const uint8_t> file, std::string_view name,
                           std::string_view key) {
  return FindNamedDataBlock(file, name, key).value_or(std::vector<uint8_t>{});
}

std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Whether the Md5 payload matches what it covers: the Res MD5 alone, or the
// Res MD5 followed by the BiD MD5, so a damaged core library fails too.
bool Md5Matches(std::span<const uint8_t> md5, const std::string& res_md5,
                std::span<const uint8_t> bid) {
  if (md5.size() == 2 * kMd5TextLength)
    return AsText(md5.first(kMd5TextLength)) == res_md5 &&
           AsText(md5.subspan(kMd5TextLength)) == Md5Text(bid);
  return AsText(md5) == res_md5;
}

// One mapping serves all four reads; an unreadable file reads as empty.
Outcome Check(const std::string& path) {
  std::optional<velk::platform::MappedFile> mapped;
  if (!path.empty()) mapped = velk::platform::MappedFile::Open(path);
  std::span<const uint8_t> file =
      mapped ? mapped->bytes() : std::span<const uint8_t>{};

  std::vector<uint8_t> key_bytes = Block(file, "Key", "");
  if (key_bytes.empty()) return {Outcome::kNoKey, {}, {}, {}};
  std::string key(key_bytes.begin(), key_bytes.end());

  std::vector<uint8_t> res = Block(file, "Res", key);
  std::string res_md5 = Md5Text(res);
  std::vector<uint8_t> md5 = Block(file, "Md5", key);
  if (md5.size() < kShortestMd5Payload || NamedDataBlockIsCut(file, "Md5", key))
    return {Outcome::kMd5Missing, {}, {}, {}};
  std::vector<uint8_t> bid = Block(file, "BiD", key);
  // A block whose end is gone was cut: what is left of it is never handed
  // on, whether or not the Md5 block covers it.
  if (!Md5Matches(md5, res_md5, bid) || NamedDataBlockIsCut(file, "Res", key) ||
      NamedDataBlockIsCut(file, "BiD", key)) {
    return {Outcome::kMd5Mismatch, {}, {}, {}};
  }
  return {Outcome::kPassed, std::move(res), std::move(res_md5), std::move(bid)};
}

}  // namespace

int32_t CheckNamedFileBlocks(const std::string& path, std::vector<uint8_t>* res,
                             std::vector<uint8_t>* bid) {
  Outcome outcome = Check(path);
  switch (outcome.kind) {
    case Outcome::kNoKey:
      return kCheckNoKey;
    case Outcome::kMd5Missing:
      return kCheckMd5Missing;
    case Outcome::kMd5Mismatch:
      return kCheckMd5Mismatch;
    case Outcome::kPassed:
      break;
  }
  *res = std::move(outcome.res);
  *bid = std::move(outcome.bid);
  return kCheckPassed;
}

int32_t CheckHostExecutableBlocks(int32_t /*ignored*/,
                                  std::vector<uint8_t>* res,
                                  std::vector<uint8_t>* bid) {
  return CheckNamedFileBlocks(RecordedHostPaths().executable, res, bid);
}

int32_t CheckNamedFileBlocksTrx(const std::string& path, int32_t /*ignored*/,
                                std::vector<uint8_t>* md5_text,
                                std::vector<uint8_t>* bid) {
  Outcome outcome = Check(path.empty() ? RecordedHostPaths().executable : path);
  switch (outcome.kind) {
    case Outcome::kNoKey:
      return kCheckPassed;
    case Outcome::kMd5Missing:
    case Outcome::kMd5Mismatch:
      return kCheckTrxFailed;
    case Outcome::kPassed:
      break;
  }
  md5_text->assign(outcome.res_md5.begin(), outcome.res_md5.end());
  *bid = std::move(outcome.bid);
  return kCheckPassed;
}

}  // namespace quarvel
