/*
 * Stores named payloads at the end of a file and finds them again by searching its bytes for tags.
 * A block is an opening tag, the enciphered payload and a closing tag; each tag holds the name
 * enciphered under the same key, so a block is found only with both its name and its key. There is
 * no index or length field: a payload's extent is the distance between its tags. Writer and
 * readers build the tags with the same helper, and RC4 being symmetric, the same call enciphers
 * and deciphers.
 */
#include "installer_helper/named_data_block.h"

#include <string.h>

#include "installer_helper/default_key.h"
#include "installer_helper/rc4.h"
#include "platform/exclusive_file.h"
#include "platform/mapped_file.h"

namespace quarvel {
namespace {

// Only these markers stand in the file as plain text. For a 3-byte name the opening tag is 2 + 3 +
// 8 = 13 bytes and the closing one 2 + 3 + 7 = 12.
constexpr std::string_view kOpen = "||";
constexpr std::string_view kStartSuffix = "_Start||";
constexpr std::string_view kOverSuffix = "_Over||";

void AppendText(std::vector<uint8_t>* out, std::string_view text) {
  out->insert(out->end(), text.begin(), text.end());
}

std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::vector<uint8_t> Tag(std::string_view name, std::string_view suffix,
                         std::string_view key) {
  std::vector<uint8_t> tag;
  AppendText(&tag, kOpen);
  std::vector<uint8_t> enciphered = Rc4Crypt(AsBytes(name), key);
  tag.insert(tag.end(), enciphered.begin(), enciphered.end());
  AppendText(&tag, suffix);
  return tag;
}

// Index of the first occurrence of `needle` in `haystack` at or after `from`.
// The C library's search reads the mapped file several times faster than a
// skip-table search: an installer is hundreds of megabytes.
std::optional<size_t> Find(std::span<const uint8_t> haystack,
                           const std::vector<uint8_t>& needle, size_t from) {
  // An empty span may have no storage at all, and memmem's haystack must not
  // be null; nothing is found past the end anyway.
  if (from >= haystack.size() || needle.empty()) return std::nullopt;
  const void* hit = memmem(haystack.data() + from, haystack.size() - from,
                           needle.data(), needle.size());
  if (hit == nullptr) return std::nullopt;
  // Measured from the start of the haystack, not from `from`, so callers can use it directly as a
  // file offset.
  return static_cast<size_t>(static_cast<const uint8_t*>(hit) -
                             haystack.data());
}

}  // namespace

// A key that is not empty comes back as a view of the caller's own text, so that text must outlive
// the result.
std::string_view EffectiveKey(std::string_view key_text) {
  return key_text.empty() ? std::string_view(kDefaultKeyText) : key_text;
}

// An empty payload is encoded without complaint, but the two tags then touch and
// FindNamedDataBlock reports the block as absent.
std::vector<uint8_t> EncodeNamedDataBlock(std::string_view name,
                                          std::span<const uint8_t> payload,
                                          std::string_view key_text) {
  std::string_view key = EffectiveKey(key_text);
  std::vector<uint8_t> block = Tag(name, kStartSuffix, key);
  std::vector<uint8_t> enciphered = Rc4Crypt(payload, key);
  block.insert(block.end(), enciphered.begin(), enciphered.end());
  std::vector<uint8_t> closing = Tag(name, kOverSuffix, key);
  block.insert(block.end(), closing.begin(), closing.end());
  return block;
}

std::optional<std::vector<uint8_t>> FindNamedDataBlock(
    std::span<const uint8_t> file_bytes, std::string_view name,
    std::string_view key_text) {
  std::string_view key = EffectiveKey(key_text);
  std::vector<uint8_t> opening = Tag(name, kStartSuffix, key);
  std::vector<uint8_t> closing = Tag(name, kOverSuffix, key);
  std::optional<size_t> start = Find(file_bytes, opening, 0);
  if (!start) return std::nullopt;
  // An opening tag of 13 bytes found at 1000 puts the payload at 1013; a closing tag at 1313 then
  // makes it 300 bytes long. The first opening tag in the file decides, so an earlier block hides
  // a later one of the same name and key.
  size_t payload_begin = *start + opening.size();
  std::optional<size_t> end = Find(file_bytes, closing, payload_begin);
  if (!end || *end == payload_begin) return std::nullopt;
  return Rc4Crypt(file_bytes.subspan(payload_begin, *end - payload_begin), key);
}

bool NamedDataBlockIsCut(std::span<const uint8_t> file_bytes,
                         std::string_view name, std::string_view key_text) {
  std::string_view key = EffectiveKey(key_text);
  std::vector<uint8_t> opening = Tag(name, kStartSuffix, key);
  std::optional<size_t> start = Find(file_bytes, opening, 0);
  // A block that never opens is absent, not cut. FindNamedDataBlock gives nothing in either case,
  // so callers need this function to tell them apart.
  if (!start) return false;
  return !Find(file_bytes, Tag(name, kOverSuffix, key),
               *start + opening.size());
}

bool ReadNamedDataBlock(const std::string& path, std::string_view name,
                        std::vector<uint8_t>* payload,
                        std::string_view key_text) {
  // Cleared before anything can fail, so a false result leaves an empty vector and not old
  // contents.
  payload->clear();
  std::optional<velk::platform::MappedFile> file =
      velk::platform::MappedFile::Open(path);
  if (!file) return false;
  std::optional<std::vector<uint8_t>> found =
      FindNamedDataBlock(file->bytes(), name, key_text);
  if (!found) return false;
  *payload = std::move(*found);
  return true;
}

bool WriteNamedDataBlock(const std::string& path, std::string_view name,
                         std::span<const uint8_t> payload,
                         std::string_view key_text) {
  // An empty block would read back as absent, so it is refused before the file is opened.
  if (payload.empty()) return false;
  std::optional<velk::platform::ExclusiveFile> file =
      velk::platform::ExclusiveFile::OpenExisting(path);
  if (!file) return false;
  // Taken before the first append, as the size to go back to if one of them fails.
  std::optional<uint64_t> old_size = file->Size();
  if (!old_size) return false;
  std::string_view key = EffectiveKey(key_text);
  std::vector<uint8_t> enciphered = Rc4Crypt(payload, key);
  // Same layout as EncodeNamedDataBlock, in three appends; the first failure stops the rest.
  bool ok = file->Append(Tag(name, kStartSuffix, key)) &&
            file->Append(enciphered) &&
            file->Append(Tag(name, kOverSuffix, key));
  // A partial block could leave an opening tag without its closing one, which NamedDataBlockIsCut
  // would report as a cut file. The caller gets false whether or not the truncation works.
  if (!ok) file->Truncate(*old_size);
  return ok;
}

}  // namespace quarvel
