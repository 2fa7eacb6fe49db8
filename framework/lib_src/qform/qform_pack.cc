// Host record to network form. The walk keeps an explicit stack of at most
// QFORM_MAX_LEVELS records (one per nested struct or union) and allocates
// nothing.
#include <cstring>

#include "framework/lib_src/qform/qform_internal.h"

using namespace qform_internal;

namespace {

// One frame of the walk. Push fills a frame when a record is entered, Step and the shared helpers
// move it along, and Finish uses the length fields to store the record's size before the frame is
// dropped.
struct Level {
  const QFormMeta* meta;
  char* host;        // start of this record's host bytes
  size_t net_start;  // where its network bytes begin
  // Set only when the record has a length to store; Finish ignores len_width and len_pos
  // otherwise.
  bool has_len;
  uint32_t len_width;
  // Offset from the start of net_, not from this record, so Finish can write a length that lies
  // inside an enclosing record.
  size_t len_pos;
  uint32_t next;                // next entry to take
  const QFormEntry* branch;     // a union's chosen branch
  const QFormEntry* composite;  // a struct or union entry being walked
  // Push zeroes elem and elem_count and nothing else in this class touches them; they belong to
  // BeginEntry and NextElementOf.
  int64_t elem;
  int64_t elem_count;
};

// Turns the nested record into a flat loop: each Step does one piece of work on the top frame, and
// the loop ends when the outermost frame is popped or a step returns an error. An object serves
// one Run, because pos_ is never reset and a failure leaves its frames on the stack.
class Packer {
 public:
  Packer(char* net, size_t net_size, char* host, size_t host_size, int version)
      : net_(net),
        net_size_(net_size),
        host_end_(host + host_size),
        version_(version) {}

  int Run(const QFormMeta* meta, char* host) {
    int rc = Push(meta, host, nullptr, nullptr, nullptr);
    while (rc == 0 && depth_ > 0) rc = Step();
    return rc;
  }
  // Also meaningful after a failed Run: it then counts the bytes laid down before the error.
  size_t used() const { return pos_; }

 private:
  const QFormEntry* EntryAt(const Level& level) const {
    return LevelEntry(level.meta, level.branch, level.next);
  }

  // Enters a record: checks the version, stamps it into the host record, settles where the length
  // will go, and only then makes the frame current. A null parent marks the outermost record.
  int Push(const QFormMeta* meta, char* host, const QFormEntry* entry,
           const Level* parent, const QFormEntry* branch) {
    if (depth_ == QFORM_MAX_LEVELS) return TooComplex(meta, entry);
    const img::Meta& m = meta->m;
    // Only nested records are checked here. The minimum version counts only when the record has a
    // version indicator: with base 2, minimum 4 and version 3, a record without an indicator
    // passes and one with it fails.
    if (parent != nullptr &&
        (version_ < m.base_version ||
         (m.vi_width != 0 && version_ < m.vi_min_version))) {
      AppendError(
          "; invalid cut-off version: expect cut-off version<%d> NOT "
          "less than max(base_ver<%d>, min_ver<%d>) about meta<%s>",
          version_, m.base_version, m.vi_min_version, MetaName(meta));
      return QFORM_FAIL_ENTRY(QFORM_ERR_VERSION, meta, entry);
    }
    if (m.vi_width != 0) {
      char* field = host + m.vi_host_offset;
      if (field + m.vi_width > host_end_) {
        AppendError(
            "; host-buffer NOT enough: meta<%s>, a_pszHostBase<%p>, "
            "a_pszHostEnd<%p>, version-indicator offset<%u> and "
            "size<%u>",
            MetaName(meta), static_cast<void*>(host),
            static_cast<const void*>(host_end_), m.vi_host_offset, m.vi_width);
        return QFORM_FAIL_ENTRY(QFORM_ERR_HOST_BUFFER, meta, entry);
      }
      // This changes the caller's host record. It has to happen before any entry is walked, so
      // that an entry covering these bytes packs the new value rather than the old one.
      WriteHost(field, m.vi_width, static_cast<uint64_t>(version_));
    }
    Level& level = stack_[depth_];
    // net_start stays 0 for now because a length prefix may still move pos_.
    level = Level{meta, host, 0, false, 0, 0, 0, branch, nullptr, 0, 0};
    const img::Sizeinfo* si = ElementSizeinfo(meta, entry);
    if (si != nullptr) {
      level.has_len = true;
      level.len_width = si->width;
      if (si->kind == img::kPrefix) {
        if (pos_ + si->width > net_size_) {
          AppendError(
              "; net-buffer NOT enough: pszNetStart<%p> "
              "pszNetEnd<%p> sizeinfo<%d> entry<%s> meta<%s> "
              "unpacked_entry_count<%d>",
              static_cast<void*>(net_ + pos_),
              static_cast<void*>(net_ + net_size_), si->width,
              entry != nullptr ? EntryName(entry) : "", MetaName(meta), 0);
          return QFORM_FAIL_ENTRY(QFORM_ERR_NET_BUFFER, meta, entry);
        }
        // Reserves room for the prefix, whose value is unknown until the body is packed. With pos_
        // 10 and width 2, len_pos is 10 and the body starts at 12; if it ends at 30, Finish writes
        // 18 at offset 10.
        level.len_pos = pos_;
        pos_ += si->width;
      } else if (si->kind == img::kOwnField) {
        // The field lies inside the body about to be packed, so no room is reserved. Finish writes
        // it last and so replaces whatever the walk copied there from the host.
        level.len_pos = pos_ + si->net_offset;
      } else if (parent == nullptr) {
        // Only a damaged image gives the outermost record a length kept in
        // an enclosing one.
        AppendError("; sizeinfo names an enclosing record: meta<%s> has none",
                    MetaName(meta));
        return QFORM_FAIL_ENTRY(QFORM_ERR_SIZEINFO, meta, entry);
      } else {
        // The length belongs to a field of the enclosing record, so the offset counts from the
        // parent's first body byte.
        level.len_pos = parent->net_start + si->net_offset;
      }
    }
    // Taken after any prefix was reserved, so a stored length never includes its own prefix. A
    // length field within the body is counted.
    level.net_start = pos_;
    ++depth_;
    return 0;
  }

