/*
 * Turns the packed bytes of a crash description into a structure of its own copies, or refuses
 * them with a reason. The header is checked first, because its used size sets the bound for the
 * later checks of offsets and blocks. Numbers and the texts the header points at are copied next.
 * Then the blocks behind the header are walked from first to last to collect files and data items,
 * and their counts are compared with the header's.
 */
#include "sdk/common/crash/faultmail/crash_description_reader.h"

#include <cstring>

#include "sdk/common/crash/crash_desc_layout.h"

namespace velk::crash {
namespace {

// The text fields every description has.
constexpr uint32_t kRequiredTexts[] = {
    desc::kAppName,
    desc::kAppVersion,
    desc::kSharedMemName,
    desc::kImagePath,
    desc::kLanguageFile,
    desc::kDbghelpPath,
    desc::kPassthroughText3,
    desc::kPassthroughText2,
    desc::kUnsentReportsFolder,
    desc::kCustomIcon,
    desc::kPassthroughText1,
    desc::kMailRecipient,
    desc::kReportTitle,
    desc::kPassthroughText4,
    desc::kMailRelay,
    desc::kPassthroughText5,
    desc::kPassthroughText6,
    desc::kConfigUrl,
    desc::kMetaUploadUrl,
    desc::kFileUploadUrl,
    desc::kConfigText,
};
// Present only for an invalid-parameter crash.
constexpr uint32_t kOptionalTexts[] = {desc::kInvalidParamExpression,
                                       desc::kInvalidParamFunction,
                                       desc::kInvalidParamFile};

// A view of the area that owns nothing, so the bytes must outlive it. The number readers and TagAt
// check no bounds: call Holds first, or stay within the header. Text and Binary do their own
// checks.
class AreaReader {
 public:
  AreaReader(const uint8_t* area, uint64_t used) : area_(area), used_(used) {}

  // Puts the low byte first whatever the host's byte order, and needs no alignment: the bytes EA
  // 03 give 0x03EA, which is 1002.
  uint16_t U16(uint64_t offset) const {
    return static_cast<uint16_t>(area_[offset] | area_[offset + 1] << 8);
  }
  uint32_t U32(uint64_t offset) const {
    // Widened before the shift, since a top byte of 0x80 or more shifted by 24 would not fit a
    // signed int.
    return static_cast<uint32_t>(area_[offset]) |
           static_cast<uint32_t>(area_[offset + 1]) << 8 |
           static_cast<uint32_t>(area_[offset + 2]) << 16 |
           static_cast<uint32_t>(area_[offset + 3]) << 24;
  }
  uint64_t U64(uint64_t offset) const {
    return U32(offset) | static_cast<uint64_t>(U32(offset + 4)) << 32;
  }
  // A block of at least `length` bytes at `offset` behind the header.
  bool Holds(uint64_t offset, uint64_t length) const {
    // Compares with the space left instead of adding offset and length, so a huge value cannot
    // wrap around. With 300 bytes used, offset 290 leaves 10, and a length of 12 is refused.
    // Offsets into the header are refused too.
    return offset >= desc::kHeaderSize && offset <= used_ &&
           length <= used_ - offset;
  }
  // Needs four bytes at `offset`: three letters and the zero that ends the tag.
  bool TagAt(uint64_t offset, const char* tag) const {
    return std::memcmp(area_ + offset, tag, 3) == 0 && area_[offset + 3] == 0;
  }

  // Copies a text block: tag, 16-bit size at +4, then the UTF-16 units. `out` is touched only once
  // the block has passed its checks.
  bool Text(uint64_t offset, std::u16string* out) const {
    if (!Holds(offset, desc::kTextBlockHeader) || !TagAt(offset, "STR")) {
      return false;
    }
    uint16_t size = U16(offset + 4);
    // The size includes the block's own header, so it can't be smaller than that, and the rest
    // must be whole two-byte units. Holds is asked again because the first call covered only the
    // header.
    if (size < desc::kTextBlockHeader || (size - desc::kTextBlockHeader) % 2 ||
        !Holds(offset, size)) {
      return false;
    }
    size_t units = (size - desc::kTextBlockHeader) / 2;
    out->resize(units);
    for (size_t i = 0; i < units; ++i) {
      (*out)[i] =
          static_cast<char16_t>(U16(offset + desc::kTextBlockHeader + 2 * i));
    }
    return true;
  }

