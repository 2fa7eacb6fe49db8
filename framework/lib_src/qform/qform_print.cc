// Host record to indented text, one entry per line, into a text buffer or a
// stdio stream.
#include <cstdarg>
#include <cstring>
#include <string>

#include "framework/lib_src/qform/qform_internal.h"

using namespace qform_internal;

namespace {

// One frame of the print walk. BeginEntry, NextElementOf and LevelEntry serve the packer's frames
// too, so fields they use must keep the same names in both structs.
struct Level {
  const QFormMeta* meta;
  const char* host;
  uint32_t next;
  const QFormEntry* branch;
  const QFormEntry* composite;
  int64_t elem;
  int64_t elem_count;
};

// Walks records as the packer does, but only reads the host and writes text through Emit. Each
// line starts with the separator instead of ending with one, so Run adds the last separator
// itself. Use an object for one Run only, since rc_ and the stack are not reset.
class Printer {
 public:
  Printer(QFormSink* sink, const QFormPrintOptions& options,
          const char* host_end, int version)
      : sink_(sink), options_(options), host_end_(host_end), version_(version) {
    // options_ is a copy, but the separator text is not: pszSep must stay valid as long as the
    // printer.
    sep_ = options_.pszSep != nullptr ? options_.pszSep : "\n";
  }

  // With default options, a record M at version 3 prints [M version="3"]: and then one indented
  // line per simple value, with a final separator after the last.
  int Run(const QFormMeta* meta, const char* host) {
    if (options_.iNoName == 0 &&
        Emit("[%s version=\"%d\"]:", MetaName(meta), version_) != 0) {
      AppendError("; failed to output: '[%s version=\"%d\"]:'", MetaName(meta),
                  version_);
      return rc_;
    }
    // Independent of iNoName: the version line can appear without the heading above it.
    if (options_.iWithVersion != 0 &&
        Emit("%s%sV%d", sep_, Indent(0).c_str(), version_) != 0) {
      AppendError("; failed to output: '%sV%d', meta<%s>", Indent(0).c_str(),
                  version_, MetaName(meta));
      return rc_;
    }
    int rc = Push(meta, host, nullptr, nullptr);
    while (rc == 0 && depth_ > 0) rc = Step();
    if (rc != 0) return rc;
    return Emit("%s", sep_);
  }

 private:
  // Sends all output to the sink and returns rc_, which is never cleared. After one failure each
  // later call reports failure too, so callers should stop at once.
  int Emit(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    if (sink_->iKind == QFORM_SINK_BUFFER) {
      size_t room = sink_->iBuff - sink_->iUsed;
      int n = std::vsnprintf(sink_->pszBuff + sink_->iUsed, room, format, args);
      // vsnprintf returns the length without the NUL, so n equal to room is already too long: with
      // room 8, 7 characters fit and 8 do not.
      if (n < 0 || static_cast<size_t>(n) >= room) {
        // Cuts off the partial piece, so the buffer still ends after the last piece that fitted
        // whole. A stream has no such rollback.
        sink_->pszBuff[sink_->iUsed] = '\0';
        rc_ = QFORM_ERR_TEXT_BUFFER;
      } else {
        sink_->iUsed += static_cast<size_t>(n);
      }
    } else if (std::vfprintf(sink_->fp, format, args) < 0) {
      rc_ = QFORM_ERR_FILE;
    }
    va_end(args);
    return rc_;
  }

  // Four indent characters per level. Callers pass depth_ - 1, so entries of the outermost record
  // get none and those two records further in get eight.
  std::string Indent(int level) const {
    return std::string(static_cast<size_t>(level) * 4, options_.chIndent);
  }

  const QFormEntry* EntryAt(const Level& level) const {
    return LevelEntry(level.meta, level.branch, level.next);
  }

  // Unlike the packer's Push, this neither checks the nested record's version nor writes an
  // indicator into the host.
  int Push(const QFormMeta* meta, const char* host, const QFormEntry* entry,
           const QFormEntry* branch) {
    if (depth_ == QFORM_MAX_LEVELS) return TooComplex(meta, entry);
    stack_[depth_++] = Level{meta, host, 0, branch, nullptr, 0, 0};
    return 0;
  }