  // Closes the top record once its entries are used up. The length can be written only now, when
  // pos_ marks the end of the body, nested records included.
  int Finish() {
    Level& level = stack_[depth_ - 1];
    if (level.has_len) {
      uint64_t length = pos_ - level.net_start;
      if (length > SizeinfoLimit(level.len_width)) {
        AppendError(
            "; sizeinfo numeric overflow: real_value<%d> "
            "value_limit<%u> entry<%s> meta<%s> "
            "unpacked_entry_count<%d>",
            static_cast<int>(length),
            static_cast<unsigned>(SizeinfoLimit(level.len_width)), "",
            MetaName(level.meta), static_cast<int>(level.next));
        return QFORM_FAIL_ENTRY(QFORM_ERR_SIZEINFO, level.meta, nullptr);
      }
      // Push bounds-checked only the prefix kind; the offsets of the two other kinds are tested
      // here for the first time.
      if (level.len_pos + level.len_width > net_size_) {
        return QFORM_FAIL_ENTRY(QFORM_ERR_NET_BUFFER, level.meta, nullptr);
      }
      WriteBig(net_ + level.len_pos, level.len_width, length);
    }
    --depth_;
    return 0;
  }

  // A composite entry with nothing to pack still owes its length field.
  int ZeroParentLength(const Level& level, const QFormEntry* entry) {
    const img::Sizeinfo& si = entry->e.sizeinfo;
    // The other two kinds sit in the element's own bytes, and no element is written, so there is
    // nothing to zero. With net_start 12 and net_offset 4, a parent field is cleared at offset 16.
    if (si.kind != img::kParentField) return 0;
    size_t at = level.net_start + si.net_offset;
    if (at + si.width > net_size_) {
      return QFORM_FAIL_ENTRY(QFORM_ERR_NET_BUFFER, level.meta, entry);
    }
    WriteBig(net_ + at, si.width, 0);
    return 0;
  }