  // Reads a block whose size at +4 is its room plus the header, and whose count at +8 says how
  // much of that room is filled. Both outputs stay untouched on failure.
  bool Binary(uint64_t offset, uint32_t* capacity, std::string* bytes) const {
    if (!Holds(offset, desc::kBinaryBlockHeader) || !TagAt(offset, "BIN")) {
      return false;
    }
    uint32_t size = U32(offset + 4);
    uint32_t valid = U32(offset + 8);
    // The size is compared with the header before the subtraction, which would otherwise wrap to a
    // large number and let any valid length through. Size 16 leaves room for 4 bytes, so a valid
    // length of 5 is refused.
    if (size < desc::kBinaryBlockHeader || !Holds(offset, size) ||
        valid > size - desc::kBinaryBlockHeader) {
      return false;
    }
    *capacity = size - desc::kBinaryBlockHeader;
    // Copies the filled bytes only; the unused rest of the room survives just as `capacity`.
    bytes->assign(reinterpret_cast<const char*>(area_ + offset +
                                                desc::kBinaryBlockHeader),
                  valid);
    return true;
  }

 private:
  const uint8_t* area_;
  uint64_t used_;
};

// Returns false so that a caller can give the reason and leave in one statement. A null `error`
// drops the reason.
bool Fail(std::string* error, const std::string& reason) {
  if (error != nullptr) *error = reason;
  return false;
}

}  // namespace

// An absent text and an empty one look the same here; ask `texts` itself where the difference
// matters.
std::u16string CrashReportDescription::Text(uint32_t field) const {
  auto found = texts.find(field);
  return found == texts.end() ? std::u16string() : found->second;
}

bool ReadCrashDescription(const uint8_t* area, size_t size,
                          CrashReportDescription* out, std::string* error) {
  *out = CrashReportDescription();
  if (area == nullptr || size < desc::kHeaderSize) {
    return Fail(error, "area smaller than its header");
  }
  if (std::memcmp(area, "CRD", 3) != 0) return Fail(error, "no CRD tag");
  // The used size is not known yet, so this reader's bound is the header alone.
  AreaReader header(area, desc::kHeaderSize);
  if (header.U16(desc::kHeaderSizeField) != desc::kHeaderSize) {
    return Fail(error, "header size is not 256");
  }
  if (header.U32(desc::kVersionField) != desc::kVersion) {
    return Fail(error, "version is not 1002");
  }
  uint32_t used = header.U32(desc::kUsedSize);
  // The area may be larger than its used part. From here on the used size is the limit, and bytes
  // behind it are ignored.
  if (used < desc::kHeaderSize || used > size) {
    return Fail(error, "used size outside the area");
  }
  AreaReader reader(area, used);
  out->used_size = used;
  // Numbers are taken over as stored; no range is checked for them here.
  out->flags = reader.U32(desc::kFlags);
  out->mail_recipient_port = reader.U32(desc::kMailRecipientPort);
  out->mail_relay_port = reader.U32(desc::kMailRelayPort);
  for (int i = 0; i < 3; ++i) {
    out->passthrough_numbers[i] = reader.U32(desc::kPassthroughNumbers + 4 * i);
  }
  out->dump_type = reader.U32(desc::kDumpType);
  // Stored as unsigned bits: 0xFFFFFFFD comes back as -3.
  out->passthrough_number =
      static_cast<int32_t>(reader.U32(desc::kPassthroughNumber));
  out->process_id = reader.U32(desc::kProcessId);
  out->thread_id = reader.U32(desc::kThreadId);
  out->project_id = reader.U64(desc::kProjectId);
  out->uin = reader.U64(desc::kUin);
  out->exception_type = reader.U32(desc::kExceptionType);
  out->seh_code = reader.U32(desc::kSehCode);
  out->invalid_param_line = reader.U32(desc::kInvalidParamLine);
  out->fpe_subcode = reader.U32(desc::kFpeSubcode);
  out->resend_marker = reader.U32(desc::kResendMarker);
  out->log_level = static_cast<int32_t>(reader.U32(desc::kLogLevel));

  // A 0 in one of these fields fails, because Holds refuses offsets below the header's end.
  for (uint32_t field : kRequiredTexts) {
    if (!reader.Text(reader.U32(field), &out->texts[field])) {
      return Fail(error, "text of header field " + std::to_string(field) +
                             " outside the area");
    }
  }
  for (uint32_t field : kOptionalTexts) {
    uint32_t offset = reader.U32(field);
    // The test for 0 comes first, so an absent text is neither read nor given a map entry.
    if (offset != 0 && !reader.Text(offset, &out->texts[field])) {
      return Fail(error, "text of header field " + std::to_string(field) +
                             " outside the area");
    }
  }

  // The blocks are walked by their fixed parts, so the data blocks' 16-bit
  // size field never matters.
  uint64_t offset = desc::kHeaderSize;
  // Blocks must follow each other without gaps and end exactly at `used`. Each accepted block
  // moves the offset forward, so the walk ends.
  while (offset < used) {
    if (!reader.Holds(offset, desc::kTextBlockHeader)) {
      return Fail(error, "block runs past the end");
    }
    if (reader.TagAt(offset, "STR")) {
      uint16_t block = reader.U16(offset + 4);
      // A size below the header, such as 0, would keep the walk on the same block forever.
      if (block < desc::kTextBlockHeader || !reader.Holds(offset, block)) {
        return Fail(error, "text block runs past the end");
      }
      offset += block;
    } else if (reader.TagAt(offset, "FIL")) {
      if (!reader.Holds(offset, desc::kFileBlockFixed)) {
        return Fail(error, "file block runs past the end");
      }
      CrashFileItem item;
      // The item holds offsets of text blocks elsewhere in the area. The walk passes those blocks
      // separately, so only the fixed part is skipped below.
      if (!reader.Text(reader.U32(offset + 8), &item.source) ||
          !reader.Text(reader.U32(offset + 12), &item.destination) ||
          !reader.Text(reader.U32(offset + 16), &item.description)) {
        return Fail(error, "file block names a text outside the area");
      }
      out->files.push_back(std::move(item));
      offset += desc::kFileBlockFixed;
    } else if (reader.TagAt(offset, "CPB")) {
      if (!reader.Holds(offset, desc::kDataBlockFixed)) {
        return Fail(error, "data block runs past the end");
      }
      CrashReportDataItem item;
      // Name and content are likewise blocks of their own; Binary also checks the valid length,
      // which the walk's BIN branch does not look at.
      if (!reader.Text(reader.U32(offset + 8), &item.name) ||
          !reader.Binary(reader.U32(offset + 12), &item.capacity,
                         &item.bytes)) {
        return Fail(error, "data block names a block outside the area");
      }
      out->data.push_back(std::move(item));
      offset += desc::kDataBlockFixed;
    } else if (reader.TagAt(offset, "BIN")) {
      if (!reader.Holds(offset, desc::kBinaryBlockHeader)) {
        return Fail(error, "binary block runs past the end");
      }
      uint32_t block = reader.U32(offset + 4);
      if (block < desc::kBinaryBlockHeader || !reader.Holds(offset, block)) {
        return Fail(error, "binary block runs past the end");
      }
      offset += block;
    } else {
      return Fail(error, "unknown block at " + std::to_string(offset));
    }
  }
  // Can be checked only after the walk: a header that promises more or fewer items than were found
  // is refused.
  if (out->files.size() != reader.U32(desc::kFileCount) ||
      out->data.size() != reader.U32(desc::kCpbCount)) {
    return Fail(error, "block counts do not match the header");
  }
  return true;
}

}  // namespace velk::crash
