/*
 * Lays out a crash description in a shared-memory area: a fixed header, then tagged blocks
 * appended one after another and linked by offsets from the start of the area.
 * PackCrashInfoIntoSharedMem maps the views, fills the header and then appends the texts, files
 * and data items. The block writers check the room with Fits, write between Acquire and Release,
 * and advance the used size in the header, which decides where the next block goes. RefreshAtCrash
 * later overwrites blocks in place and appends nothing, so it needs the offsets that packing into
 * the same area produced.
 */
#include "sdk/common/crash/crash_description.h"

#include <algorithm>
#include <cstring>

#include "sdk/common/crash/crash_desc_layout.h"
#include "sdk/common/crash/crash_log.h"

namespace velk::crash {
namespace {

void PutU16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutU64(uint8_t* p, uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* p) {
  // Each byte is widened to uint32_t before its shift, because a high byte shifted by 24 as a
  // plain int could reach the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void PutTag(uint8_t* p, const char* tag) {
  std::memcpy(p, tag, 3);
  p[3] = 0;
}

bool HasTag(const uint8_t* p, const char* tag) {
  return std::memcmp(p, tag, 3) == 0 && p[3] == 0;
}

// Counts no terminator: an empty text takes 6 bytes and "two" takes 6 + 2 * 3 = 12. The length is
// cut to 32 bits here, so the block writers compare it with kMaxTextUnits themselves.
uint32_t TextBlockSize(const std::u16string& text) {
  return desc::kTextBlockHeader + 2 * static_cast<uint32_t>(text.size());
}

void PutText(uint8_t* block, const std::u16string& text) {
  PutTag(block, "STR");
  // The size field has 16 bits, which limits a text to 32764 units: 6 + 2 * 32764 = 65534, while
  // one unit more makes 65536 and would be stored as 0.
  PutU16(block + 4, static_cast<uint16_t>(TextBlockSize(text)));
  for (size_t i = 0; i < text.size(); ++i) {
    PutU16(block + desc::kTextBlockHeader + 2 * i, text[i]);
  }
}

}  // namespace

std::u16string CrashDescriptionName(const std::u16string& crash_guid,
                                    bool resend) {
  return resend ? crash_guid + u"-tmp" : crash_guid;
}

CrashDescription::~CrashDescription() { Close(); }

// Nulls all three pointers, so a repeated call, such as the destructor's after an explicit Close,
// finds nothing left to unmap. The unmapping goes through target_, so the CCrashSharedMemory must
// outlive this object or its last Close.
void CrashDescription::Close() {
  if (target_ != nullptr && header_ != nullptr) target_->UnmapRange(header_);
  if (target_ != nullptr && whole_ != nullptr) target_->UnmapRange(whole_);
  header_ = nullptr;
  whole_ = nullptr;
  target_ = nullptr;
}

uint32_t CrashDescription::UsedSize() const {
  return header_ == nullptr ? 0 : GetU32(header_ + desc::kUsedSize);
}

// The sum is formed in 64 bits, so a block size near 4 GiB cannot wrap round and pass. A block
// that ends exactly at the end of the area still fits.
bool CrashDescription::Fits(uint64_t block_size) const {
  return header_ != nullptr && target_ != nullptr &&
         UsedSize() + block_size <= target_->GetSize();
}

// Has no check of its own: callers must have had a true answer from Fits, which also proves that
// header_ is set. The old used size becomes the offset of the new block.
uint32_t CrashDescription::Reserve(uint32_t size) {
  uint32_t offset = UsedSize();
  PutU32(header_ + desc::kUsedSize, offset + size);
  return offset;
}

uint8_t* CrashDescription::PackCrashInfoIntoSharedMem(
    CCrashSharedMemory* shared_mem, bool resend,
    const std::u16string& crash_guid, uint64_t detail_info_max_size,
    const CrashDescriptionSettings& settings, const CrashFileMap& files,
    CrashDataMap* data, uint32_t* error) {
  CrashLogWrite(kCrashLogDebug, "PackCrashInfoIntoSharedMem called");
  // Drops the views of an earlier area while target_ still names the object they were mapped from.
  Close();
  target_ = shared_mem;
  std::u16string name = CrashDescriptionName(crash_guid, resend);
  // An area that already exists is reused at its present size; the name then goes only into the
  // kSharedMemName text below.
  if (!shared_mem->IsCreated()) {
    uint32_t code = shared_mem->Create(
        name, desc::CrashSharedMemorySize(detail_info_max_size));
    if (code != 0) {
      CrashLogWrite(kCrashLogError, "Couldn't initialize shared memory.");
      if (error != nullptr) *error = code;
      target_ = nullptr;
      return nullptr;
    }
  }
  header_ = shared_mem->MapRange(0, desc::kHeaderSize);
  if (header_ == nullptr) {
    CrashLogWrite(kCrashLogError, "Couldn't create shared memory view.");
    if (error != nullptr) *error = 1;
    target_ = nullptr;
    return nullptr;
  }
  // The blocks below go through one view of the whole area, which the
  // handler keeps anyway: a view a block would cost two system calls each.
  KeepWholeView();
  uint8_t* h = header_;
  // Has to precede every field and block: zero is the "no block" value of the offset fields, and
  // the file and data counters are incremented from what stands here.
  std::memset(h, 0, desc::kHeaderSize);
  std::memcpy(h + desc::kTag, "CRD", 3);
  PutU16(h + desc::kHeaderSizeField, desc::kHeaderSize);
  // Blocks start right behind the header, so the first text lands at offset 256. Until this is
  // set, Fits and Reserve would work from a used size of 0 and place blocks over the header.
  PutU32(h + desc::kUsedSize, desc::kHeaderSize);
  PutU32(h + desc::kVersionField, desc::kVersion);
  PutU32(h + desc::kFlags, settings.flags);
  PutU32(h + desc::kMailRecipientPort, settings.mail_recipient_port);
  PutU32(h + desc::kMailRelayPort, settings.mail_relay_port);
  for (int i = 0; i < 3; ++i) {
    PutU32(h + desc::kPassthroughNumbers + 4 * i,
           settings.passthrough_numbers[i]);
  }
  PutU32(h + desc::kDumpType, settings.dump_type);
  PutU32(h + desc::kConstant95, 95);
  PutU32(h + desc::kPassthroughNumber,
         static_cast<uint32_t>(settings.passthrough_number));
  PutU32(h + desc::kProcessId, settings.process_id);
  PutU64(h + desc::kProjectId, settings.project_id);
  PutU64(h + desc::kUin, settings.uin);
  PutU32(h + desc::kLogLevel, static_cast<uint32_t>(settings.log_level));
  PutU32(h + desc::kResendMarker, resend ? 1 : 0);

  struct Text {
    uint32_t field;
    const std::u16string* text;
  };
  // The order of this table is the order of the blocks in the area, so moving a row shifts the
  // offsets of its neighbours. The entries only point at the strings, which live until the call
  // ends.
  const Text texts[] = {
      {desc::kAppName, &settings.app_name},
      {desc::kAppVersion, &settings.app_version},
      {desc::kSharedMemName, &name},
      {desc::kImagePath, &settings.image_path},
      {desc::kLanguageFile, &settings.language_file},
      {desc::kDbghelpPath, &settings.dbghelp_path},
      {desc::kPassthroughText3, &settings.passthrough_text_3},
      {desc::kPassthroughText2, &settings.passthrough_text_2},
      {desc::kUnsentReportsFolder, &settings.unsent_reports_folder},
      {desc::kCustomIcon, &settings.custom_icon},
      {desc::kPassthroughText1, &settings.passthrough_text_1},
      {desc::kMailRecipient, &settings.mail_recipient},
      {desc::kReportTitle, &settings.report_title},
      {desc::kPassthroughText4, &settings.passthrough_text_4},
      {desc::kMailRelay, &settings.mail_relay},
      {desc::kPassthroughText5, &settings.passthrough_text_5},
      {desc::kPassthroughText6, &settings.passthrough_text_6},
      {desc::kConfigUrl, &settings.config_url},
      {desc::kMetaUploadUrl, &settings.meta_upload_url},
      {desc::kFileUploadUrl, &settings.file_upload_url},
      {desc::kConfigText, &settings.config_text},
  };
  // A text that PackString refuses leaves its field at the zero from the memset, and packing goes
  // on with the next one.
  for (const Text& t : texts) PackHeaderText(t.field, *t.text);
  for (const auto& [key, item] : files) PackFileItem(item);
  if (data != nullptr) {
    for (auto& [item_name, slot] : *data) {
      // Overwrites the offset even when the item was refused and the answer is 0, so
      // RefreshAtCrash skips the item instead of following an offset from an earlier area.
      slot.cpb_offset = PackDataItem(item_name, slot.item);
    }
  }
  CrashLogWrite(kCrashLogDebug, "PackCrashInfoIntoSharedMem pack done");
  return header_;
}

bool CrashDescription::PackHeaderText(uint32_t field_offset,
                                      const std::u16string& text) {
  if (header_ == nullptr || field_offset + 4 > desc::kHeaderSize) return false;
  // Offset 0 can stand for failure because the header occupies it. The field is set after the
  // block is complete; a second call for the same field appends another block and points the field
  // there.
  uint32_t offset = PackString(text);
  if (offset == 0) return false;
  PutU32(header_ + field_offset, offset);
  return true;
}

void CrashDescription::SetHeaderU32(uint32_t field_offset, uint32_t value) {
  if (header_ != nullptr && field_offset + 4 <= desc::kHeaderSize) {
    PutU32(header_ + field_offset, value);
  }
}

uint32_t CrashDescription::PackString(const std::u16string& text) {
  if (text.size() > desc::kMaxTextUnits) {
    CrashLogWrite(kCrashLogError,
                  "PackString, text of %zu units too long for a block",
                  text.size());
    return 0;
  }
  uint32_t size = TextBlockSize(text);
  if (!Fits(size)) {
    CrashLogWrite(kCrashLogError, "PackString, no room for a block of %u bytes",
                  size);
    return 0;
  }
  // Written at the current end first and reserved afterwards, so a failed mapping leaves the used
  // size as it was.
  uint8_t* block = Acquire(UsedSize(), size);
  if (block == nullptr) return 0;
  PutText(block, text);
  Release(block);
  return Reserve(size);
}

uint32_t CrashDescription::PackFileItem(const CrashFileItem& item) {
  const std::u16string* texts[] = {&item.source, &item.destination,
                                   &item.description};
  uint64_t size = desc::kFileBlockFixed;
  for (const std::u16string* text : texts) {
    // Forces a refusal below, since TextBlockSize may have wrapped for such a length. Half of the
    // 64-bit range leaves room to add the three text sizes without overflow.
    if (text->size() > desc::kMaxTextUnits) size = UINT64_MAX / 2;
    size += TextBlockSize(*text);
  }
  // Checked whole before anything is written, so a refused file leaves no
  // half block behind.
  if (size > 0xFFFF || !Fits(size)) {
    CrashLogWrite(kCrashLogError, "PackFile, no room for a file block");
    return 0;
  }
  // The fixed part is reserved before its texts are packed, so they land directly behind it; their
  // offsets are filled in once they are known.
  uint32_t offset = Reserve(desc::kFileBlockFixed);
  PutU32(header_ + desc::kFileCount, GetU32(header_ + desc::kFileCount) + 1);
  uint32_t text_offsets[3];
  for (int i = 0; i < 3; ++i) text_offsets[i] = PackString(*texts[i]);
  uint8_t* block = Acquire(offset, desc::kFileBlockFixed);
  if (block == nullptr) return 0;
  std::memset(block, 0, desc::kFileBlockFixed);
  PutTag(block, "FIL");
  // The used size has moved past the three texts by now, so the difference covers the whole group.
  // For "/logs/a.log", "a.log" and "extra file" it is 28 + 28 + 16 + 26 = 98.
  PutU16(block + 4, static_cast<uint16_t>(UsedSize() - offset));
  for (int i = 0; i < 3; ++i) PutU32(block + 8 + 4 * i, text_offsets[i]);
  PutU32(block + 20, 1);
  PutU32(block + 24, 0);
  Release(block);
  return offset;
}

uint32_t CrashDescription::PackDataItem(const std::u16string& name,
                                        const CrashDataItem& item) {
  // Covers the CPB part, the name and the BIN block together, so a refusal comes before anything
  // is reserved or counted. The name "comment" with a capacity of 100 needs 16 + 20 + 112 = 148
  // bytes.
  uint64_t size = desc::kDataBlockFixed + TextBlockSize(name) +
                  desc::kBinaryBlockHeader + uint64_t{item.capacity};
  if (name.size() > desc::kMaxTextUnits || !Fits(size)) {
    CrashLogWrite(kCrashLogError,
                  "PackData, no room for a data block of %u bytes",
                  item.capacity);
    return 0;
  }
  uint32_t offset = Reserve(desc::kDataBlockFixed);
  PutU32(header_ + desc::kCpbCount, GetU32(header_ + desc::kCpbCount) + 1);
  uint32_t name_offset = PackString(name);
  uint32_t binary_offset =
      PackBinary(item.data, item.capacity, item.valid_length);
  uint8_t* block = Acquire(offset, desc::kDataBlockFixed);
  if (block == nullptr) return 0;
  PutTag(block, "CPB");
  // The size field keeps 16 bits; a reader finds the BIN block by offset.
  PutU16(block + 4, static_cast<uint16_t>(UsedSize() - offset));
  PutU16(block + 6, 0);
  PutU32(block + 8, name_offset);
  PutU32(block + 12, binary_offset);
  Release(block);
  return offset;
}

uint32_t CrashDescription::PackBinary(const uint8_t* data, uint32_t capacity,
                                      uint32_t valid_length) {
  uint64_t size = uint64_t{desc::kBinaryBlockHeader} + capacity;
  if (size > UINT32_MAX || !Fits(size)) {
    CrashLogWrite(kCrashLogError, "PackBinary, no room for a block of %u bytes",
                  capacity);
    return 0;
  }
  // The block takes the full capacity however few bytes are valid now, which lets RefreshAtCrash
  // write more of them later without moving anything. A null buffer counts as no valid bytes, and
  // the rest is zeroed.
  uint32_t valid = data == nullptr ? 0 : std::min(valid_length, capacity);
  uint8_t* block = Acquire(UsedSize(), static_cast<uint32_t>(size));
  if (block == nullptr) return 0;
  PutTag(block, "BIN");
  PutU32(block + 4, static_cast<uint32_t>(size));
  PutU32(block + 8, valid);
  if (valid > 0) std::memcpy(block + 12, data, valid);
  std::memset(block + 12 + valid, 0, capacity - valid);
  Release(block);
  return Reserve(static_cast<uint32_t>(size));
}

bool CrashDescription::KeepWholeView() {
  if (target_ == nullptr || header_ == nullptr) return false;
  // An existing view is kept, so repeated calls map nothing new.
  if (whole_ == nullptr) {
    whole_ = target_->MapRange(0, static_cast<uint32_t>(target_->GetSize()));
  }
  return whole_ != nullptr;
}

uint8_t* CrashDescription::Acquire(uint32_t offset, uint32_t length) {
  if (whole_ != nullptr) {
    // No MapRange call stands behind this path, so the range is checked here, in 64 bits:
    // 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32.
    if (static_cast<uint64_t>(offset) + length > target_->GetSize()) {
      return nullptr;
    }
    return whole_ + offset;
  }
  return target_->MapRange(offset, length);
}

void CrashDescription::Release(uint8_t* view) {
  // Relies on whole_ being the same as at the matching Acquire; a pointer into the whole view must
  // not be unmapped by itself.
  if (whole_ == nullptr) target_->UnmapRange(view);
}

void CrashDescription::RefreshAtCrash(const std::u16string* config_text,
                                      const CrashDataMap& data) {
  if (header_ == nullptr) return;
  if (config_text != nullptr) {
    uint32_t offset = GetU32(header_ + desc::kConfigText);
    uint32_t size = TextBlockSize(*config_text);
    uint8_t* block = offset == 0 ? nullptr : Acquire(offset, size);
    // Rewritten in place only over the block of the same size it replaces.
    if (block != nullptr) {
      // The size is compared in 32 bits with the stored 16-bit value, so a text too long for a
      // block cannot match. A shorter text does not match either, and the old one stays.
      if (HasTag(block, "STR") && GetU16(block + 4) == size) {
        PutText(block, *config_text);
      }
      Release(block);
    }
  }
  for (const auto& [name, slot] : data) {
    if (slot.cpb_offset == 0) continue;
    uint8_t* cpb = Acquire(slot.cpb_offset, desc::kDataBlockFixed);
    if (cpb == nullptr) continue;
    uint32_t binary_offset = HasTag(cpb, "CPB") ? GetU32(cpb + 12) : 0;
    Release(cpb);
    if (binary_offset == 0) continue;
    uint8_t* bin = Acquire(binary_offset, desc::kBinaryBlockHeader);
    if (bin == nullptr) continue;
    uint32_t block_size = HasTag(bin, "BIN") ? GetU32(bin + 4) : 0;
    Release(bin);
    // Also catches a wrong tag, which gave 0 above; without this the subtraction below would wrap
    // to a huge capacity.
    if (block_size < desc::kBinaryBlockHeader) continue;
    uint32_t capacity = block_size - desc::kBinaryBlockHeader;
    // The smallest of the three wins: a valid length of 500 with a capacity of 100 on both sides
    // gives 100, so neither the block nor the item's buffer is overrun.
    uint32_t valid =
        std::min({slot.item.valid_length, capacity, slot.item.capacity});
    if (slot.item.data == nullptr) valid = 0;
    // The first view covered just the 12-byte BIN header, so the block is acquired again at its
    // full length. Bytes behind the valid ones keep their earlier content.
    bin = Acquire(binary_offset, block_size);
    if (bin == nullptr) continue;
    PutU32(bin + 8, valid);
    if (valid > 0) std::memcpy(bin + 12, slot.item.data, valid);
    Release(bin);
  }
}

}  // namespace velk::crash
