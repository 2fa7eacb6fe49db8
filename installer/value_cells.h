// The value cells the installer hands to outside libraries. A cell is one
// pointer-sized word: an integer, or the address of a process-heap block. A
// text cell holds the address of a NUL-terminated text (0: empty); a byte-set
// cell the address of {32-bit 1, 32-bit length, bytes} (0: no bytes); a list
// cell the address of {32-bit 1, 32-bit count, count words}. Whoever fills a
// cell replaces its block with one of its own from the process heap, and the
// installer frees every block with that heap.
#ifndef VELK_INSTALLER_VALUE_CELLS_H_
#define VELK_INSTALLER_VALUE_CELLS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform/process_heap.h"

namespace setup {

using Cell = uintptr_t;

// A new text block holding `text` and its terminator; 0 for an empty text or
// an exhausted heap.
Cell NewTextBlock(std::string_view text);
// The text a text cell's value points at; empty for 0.
std::string TextOfBlock(Cell block);

// A new list block of `elements`; 0 for no elements or an exhausted heap.
Cell NewListBlock(std::span<const Cell> elements);
// The elements of a list block; none for 0.
std::span<Cell> ListBlockElements(Cell block);

// One installable product of the product list: a record block of 16 cells,
// of which the installer reads those named here.
struct InstallRecord {
  static constexpr size_t kFields = 16;
  enum class Field : size_t {
    kName = 0,          // text: captions, the uninstall question
    kEnglishName = 1,   // text: the default folder name
    kSize = 2,          // text
    kPackCount = 3,     // integer: numbered pack files
    kExecutable = 4,    // text
    kPackPattern = 5,   // text: its first "*" becomes the pack number
    kPassword = 6,      // text: the deployment password of the file commands
    kAuthor = 8,        // text
    kAuthorSite = 9,    // text
    kDescription = 10,  // text
    kBytes = 12,        // byte set
  };
};
enum class CellKind { kText, kInteger, kByteSet };
CellKind RecordFieldKind(size_t field);

// A new record of 16 empty cells; 0 when the heap is exhausted.
Cell NewRecordBlock();
// A deep copy: every text and the byte set get blocks of their own. 0 for 0.
Cell CopyRecordBlock(Cell record);
// Frees the record with every block it holds; 0 is ignored.
void FreeRecordBlock(Cell record);
// Frees a list of records with every record; 0 is ignored.
void FreeRecordListBlock(Cell list);
// A deep copy of a list of records; 0 for 0 or an empty list.
Cell CopyRecordListBlock(Cell list);

// Field `field` of a record as text (empty for a non-text field or record 0).
std::string RecordText(Cell record, size_t field);
// Field `field` of a record as an integer (0 for record 0).
intptr_t RecordInteger(Cell record, size_t field);
// Replaces a text field's block; false for a field of another kind or 0.
bool SetRecordText(Cell record, size_t field, std::string_view text);
bool SetRecordInteger(Cell record, size_t field, intptr_t value);

// A text cell; frees its block when destroyed.
class TextCell {
 public:
  TextCell() = default;
  explicit TextCell(std::string_view text) : block_(NewTextBlock(text)) {}
  TextCell(const TextCell&) = delete;
  TextCell& operator=(const TextCell&) = delete;
  ~TextCell() {
    velk::platform::ProcessHeapFree(reinterpret_cast<void*>(block_));
  }

  Cell* address() { return &block_; }
  // The cell's value: what a command takes by value.
  Cell value() const { return block_; }
  std::string text() const { return TextOfBlock(block_); }
  void Set(std::string_view text);

 private:
  Cell block_ = 0;
};

// A byte-set cell; frees its block when destroyed.
class ByteSetCell {
 public:
  ByteSetCell() = default;
  ByteSetCell(const ByteSetCell&) = delete;
  ByteSetCell& operator=(const ByteSetCell&) = delete;
  ~ByteSetCell() { velk::platform::ProcessHeapFree(block_); }

  // What an outside library is given to fill.
  uint8_t** address() { return &block_; }

  std::span<const uint8_t> bytes() const {
    if (block_ == nullptr) return {};
    uint32_t length;
    std::memcpy(&length, block_ + 4, sizeof(length));
    return {block_ + 8, length};
  }
  // Replaces the block; false (and empty) when the heap refuses one.
  bool Set(std::span<const uint8_t> bytes);

 private:
  uint8_t* block_ = nullptr;
};

// A list cell of InstallRecord blocks that owns them: what the core library
// fills and the engine and the window keep deep copies of.
class RecordList {
 public:
  RecordList() = default;
  RecordList(const RecordList&) = delete;
  RecordList& operator=(const RecordList&) = delete;
  ~RecordList() { FreeRecordListBlock(block_); }

  Cell* address() { return &block_; }
  size_t count() const { return ListBlockElements(block_).size(); }
  // Record `index` (from 1); 0 outside the list.
  Cell record(size_t index) const;
  // Replaces the list by a deep copy of `other`'s.
  void CopyFrom(const RecordList& other);
  // Takes `record` (from NewRecordBlock) as the last element; false, with the
  // record freed, when the heap refuses the longer list.
  bool Append(Cell record);
  void Clear();

 private:
  Cell block_ = 0;
};

}  // namespace setup

#endif  // VELK_INSTALLER_VALUE_CELLS_H_