  // Moves the current composite entry on by one element. Nothing here clears level.composite or
  // advances level.next, so the walk depends on NextElementOf doing so when the entry is done.
  int NextElement(Level& level) {
    const QFormMeta* member = nullptr;
    const QFormEntry* branch = nullptr;
    size_t offset = 0;
    int rc = 0;
    switch (NextElementOf(level, host_end_, version_, &member, &offset, &branch,
                          &rc)) {
      case ElementStep::kEntryDone:
        return 0;
      case ElementStep::kFailed:
        return rc;
      case ElementStep::kNoBranch:
        return ZeroParentLength(level, level.composite);
      case ElementStep::kPush:
        break;
    }
    // Passing &level as parent is sound because Push writes the next slot of a fixed array, so
    // this frame does not move.
    return Push(member, level.host + offset, level.composite, &level, branch);
  }

  // Packs each string as a length of `width` bytes followed by its characters and NUL. Unused slot
  // space is not sent: "abc" in a 16-byte slot takes width + 4 network bytes, while p still moves
  // on by 16.
  int Strings(const Level& level, const QFormEntry* entry, int64_t count) {
    const img::Entry& e = entry->e;
    const bool wide = e.type == kWString;
    char* p = level.host + e.host_offset;
    const uint32_t width = e.sizeinfo.width;
    for (int64_t i = 0; i < count; ++i) {
      // A size of 0 means the string may run to the end of the host buffer. That leaves nothing
      // for a second one: p then equals host_end_, capacity becomes 0 and the test below fails.
      size_t capacity =
          e.size != 0 ? e.size
                      : static_cast<size_t>(host_end_ > p ? host_end_ - p : 0);
      if (p + capacity > host_end_ || capacity == 0) {
        AppendError(
            "; host-buffer NOT enough: host_start<%p> host_end<%p> "
            "unit_size<%u> count<%d>",
            static_cast<void*>(p), static_cast<const void*>(host_end_),
            static_cast<unsigned>(capacity), static_cast<int>(count));
        return QFORM_FAIL_ENTRY(QFORM_ERR_HOST_BUFFER, level.meta, entry);
      }
      size_t length = 0;  // bytes with the NUL
      if (wide) {
        size_t units = capacity / 2;
        size_t n = 0;
        while (n < units && ReadHost(p + 2 * n, 2) != 0) ++n;
        if (n == units) {
          AppendError(
              "; wstring length error: real_len<%d> "
              "available_len<%d> net_start<%p> net_end<%p> "
              "custom_size<%u>",
              static_cast<int>(n * 2), static_cast<int>(capacity),
              static_cast<void*>(net_ + pos_),
              static_cast<void*>(net_ + net_size_), e.size);
          return QFORM_FAIL_ENTRY(QFORM_ERR_STRING, level.meta, entry);
        }
        // Counted in bytes, not units: two wide characters and the NUL give 6.
        length = (n + 1) * 2;
      } else {
        size_t n = strnlen(p, capacity);
        if (n == capacity) {
          AppendError(
              "; string length error: real_len<%d> "
              "available_len<%d> net_start<%p> net_end<%p> "
              "custom_size<%u>",
              static_cast<int>(n), static_cast<int>(capacity),
              static_cast<void*>(net_ + pos_),
              static_cast<void*>(net_ + net_size_), e.size);
          return QFORM_FAIL_ENTRY(QFORM_ERR_STRING, level.meta, entry);
        }
        length = n + 1;
      }
      if (length > SizeinfoLimit(width)) {
        AppendError(
            "; sizeinfo numeric overflow: real_value<%d> "
            "value_limit<%u>",
            static_cast<int>(length),
            static_cast<unsigned>(SizeinfoLimit(width)));
        return QFORM_FAIL_ENTRY(QFORM_ERR_SIZEINFO, level.meta, entry);
      }
      // Tested for length field and text together, before either is written, so a string that does
      // not fit leaves pos_ alone.
      if (pos_ + width + length > net_size_) {
        AppendError(
            "; net-buffer NOT enough: pszNetStart<%p> pszNetEnd<%p> "
            "sizeinfo<%d> entry<%s> meta<%s> "
            "unpacked_entry_count<%d>",
            static_cast<void*>(net_ + pos_),
            static_cast<void*>(net_ + net_size_), width, EntryName(entry),
            MetaName(level.meta), static_cast<int>(level.next));
        return QFORM_FAIL_ENTRY(QFORM_ERR_NET_BUFFER, level.meta, entry);
      }
      WriteBig(net_ + pos_, width, length);
      std::memcpy(net_ + pos_ + width, p, length);
      pos_ += width + length;
      p += capacity;
    }
    return 0;
  }

