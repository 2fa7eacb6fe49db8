/*
 * Makes, copies and frees the process-heap blocks behind cells: texts, lists, byte sets and
 * install records, where a cell is a block's address as an integer and 0 means empty. Ownership
 * goes downwards: a list owns its records and a record owns the blocks in its fields, so copying
 * and freeing go through all levels. RecordFieldKind decides which fields are addresses at all.
 * The cell classes at the end hold one block each and are built on these functions.
 */
#include "installer/value_cells.h"

#include <limits>
#include <vector>

#include "installer_helper/byte_set.h"

namespace setup {
namespace {

constexpr uint32_t kMarker = 1;
// The marker and the element count, four bytes each, in front of the elements.
constexpr size_t kHeaderSize = 8;

void FreeBlock(Cell block) {
  velk::platform::ProcessHeapFree(reinterpret_cast<void*>(block));
}

Cell* RecordCells(Cell record) { return reinterpret_cast<Cell*>(record); }

bool IsField(size_t field) { return field < InstallRecord::kFields; }

// A copy of the block a field holds, by the field's kind; 0 for none. Sets
// `*failed` when the heap refuses a copy of something.
Cell CopyField(size_t field, Cell value, bool* failed) {
  // Integers are returned as they are; for the other kinds the copy is a new block that the new
  // record owns.
  Cell copy = value;
  switch (RecordFieldKind(field)) {
    case CellKind::kInteger:
      return value;
    case CellKind::kText:
      copy = value == 0 ? 0 : NewTextBlock(TextOfBlock(value));
      break;
    case CellKind::kByteSet: {
      auto* block = reinterpret_cast<quarvel::ByteSet>(value);
      copy = reinterpret_cast<Cell>(
          quarvel::NewByteSet(quarvel::ByteSetBytes(&block)));
      // A set that exists but holds no bytes copies as 0. Returning here keeps the test below from
      // taking that for a heap failure.
      if (value != 0 && quarvel::ByteSetBytes(&block).empty()) return 0;
      break;
    }
  }
  if (value != 0 && copy == 0) *failed = true;
  return copy;
}

}  // namespace

Cell NewTextBlock(std::string_view text) {
  if (text.empty()) return 0;
  // One byte more than the text, so "abc" takes four. That byte is not written here: TextOfBlock
  // reads up to a null, so the code relies on the heap giving zeroed memory.
  void* block = velk::platform::ProcessHeapAlloc(text.size() + 1);
  if (block == nullptr) return 0;
  std::memcpy(block, text.data(), text.size());
  return reinterpret_cast<Cell>(block);
}

std::string TextOfBlock(Cell block) {
  return block == 0 ? std::string()
                    : std::string(reinterpret_cast<const char*>(block));
}

Cell NewListBlock(std::span<const Cell> elements) {
  // An empty list has no block, and a count that does not fit the 32-bit header field is refused.
  // Three elements of 8 bytes take 8 + 24 = 32 bytes.
  if (elements.empty() ||
      elements.size() > std::numeric_limits<uint32_t>::max())
    return 0;
  auto* block = static_cast<uint8_t*>(velk::platform::ProcessHeapAlloc(
      kHeaderSize + elements.size() * sizeof(Cell)));
  if (block == nullptr) return 0;
  uint32_t count = static_cast<uint32_t>(elements.size());
  std::memcpy(block, &kMarker, sizeof(kMarker));
  std::memcpy(block + 4, &count, sizeof(count));
  std::memcpy(block + kHeaderSize, elements.data(),
              elements.size() * sizeof(Cell));
  return reinterpret_cast<Cell>(block);
}

std::span<Cell> ListBlockElements(Cell block) {
  if (block == 0) return {};
  auto* bytes = reinterpret_cast<uint8_t*>(block);
  uint32_t count;
  std::memcpy(&count, bytes + 4, sizeof(count));
  // A view into the block, not a copy: it is dead once the block is freed.
  return {reinterpret_cast<Cell*>(bytes + kHeaderSize), count};
}

CellKind RecordFieldKind(size_t field) {
  if (field == static_cast<size_t>(InstallRecord::Field::kPackCount))
    return CellKind::kInteger;
  if (field == static_cast<size_t>(InstallRecord::Field::kBytes))
    return CellKind::kByteSet;
  // Out-of-range fields answer kText too, so callers test IsField first.
  return CellKind::kText;
}

Cell NewRecordBlock() {
  // The fields have to start as 0, since SetRecordText frees whatever a field held before.
  return reinterpret_cast<Cell>(
      velk::platform::ProcessHeapAlloc(InstallRecord::kFields * sizeof(Cell)));
}

Cell CopyRecordBlock(Cell record) {
  if (record == 0) return 0;
  Cell copy = NewRecordBlock();
  if (copy == 0) return 0;
  bool failed = false;
  for (size_t field = 0; field < InstallRecord::kFields; ++field)
    RecordCells(copy)[field] =
        CopyField(field, RecordCells(record)[field], &failed);
  // The loop ran to its end despite the failure, so each field holds either its own copy or 0 and
  // the record can be freed as usual.
  if (failed) {
    FreeRecordBlock(copy);
    return 0;
  }
  return copy;
}

void FreeRecordBlock(Cell record) {
  if (record == 0) return;
  for (size_t field = 0; field < InstallRecord::kFields; ++field) {
    // An integer field is a plain number; freeing it as an address would corrupt the heap.
    if (RecordFieldKind(field) != CellKind::kInteger)
      FreeBlock(RecordCells(record)[field]);
  }
  FreeBlock(record);
}

void FreeRecordListBlock(Cell list) {
  // The records go first, because their addresses are stored in the list block.
  for (Cell record : ListBlockElements(list)) FreeRecordBlock(record);
  FreeBlock(list);
}

Cell CopyRecordListBlock(Cell list) {
  std::span<Cell> records = ListBlockElements(list);
  std::vector<Cell> copies;
  for (Cell record : records) {
    Cell copy = CopyRecordBlock(record);
    // A 0 in the list is a legal element and is copied as 0; only a real record without a copy
    // means that the heap refused.
    if (record != 0 && copy == 0) break;
    copies.push_back(copy);
  }
  // Fewer copies than records means the loop broke off. An empty list ends up as 0 as well, with
  // nothing to free.
  Cell block = copies.size() == records.size() ? NewListBlock(copies) : 0;
  // A copy cut short by the heap is no copy: nothing half-made is kept.
  if (block == 0) {
    for (Cell copy : copies) FreeRecordBlock(copy);
  }
  return block;
}

std::string RecordText(Cell record, size_t field) {
  if (record == 0 || !IsField(field) ||
      RecordFieldKind(field) != CellKind::kText)
    return {};
  return TextOfBlock(RecordCells(record)[field]);
}

intptr_t RecordInteger(Cell record, size_t field) {
  if (record == 0 || !IsField(field)) return 0;
  return static_cast<intptr_t>(RecordCells(record)[field]);
}

bool SetRecordText(Cell record, size_t field, std::string_view text) {
  if (record == 0 || !IsField(field) ||
      RecordFieldKind(field) != CellKind::kText)
    return false;
  // The new block is made before the old one is freed, so a refusal leaves the field unchanged and
  // `text` may even point into the old text.
  Cell block = NewTextBlock(text);
  // Empty text has no block by design; it clears the field and counts as success.
  if (!text.empty() && block == 0) return false;
  FreeBlock(RecordCells(record)[field]);
  RecordCells(record)[field] = block;
  return true;
}

bool SetRecordInteger(Cell record, size_t field, intptr_t value) {
  if (record == 0 || !IsField(field) ||
      RecordFieldKind(field) != CellKind::kInteger)
    return false;
  RecordCells(record)[field] = static_cast<Cell>(value);
  return true;
}

void TextCell::Set(std::string_view text) {
  // Freed first, so `text` must not point into this cell's own block. If the heap refuses the new
  // block, the cell is left empty.
  FreeBlock(block_);
  block_ = NewTextBlock(text);
}

bool ByteSetCell::Set(std::span<const uint8_t> bytes) {
  return quarvel::ReplaceByteSet(&block_, bytes);
}

Cell RecordList::record(size_t index) const {
  std::span<Cell> records = ListBlockElements(block_);
  // Indexes count from 1: index 1 is records[0], while 0 or anything past the end answers 0.
  return index >= 1 && index <= records.size() ? records[index - 1] : 0;
}

void RecordList::CopyFrom(const RecordList& other) {
  // Without this, a failed copy of the list onto itself would lose its records.
  if (&other == this) return;
  Cell copy = CopyRecordListBlock(other.block_);
  FreeRecordListBlock(block_);
  block_ = copy;
}

// Takes over the record whatever happens: on failure it is freed here and the list stays as it
// was, so the caller must not free it again.
bool RecordList::Append(Cell record) {
  std::span<Cell> records = ListBlockElements(block_);
  std::vector<Cell> longer(records.begin(), records.end());
  longer.push_back(record);
  Cell block = NewListBlock(longer);
  if (block == 0) {
    FreeRecordBlock(record);
    return false;
  }
  // Only the old list block goes; its records now belong to the longer one, so FreeRecordListBlock
  // would be wrong here.
  FreeBlock(block_);
  block_ = block;
  return true;
}

void RecordList::Clear() {
  FreeRecordListBlock(block_);
  // Reset to 0, or the next free would hit the same block again.
  block_ = 0;
}

}  // namespace setup