  int NextElement(Level& level) {
    const QFormMeta* member = nullptr;
    const QFormEntry* branch = nullptr;
    const QFormEntry* entry = level.composite;
    size_t offset = 0;
    int rc = 0;
    ElementStep step = NextElementOf(level, host_end_, version_, &member,
                                     &offset, &branch, &rc);
    if (step == ElementStep::kEntryDone) return 0;
    if (step == ElementStep::kFailed) return rc;
    // Each element gets its own [name] line, even with iNoName set. It is written before Push, so
    // it stands at the enclosing record's indent and the members follow four characters deeper.
    if (Emit("%s%s[%s]", sep_, Indent(depth_ - 1).c_str(), EntryName(entry)) !=
        0) {
      AppendError("; failed to output '%s%s[%s]' meta<%s>, unpacked_count<%d>",
                  "", Indent(depth_ - 1).c_str(), EntryName(entry),
                  MetaName(level.meta), static_cast<int>(level.next));
      return rc_;
    }
    // A union without a matching branch shows as its heading alone.
    if (step == ElementStep::kNoBranch) return 0;
    return Push(member, level.host + offset, entry, branch);
  }

  // The name of the bound macro for `value`, without the group's prefix.
  const char* MacroName(const QFormMeta* meta, const QFormEntry* entry,
                        int64_t value) {
    if (entry->e.group == img::kNone) return nullptr;
    const char* base = Base(meta);
    const img::Header* h = HeaderOf(meta);
    const auto* groups =
        reinterpret_cast<const img::Group*>(base + h->group_table);
    // The entry holds only an index; the group's name comes from the table in the image header.
    const img::Group& group = groups[entry->e.group];
    const char* group_name = Text(base, h, group.name);
    // The lookup works on 32 bits, so an unsigned value of 4294967295 is searched for as -1.
    const char* name =
        qform_find_macro_by_value(reinterpret_cast<const QFormMetaLib*>(h),
                                  group_name, static_cast<int32_t>(value));
    if (name == nullptr) return nullptr;
    size_t n = std::strlen(group_name);
    // Macro names are compared with the group name in ASCII upper case. For group "color",
    // "COLOR_RED" gives n = 5 and the result starts at index 6, "RED". A name that is no longer
    // than the group's, or differs from it, is returned whole.
    bool prefixed = std::strlen(name) > n;
    for (size_t i = 0; prefixed && i < n; ++i) {
      char upper = group_name[i];
      if (upper >= 'a' && upper <= 'z') upper = static_cast<char>(upper - 32);
      prefixed = name[i] == upper;
    }
    return prefixed ? name + n + 1 : name;
  }

