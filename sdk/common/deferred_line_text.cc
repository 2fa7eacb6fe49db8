#include "sdk/common/deferred_line_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "sdk/common/log_level.h"
#include "sdk/common/log_record.h"

namespace g3log {
namespace {

// "\n[" date micros "][" tid: a date of at most 32 bytes, a 32-bit id.
constexpr size_t kMaxLead = 2 + 32 + 6 + 2 + 10;
constexpr size_t kMaxValueDigits = 20;

size_t SlotOf(const velk::DeferredLogSite* site, size_t mask) {
  // Sites are statics a few words apart: the golden ratio's multiple
  // spreads their addresses over the table.
  const uint64_t spread =
      (reinterpret_cast<uintptr_t>(site) >> 3) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(spread >> 40) & mask;
}

bool SameSite(const velk::DeferredLogSite& a, const velk::DeferredLogSite& b) {
  return a.level == b.level && a.file == b.file && a.line == b.line &&
         a.pattern == b.pattern;
}

char* Copy(char* to, std::string_view part) {
  std::memcpy(to, part.data(), part.size());
  return to + part.size();
}

}  // namespace

DeferredLineText::SiteText DeferredLineText::MakeSiteText(
    const velk::DeferredLogSite& site) {
  SiteText text;
  text.site = site;
  const fmt::format_int line(site.line);
  text.head.append("][")
      .append(LevelOf(site.level).text)
      .append("][")
      .append(CutSourceFileName(site.file != nullptr ? site.file : ""))
      .append("(")
      .append(line.data(), line.size())
      .append(")]\t");
  // The values take the first three "{}"; a later one stays as it is.
  std::string_view rest = site.pattern != nullptr ? site.pattern : "";
  for (; text.fields < 3; ++text.fields) {
    const size_t field = rest.find("{}");
    if (field == std::string_view::npos) break;
    text.pieces.append(rest.substr(0, field));
    text.piece_end[text.fields] = static_cast<uint32_t>(text.pieces.size());
    rest.remove_prefix(field + 2);
  }
  text.pieces.append(rest);
  text.piece_end[text.fields] = static_cast<uint32_t>(text.pieces.size());
  return text;
}

const DeferredLineText::SiteText& DeferredLineText::TextOf(
    const velk::DeferredLogSite& site) {
  if (!table_.empty()) {
    const size_t mask = table_.size() - 1;
    for (size_t slot = SlotOf(&site, mask); table_[slot].address != nullptr;
         slot = (slot + 1) & mask) {
      if (table_[slot].address != &site) continue;
      SiteText& text = texts_[table_[slot].index];
      // A site is known by its address; one whose fields changed there
      // (not the static it should be) gets its text anew.
      if (!SameSite(text.site, site)) text = MakeSiteText(site);
      return text;
    }
  }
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
  table_[slot] = {&site, static_cast<uint32_t>(texts_.size())};
  texts_.push_back(MakeSiteText(site));
  return texts_.back();
}

size_t DeferredLineText::MaxSize(const SiteText& text) {
  return kMaxLead + text.head.size() + text.pieces.size() +
         static_cast<size_t>(text.fields) * kMaxValueDigits;
}

char* DeferredLineText::Write(const DeferredStatement& deferred,
                              const LogTimePoint& time, char* to, size_t room) {
  const SiteText& text = TextOf(*deferred.site);
  if (MaxSize(text) > room) return nullptr;
  return WriteLine(text, deferred, time, to);
}

char* DeferredLineText::WriteLine(const SiteText& text,
                                  const DeferredStatement& deferred,
                                  const LogTimePoint& time, char* to) {
  if (time.seconds != date_seconds_) {
    // Local time costs more than the rest of the line; it changes once a
    // second.
    const std::string date =
        FormatLogTime({time.seconds, 0}, "%Y-%m-%d_%H-%M-%S.");
    date_size_ = std::min(date.size(), sizeof(date_));
    std::memcpy(date_, date.data(), date_size_);
    date_seconds_ = time.seconds;
  }
  if (deferred.thread_id != thread_id_ || thread_size_ == 0) {
    const fmt::format_int digits(deferred.thread_id);
    thread_size_ = digits.size();
    std::memcpy(thread_, digits.data(), thread_size_);
    thread_id_ = deferred.thread_id;
  }
  *to++ = '\n';
  *to++ = '[';
  to = Copy(to, std::string_view(date_, date_size_));
  uint32_t fraction = static_cast<uint32_t>(time.nanoseconds) / 1000;
  for (int i = 5; i >= 0; --i) {
    to[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  to += 6;
  *to++ = ']';
  *to++ = '[';
  to = Copy(to, std::string_view(thread_, thread_size_));
  to = Copy(to, text.head);
  const char* pieces = text.pieces.data();
  uint32_t start = 0;
  for (int field = 0; field < text.fields; ++field) {
    to = Copy(to,
              std::string_view(pieces + start, text.piece_end[field] - start));
    start = text.piece_end[field];
    const fmt::format_int digits(deferred.values[field]);
    to = Copy(to, std::string_view(digits.data(), digits.size()));
  }
  return Copy(to, std::string_view(pieces + start,
                                   text.piece_end[text.fields] - start));
}

void DeferredLineText::Append(const DeferredStatement& deferred,
                              const LogTimePoint& time, std::string* out) {
  const SiteText& text = TextOf(*deferred.site);
  const size_t start = out->size();
  out->resize(start + MaxSize(text));
  char* end = WriteLine(text, deferred, time, out->data() + start);
  out->resize(static_cast<size_t>(end - out->data()));
}

}  // namespace g3log
