// Network form to host record. Every length, count and offset read from the
// network bytes is checked against the end of its buffer (or of the element
// its length field declares) before anything is read behind it.
#include <cstring>

#include "framework/lib_src/qform/qform_internal.h"

using namespace qform_internal;

namespace {

// One record being unpacked. Levels lie on a fixed stack in place of recursion, so the nesting
// depth is bounded. While `composite` is set, the level is going through that entry's elements,
// and `elem` and `elem_count` track how far it has come.
struct Level {
  const QFormMeta* meta;
  char* host;
  size_t net_start;
  size_t net_end;  // the element's declared end, or its parent's
  bool has_len;
  int version;  // version of the data inside this record
  uint32_t next;
  const QFormEntry* branch;
  const QFormEntry* composite;
  int64_t elem;
  int64_t elem_count;
};

// Walks the record tree and fills the host record, with one read position shared by all levels. An
// object serves a single run, because the position is not set back. The rule that holds throughout
// is pos_ <= net_end of the innermost level, which lets the checks subtract the two without
// wrapping.
class Unpacker {
 public:
  Unpacker(const char* net, size_t net_size, char* host, size_t host_size,
           bool skip_defaults)
      : net_(net),
        net_size_(net_size),
        host_end_(host + host_size),
        skip_defaults_(skip_defaults) {}

  // The outermost record has no parent, and Push checks the cut-off just for records with one. The
  // version given here must therefore have been checked by the caller.
  int Run(const QFormMeta* meta, char* host, int version) {
    int rc = Push(meta, host, nullptr, nullptr, nullptr, version);
    while (rc == 0 && depth_ > 0) rc = Step();
    return rc;
  }
  size_t used() const { return pos_; }

 private:
  const QFormEntry* EntryAt(const Level& level) const {
    return LevelEntry(level.meta, level.branch, level.next);
  }

  // `start` and `end` are offsets into the network buffer. They are turned into addresses for the
  // error text alone.
  int NetShort(const QFormMeta* meta, const QFormEntry* entry, size_t start,
               size_t end, uint32_t width) {
    AppendError(
        "; net-buffer NOT enough: expect end<%p> > (start<%p> + "
        "sizeinfo<%u>)",
        static_cast<const void*>(net_ + end),
        static_cast<const void*>(net_ + start), width);
    return QFORM_FAIL_ENTRY(QFORM_ERR_NET_BUFFER, meta, entry);
  }

  // The data version of a record that carries an indicator of its own.
  int IndicatedVersion(const QFormMeta* meta, const QFormEntry* entry,
                       size_t start, size_t end, int version, int* out) {
    const img::Meta& m = meta->m;
    *out = version;
    if (m.vi_width == 0) return 0;
    // This looks ahead without moving the read position. The indicator is still read later as an
    // ordinary entry, which is how it reaches the host record.
    size_t at = start + m.vi_net_offset;
    if (at + m.vi_width > end) return 0;  // too short: the cut-off stands
    int indicated = static_cast<int>(ReadBig(net_ + at, m.vi_width));
    if (indicated == 0) return 0;
    // With versions 10 to 11, an indicator of 10 replaces a cut-off of 11, while 12 is refused
    // because its layout is not known here.
    if (indicated < m.base_version || indicated > m.current_version ||
        indicated < m.vi_min_version) {
      AppendError(
          "; invalid versionindicator value: expect indicator<%d> in "
          "[base_ver<%d>, cur_ver<%d>] and indicator<%d> NOT less "
          "than min_ver<%d> of meta<%s>'s versionindicator, "
          "a_iVersion<%d>",
          indicated, m.base_version, m.current_version, indicated,
          m.vi_min_version, MetaName(meta), version);
      return QFORM_FAIL_ENTRY(QFORM_ERR_INDICATOR, meta, entry);
    }
    *out = indicated;
    return 0;
  }

