#include "sdk/common/deferred_line_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "sdk/common/log_level.h"
#include "sdk/common/log_record.h"

namespace g3log {
namespace {

// "\n[" date micros "][" tid: a date of at most 32 bytes, a 32-bit id.
constexpr size_t kMaxLead = 2 + 32 + 6 + 2 + 10;
// UINT64_MAX, 18446744073709551615, is the longest value and has 20 digits.
constexpr size_t kMaxValueDigits = 20;
// Parts are copied in moves of this many bytes, so a copy reads and writes
// up to one move less a byte past its part: a line of a few parts costs a
// handful of moves rather than a call per part.
constexpr size_t kMove = 16;

using velk::WriteLogDecimal;
using velk::deferred_printf_internal::kDigitPairs;

// Returns the end of the part, not of the last move, so the next part overwrites the spill. A part
// of 5 bytes still reads and writes 16, and size 0 copies nothing.
char* CopyInMoves(char* to, const char* from, size_t size) {
  for (size_t i = 0; i < size; i += kMove) std::memcpy(to + i, from + i, kMove);
  return to + size;
}

// The pieces and conversions of a printf format after `made`'s head: false
// for a format the formatter does not make (a statement's own is checked
// when compiled), with `made` as it was.
bool CutPrintfFormat(std::string_view format, std::string* made,
                     velk::PrintfConversion* conversions, uint32_t* piece_end,
                     int* fields) {
  const size_t head = made->size();
  int taken = 0;
  for (size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      made->push_back(format[i++]);
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      made->push_back('%');
      i += 2;
      continue;
    }
    size_t end = 0;
    if (taken == velk::kMaxDeferredValues ||
        !velk::ParsePrintfConversion(format, i, &conversions[taken], &end)) {
      made->resize(head);
      return false;
    }
    piece_end[taken++] = static_cast<uint32_t>(made->size());
    i = end;
  }
  *fields = taken;
  return true;
}

size_t SlotOf(const velk::DeferredLogSite* site, size_t mask) {
  // Sites are statics a few words apart: the golden ratio's multiple
  // spreads their addresses over the table.
  const uint64_t spread =
      (reinterpret_cast<uintptr_t>(site) >> 3) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(spread >> 40) & mask;
}

bool SameSite(const velk::DeferredLogSite& a, const velk::DeferredLogSite& b) {
  return a.level == b.level && a.file == b.file && a.line == b.line &&
         a.pattern == b.pattern && a.form == b.form;
}

}  // namespace

void DeferredLineText::MakeSiteText(const velk::DeferredLogSite& site,
                                    SiteText* text) {
  std::string made = "][";
  made.append(LevelOf(site.level).text).append("][");
  made.append(CutSourceFileName(site.file != nullptr ? site.file : ""));
  made.append("(").append(std::to_string(site.line)).append(")]\t");
  text->site = site;
  text->head_size = static_cast<uint32_t>(made.size());
  text->fields = 0;
  text->text_fields = false;
  std::string_view rest = site.pattern != nullptr ? site.pattern : "";
  if (site.form == velk::DeferredForm::kPrintf &&
      CutPrintfFormat(rest, &made, text->conversions, text->piece_end,
                      &text->fields)) {
    rest = {};
  }
  // A "{}" pattern's values take its first three "{}"; a later one stays as
  // it is, as does a printf format the formatter does not make.
  for (; site.form == velk::DeferredForm::kBraces && text->fields < 3;
       ++text->fields) {
    const size_t field = rest.find("{}");
    if (field == std::string_view::npos) break;
    made.append(rest.substr(0, field));
    text->piece_end[text->fields] = static_cast<uint32_t>(made.size());
    rest.remove_prefix(field + 2);
  }
  made.append(rest);
  text->piece_end[text->fields] = static_cast<uint32_t>(made.size());
  text->text.assign(made.begin(), made.end());
  text->text.resize(made.size() + kMove, '\0');
  text->max_size = kMaxLead + text->piece_end[text->fields] + kMove;
  for (int field = 0; field < text->fields; ++field) {
    if (site.form == velk::DeferredForm::kBraces) {
      text->max_size += kMaxValueDigits;
      continue;
    }
    const velk::PrintfConversion& conversion = text->conversions[field];
    if (conversion.arg == velk::PrintfConversion::Arg::kText) {
      text->text_fields = true;
    }
    // A text's own bytes are added line by line.
    text->max_size += velk::PrintfValueBound(
        conversion, conversion.arg == velk::PrintfConversion::Arg::kText
                        ? reinterpret_cast<uintptr_t>("")
                        : 0);
  }
}