  // Packs a run of fixed-size values with no length in front. Both buffers are checked for the
  // whole run first, so it is copied entirely or not at all.
  int Simple(const Level& level, const QFormEntry* entry, int64_t count) {
    const img::Entry& e = entry->e;
    char* p = level.host + e.host_offset;
    size_t host_bytes = static_cast<size_t>(count) * e.host_unit;
    size_t net_bytes = static_cast<size_t>(count) * e.net_unit;
    if (p + host_bytes > host_end_) {
      AppendError(
          "; host-buffer NOT enough: host_start<%p> host_end<%p> "
          "unit_size<%u> count<%d>",
          static_cast<void*>(p), static_cast<const void*>(host_end_),
          e.host_unit, static_cast<int>(count));
      return QFORM_FAIL_ENTRY(QFORM_ERR_HOST_BUFFER, level.meta, entry);
    }
    if (pos_ + net_bytes > net_size_) {
      AppendError(
          "; net-buffer NOT enough: net_start<%p> net_end<%p> "
          "unit_size<%u> count<%d>",
          static_cast<void*>(net_ + pos_), static_cast<void*>(net_ + net_size_),
          e.net_unit, static_cast<int>(count));
      return QFORM_FAIL_ENTRY(QFORM_ERR_NET_BUFFER, level.meta, entry);
    }
    CopySwapped(net_ + pos_, p, e.host_unit, static_cast<size_t>(count));
    pos_ += net_bytes;
    return 0;
  }

  // Does one unit of work: the next element of an open composite, the end of the record, a skipped
  // entry, or a new entry. The composite test must come first, or an array of records would be
  // left after its first element.
  int Step() {
    Level& level = stack_[depth_ - 1];
    if (level.composite != nullptr) return NextElement(level);
    const QFormEntry* entry = EntryAt(level);
    if (entry == nullptr) return Finish();
    const img::Entry& e = entry->e;
    // A skipped entry leaves no gap: with version 3, an entry of version 5 adds no bytes and the
    // next one starts at the same pos_.
    if (e.version > version_ || (e.flags & img::kNoTransfer) != 0) {
      ++level.next;
      return 0;
    }
    int64_t count = 0;
    int rc = 0;
    // Only the simple case advances level.next below; for empty and composite entries the walk
    // relies on BeginEntry to update the level.
    switch (BeginEntry(level, entry, host_end_, &count, &rc)) {
      case EntryStep::kFailed:
        return rc;
      case EntryStep::kEmpty:
        return IsComposite(e.type) ? ZeroParentLength(level, entry) : 0;
      case EntryStep::kComposite:
        return 0;
      case EntryStep::kSimple:
        break;
    }
    rc = (e.type == kString || e.type == kWString)
             ? Strings(level, entry, count)
             : Simple(level, entry, count);
    ++level.next;
    return rc;
  }

  char* net_;
  size_t net_size_;
  // One past the whole host buffer, not the current record, and shared by all frames.
  const char* host_end_;
  int version_;
  // Next free byte in net_; everything packed so far lies before it.
  size_t pos_ = 0;
  int depth_ = 0;
  Level stack_[QFORM_MAX_LEVELS];
};

}  // namespace

// Both iBuff fields are capacities on entry and results on return. net->iBuff is set to the bytes
// used even when packing fails, but stays as it was if CheckCall refuses the arguments.
int qform_pack(const QFormMeta* meta, QFormBuffer* net, QFormBuffer* host,
               int version) {
  // The version goes in by address and may come back changed, so the Packer must be built after
  // this call.
  int rc = CheckCall(meta, net, host, &version, false);
  if (rc != 0) return rc;
  const img::Meta& m = meta->m;
  Packer packer(net->pszBuff, net->iBuff, host->pszBuff, host->iBuff, version);
  rc = packer.Run(meta, host->pszBuff);
  net->iBuff = packer.used();
  // Only shrinks, and only on success: a host_size of 40 turns 100 into 40, while an iBuff of 30
  // stays 30.
  if (rc == 0 && m.host_size < host->iBuff) host->iBuff = m.host_size;
  return rc;
}