  int Push(const QFormMeta* meta, char* host, const QFormEntry* entry,
           const Level* parent, const QFormEntry* branch, int version) {
    // Checked before the new level is written, since the stack has exactly QFORM_MAX_LEVELS slots.
    if (depth_ == QFORM_MAX_LEVELS) return TooComplex(meta, entry);
    const img::Meta& m = meta->m;
    // A nested record has version limits of its own, which the version taken over from its parent
    // may fall below.
    if (parent != nullptr &&
        (version < m.base_version ||
         (m.vi_width != 0 && version < m.vi_min_version))) {
      AppendError(
          "; invalid cut-off version: expect cut-off version<%d> NOT "
          "less than max(base_ver<%d>, min_ver<%d>) about meta<%s>",
          version, m.base_version, m.vi_min_version, MetaName(meta));
      return QFORM_FAIL_ENTRY(QFORM_ERR_VERSION, meta, entry);
    }
    // A nested element is bounded by its parent's end and not by the buffer, so an inner length
    // cannot reach into what follows the parent.
    const size_t limit = parent != nullptr ? parent->net_end : net_size_;
    size_t start = pos_;
    size_t end = limit;
    bool has_len = false;
    const img::Sizeinfo* si = ElementSizeinfo(meta, entry);
    if (si != nullptr) {
      size_t field = 0;
      if (si->kind == img::kPrefix) {
        field = pos_;
        // A prefix does not count itself, so the element starts behind it. In the next case the
        // length field lies inside the element and is counted with it.
        start = pos_ + si->width;
      } else if (si->kind == img::kOwnField) {
        field = pos_ + si->net_offset;
      } else if (parent == nullptr) {
        // Only a damaged image gives the outermost record a length kept in
        // an enclosing one.
        AppendError("; sizeinfo names an enclosing record: meta<%s> has none",
                    MetaName(meta));
        return QFORM_FAIL_ENTRY(QFORM_ERR_SIZEINFO, meta, entry);
      } else {
        // The field was passed earlier in the parent. In Holder it sits at offset 4 and the branch
        // starts at 6, so a length of 4 ends the branch at 10.
        field = parent->net_start + si->net_offset;
      }
      // This must come before the subtraction below. With a cut-off prefix, `start` would lie past
      // `limit` and the difference would wrap to a huge number.
      if (field + si->width > limit) {
        return NetShort(meta, entry, field, limit, si->width);
      }
      uint64_t length = ReadBig(net_ + field, si->width);
      // The length is compared with the space left instead of being added to `start`, because an
      // 8-byte length could overflow the sum.
      if (length > limit - start) {
        AppendError(
            "; net-buffer NOT enough: expect (end<%p> - start<%p>) "
            ">= (length<%d> + sizeinfo<%u>)",
            static_cast<const void*>(net_ + limit),
            static_cast<const void*>(net_ + start), static_cast<int>(length),
            si->width);
        return QFORM_FAIL_ENTRY(QFORM_ERR_NET_BUFFER, meta, entry);
      }
      end = start + static_cast<size_t>(length);
      has_len = true;
    }
    int data_version = version;
    int rc = IndicatedVersion(meta, entry, start, end, version, &data_version);
    if (rc != 0) return rc;
    // The read position moves and the level is stored after all checks have passed, so a refused
    // record leaves both as they were.
    pos_ = start;
    stack_[depth_] = Level{meta, host,   start,   end, has_len, data_version,
                           0,    branch, nullptr, 0,   0};
    ++depth_;
    return 0;
  }

  int Finish() {
    const Level& level = stack_[depth_ - 1];
    // Bytes a newer sender added after what this version knows are skipped.
    if (level.has_len) pos_ = level.net_end;
    --depth_;
    return 0;
  }

  int NextElement(Level& level) {
    const QFormMeta* member = nullptr;
    const QFormEntry* branch = nullptr;
    size_t offset = 0;
    int rc = 0;
    switch (NextElementOf(level, host_end_, level.version, &member, &offset,
                          &branch, &rc)) {
      case ElementStep::kEntryDone:
        return 0;
      case ElementStep::kFailed:
        return rc;
      case ElementStep::kNoBranch:  // the packer wrote no bytes for it
        return 0;
      case ElementStep::kPush:
        break;
    }
    // `level` refers to a slot of the fixed stack, so it stays valid while Push fills the next
    // one. The element inherits the version of the data around it, which an indicator may have
    // set.
    return Push(member, level.host + offset, level.composite, &level, branch,
                level.version);
  }

  int Defaults(const Level& level, const QFormEntry* entry) {
    const img::Entry& e = entry->e;
    char* p = level.host + e.host_offset;
    // A string's unit is its full capacity, so the rest of the field behind a short default is
    // cleared as well.
    size_t unit = (e.type == kString || e.type == kWString) && e.size != 0
                      ? e.size
                      : e.host_unit;
    // A count of 0 marks a single value. For arrays the whole capacity gets the default, whatever
    // a count field says.
    size_t count = e.count == 0 ? 1 : e.count;
    if (p + unit * count > host_end_) {
      AppendError(
          "; failed to set default value, entry<%s>, count<%d>, "
          "meta<%s>, pszHostStart<%p>, pszHostEnd<%p>",
          EntryName(entry), static_cast<int>(count), MetaName(level.meta),
          static_cast<void*>(p), static_cast<const void*>(host_end_));
      return QFORM_FAIL_ENTRY(QFORM_ERR_HOST_BUFFER, level.meta, entry);
    }
    const char* value = DefaultBytes(level.meta, entry);
    for (size_t i = 0; i < count; ++i) {
      char* element = p + i * unit;
      // Clearing first gives zeros where there is no default and behind a short one. A default
      // longer than the unit is cut to fit.
      std::memset(element, 0, unit);
      if (value != nullptr) {
        std::memcpy(element, value,
                    e.default_size < unit ? e.default_size : unit);
      }
    }
    return 0;
  }