DeferredLineText::SiteText& DeferredLineText::TextOf(
    const velk::DeferredLogSite& site) {
  if (!table_.empty()) {
    const size_t mask = table_.size() - 1;
    // A null address ends the walk, and the half-full limit guarantees that there is one.
    for (size_t slot = SlotOf(&site, mask); table_[slot].address != nullptr;
         slot = (slot + 1) & mask) {
      if (table_[slot].address != &site) continue;
      SiteText& text = *table_[slot].text;
      // A site is known by its address; one whose fields changed there
      // (not the static it should be) gets its text anew.
      if (!SameSite(text.site, site)) MakeSiteText(site, &text);
      return text;
    }
  }
  // Grows before the insertion that would pass half full: 64 entries take 32 sites, and the 33rd
  // makes it 128. Entries are placed anew because their slots depend on the mask; only pointers
  // move, not the texts.
  if ((texts_.size() + 1) * 2 > table_.size()) {
    std::vector<Entry> old;
    old.swap(table_);
    table_.resize(old.empty() ? 64 : old.size() * 2);
    const size_t mask = table_.size() - 1;
    for (const Entry& entry : old) {
      if (entry.address == nullptr) continue;
      size_t slot = SlotOf(entry.address, mask);
      while (table_[slot].address != nullptr) slot = (slot + 1) & mask;
      table_[slot] = entry;
    }
  }
  const size_t mask = table_.size() - 1;
  size_t slot = SlotOf(&site, mask);
  while (table_[slot].address != nullptr) slot = (slot + 1) & mask;
  SiteText& text = texts_.emplace_back();
  MakeSiteText(site, &text);
  table_[slot] = {&site, &text};
  return text;
}

size_t DeferredLineText::MaxSize(const SiteText& text,
                                 const DeferredStatement& deferred) {
  if (!text.text_fields) return text.max_size;
  size_t size = text.max_size;
  for (int field = 0; field < text.fields; ++field) {
    if (text.conversions[field].arg == velk::PrintfConversion::Arg::kText) {
      size += std::strlen(reinterpret_cast<const char*>(
          static_cast<uintptr_t>(deferred.values[field])));
    }
  }
  return size;
}

char* DeferredLineText::Write(const DeferredStatement& deferred,
                              const LogTimePoint& time, char* to, size_t room,
                              char** message) {
  const SiteText& text = TextOf(*deferred.site);
  if (MaxSize(text, deferred) > room) return nullptr;
  return WriteLine(text, deferred, time, to, message);
}

char* DeferredLineText::WriteLine(const SiteText& text,
                                  const DeferredStatement& deferred,
                                  const LogTimePoint& time, char* to,
                                  char** message) {
  if (time.seconds != date_seconds_) {
    // Local time costs more than the rest of the line; it changes once a
    // second.
    const std::string date =
        FormatLogTime({time.seconds, 0}, "%Y-%m-%d_%H-%M-%S.");
    date_size_ = std::min<size_t>(date.size(), 32);
    std::memcpy(date_, date.data(), date_size_);
    date_seconds_ = time.seconds;
  }
  if (deferred.thread_id != thread_id_ || thread_size_ == 0) {
    thread_[0] = ']';
    thread_[1] = '[';
    thread_size_ = static_cast<size_t>(
        WriteLogDecimal(thread_ + 2, deferred.thread_id) - thread_);
    thread_id_ = deferred.thread_id;
  }
  to[0] = '\n';
  to[1] = '[';
  to = CopyInMoves(to + 2, date_, date_size_);
  const uint32_t micros = static_cast<uint32_t>(time.nanoseconds) / 1000;
  std::memcpy(to, &kDigitPairs[2 * (micros / 10000)], 2);
  std::memcpy(to + 2, &kDigitPairs[2 * (micros / 100 % 100)], 2);
  std::memcpy(to + 4, &kDigitPairs[2 * (micros % 100)], 2);
  to = CopyInMoves(to + 6, thread_, thread_size_);
  const char* const parts = text.text.data();
  uint32_t start = 0;
  to = CopyInMoves(to, parts, text.head_size);
  if (message != nullptr) *message = to;
  start = text.head_size;
  const bool braces = text.site.form == velk::DeferredForm::kBraces;
  for (int field = 0; field < text.fields; ++field) {
    to = CopyInMoves(to, parts + start, text.piece_end[field] - start);
    start = text.piece_end[field];
    to = braces ? WriteLogDecimal(to, deferred.values[field])
                : velk::WritePrintfValue(to, text.conversions[field],
                                         text.site.pattern,
                                         deferred.values[field]);
  }
  return CopyInMoves(to, parts + start, text.piece_end[text.fields] - start);
}

void DeferredLineText::Append(const DeferredStatement& deferred,
                              const LogTimePoint& time, std::string* out,
                              size_t* message) {
  const SiteText& text = TextOf(*deferred.site);
  const size_t start = out->size();
  out->resize(start + MaxSize(text, deferred));
  char* message_at = nullptr;
  char* end = WriteLine(text, deferred, time, out->data() + start, &message_at);
  if (message != nullptr) {
    *message = static_cast<size_t>(message_at - out->data());
  }
  out->resize(static_cast<size_t>(end - out->data()));
}

}  // namespace g3log