  // Prints one value, preferring the name of a bound macro over the number.
  int Value(const QFormMeta* meta, const QFormEntry* entry, const char* p) {
    const img::Entry& e = entry->e;
    // Units wider than 8 bytes get raw 0, which means their cases must read from p themselves. A
    // unit of 0 is read as one byte.
    uint64_t raw =
        e.host_unit <= 8 ? ReadHost(p, e.host_unit == 0 ? 1 : e.host_unit) : 0;
    // Dates, times, addresses, floats and wide characters keep their own text form. kMoney is let
    // through although the switch has no case for it, so a macro name is the only text it can
    // produce.
    if (e.host_unit <= 4 && e.type != kFloat && e.type != kIp &&
        e.type != kDate && e.type != kTime && e.type != kWChar) {
      int64_t signed_value = static_cast<int64_t>(raw);
      // raw carries no sign, so signed types are extended first: byte 0xFF becomes -1 for kTinyInt
      // and can match a macro of -1, while kTinyUInt looks for 255.
      if (e.type == kTinyInt) signed_value = static_cast<int8_t>(raw);
      if (e.type == kSmallInt) signed_value = static_cast<int16_t>(raw);
      if (e.type == kInt || e.type == kLong || e.type == kMoney) {
        signed_value = static_cast<int32_t>(raw);
      }
      if (const char* name = MacroName(meta, entry, signed_value)) {
        return Emit("%s", name);
      }
    }
    char text[64];
    switch (e.type) {
      case kTinyInt:
        return Emit("%d", static_cast<int8_t>(raw));
      case kTinyUInt:
        // The one integer type shown in hexadecimal: 255 prints as 0xff.
        return Emit("0x%x", static_cast<unsigned>(raw));
      case kSmallInt:
        return Emit("%d", static_cast<int16_t>(raw));
      case kSmallUInt:
        // Passing through uint16_t keeps 65535 from printing as -1.
        return Emit("%d", static_cast<int>(static_cast<uint16_t>(raw)));
      case kInt:
      case kLong:
        return Emit("%d", static_cast<int32_t>(raw));
      case kUInt:
      case kULong:
        return Emit("%u", static_cast<uint32_t>(raw));
      case kBigInt:
        return Emit("%lld", static_cast<long long>(raw));
      case kBigUInt:
        return Emit("%llu", static_cast<unsigned long long>(raw));
      case kFloat: {
        float f;
        // Copied out rather than read through a cast pointer, since p need not be aligned for the
        // type. The cases below do the same.
        std::memcpy(&f, p, sizeof(f));
        return Emit("%f", static_cast<double>(f));
      }
      case kDouble: {
        double d;
        std::memcpy(&d, p, sizeof(d));
        return Emit("%f", d);
      }
      case kDate: {
        QFormDate d;
        std::memcpy(&d, p, sizeof(d));
        return Emit("%s", qform_date_text(&d, text, sizeof(text)));
      }
      case kTime: {
        QFormTime t;
        std::memcpy(&t, p, sizeof(t));
        return Emit("%s", qform_time_text(&t, text, sizeof(text)));
      }
      case kDateTime: {
        QFormDateTime dt;
        std::memcpy(&dt, p, sizeof(dt));
        return Emit("%s", qform_datetime_text(&dt, text, sizeof(text)));
      }
      case kIp:
        return Emit("%s", qform_ip_text(static_cast<uint32_t>(raw), text,
                                        sizeof(text)));
      case kWChar: {
        if (!qform_wchar_to_text(static_cast<char16_t>(raw), text,
                                 sizeof(text))) {
          // A character that cannot be converted leaves an empty value after the name and does not
          // stop the print.
          text[0] = '\0';
        }
        return Emit("%s", text);
      }
      default:  // money and void print nothing
        return 0;
    }
  }

  // Prints one string, which must have its NUL within capacity bytes; without one the record is
  // refused, so reading never passes the slot.
  int TextValue(const Level& level, const QFormEntry* entry, const char* p,
                size_t capacity) {
    const img::Entry& e = entry->e;
    if (e.type == kString) {
      size_t n = strnlen(p, capacity);
      if (n == capacity) {
        AppendError(
            "; string length error: real_len<%d> available_len<%d> "
            "net_start<%p> net_end<%p> custom_size<%u>",
            static_cast<int>(n), static_cast<int>(capacity),
            static_cast<const void*>(p), static_cast<const void*>(p + capacity),
            e.size);
        return QFORM_FAIL_ENTRY(QFORM_ERR_STRING, level.meta, entry);
      }
      return Emit("%s", p);
    }
    // The copy gives aligned units to work on, and capacity / 2 drops an odd last byte.
    std::u16string units(capacity / 2, u'\0');
    std::memcpy(units.data(), p, units.size() * 2);
    size_t n = qform_wstring_units(units.data(), units.size());
    // A result equal to the full size means that no NUL was found.
    if (n == units.size()) {
      AppendError(
          "; wstring length error: real_len<%d> available_len<%d> "
          "net_start<%p> net_end<%p> custom_size<%u>",
          static_cast<int>(n * 2), static_cast<int>(capacity),
          static_cast<const void*>(p), static_cast<const void*>(p + capacity),
          e.size);
      return QFORM_FAIL_ENTRY(QFORM_ERR_STRING, level.meta, entry);
    }
    std::string text(n * 2 + 1, '\0');
    // A unit without a multibyte form shows as "?", not as a failure.
    if (!qform_wstring_to_text(units.data(), n, text.data(), text.size())) {
      // One such unit replaces the whole string, not just that character.
      return Emit("?");
    }
    return Emit("%s", text.c_str());
  }

  // Starts a new line and, unless names are off, writes the label. Three integers share one label,
  // name[3]=1 2 3, while three strings each get a line of their own with plain name= and no count.
  int Name(const QFormEntry* entry, int64_t count, bool own_line) {
    std::string indent = Indent(depth_ - 1);
    if (options_.iNoName != 0) return Emit("%s%s", sep_, indent.c_str());
    if (own_line || count == 1) {
      return Emit("%s%s%s=", sep_, indent.c_str(), EntryName(entry));
    }
    return Emit("%s%s%s[%d]=", sep_, indent.c_str(), EntryName(entry),
                static_cast<int>(count));
  }

