// Named, enciphered payloads appended to the end of an executable:
// "||" name "_Start||" payload "||" name "_Over||", where name and payload are
// each enciphered afresh under one key text.
#ifndef VELK_INSTALLER_HELPER_NAMED_DATA_BLOCK_H_
#define VELK_INSTALLER_HELPER_NAMED_DATA_BLOCK_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

// The key that an empty key text stands for.
std::string_view EffectiveKey(std::string_view key_text);

// The bytes of one whole block, as the writer appends them.
std::vector<uint8_t> EncodeNamedDataBlock(std::string_view name,
                                          std::span<const uint8_t> payload,
                                          std::string_view key_text);

// Finds the first block of `name` under `key_text` in `file_bytes` and returns
// its deciphered payload; nothing when absent, unclosed or empty.
std::optional<std::vector<uint8_t>> FindNamedDataBlock(
    std::span<const uint8_t> file_bytes, std::string_view name,
    std::string_view key_text);

// Whether the first block of `name` under `key_text` in `file_bytes` opens
// and never closes: the file was cut inside it.
bool NamedDataBlockIsCut(std::span<const uint8_t> file_bytes,
                         std::string_view name, std::string_view key_text);

// Reads the block from the file at `path`. `payload` is emptied first, so it
// is empty after every failure. True when a non-empty payload was found.
bool ReadNamedDataBlock(const std::string& path, std::string_view name,
                        std::vector<uint8_t>* payload,
                        std::string_view key_text);

// Appends one block to the existing file at `path`. False for an empty
// payload, a missing file or a file another writer holds; a write that fails
// part-way cuts the file back to its old length, so it stays as it was.
bool WriteNamedDataBlock(const std::string& path, std::string_view name,
                         std::span<const uint8_t> payload,
                         std::string_view key_text);

}  // namespace quarvel

#endif  // VELK_INSTALLER_HELPER_NAMED_DATA_BLOCK_H_