  int Strings(const Level& level, const QFormEntry* entry, int64_t count) {
    const img::Entry& e = entry->e;
    const bool wide = e.type == kWString;
    // Lengths are in bytes and include the terminator, which takes two bytes in wide text.
    const size_t min_length = wide ? 2 : 1;
    const uint32_t width = e.sizeinfo.width;
    char* p = level.host + e.host_offset;
    for (int64_t i = 0; i < count; ++i) {
      if (pos_ + width > level.net_end) {
        return NetShort(level.meta, entry, pos_, level.net_end, width);
      }
      uint64_t length = ReadBig(net_ + pos_, width);
      if (length < min_length) {
        AppendError(wide ? "; net-buffer wstring length error: expect "
                           "length<%d> >= min_wstring_len<2>, start<%p>, "
                           "sizeinfo<%u>)"
                         : "; net-buffer string length error: expect "
                           "length<%d> >= min_string_len<1>, start<%p>, "
                           "sizeinfo<%u>)",
                    static_cast<int>(length),
                    static_cast<const void*>(net_ + pos_), width);
        return QFORM_FAIL_ENTRY(QFORM_ERR_NET_BUFFER, level.meta, entry);
      }
      // The prefix is known to fit at this point, so the subtraction cannot wrap.
      if (length > level.net_end - pos_ - width) {
        AppendError(
            "; net-buffer NOT enough: expect (end<%p> - start<%p>) "
            ">= (length<%d> + sizeinfo<%u>)",
            static_cast<const void*>(net_ + level.net_end),
            static_cast<const void*>(net_ + pos_), static_cast<int>(length),
            width);
        return QFORM_FAIL_ENTRY(QFORM_ERR_NET_BUFFER, level.meta, entry);
      }
      // A string without a size of its own may use the host buffer up to its end.
      size_t capacity =
          e.size != 0 ? e.size
                      : static_cast<size_t>(host_end_ > p ? host_end_ - p : 0);
      if (p + capacity > host_end_) {
        AppendError(
            "; host-buffer NOT enough: host_start<%p> host_end<%p> "
            "unit_size<%u> count<%d>",
            static_cast<void*>(p), static_cast<const void*>(host_end_),
            static_cast<unsigned>(capacity), static_cast<int>(count));
        return QFORM_FAIL_ENTRY(QFORM_ERR_HOST_BUFFER, level.meta, entry);
      }
      const char* text = net_ + pos_ + width;
      // Wide text is made of 2-byte units, so an odd length would split the last one.
      if (length > capacity || (wide && length % 2 != 0)) {
        AppendError(wide ? "; has NO sapce for wstring's null: length<%d> "
                           "buffer_size<%d>, start<%p> end<%p> "
                           "custom_size<%u>)"
                         : "; has NO sapce for string's null: length<%d> "
                           "buffer_size<%d>, start<%p> end<%p> "
                           "custom_size<%u>)",
                    static_cast<int>(length), static_cast<int>(capacity),
                    static_cast<const void*>(text),
                    static_cast<const void*>(net_ + level.net_end), e.size);
        return QFORM_FAIL_ENTRY(QFORM_ERR_STRING, level.meta, entry);
      }
      // Wide units travel in host order, unlike the length before them, so the last one is read
      // without swapping.
      uint64_t last = wide ? ReadHost(text + length - 2, 2)
                           : static_cast<uint8_t>(text[length - 1]);
      if (last != 0) {
        AppendError(wide ? "; wstring from net-buffer format error: expect "
                           "last_char_of_wstring<%d> is null_wchar<0>, "
                           "net_start<%p> length<%d> sizeinfo<%u>"
                         : "; string from net-buffer format error: expect "
                           "last_char_of_string<%d> is null_char<0>, "
                           "net_start<%p> length<%d> sizeinfo<%u>",
                    static_cast<int>(last),
                    static_cast<const void*>(net_ + pos_),
                    static_cast<int>(length), width);
        return QFORM_FAIL_ENTRY(QFORM_ERR_STRING, level.meta, entry);
      }
      std::memcpy(p, text, static_cast<size_t>(length));
      // The two sides advance differently: the network by the bytes sent, the host by the whole
      // capacity. With a 32-byte field, "abc" moves them by width + 4 and 32.
      pos_ += width + static_cast<size_t>(length);
      p += capacity;
    }
    return 0;
  }