  // Prints all elements of a simple entry after checking that the host holds the whole run, so a
  // short host buffer fails before any of the entry's text appears.
  int Simple(const Level& level, const QFormEntry* entry, int64_t count) {
    const img::Entry& e = entry->e;
    const char* p = level.host + e.host_offset;
    const bool text = e.type == kString || e.type == kWString;
    // A string of size 0 takes the rest of the host buffer as its unit, so two of them fail the
    // check below whenever any bytes remain.
    size_t unit =
        text ? (e.size != 0 ? e.size : static_cast<size_t>(host_end_ - p))
             : e.host_unit;
    // The pointer test must come first: with p beyond host_end_ the difference is negative and
    // would turn into a huge size_t.
    if (p > host_end_ || unit * static_cast<size_t>(count) >
                             static_cast<size_t>(host_end_ - p)) {
      AppendError("; input data is not enough, entry<%s>, meta<%s>",
                  EntryName(entry), MetaName(level.meta));
      return QFORM_FAIL_ENTRY(QFORM_ERR_HOST_BUFFER, level.meta, entry);
    }
    // Text and date-times go one per line; other values share a line, separated by spaces.
    const bool own_lines = text || e.type == kDateTime;
    for (int64_t i = 0; i < count; ++i, p += unit) {
      if ((own_lines || i == 0) && Name(entry, count, own_lines) != 0) {
        AppendError(
            "; failed to output name of entry<%s>, %dth element of "
            "total<%d>, meta<%s>",
            EntryName(entry), static_cast<int>(i), static_cast<int>(count),
            MetaName(level.meta));
        return rc_;
      }
      if (!own_lines && i > 0 && Emit(" ") != 0) {
        AppendError(
            "; failed to output space for entry<%s>, %dth element of "
            "total<%d>, meta<%s>",
            EntryName(entry), static_cast<int>(i), static_cast<int>(count),
            MetaName(level.meta));
        return rc_;
      }
      int rc =
          text ? TextValue(level, entry, p, unit) : Value(level.meta, entry, p);
      if (rc != 0) {
        AppendError(
            "; failed to output value of entry<%s>, consume input "
            "buffer from %p to %p",
            EntryName(entry), static_cast<const void*>(p),
            static_cast<const void*>(p + unit));
        AppendError("; %dth element of total<%d>, meta<%s>",
                    static_cast<int>(i), static_cast<int>(count),
                    MetaName(level.meta));
        // Returns rc and not rc_, because a missing NUL is reported by TextValue directly and
        // leaves rc_ at 0.
        return rc;
      }
    }
    return 0;
  }

  // Same order of decisions as the packer's Step, but closing a record only pops the frame, as
  // there is no length to store.
  int Step() {
    Level& level = stack_[depth_ - 1];
    if (level.composite != nullptr) return NextElement(level);
    const QFormEntry* entry = EntryAt(level);
    if (entry == nullptr) {
      --depth_;
      return 0;
    }
    const img::Entry& e = entry->e;
    if (e.version > version_ || (e.flags & img::kNoTransfer) != 0) {
      ++level.next;
      return 0;
    }
    int64_t count = 0;
    int rc = 0;
    switch (BeginEntry(level, entry, host_end_, &count, &rc)) {
      case EntryStep::kFailed:
        return rc;
      // An empty entry prints no line at all, not even its name. A composite one is picked up by
      // the next Step through level.composite.
      case EntryStep::kEmpty:
      case EntryStep::kComposite:
        return 0;
      case EntryStep::kSimple:
        break;
    }
    rc = Simple(level, entry, count);
    ++level.next;
    return rc;
  }

  QFormSink* sink_;
  QFormPrintOptions options_;
  const char* host_end_;
  int version_;
  const char* sep_;
  // First set by a failing Emit and kept from then on.
  int rc_ = 0;
  int depth_ = 0;
  Level stack_[QFORM_MAX_LEVELS];
};

}  // namespace

