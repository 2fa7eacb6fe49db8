// The text of deferred statements, made fast enough for the one formatting
// thread to keep up with a game that logs every event: what a statement's
// site fixes (level, file, line, the pattern's pieces) is made once per site,
// the date once per second and the thread id once per run of one thread, and
// each line is written in place into the caller's block.
#ifndef VELK_SDK_COMMON_DEFERRED_LINE_TEXT_H_
#define VELK_SDK_COMMON_DEFERRED_LINE_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sdk/common/deferred_line_ring.h"
#include "sdk/common/deferred_printf.h"
#include "sdk/common/log_hook.h"
#include "sdk/common/log_time.h"

namespace g3log {

// Not thread-safe: its owner serializes the calls (the logger's ring-order
// lock). Sites are kept by address, so each must outlive it, as the logger
// asks of every deferred site.
class DeferredLineText {
 public:
  // Writes the line of `deferred` stamped `time` at `to` when it surely
  // fits in `room` bytes, and answers its end; null, with nothing written,
  // when it might not. The bytes are those AppendLogLine gives for the
  // statement's record and its pattern with the values in place.
  // `message`, when not null, is set to where the message text begins.
  char* Write(const DeferredStatement& deferred, const LogTimePoint& time,
              char* to, size_t room, char** message = nullptr);

  // The same line appended to `out`, whatever its length; `message`, when
  // not null, gets the offset in `out` where its message text begins.
  void Append(const DeferredStatement& deferred, const LogTimePoint& time,
              std::string* out, size_t* message = nullptr);

 private:
  // What a site's lines share: "][LEVEL][file(line)]\t", then the pattern
  // cut at its fields (its first three "{}", or its printf conversions, "%%"
  // made a '%'), a value going between two pieces, with room to spare
  // behind them so that they are copied in whole moves.
  struct SiteText {
    velk::DeferredLogSite site{};
    std::vector<char> text;
    uint32_t head_size = 0;
    uint32_t piece_end[velk::kMaxDeferredValues + 1] = {};  // into `text`
    int fields = 0;
    // A printf site's conversions, one a field.
    velk::PrintfConversion conversions[velk::kMaxDeferredValues] = {};
    // Some field is a text, whose length the bound must add line by line.
    bool text_fields = false;
    // The most bytes of a line, but for its text fields' own.
    size_t max_size = 0;
  };

  SiteText& TextOf(const velk::DeferredLogSite& site);
  static void MakeSiteText(const velk::DeferredLogSite& site, SiteText* text);
  static size_t MaxSize(const SiteText& text,
                        const DeferredStatement& deferred);
  // With `to` holding MaxSize(text) bytes.
  char* WriteLine(const SiteText& text, const DeferredStatement& deferred,
                  const LogTimePoint& time, char* to, char** message);

  // Open addressing by the site's address: a power of two long, at most
  // half full, null addresses marking the free entries. The texts do not
  // move as more are made.
  struct Entry {
    const velk::DeferredLogSite* address = nullptr;
    SiteText* text = nullptr;
  };
  std::vector<Entry> table_;
  std::deque<SiteText> texts_;

  int64_t date_seconds_ = -1;
  size_t date_size_ = 0;
  char date_[48];
  uint32_t thread_id_ = 0;
  size_t thread_size_ = 0;
  char thread_[32];
};

}  // namespace g3log

#endif  // VELK_SDK_COMMON_DEFERRED_LINE_TEXT_H_