  int Simple(const Level& level, const QFormEntry* entry, int64_t count) {
    const img::Entry& e = entry->e;
    char* p = level.host + e.host_offset;
    size_t host_bytes = static_cast<size_t>(count) * e.host_unit;
    size_t net_bytes = static_cast<size_t>(count) * e.net_unit;
    // Both ends are checked for the whole run of elements before the copy, so a failure leaves
    // this entry's host bytes untouched.
    if (net_bytes > level.net_end - pos_) {
      AppendError(
          "; net-buffer NOT enough: pszNetStart<%p> pszNetEnd<%p> "
          "entry<%s> meta<%s> unpacked_entry_count<%d>",
          static_cast<const void*>(net_ + pos_),
          static_cast<const void*>(net_ + level.net_end), EntryName(entry),
          MetaName(level.meta), static_cast<int>(level.next));
      return QFORM_FAIL_ENTRY(QFORM_ERR_NET_BUFFER, level.meta, entry);
    }
    if (p + host_bytes > host_end_) {
      AppendError(
          "; host-buffer NOT enough: host_start<%p> host_end<%p> "
          "unit_size<%u> count<%d>",
          static_cast<void*>(p), static_cast<const void*>(host_end_),
          e.host_unit, static_cast<int>(count));
      return QFORM_FAIL_ENTRY(QFORM_ERR_HOST_BUFFER, level.meta, entry);
    }
    // Bytes are reversed within one unit, so a datetime is swapped as eight bytes and not field by
    // field.
    CopySwapped(p, net_ + pos_, e.host_unit, static_cast<size_t>(count));
    pos_ += net_bytes;
    return 0;
  }

  // Does one small piece of work and returns, so Run can stop at the first error. Elements of an
  // open composite entry come first, then the next entry, and a level without further entries is
  // closed.
  int Step() {
    Level& level = stack_[depth_ - 1];
    if (level.composite != nullptr) return NextElement(level);
    const QFormEntry* entry = EntryAt(level);
    if (entry == nullptr) return Finish();
    const img::Entry& e = entry->e;
    // This test comes before the version test, so an entry that is not transferred gets no default
    // either.
    if ((e.flags & img::kNoTransfer) != 0) {
      ++level.next;
      return 0;
    }
    // The sender did not know this entry, so no bytes are read for it. Reading here would take
    // those of the next entry.
    if (e.version > level.version) {
      ++level.next;
      return skip_defaults_ ? 0 : Defaults(level, entry);
    }
    int64_t count = 0;
    int rc = 0;
    switch (BeginEntry(level, entry, host_end_, &count, &rc)) {
      case EntryStep::kFailed:
        return rc;
      case EntryStep::kEmpty:
      // `next` is not advanced for these two, since the helpers given the level take care of its
      // progress.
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

  const char* net_;
  size_t net_size_;
  const char* host_end_;
  bool skip_defaults_;
  // Counts from the start of the network buffer and is also the number of bytes reported as used.
  size_t pos_ = 0;
  int depth_ = 0;
  Level stack_[QFORM_MAX_LEVELS];
};

}  // namespace

int qform_unpack_ex(const QFormMeta* meta, QFormBuffer* net, QFormBuffer* host,
                    int version, int skip_defaults) {
  // The version goes in by address because the check may replace it, for example 0 by the current
  // version.
  int rc = CheckCall(meta, net, host, &version, true);
  if (rc != 0) return rc;
  const img::Meta& m = meta->m;
  Unpacker unpacker(net->pszBuff, net->iBuff, host->pszBuff, host->iBuff,
                    skip_defaults != 0);
  rc = unpacker.Run(meta, host->pszBuff, version);
  // Nothing in the data can be relied on when its version is not known, so both sizes are reported
  // as 0.
  if (rc == QFORM_ERR_INDICATOR) {
    net->iBuff = 0;
    host->iBuff = 0;
    return rc;
  }
  // After other failures this is the position where unpacking stopped, which can help to locate
  // the bad bytes. The host size is lowered on success alone.
  net->iBuff = unpacker.used();
  if (rc == 0 && m.host_size < host->iBuff) host->iBuff = m.host_size;
  return rc;
}

// Entries newer than the data receive their defaults here. Callers that want to keep existing host
// values use the extended call.
int qform_unpack(const QFormMeta* meta, QFormBuffer* net, QFormBuffer* host,
                 int version) {
  return qform_unpack_ex(meta, net, host, version, 0);
}