// Fills in the defaults that qform_print uses when it gets no options. A caller wanting to change
// one field can start from these, so that none is left unset.
int qform_output_init(QFormPrintOptions* options) {
  if (options == nullptr) return QFORM_ERR_PARAM;
  options->pszSep = "\n";
  options->iNoName = 0;
  options->chIndent = ' ';
  options->iWithVersion = 0;
  return 0;
}

// Appends to the sink from iUsed on, so several records can be printed one after another into the
// same buffer. The arguments are checked before any text is written.
int qform_print(const QFormMeta* meta, QFormSink* sink, const QFormBuffer* host,
                int version, const QFormPrintOptions* options) {
  ClearError();
  if (meta == nullptr || sink == nullptr || host == nullptr) {
    AppendError(
        "; invalid parameters: a_pstMeta<%p>==NULL or "
        "a_pstOut<%p>==NULL or a_pstHost<%p>==NULL",
        static_cast<const void*>(meta), static_cast<void*>(sink),
        static_cast<const void*>(host));
    return QFORM_FAIL_TOP(QFORM_ERR_PARAM);
  }
  if (host->pszBuff == nullptr || host->iBuff == 0) {
    AppendError(
        "; invalid parameters: a_pstOut->pszBuff<%p>==NULL or "
        "a_pstOut->iBuff<%u> <= 0 or a_pstHost->pszBuff<%p>==NULL or "
        "a_pstHost->iBuff<%u> <= 0",
        static_cast<void*>(sink->pszBuff), static_cast<unsigned>(sink->iBuff),
        static_cast<void*>(host->pszBuff), static_cast<unsigned>(host->iBuff));
    return QFORM_FAIL_TOP(QFORM_ERR_PARAM);
  }
  if (sink->iKind == QFORM_SINK_BUFFER) {
    // At least one byte must be free: Emit puts a NUL at iUsed when a piece does not fit, and room
    // would wrap around if iUsed exceeded iBuff.
    if (sink->pszBuff == nullptr || sink->iBuff == 0 ||
        sink->iUsed >= sink->iBuff) {
      return QFORM_FAIL_TOP(QFORM_ERR_PARAM);
    }
  } else if (sink->iKind != QFORM_SINK_FILE || sink->fp == nullptr) {
    return QFORM_FAIL_TOP(QFORM_ERR_SINK);
  }
  // The settled version, not the argument, is used from here on, both for the base version check
  // and for choosing entries.
  int settled = SettleVersion(meta, version);
  if (settled < meta->m.base_version) {
    AppendError(
        "; invalid parameter: expect a_iCutOffVersion<%d> NOT less "
        "than baseVersion<%d> of meta<%s>",
        settled, meta->m.base_version, MetaName(meta));
    return QFORM_FAIL_TOP(QFORM_ERR_VERSION);
  }
  QFormPrintOptions defaults;
  qform_output_init(&defaults);
  Printer printer(sink, options != nullptr ? *options : defaults,
                  host->pszBuff + host->iBuff, settled);
  return printer.Run(meta, host->pszBuff);
}

// Prints with default options from the start of a text buffer. text->iBuff is the capacity on
// entry and the text length without the NUL on return.
int qform_print_to_buffer(const QFormMeta* meta, QFormBuffer* text,
                          const QFormBuffer* host, int version) {
  ClearError();
  // Checked here as well as in qform_print, because text is dereferenced before that call.
  if (meta == nullptr || text == nullptr || host == nullptr ||
      text->pszBuff == nullptr || text->iBuff == 0 ||
      host->pszBuff == nullptr || host->iBuff == 0) {
    AppendError(
        "; invalid parameters: a_pstMeta<%p>==NULL or "
        "a_pstOut<%p>==NULL or a_pstHost<%p>==NULL",
        static_cast<const void*>(meta), static_cast<void*>(text),
        static_cast<const void*>(host));
    return QFORM_FAIL_TOP(QFORM_ERR_PARAM);
  }
  QFormSink sink{QFORM_SINK_BUFFER, text->pszBuff, text->iBuff, 0, nullptr};
  // Leaves an empty string in the buffer if qform_print refuses its arguments before writing.
  sink.pszBuff[0] = '\0';
  int rc = qform_print(meta, &sink, host, version, nullptr);
  // Set on failure too, when it covers the pieces that fitted before the error.
  text->iBuff = sink.iUsed;
  return rc;
}
